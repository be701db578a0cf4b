/*
 * mkicons: draws the desktop icons from the bitmap that the X interface sets
 * as the window icon, so that there is one picture only.  Run by the build:
 *
 *   mkicons DIR SIZE...
 *
 * writes DIR/<SIZE>x<SIZE>/kavro.png for each size, DIR/scalable/kavro.svg
 * and DIR/kavro.xpm (64 pixels, for window-manager menus).
 *
 * The figure is black inside a white outline, so that it shows on light and
 * dark panels alike; around the outline the icon is transparent.  Up to the
 * bitmap's own size, a pixel of a PNG is the exact share of the bitmap's ink
 * in the area it covers (area sampling, so sizes that do not divide 64 stay
 * true to the figure), and the outline is the ink widened by a pixel for
 * every OUTLINE_PER_PIXEL of the icon's width, sampled the same way.  Larger
 * sizes would only repeat each bitmap pixel as a block of pixels: they are
 * drawn from the shapes the bitmap was made of (FIGURE: a disc, the neck,
 * the fuse, the sparks and the highlight), each pixel the share of its area
 * inside them, so that their edges are as fine as the size allows.  The
 * pixels are grey and alpha only, compressed by zlib.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

#include "kavro.xbm"

/* constants */
constexpr int W = icon_width, H = icon_height;
constexpr int XBM_STRIDE = (W + 7) / 8; /* bytes per bitmap row, least significant bit leftmost */
constexpr int MAX_SIZE = 512;
constexpr int OUTLINE_PER_PIXEL = 32; /* one pixel of outline for every 32 of the icon's width */
constexpr int AREA = W * H;           /* a target pixel's area, in units of size squared */

static_assert(W == H, "the bitmap is square");
static_assert(sizeof icon_bits == XBM_STRIDE * H, "the bitmap has the size it declares");

/* The figure as shapes, in the bitmap's pixels (x to the right, y down,
 * pixel (x, y) is the square from x to x + 1).  Each is a stroke: the
 * points within its half-width of a line from a to b (a disc when a is b),
 * the same with square ends at a and b (a box), or an arc around a of
 * radius bx from angle by to angle cx (degrees, clockwise from the x axis).
 * The highlight is cut out of the ink, and lies inside the outline of the
 * rest. */
enum Kind { SEGMENT, BOX, ARC };
struct Stroke {
    Kind kind;
    float ax, ay, bx, by, cx, half; /* half: the half-width */
    bool cut;
};
static const Stroke FIGURE[] = {
    {SEGMENT, 26.5f, 40.5f, 26.5f, 40.5f, 0, 19.0f, false}, /* the body */
    {BOX, 43.0f, 21.5f, 36.6f, 27.9f, 0, 5.66f, false},     /* the neck */
    {SEGMENT, 43.5f, 21.9f, 47.8f, 21.1f, 0, 0.75f, false}, /* the fuse */
    {SEGMENT, 48.0f, 21.0f, 51.5f, 17.5f, 0, 1.3f, false},
    {SEGMENT, 51.5f, 17.5f, 51.5f, 13.2f, 0, 1.5f, false},
    {SEGMENT, 52.5f, 9.5f, 52.5f, 9.5f, 0, 0.7f, false}, /* the spark, and its rays */
    {SEGMENT, 52.5f, 1.5f, 52.5f, 6.5f, 0, 0.5f, false},
    {SEGMENT, 44.5f, 9.5f, 49.5f, 9.5f, 0, 0.5f, false},
    {SEGMENT, 55.5f, 9.5f, 60.5f, 9.5f, 0, 0.5f, false},
    {SEGMENT, 47.5f, 4.5f, 50.5f, 7.5f, 0, 0.5f, false},
    {SEGMENT, 57.5f, 4.5f, 54.5f, 7.5f, 0, 0.5f, false},
    {SEGMENT, 50.5f, 11.5f, 47.5f, 14.5f, 0, 0.5f, false},
    {SEGMENT, 54.5f, 11.5f, 57.5f, 14.5f, 0, 0.5f, false},
    {ARC, 19.6f, 32.4f, 3.6f, 180.0f, 285.0f, 0.9f, true}, /* the highlight */
};
constexpr int SAMPLES = 8; /* per pixel, across and down, for the shapes */

/* data */
static bool halo_bits[H][W];             /* the ink widened by the outline */
static int ink_area[MAX_SIZE][MAX_SIZE]; /* ink in each pixel, 0 to AREA */
static int halo_area[MAX_SIZE][MAX_SIZE];
static unsigned char raw[MAX_SIZE * (1 + 2 * MAX_SIZE)]; /* filter byte, then grey and alpha */
static unsigned char packed[MAX_SIZE * (1 + 2 * MAX_SIZE) + MAX_SIZE * 8];

/* functions */
static bool ink(int x, int y)
{
    return icon_bits[y * XBM_STRIDE + x / 8] >> (x % 8) & 1;
}

/* The length that [a0, a1) and [b0, b1) share. */
static int overlap(int a0, int a1, int b0, int b1)
{
    int lo = a0 > b0 ? a0 : b0, hi = a1 < b1 ? a1 : b1;
    return hi > lo ? hi - lo : 0;
}

static bool halo(int x, int y)
{
    return halo_bits[y][x];
}

/* Measured in units of 1 / (W * size) of the icon's width, a bitmap pixel is
 * size units wide and a target pixel W units: the overlaps are exact. */
static int area_in(bool (*in)(int, int), int size, int tx, int ty)
{
    int area = 0;
    for (int y = ty * H / size; y < H && y * size < (ty + 1) * H; y++)
        for (int x = tx * W / size; x < W && x * size < (tx + 1) * W; x++)
            if (in(x, y))
                area += overlap(x * size, (x + 1) * size, tx * W, (tx + 1) * W) *
                        overlap(y * size, (y + 1) * size, ty * H, (ty + 1) * H);
    return area;
}

/* The outline is at least one pixel of the icon wide, and two of the bitmap. */
static int outline_radius(int size)
{
    int r = (size + OUTLINE_PER_PIXEL / 2) / OUTLINE_PER_PIXEL;
    r = r > 0 ? r : 1;
    return (r * W + size / 2) / size;
}

/* The halo is every bitmap pixel within r of ink. */
static void widen(int r)
{
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            bool near = false;
            for (int dy = -r; dy <= r && !near; dy++)
                for (int dx = -r; dx <= r && !near; dx++)
                    near = dx * dx + dy * dy <= r * r && x + dx >= 0 && y + dy >= 0 && x + dx < W &&
                           y + dy < H && ink(x + dx, y + dy);
            halo_bits[y][x] = near;
        }
}

/* The distance from (x, y) to the line or arc of s, less its half-width:
 * inside the stroke when it is not above 0. */
static float beyond(const Stroke &s, float x, float y)
{
    if (s.kind == ARC) {
        const float to_radians = 3.14159265f / 180;
        float dx = x - s.ax, dy = y - s.ay;
        float angle = std::atan2(dy, dx) / to_radians;
        angle += angle < 0 ? 360 : 0;
        if (angle >= s.by && angle <= s.cx)
            return std::fabs(std::hypot(dx, dy) - s.bx) - s.half;
        float end = angle < s.by || angle > (s.by + s.cx) / 2 + 180 ? s.by : s.cx;
        float ex = s.ax + s.bx * std::cos(end * to_radians);
        float ey = s.ay + s.bx * std::sin(end * to_radians);
        return std::hypot(x - ex, y - ey) - s.half;
    }
    float vx = s.bx - s.ax, vy = s.by - s.ay, length = vx * vx + vy * vy;
    if (s.kind == BOX) {
        /* across the axis and along it, from the box's centre */
        float l = std::sqrt(length), ux = vx / l, uy = vy / l;
        float px = x - (s.ax + s.bx) / 2, py = y - (s.ay + s.by) / 2;
        float along = std::fabs(px * ux + py * uy) - l / 2;
        float across = std::fabs(px * uy - py * ux) - s.half;
        float out = std::hypot(along > 0 ? along : 0, across > 0 ? across : 0);
        float in = along > across ? along : across;
        return out + (in < 0 ? in : 0);
    }
    float t = length > 0 ? ((x - s.ax) * vx + (y - s.ay) * vy) / length : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return std::hypot(x - s.ax - t * vx, y - s.ay - t * vy) - s.half;
}

/* Whether (x, y) is ink, and whether it lies within the outline's width of
 * the figure. */
static void classify(float x, float y, float outline, bool *is_ink, bool *is_halo)
{
    bool in = false, cut = false, near = false;
    for (const Stroke &s : FIGURE) {
        float d = beyond(s, x, y);
        if (s.cut)
            cut = cut || d <= 0;
        else {
            in = in || d <= 0;
            near = near || d <= outline;
        }
    }
    *is_ink = in && !cut;
    *is_halo = near;
}

/* The shapes sampled SAMPLES by SAMPLES times in each pixel; the outline as
 * wide as the bitmap's at this size. */
static void draw_shapes(int size)
{
    float outline = float((size + OUTLINE_PER_PIXEL / 2) / OUTLINE_PER_PIXEL) * W / size;
    float step = float(W) / size / SAMPLES;
    for (int ty = 0; ty < size; ty++)
        for (int tx = 0; tx < size; tx++) {
            int ink_n = 0, halo_n = 0;
            for (int j = 0; j < SAMPLES; j++)
                for (int i = 0; i < SAMPLES; i++) {
                    bool is_ink, is_halo;
                    classify((tx * SAMPLES + i + 0.5f) * step, (ty * SAMPLES + j + 0.5f) * step,
                             outline, &is_ink, &is_halo);
                    ink_n += is_ink;
                    halo_n += is_halo || is_ink;
                }
            ink_area[ty][tx] = ink_n * AREA / (SAMPLES * SAMPLES);
            halo_area[ty][tx] = halo_n * AREA / (SAMPLES * SAMPLES);
        }
}

static void draw(int size)
{
    if (size > W) {
        draw_shapes(size);
        return;
    }
    widen(outline_radius(size));
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            ink_area[y][x] = area_in(ink, size, x, y);
            halo_area[y][x] = area_in(halo, size, x, y);
        }
}

static void put32(unsigned char *p, unsigned long v)
{
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
}

/* A chunk is length, type, data, and the CRC of type and data. */
static void chunk(FILE *f, const char *type, const unsigned char *data, unsigned long n)
{
    unsigned char word[4];
    put32(word, n);
    fwrite(word, 1, 4, f);
    fwrite(type, 1, 4, f);
    if (n > 0)
        fwrite(data, 1, n, f);
    /* zlib's crc32 of a null buffer is 0, not the CRC carried on: an empty
     * chunk's CRC is that of its type alone. */
    unsigned long c = crc32(0, reinterpret_cast<const unsigned char *>(type), 4);
    if (n > 0)
        c = crc32(c, data, n);
    put32(word, c);
    fwrite(word, 1, 4, f);
}

/* Ink is black over the white outline: a pixel with outline h and ink i (as
 * shares of its area) has alpha h and grey (h - i) / h. */
static unsigned long fill_pixels(int size)
{
    unsigned char *p = raw;
    for (int y = 0; y < size; y++) {
        *p++ = 0; /* filter: none */
        for (int x = 0; x < size; x++) {
            int h = halo_area[y][x], i = ink_area[y][x];
            *p++ = h ? ((h - i) * 255 + h / 2) / h : 255;
            *p++ = (h * 255 + AREA / 2) / AREA;
        }
    }
    return p - raw;
}

static bool write_png(const char *path, int size)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char ihdr[13];

    draw(size);
    uLongf n = sizeof packed;
    if (compress2(packed, &n, raw, fill_pixels(size), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    put32(ihdr, size);
    put32(ihdr + 4, size);
    ihdr[8] = 8;  /* bits per sample */
    ihdr[9] = 4;  /* grey and alpha */
    ihdr[10] = 0; /* deflate */
    ihdr[11] = 0; /* adaptive filtering */
    ihdr[12] = 0; /* not interlaced */
    fwrite(signature, 1, sizeof signature, f);
    chunk(f, "IHDR", ihdr, sizeof ihdr);
    chunk(f, "IDAT", packed, n);
    chunk(f, "IEND", nullptr, 0);
    return fclose(f) == 0;
}

/* The XPM is the 64-pixel picture, where every pixel is wholly ink, wholly
 * outline or empty. */
static bool write_xpm(const char *path)
{
    FILE *f = fopen(path, "w");
    if (!f)
        return false;
    draw(W);
    fprintf(f, "/* XPM */\nstatic const char *kavro[] = {\n\"%d %d 3 1\",\n", W, H);
    fputs("\"  c None\",\n\". c #000000\",\n\"o c #ffffff\",\n", f);
    for (int y = 0; y < H; y++) {
        fputc('"', f);
        for (int x = 0; x < W; x++)
            fputc(ink_area[y][x] ? '.' : halo_area[y][x] ? 'o' : ' ', f);
        fputs(y < H - 1 ? "\",\n" : "\"\n", f);
    }
    fputs("};\n", f);
    return fclose(f) == 0;
}

static int run_end(int x, int y)
{
    while (x < W && ink(x, y))
        x++;
    return x;
}

/* Row y has a run of ink from x up to end, and no more ink on either side. */
static bool has_run(int y, int x, int end)
{
    return y >= 0 && y < H && (x == 0 || !ink(x - 1, y)) && ink(x, y) && run_end(x, y) == end;
}

/* Ink as rectangles: each run of ink in a row, carried down while the rows
 * below have the same run.  The figure is drawn twice, first with a white
 * stroke as wide as the PNGs' outline on both sides, then in black. */
static bool write_svg(const char *path)
{
    FILE *f = fopen(path, "w");
    if (!f)
        return false;
    fprintf(f,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
            " width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n"
            "<defs><path id=\"figure\" d=\"",
            W, H, W, H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W;) {
            if (!ink(x, y)) {
                x++;
                continue;
            }
            int end = run_end(x, y), rows = 1;
            if (!has_run(y - 1, x, end)) {
                while (has_run(y + rows, x, end))
                    rows++;
                fprintf(f, "M%d %dh%dv%dh-%dz", x, y, end - x, rows, end - x);
            }
            x = end;
        }
    fprintf(f,
            "\"/></defs>\n"
            "<use xlink:href=\"#figure\" fill=\"#fff\" stroke=\"#fff\" stroke-width=\"%d\""
            " stroke-linejoin=\"round\"/>\n"
            "<use xlink:href=\"#figure\" fill=\"#000\"/>\n"
            "</svg>\n",
            2 * outline_radius(W));
    return fclose(f) == 0;
}

static bool make_dir(const char *path)
{
    return mkdir(path, 0755) == 0 || errno == EEXIST;
}

/* path receives dir/sub/file, creating dir/sub when sub is not empty. */
static bool place(char *path, size_t n, const char *dir, const char *sub, const char *file)
{
    snprintf(path, n, "%s/%s", dir, sub);
    if (!make_dir(path))
        return false;
    snprintf(path, n, "%s/%s%s%s", dir, sub, *sub ? "/" : "", file);
    return true;
}

static int fail(const char *path)
{
    fprintf(stderr, "mkicons: cannot write %s\n", path);
    return 1;
}

int main(int argc, char **argv)
{
    char path[4096];

    if (argc < 3) {
        fputs("usage: mkicons directory size...\n", stderr);
        return 2;
    }
    if (!make_dir(argv[1]))
        return fail(argv[1]);
    for (int i = 2; i < argc; i++) {
        int size = atoi(argv[i]);
        char sub[32];
        if (size < 1 || size > MAX_SIZE) {
            fprintf(stderr, "mkicons: sizes go from 1 to %d, not %s\n", MAX_SIZE, argv[i]);
            return 2;
        }
        snprintf(sub, sizeof sub, "%dx%d", size, size);
        if (!place(path, sizeof path, argv[1], sub, "kavro.png") || !write_png(path, size))
            return fail(path);
    }
    if (!place(path, sizeof path, argv[1], "scalable", "kavro.svg") || !write_svg(path))
        return fail(path);
    if (!place(path, sizeof path, argv[1], "", "kavro.xpm") || !write_xpm(path))
        return fail(path);
    return 0;
}
