/*
 * mkicons: writes the desktop icons, a 64 pixel PNG and an XPM, from the
 * bitmap that the X interface sets as the window icon, so that there is one
 * picture only.  Run by the build: mkicons kavro.png kavro.xpm
 *
 * The PNG needs no library: its pixels go into one stored (uncompressed)
 * deflate block, which every decoder reads, with the CRC-32 of each chunk
 * and the Adler-32 of the zlib stream computed here.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kavro.xbm"

/* constants */
constexpr int W = icon_width, H = icon_height;
constexpr int XBM_STRIDE = (W + 7) / 8; /* bytes per bitmap row, least significant bit leftmost */
constexpr int PNG_STRIDE = 1 + 4 * W;   /* filter byte, then RGBA */
constexpr int RAW_SIZE = PNG_STRIDE * H;

static_assert(sizeof icon_bits == XBM_STRIDE * H, "the bitmap has the size it declares");
static_assert(RAW_SIZE <= 65535, "the pixels fit one stored deflate block");

/* data */
static uint32_t crc_table[256];
static unsigned char raw[RAW_SIZE];
static unsigned char idat[2 + 5 + RAW_SIZE + 4]; /* zlib header, block header, data, Adler-32 */

/* functions */
static bool ink(int x, int y)
{
    return icon_bits[y * XBM_STRIDE + x / 8] >> (x % 8) & 1;
}

static void make_crc_table()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

static uint32_t crc(uint32_t c, const unsigned char *p, size_t n)
{
    while (n--)
        c = crc_table[(c ^ *p++) & 0xff] ^ (c >> 8);
    return c;
}

static uint32_t adler32(const unsigned char *p, size_t n)
{
    uint32_t a = 1, b = 0;
    while (n--) {
        a = (a + *p++) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

static void put32(unsigned char *p, uint32_t v)
{
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
}

/* A chunk is length, type, data, and the CRC of type and data. */
static void chunk(FILE *f, const char *type, const unsigned char *data, uint32_t n)
{
    unsigned char word[4];
    put32(word, n);
    fwrite(word, 1, 4, f);
    fwrite(type, 1, 4, f);
    if (n > 0)
        fwrite(data, 1, n, f);
    uint32_t c = crc(0xffffffffu, reinterpret_cast<const unsigned char *>(type), 4);
    put32(word, crc(c, data, n) ^ 0xffffffffu);
    fwrite(word, 1, 4, f);
}

/* Black where the bitmap has ink, transparent elsewhere; filter 0 (none). */
static void fill_pixels()
{
    for (int y = 0; y < H; y++) {
        unsigned char *row = raw + y * PNG_STRIDE;
        row[0] = 0;
        for (int x = 0; x < W; x++)
            row[1 + 4 * x + 3] = ink(x, y) ? 0xff : 0x00;
    }
}

static size_t make_idat()
{
    size_t n = 0;
    idat[n++] = 0x78; /* deflate, 32K window */
    idat[n++] = 0x01; /* no dictionary, fastest; 0x7801 is a multiple of 31 */
    idat[n++] = 0x01; /* the final block, stored */
    idat[n++] = RAW_SIZE & 0xff;
    idat[n++] = RAW_SIZE >> 8;
    idat[n++] = ~RAW_SIZE & 0xff;
    idat[n++] = (~RAW_SIZE >> 8) & 0xff;
    memcpy(idat + n, raw, RAW_SIZE);
    n += RAW_SIZE;
    put32(idat + n, adler32(raw, RAW_SIZE));
    return n + 4;
}

static bool write_png(const char *path)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char ihdr[13];

    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    put32(ihdr, W);
    put32(ihdr + 4, H);
    ihdr[8] = 8;  /* bits per sample */
    ihdr[9] = 6;  /* RGBA */
    ihdr[10] = 0; /* deflate */
    ihdr[11] = 0; /* adaptive filtering */
    ihdr[12] = 0; /* not interlaced */
    make_crc_table();
    fill_pixels();
    fwrite(signature, 1, sizeof signature, f);
    chunk(f, "IHDR", ihdr, sizeof ihdr);
    chunk(f, "IDAT", idat, make_idat());
    chunk(f, "IEND", nullptr, 0);
    return fclose(f) == 0;
}

static bool write_xpm(const char *path)
{
    FILE *f = fopen(path, "w");
    if (!f)
        return false;
    fprintf(f, "/* XPM */\nstatic const char *kavro[] = {\n\"%d %d 2 1\",\n", W, H);
    fputs("\"  c None\",\n\". c #000000\",\n", f);
    for (int y = 0; y < H; y++) {
        fputc('"', f);
        for (int x = 0; x < W; x++)
            fputc(ink(x, y) ? '.' : ' ', f);
        fputs(y < H - 1 ? "\",\n" : "\"\n", f);
    }
    fputs("};\n", f);
    return fclose(f) == 0;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fputs("usage: mkicons file.png file.xpm\n", stderr);
        return 2;
    }
    if (!write_png(argv[1])) {
        fprintf(stderr, "mkicons: cannot write %s\n", argv[1]);
        return 1;
    }
    if (!write_xpm(argv[2])) {
        fprintf(stderr, "mkicons: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
