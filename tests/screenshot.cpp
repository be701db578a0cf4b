/*
 * screenshot.cpp: pictures of the game for the README.  Runs the real
 * program on a private Xvfb with the look of its app-defaults file, plays
 * the start of an Easy game on one shape at a person's pace, with bombs
 * where it wants them, and writes the main window twice as binary PPM:
 * while playing (counts, flags, hidden cells, the clock running), and after
 * the guess that loses the game (bombs, and what the player got right).
 * With -scores it writes instead the score window of Easy squares holding
 * the times of a few players.  A customisation of the look (-hidpi, -dark)
 * may follow.
 *
 *     kavro_screenshot -hexagons|-squares|-triangles|-scores PREFIX [CUSTOMIZATION]
 *
 * writes PREFIX-playing.ppm and PREFIX-lost.ppm, or PREFIX-scores.ppm.
 * scripts/screenshots turns them into the PNGs in screenshots/.  The clock
 * is the real one, so a game takes its seconds.
 */
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hiscore_format.h"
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

static void pause(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

/* A table of Easy squares from a few evenings of play. */
static void write_scores()
{
    const Level easy = {{8420, "anna", 1796800000}, {11070, "tomas", 1796312000},
                        {13905, "mei", 1797240000}, {17250, "pieter", 1796151000},
                        {21610, "olu", 1796733000}, {34030, "sam", 1797311000},
                        {52384, "jo", 1796290000}};
    std::filesystem::create_directories(KAVRO_SCORE_DIR);
    write_file(std::string(KAVRO_SCORE_DIR) + "/kavro4.hi", table(easy));
}

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4 || argv[1][0] != '-')
        return fail("usage: kavro_screenshot -hexagons|-squares|-triangles|-scores PREFIX "
                    "[CUSTOMIZATION]");
    bool scores_only = strcmp(argv[1], "-scores") == 0;
    char shape = scores_only ? 's' : argv[1][1];
    std::string prefix = argv[2];

    xh::Server server;
    if (!xh::start_server(server))
        return fail("no Xvfb");
    Display *dpy = server.dpy;
    xh::Child child;
    xh::Launch l;
    l.args = {scores_only ? "-squares" : argv[1]};
    l.env = {"XFILESEARCHPATH=" KAVRO_APPDEFAULTS_DIR "/%N%C:" KAVRO_APPDEFAULTS_DIR "/%N",
             "TZ=UTC"};
    l.rand_script = xh::bombs_script(bombs);
    l.xrm = {"*hiscores.geometry: +700+0"}; /* clear of the main window */
    if (argc == 4)
        l.xrm.push_back(std::string("*customization: ") + argv[3]);
    if (scores_only)
        write_scores();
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
        auto press = [&](int c, int r, unsigned b, double think) {
            auto p = centre(shape, c, r);
            xh::click(dpy, grid, p.first, p.second, b);
            pause(think);
        };
        /* let each step be drawn: the program answers h with its score
         * window, after everything sent before */
        Window scores = xh::find_window(dpy, "Kavro V2.1 High Scores");
        auto toggle_scores = [&] {
            bool up = xh::viewable(dpy, scores);
            xh::pointer_to(dpy, grid, 1, 1);
            xh::key(dpy, 'h');
            xh::wait_until([&] { return xh::viewable(dpy, scores) != up; }, 30, dpy);
        };
        auto settle = [&] {
            toggle_scores();
            toggle_scores();
            pause(0.5); /* the toggle's own redrawing */
        };
        bool ok;
        if (scores_only) {
            toggle_scores();
            pause(0.5);
            ok = write_ppm(dpy, scores, prefix + "-scores.ppm");
        } else {
            /* the opening, then the flags a player can tell from the counts */
            press(0, 0, 1, 2.5);
            press(7, 0, 3, 1.5);
            press(7, 1, 3, 2.0);
            press(2, 3, 3, 1.5);
            settle();
            ok = write_ppm(dpy, main_w, prefix + "-playing.ppm");
            pause(3.5);
            press(0, 7, 1, 0); /* a guess, on a bomb */
            settle();
            ok = ok && write_ppm(dpy, main_w, prefix + "-lost.ppm");
        }
        xh::key(dpy, 'q');
        status = ok && xh::wait_exit(child) ? 0 : 1;
    }
    xh::kill_child(child);
    xh::stop_server(server);
    return status ? fail("the game did not play") : 0;
}
