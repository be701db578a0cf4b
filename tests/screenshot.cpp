/*
 * screenshot.cpp: pictures of the game for the README.  Runs the real
 * program on a private Xvfb with its default look, plays the start of an
 * Easy game on one shape with bombs where it wants them, and writes the main
 * window twice as binary PPM: while playing (counts, flags, hidden cells),
 * and after the loss that follows (bombs, and what the player got right).
 *
 *     kavro_screenshot -hexagons|-squares|-triangles PREFIX
 *
 * writes PREFIX-playing.ppm and PREFIX-lost.ppm.  scripts/screenshots turns
 * them into the PNGs in doc/.
 */
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "xharness.h"

static const std::vector<std::pair<int, int>> bombs = {{6, 6}, {6, 7}, {7, 6}, {5, 7}, {3, 5},
                                                       {4, 5}, {7, 0}, {7, 1}, {0, 7}, {2, 3}};

/* the centre of a cell's picture box at the default start-up scale */
static std::pair<int, int> centre(char shape, int c, int r)
{
    if (shape == 'h')
        return {c * 49 + (r % 2 ? 24 : 0) + 24, r * 42 + 14 + 14};
    if (shape == 's')
        return {c * 50 + 25, r * 50 + 25};
    int py = (c + r) % 2 == 0 ? (2 * r + 1) * 28 : 2 * r * 28;
    return {c * 32 + 16 + 16, py + 14};
}

static bool write_ppm(Display *dpy, Window w, const std::string &path)
{
    xh::Image img(dpy, w);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || !img.img)
        return false;
    fprintf(f, "P6\n%d %d\n255\n", img.width(), img.height());
    for (int y = 0; y < img.height(); y++)
        for (int x = 0; x < img.width(); x++) {
            unsigned long p = img.at(x, y);
            unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8),
                                    (unsigned char)p};
            fwrite(rgb, 1, 3, f);
        }
    return fclose(f) == 0;
}

static int fail(const char *why)
{
    fprintf(stderr, "kavro_screenshot: %s\n", why);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3 || argv[1][0] != '-')
        return fail("usage: kavro_screenshot -hexagons|-squares|-triangles PREFIX");
    char shape = argv[1][1];
    std::string prefix = argv[2];

    xh::Server server;
    if (!xh::start_server(server))
        return fail("no Xvfb");
    Display *dpy = server.dpy;
    xh::Child child;
    xh::Launch l;
    l.args = {argv[1]};
    l.rand_script = xh::bombs_script(bombs);
    int status = 1;
    Window main_w = 0, grid = 0;
    if (xh::launch(child, server, l) && (main_w = xh::find_window(dpy, "Kavro V2.1"))) {
        int want_w = shape == 'h' ? 416 : shape == 's' ? 400 : 288;
        xh::wait_until(
            [&] {
                auto kids = xh::children(dpy, main_w);
                grid = kids.empty() ? 0 : xh::largest_child(dpy, kids[0]);
                return grid && xh::geometry(dpy, grid).width == want_w;
            },
            xh::DEFAULT_TIMEOUT, dpy);
        auto press = [&](int c, int r, unsigned b) {
            auto p = centre(shape, c, r);
            xh::click(dpy, grid, p.first, p.second, b);
        };
        /* let each step be drawn: the program answers h with its score
         * window, after everything sent before */
        Window scores = xh::find_window(dpy, "Kavro V2.1 High Scores");
        auto settle = [&] {
            xh::pointer_to(dpy, grid, 1, 1);
            for (int i = 0; i < 2; i++) {
                bool up = xh::viewable(dpy, scores);
                xh::key(dpy, 'h');
                xh::wait_until([&] { return xh::viewable(dpy, scores) != up; }, 30, dpy);
            }
        };
        settle();
        press(0, 0, 1);
        press(7, 6, 3);
        press(7, 7, 3);
        settle();
        bool ok = write_ppm(dpy, main_w, prefix + "-playing.ppm");
        press(0, 7, 1);
        settle();
        ok = ok && write_ppm(dpy, main_w, prefix + "-lost.ppm");
        xh::key(dpy, 'q');
        status = ok && xh::wait_exit(child) ? 0 : 1;
    }
    xh::kill_child(child);
    xh::stop_server(server);
    return status ? fail("the game did not play") : 0;
}
