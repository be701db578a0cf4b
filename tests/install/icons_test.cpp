/*
 * The icons that the build draws: read back by libpng and libXpm, each must
 * be 64 by 64 and show exactly the bits of the window icon, ink opaque black
 * and the rest transparent.  libpng checks every CRC and the zlib stream.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <strings.h>

#include <X11/xpm.h> /* after gtest: Xlib's macros (None, Bool) clash with it */

#include "kavro.xbm"

static bool ink(int x, int y)
{
    return icon_bits[y * ((icon_width + 7) / 8) + x / 8] >> (x % 8) & 1;
}

TEST(Icons, PngShowsTheBitmap)
{
    static unsigned char pixels[icon_width * icon_height * 4];
    png_image image;

    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, KAVRO_PNG)) << image.message;
    ASSERT_EQ(image.width, unsigned(icon_width));
    ASSERT_EQ(image.height, unsigned(icon_height));
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) << image.message;
    EXPECT_EQ(image.warning_or_error, 0u) << image.message;

    int wrong = 0;
    for (int y = 0; y < icon_height; y++)
        for (int x = 0; x < icon_width; x++) {
            const unsigned char *p = pixels + 4 * (y * icon_width + x);
            bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            if (ink(x, y) ? !(black && p[3] == 255) : p[3] != 0)
                wrong++;
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the bitmap";
}

TEST(Icons, XpmShowsTheBitmap)
{
    XpmImage image;
    XpmInfo info;

    memset(&info, 0, sizeof info);
    ASSERT_EQ(XpmReadFileToXpmImage(KAVRO_XPM, &image, &info), XpmSuccess);
    ASSERT_EQ(image.width, unsigned(icon_width));
    ASSERT_EQ(image.height, unsigned(icon_height));
    ASSERT_EQ(image.ncolors, 2u);

    int none = -1, black = -1;
    for (unsigned i = 0; i < image.ncolors; i++) {
        const char *c = image.colorTable[i].c_color;
        if (c && strcasecmp(c, "None") == 0)
            none = i;
        else if (c && strcasecmp(c, "#000000") == 0)
            black = i;
    }
    ASSERT_GE(none, 0) << "no transparent colour";
    ASSERT_GE(black, 0) << "no black";

    int wrong = 0;
    for (int y = 0; y < icon_height; y++)
        for (int x = 0; x < icon_width; x++)
            if (int(image.data[y * icon_width + x]) != (ink(x, y) ? black : none))
                wrong++;
    EXPECT_EQ(wrong, 0) << "pixels that differ from the bitmap";
    XpmFreeXpmImage(&image);
    XpmFreeXpmInfo(&info);
}
