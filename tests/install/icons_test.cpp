/*
 * The icons that the build draws, read back as strict readers read them, and
 * by libXpm, against the window icon's bitmap scaled to each size.  A PNG is
 * first walked chunk by chunk (the signature, every chunk's CRC, IHDR first,
 * the IDATs together, IEND empty and last), since a reader that stops at the
 * last pixel never looks at what follows; then libpng decodes it whole, to
 * its IEND, and any warning counts as a fault.  Where a pixel of the icon
 * covers only ink of the bitmap it is opaque black, where it covers no ink
 * it is white or clear, ink that borders on a pixel without ink has a white
 * outline there, so the figure shows on dark panels, and the corners far
 * from the figure are clear.  Above the bitmap's size an icon is drawn at
 * its own resolution: taken back to the bitmap's pixels it shows the bitmap,
 * its edges are finer than the bitmap's pixels, and the white outline goes
 * all round the ink.  The SVG's rectangles cover exactly the bitmap's ink.
 */
#include <csetjmp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <set>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>
#include <zlib.h>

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

/* The bitmap has ink within d of its pixel (x, y), across or down. */
bool ink_near(int x, int y, int d)
{
    for (int j = y - d; j <= y + d; j++)
        for (int i = x - d; i <= x + d; i++)
            if (i >= 0 && j >= 0 && i < icon_width && j < icon_height && ink(i, j))
                return true;
    return false;
}

/* An icon larger than the bitmap, which each bitmap pixel covers k by k
 * pixels of.  Its ink in a pixel is what black puts over the white
 * outline, as a share of the pixel. */
template <class At>
void expect_drawn_at_its_size(int size, At at, const std::string &what)
{
    const int k = size / icon_width;
    ASSERT_EQ(k * icon_width, size) << what;
    auto ink_of = [&](int x, int y) {
        Rgba p = at(x, y);
        return (255 - p.r) * p.a / (255.0 * 255.0);
    };
    /* the bitmap's pixels: ink where the bitmap is ink all around, clear
     * far from it, and the two agree in nearly every pixel */
    int inside_wrong = 0, far_wrong = 0, disagree = 0, inked = 0;
    for (int by = 0; by < icon_height; by++)
        for (int bx = 0; bx < icon_width; bx++) {
            double share = 0, alpha = 0;
            for (int y = by * k; y < (by + 1) * k; y++)
                for (int x = bx * k; x < (bx + 1) * k; x++) {
                    share += ink_of(x, y) / (k * k);
                    alpha += at(x, y).a / (255.0 * k * k);
                }
            bool all_ink = true;
            for (int j = by - 1; j <= by + 1; j++)
                for (int i = bx - 1; i <= bx + 1; i++)
                    all_ink = all_ink && i >= 0 && j >= 0 && i < icon_width && j < icon_height &&
                              ink(i, j);
            inside_wrong += all_ink && share < 0.75;
            far_wrong += !ink_near(bx, by, 4) && alpha > 0;
            disagree += (share >= 0.5) != ink(bx, by);
            inked += ink(bx, by);
        }
    EXPECT_EQ(inside_wrong, 0) << what << ": pixels well inside the bitmap's ink that are not";
    EXPECT_EQ(far_wrong, 0) << what << ": pixels far from the bitmap's ink that are not clear";
    EXPECT_LT(disagree, inked / 20) << what << ": bitmap pixels that the icon does not show";

    /* an enlarged bitmap makes every aligned k by k block one colour */
    int blocks = 0, plain = 0;
    for (int by = 0; by < size; by += k)
        for (int bx = 0; bx < size; bx += k) {
            bool seen = false, same = true;
            Rgba first = at(bx, by);
            for (int y = by; y < by + k; y++)
                for (int x = bx; x < bx + k; x++) {
                    Rgba p = at(x, y);
                    seen = seen || p.a > 0;
                    same = same && p.r == first.r && p.a == first.a;
                }
            blocks += seen;
            plain += seen && same;
        }
    EXPECT_LT(plain * 10, blocks * 9)
        << what << ": " << plain << " of the " << blocks << " blocks of " << k << " by " << k
        << " pixels that are not clear are one colour";

    /* no ink next to a clear pixel */
    int unlined = 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            if (ink_of(x, y) == 0)
                continue;
            static const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (auto &s : steps) {
                int nx = x + s[0], ny = y + s[1];
                unlined += nx < 0 || ny < 0 || nx >= size || ny >= size || at(nx, ny).a == 0;
            }
        }
    EXPECT_EQ(unlined, 0) << what << ": edges of the figure without the white outline";
    EXPECT_EQ(at(0, size - 1).a, 0) << what << ": the corner is not clear";
}

std::string read_all(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, n);
    fclose(f);
    return bytes;
}

unsigned long be32(const std::string &b, size_t at)
{
    return (unsigned long)(unsigned char)b[at] << 24 | (unsigned char)b[at + 1] << 16 |
           (unsigned char)b[at + 2] << 8 | (unsigned char)b[at + 3];
}

/* The faults a strict reader finds in the chunks of a PNG file, one a line;
 * empty for a sound file. */
std::string chunk_faults(const std::string &b)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (b.compare(0, 8, signature, 8) != 0)
        return "no PNG signature\n";
    std::ostringstream faults;
    std::vector<std::string> types;
    size_t at = 8;
    while (at < b.size() && (types.empty() || types.back() != "IEND")) {
        if (b.size() - at < 12) {
            faults << "a chunk is cut short at byte " << at << "\n";
            break;
        }
        unsigned long n = be32(b, at);
        std::string type = b.substr(at + 4, 4);
        if (n > b.size() - at - 12) {
            faults << type << ": length " << n << " runs past the end of the file\n";
            break;
        }
        unsigned long crc = crc32(0, reinterpret_cast<const Bytef *>(b.data() + at + 4), 4 + n);
        if (be32(b, at + 8 + n) != crc)
            faults << type << ": CRC " << std::hex << be32(b, at + 8 + n) << ", computed " << crc
                   << std::dec << "\n";
        if (type == "IEND" && n != 0)
            faults << "IEND has " << n << " bytes of data\n";
        if (type == "IDAT" && !types.empty() && types.back() != "IDAT" &&
            std::find(types.begin(), types.end(), "IDAT") != types.end())
            faults << "the IDAT chunks are not together\n";
        types.push_back(type);
        at += 12 + n;
    }
    if (types.empty() || types.front() != "IHDR")
        faults << "the first chunk is not IHDR\n";
    if (std::find(types.begin(), types.end(), "IDAT") == types.end())
        faults << "no IDAT chunk\n";
    if (types.empty() || types.back() != "IEND")
        faults << "no IEND chunk at the end\n";
    else if (at != b.size())
        faults << b.size() - at << " bytes after IEND\n";
    return faults.str();
}

TEST(IconChunks, AFileWithABadChunkIsRefused)
{
    std::string good = read_all(KAVRO_ICONS "/16x16/kavro.png");
    ASSERT_GT(good.size(), 8u + 3 * 12);
    ASSERT_EQ(chunk_faults(good), "");
    std::string zero_iend = good;
    zero_iend.replace(zero_iend.size() - 4, 4, 4, '\0');
    std::string flipped = good;
    flipped[8 + 8 + 3] ^= 1; /* a bit of IHDR's width */
    const struct {
        std::string bytes, fault;
    } cases[] = {
        {zero_iend, "IEND: CRC 0, computed ae426082"},
        {flipped, "IHDR: CRC"},
        {good.substr(0, good.size() - 12), "no IEND chunk at the end"},
        {good.substr(0, good.size() - 2), "cut short"},
        {good + "junk", "4 bytes after IEND"},
    };
    for (const auto &c : cases)
        EXPECT_NE(chunk_faults(c.bytes).find(c.fault), std::string::npos)
            << "expected " << c.fault << ", found:\n"
            << chunk_faults(c.bytes);
}

/* A full decode by libpng: its errors end the decode, its warnings are kept. */
struct Decode {
    std::string complaints;
    std::jmp_buf failed;
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

void png_failed(png_structp png, png_const_charp text)
{
    auto *d = static_cast<Decode *>(png_get_error_ptr(png));
    d->complaints += std::string("error: ") + text + "\n";
    std::longjmp(d->failed, 1);
}

void png_warned(png_structp png, png_const_charp text)
{
    auto *d = static_cast<Decode *>(png_get_error_ptr(png));
    d->complaints += std::string("warning: ") + text + "\n";
}

/* Every chunk of the file, to IEND and its CRC, as RGBA pixels. */
bool decode_whole(FILE *f, Decode &d)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_infop end = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || !end) {
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    static std::vector<png_bytep> rows;
    volatile bool ok = false; /* kept across the jump */
    if (setjmp(d.failed) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        d.width = png_get_image_width(png, info);
        d.height = png_get_image_height(png, info);
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        d.rgba.assign(size_t(4) * d.width * d.height, 0);
        rows.resize(d.height);
        for (unsigned y = 0; y < d.height; y++)
            rows[y] = &d.rgba[size_t(4) * d.width * y];
        png_read_image(png, rows.data());
        png_read_end(png, end);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, &end);
    return ok;
}

class Png : public ::testing::TestWithParam<int>
{
};

TEST_P(Png, ShowsTheBitmapAtItsSizeToAStrictReader)
{
    int size = GetParam();
    std::string path =
        KAVRO_ICONS "/" + std::to_string(size) + "x" + std::to_string(size) + "/kavro.png";
    std::string bytes = read_all(path);
    ASSERT_FALSE(bytes.empty()) << path << " is missing or empty";
    EXPECT_EQ(chunk_faults(bytes), "") << path;

    Decode d;
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    bool decoded = decode_whole(f, d);
    fclose(f);
    ASSERT_TRUE(decoded) << path << ": " << d.complaints;
    EXPECT_EQ(d.complaints, "") << path;
    ASSERT_EQ(d.width, unsigned(size));
    ASSERT_EQ(d.height, unsigned(size));

    auto at = [&](int x, int y) {
        const unsigned char *p = &d.rgba[4 * (y * size + x)];
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    if (size > icon_width)
        expect_drawn_at_its_size(size, at, path);
    else
        expect_shows_the_bitmap(size, at, path);

    /* Deflated to less than half of its grey and alpha bytes, which a
     * stored stream would hold whole. */
    EXPECT_LT(bytes.size(), size_t(size * (1 + 2 * size) / 2 + 128)) << path;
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
