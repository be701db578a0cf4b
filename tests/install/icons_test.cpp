/*
 * The icons that the build draws, read back by libpng and libXpm (libpng
 * checks every CRC and the zlib stream), against the window icon's bitmap
 * scaled to each size: where a pixel of the icon covers only ink of the
 * bitmap it is opaque black, where it covers no ink it is white or clear,
 * ink that borders on a pixel without ink has a white outline there, so the
 * figure shows on dark panels, and the corners far from the figure are clear.
 * The SVG's rectangles cover exactly the bitmap's ink.
 */
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <set>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include <X11/xpm.h> /* after gtest: Xlib's macros (None, Bool) clash with it */

#include "kavro.xbm"

namespace
{

/* What a pixel of an icon covers of the bitmap. */
enum Cover { NO_INK, SOME_INK, ALL_INK };

bool ink(int x, int y)
{
    return icon_bits[y * ((icon_width + 7) / 8) + x / 8] >> (x % 8) & 1;
}

/* Pixel (tx, ty) of an icon of size pixels covers the bitmap's pixels that
 * overlap [tx * 64 / size, (tx + 1) * 64 / size) and the same for y. */
Cover cover(int size, int tx, int ty)
{
    bool some = false, all = true;
    for (int y = ty * icon_height / size; y * size < (ty + 1) * icon_height; y++)
        for (int x = tx * icon_width / size; x * size < (tx + 1) * icon_width; x++) {
            some = some || ink(x, y);
            all = all && ink(x, y);
        }
    return all ? ALL_INK : some ? SOME_INK : NO_INK;
}

struct Rgba {
    unsigned char r, g, b, a;
};

/* The checks that every icon passes; at(x, y) gives its pixel. */
template <class At>
void expect_shows_the_bitmap(int size, At at, const std::string &what)
{
    int wrong = 0, unlined = 0, borders = 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            Rgba p = at(x, y);
            Cover c = cover(size, x, y);
            bool black = p.r == 0 && p.g == 0 && p.b == 0 && p.a == 255;
            bool white_or_clear = p.a == 0 || (p.r == 255 && p.g == 255 && p.b == 255);
            if ((c == ALL_INK && !black) || (c == NO_INK && !white_or_clear))
                wrong++;
            if (c != ALL_INK)
                continue;
            static const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (auto &s : steps) {
                int nx = x + s[0], ny = y + s[1];
                if (nx < 0 || ny < 0 || nx >= size || ny >= size || cover(size, nx, ny) != NO_INK)
                    continue;
                borders++;
                if (at(nx, ny).a != 255)
                    unlined++;
            }
        }
    EXPECT_EQ(wrong, 0) << what << ": pixels that differ from the bitmap";
    EXPECT_GT(borders, 0) << what;
    EXPECT_EQ(unlined, 0) << what << ": edges of the figure without the white outline";
    EXPECT_EQ(at(0, size - 1).a, 0) << what << ": the corner is not clear";
}

class Png : public ::testing::TestWithParam<int>
{
};

TEST_P(Png, ShowsTheBitmapAtItsSize)
{
    int size = GetParam();
    std::string path =
        KAVRO_ICONS "/" + std::to_string(size) + "x" + std::to_string(size) + "/kavro.png";
    png_image image;

    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    ASSERT_EQ(image.width, unsigned(size));
    ASSERT_EQ(image.height, unsigned(size));
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(image.warning_or_error, 0u) << image.message;

    expect_shows_the_bitmap(
        size,
        [&](int x, int y) {
            const unsigned char *p = &pixels[4 * (y * size + x)];
            return Rgba{p[0], p[1], p[2], p[3]};
        },
        path);

    /* Deflated to less than half of its grey and alpha bytes, which a
     * stored stream would hold whole. */
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LT(st.st_size, size * (1 + 2 * size) / 2 + 128) << path;
}

INSTANTIATE_TEST_SUITE_P(Icons, Png, ::testing::Values(KAVRO_ICON_SIZES),
                         [](const auto &info) { return std::to_string(info.param) + "px"; });

TEST(Icons, XpmShowsTheBitmap)
{
    XpmImage image;
    XpmInfo info;

    memset(&info, 0, sizeof info);
    ASSERT_EQ(XpmReadFileToXpmImage(KAVRO_ICONS "/kavro.xpm", &image, &info), XpmSuccess);
    ASSERT_EQ(image.width, unsigned(icon_width));
    ASSERT_EQ(image.height, unsigned(icon_height));

    std::vector<Rgba> colours;
    for (unsigned i = 0; i < image.ncolors; i++) {
        const char *c = image.colorTable[i].c_color;
        unsigned r = 0, g = 0, b = 0;
        if (c && strcasecmp(c, "None") == 0)
            colours.push_back({0, 0, 0, 0});
        else if (c && sscanf(c, "#%2x%2x%2x", &r, &g, &b) == 3)
            colours.push_back({(unsigned char)r, (unsigned char)g, (unsigned char)b, 255});
        else
            FAIL() << "colour " << (c ? c : "(none)") << " is neither None nor #rrggbb";
    }
    expect_shows_the_bitmap(
        icon_width, [&](int x, int y) { return colours[image.data[y * icon_width + x]]; },
        "kavro.xpm");
    XpmFreeXpmImage(&image);
    XpmFreeXpmInfo(&info);
}

/* The figure's path is rectangles "Mx yhwvhh-wz"; drawn in black over the
 * same path stroked in white. */
TEST(Icons, SvgRectanglesCoverTheInk)
{
    FILE *f = fopen(KAVRO_ICONS "/scalable/kavro.svg", "r");
    ASSERT_NE(f, nullptr);
    std::string svg;
    for (int c; (c = fgetc(f)) != EOF;)
        svg += char(c);
    fclose(f);
    EXPECT_NE(svg.find("viewBox=\"0 0 64 64\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#000\""), std::string::npos) << "no black figure";
    EXPECT_NE(svg.find("stroke=\"#fff\""), std::string::npos) << "no white outline";

    size_t at = svg.find(" d=\"");
    ASSERT_NE(at, std::string::npos);
    std::istringstream d(svg.substr(at + 4, svg.find('"', at + 4) - at - 4));
    static int painted[icon_height][icon_width];
    int x, y, w, h, back, rects = 0;
    char m, hc, vc, hc2, z;
    while (d >> m >> x >> y >> hc >> w >> vc >> h >> hc2 >> back >> z) {
        ASSERT_TRUE(m == 'M' && hc == 'h' && vc == 'v' && hc2 == 'h' && z == 'z' && back == -w);
        ASSERT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= icon_width &&
                    y + h <= icon_height);
        for (int i = y; i < y + h; i++)
            for (int j = x; j < x + w; j++)
                painted[i][j]++;
        rects++;
    }
    EXPECT_TRUE(d.eof()) << "the path goes on in another form";
    int wrong = 0;
    for (int i = 0; i < icon_height; i++)
        for (int j = 0; j < icon_width; j++)
            wrong += painted[i][j] != (ink(j, i) ? 1 : 0);
    EXPECT_EQ(wrong, 0) << "pixels painted never, twice or outside the ink, in " << rects
                        << " rectangles";
}

} // namespace
