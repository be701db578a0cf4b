/*
 * xwindow_test.cpp: the X interface, through the real program on a private
 * Xvfb, driven with XTest as a user would drive it.
 *
 * Every colour of the grid is set to a colour of its own, so that a pixel
 * tells which layer of which cell state it belongs to; the counts and the
 * labels use bitmap fonts, so that their texts can be read back.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "xharness.h"

using xh::rgb;

namespace
{

/* the colours each layer is drawn in */
const unsigned long GROUND = rgb(255, 255, 255);
const unsigned long BOMB = rgb(0, 0, 16);
const unsigned long BOMBREAL = rgb(255, 0, 0);
const unsigned long BOMBMARK = rgb(255, 160, 0);
const unsigned long NUMBER = rgb(0, 0, 255);
const unsigned long HIDDEN = rgb(128, 128, 128);
const unsigned long CORRECT = rgb(0, 255, 0);
const unsigned long LABEL_FG = rgb(0, 0, 0);

const char *const LABEL_FONT = "fixed";
const char *const COUNT_FONT = "9x15";

const std::vector<std::string> colours = {
    "*grid.background: #ffffff",    "*grid.grid.bomb: #000010",   "*grid.grid.bombreal: #ff0000",
    "*grid.grid.bombmark: #ffa000", "*grid.grid.number: #0000ff", "*grid.grid.hidden: #808080",
    "*grid.grid.correct: #00ff00",  "*grid.grid.font: 9x15",      "*Label.font: fixed",
    "*Label.foreground: black",     "*hiscores.geometry: +900+0",
};

const char *const MAIN_TITLE = "Kavro V2.1";
const char *const SCORE_TITLE = "Kavro V2.1 High Scores";

/* The cell geometry of each shape, as the game lays it out, for a scale. */
struct Layout {
    int type = 'q'; /* 'h', 'q' or 't' */
    int sx = 0, sy = 0;

    /* top-left corner of the picture box, and its size */
    void box(int c, int r, int *px, int *py, int *pw, int *ph) const
    {
        if (type == 'q') {
            *px = c * sx, *py = r * sy, *pw = sx, *ph = sy;
        } else if (type == 'h') {
            *px = c * sx + (r % 2 ? sx / 2 : 0), *py = r * sy + sy / 3, *pw = sx, *ph = 2 * sy / 3;
        } else {
            *px = c * sx + sx / 2, *py = (c + r) % 2 == 0 ? (2 * r + 1) * sy : 2 * r * sy;
            *pw = sx, *ph = sy;
        }
    }
    /* a point well inside the cell and off its picture: the fill colour */
    std::pair<int, int> fill_point(int c, int r) const
    {
        int px, py, pw, ph;
        box(c, r, &px, &py, &pw, &ph);
        if (type == 't') /* inside the triangle, towards its base, near the axis */
            return {px + pw / 2 + 1, (c + r) % 2 == 0 ? py + ph - 3 : py + 2};
        return {px + 2, py + ph / 2};
    }
    std::pair<int, int> centre(int c, int r) const
    {
        int px, py, pw, ph;
        box(c, r, &px, &py, &pw, &ph);
        return {px + pw / 2, py + ph / 2};
    }
};

class Kavro : public ::testing::Test
{
  protected:
    xh::Server server;
    xh::Child child;
    Display *dpy = nullptr;
    Window main_w = 0, form = 0, grid = 0, scores = 0;

    virtual std::vector<std::string> server_args()
    {
        return {};
    }

    void SetUp() override
    {
        ASSERT_TRUE(xh::start_server(server, server_args())) << "no private Xvfb";
        dpy = server.dpy;
    }

    void TearDown() override
    {
        if (child.pid > 0 && HasFailure())
            fprintf(stderr, "program's stderr:\n%s\n", xh::read_file(child.err_path).c_str());
        xh::kill_child(child);
        xh::stop_server(server);
        if (!child.out_path.empty()) {
            unlink(child.out_path.c_str());
            unlink(child.err_path.c_str());
        }
    }

    /* Starts the program and waits for its main window. */
    void start(const std::vector<std::string> &args = {}, const std::string &rand = "",
               const std::vector<std::string> &xrm = {})
    {
        xh::Launch l;
        l.args = args;
        l.xrm = colours;
        l.xrm.insert(l.xrm.end(), xrm.begin(), xrm.end());
        l.rand_script = rand;
        ASSERT_TRUE(xh::launch(child, server, l));
        main_w = xh::find_window(dpy, MAIN_TITLE);
        ASSERT_NE(main_w, 0u) << "no main window";
        ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, main_w); }, 30, dpy));
        scores = xh::find_window(dpy, SCORE_TITLE);
        ASSERT_NE(scores, 0u) << "no score window";
        auto kids = xh::children(dpy, main_w);
        ASSERT_EQ(kids.size(), 1u);
        form = kids[0];
        grid = xh::largest_child(dpy, form);
    }

    xh::Rect grid_size()
    {
        return xh::geometry(dpy, grid);
    }

    bool wait_grid(int w, int h, double timeout = xh::DEFAULT_TIMEOUT)
    {
        return xh::wait_until(
            [&] {
                xh::Rect r = grid_size();
                return r.width == w && r.height == h;
            },
            timeout, dpy);
    }

    /* the controls of the main form, in the order they are made */
    Window control(int i)
    {
        auto kids = xh::children(dpy, form);
        std::sort(kids.begin(), kids.end(), [&](Window a, Window b) {
            xh::Rect ra = xh::geometry(dpy, a), rb = xh::geometry(dpy, b);
            return std::make_pair(ra.y, ra.x) < std::make_pair(rb.y, rb.x);
        });
        return kids.at(i);
    }
    Window start_button()
    {
        return control(0);
    }
    Window toggle()
    {
        return control(3);
    }
    Window quit_button()
    {
        return control(4);
    }
    Window clock_label()
    {
        return control(6);
    }
    Window uxb_label()
    {
        return control(7);
    }

    std::string label_text(Window w, const std::string &prefix)
    {
        xh::Image img(dpy, w);
        return xh::read_text(dpy, img, prefix, " 0123456789.-", LABEL_FONT, LABEL_FG, 0, 0,
                             img.width(), img.height());
    }
    bool wait_label(Window w, const std::string &text)
    {
        std::string prefix = text.substr(0, text.find(':') + 2);
        return xh::wait_until([&] { return label_text(w, prefix) == text; }, xh::DEFAULT_TIMEOUT,
                              dpy);
    }

    /* the colour of a cell's fill */
    unsigned long fill(const Layout &l, int c, int r)
    {
        auto p = l.fill_point(c, r);
        xh::Image img(dpy, grid, p.first, p.second, 1, 1);
        return img.at(0, 0);
    }
    bool hidden(const Layout &l, int c, int r)
    {
        auto p = l.fill_point(c, r);
        xh::Image img(dpy, grid, p.first, p.second, 2, 1);
        return (img.at(0, 0) == HIDDEN && img.at(1, 0) == GROUND) ||
               (img.at(0, 0) == GROUND && img.at(1, 0) == HIDDEN);
    }
    bool wait_fill(const Layout &l, int c, int r, unsigned long colour)
    {
        return xh::wait_until([&] { return fill(l, c, r) == colour; }, xh::DEFAULT_TIMEOUT, dpy);
    }
    bool wait_hidden(const Layout &l, int c, int r)
    {
        return xh::wait_until([&] { return hidden(l, c, r); }, xh::DEFAULT_TIMEOUT, dpy);
    }

    void press(const Layout &l, int c, int r, unsigned b)
    {
        auto p = l.centre(c, r);
        xh::click(dpy, grid, p.first, p.second, b);
    }

    /* waits for the program to end and gives its exit status, or -1 */
    int exit_status()
    {
        if (!xh::wait_exit(child))
            return -1;
        return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : 128 + WTERMSIG(child.status);
    }
};

/* Start-up fits: the grid widget starts at 400 by 400 (or as the resources
 * say) and the window is fitted to the grid of the level and shape. */
struct Fit {
    std::vector<std::string> args;
    std::vector<std::string> xrm;
    int width, height;
};

class StartupFit : public Kavro, public ::testing::WithParamInterface<Fit>
{
};

TEST_P(StartupFit, GridWidgetGetsTheWantedSize)
{
    start(GetParam().args, "", GetParam().xrm);
    EXPECT_TRUE(wait_grid(GetParam().width, GetParam().height))
        << "grid is " << grid_size().width << "x" << grid_size().height;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, StartupFit,
    ::testing::Values(Fit{{"-hex"}, {}, 416, 350}, Fit{{}, {}, 400, 400}, Fit{{"-t"}, {}, 288, 448},
                      Fit{{"-2", "-h"}, {}, 577, 490}, Fit{{"-2"}, {}, 480, 480},
                      Fit{{"-2", "-t"}, {}, 272, 448}, Fit{{"-3", "-h"}, {}, 1067, 490},
                      Fit{{"-3"}, {}, 900, 480}, Fit{{"-3", "-t"}, {}, 496, 448},
                      Fit{{}, {"*grid.width: 800", "*grid.height: 400"}, 600, 600}));

TEST_F(Kavro, WindowMadeTooSmallSnapsBackToTheSmallestGrid)
{
    start({"-t"});
    ASSERT_TRUE(wait_grid(288, 448));
    XResizeWindow(dpy, main_w, 50, 50);
    EXPECT_TRUE(wait_grid(144, 224));
    /* and the controls keep their size at the top left */
    xh::Rect s = xh::geometry(dpy, start_button());
    XResizeWindow(dpy, main_w, 900, 900);
    /* a triangle grid again, 9 columns wide and 16 half-rows high */
    EXPECT_TRUE(xh::wait_until(
        [&] {
            xh::Rect r = grid_size();
            int sx = r.width / 9;
            return r.width > 300 && sx % 8 == 0 && r.width == 9 * sx &&
                   r.height == 16 * (7 * sx / 8);
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << grid_size().width << "x" << grid_size().height;
    xh::Rect s2 = xh::geometry(dpy, start_button());
    EXPECT_EQ(s.width, s2.width);
    EXPECT_EQ(s.x - xh::geometry(dpy, main_w).x, s2.x - xh::geometry(dpy, main_w).x);
}

TEST_F(Kavro, QuitButtonEndsWithStatusZero)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    Window q = quit_button();
    xh::click(dpy, q, 5, 5, 1);
    EXPECT_EQ(exit_status(), 0) << xh::read_file(child.err_path);
}

/* Easy squares at 50 pixels with bombs along the bottom: the first click at
 * the top left uncovers every cell without a bomb at once. */
const std::vector<std::pair<int, int>> bottom_bombs = {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7},
                                                       {5, 7}, {6, 7}, {7, 7}, {6, 6}, {7, 6}};

bool is_bomb(const std::vector<std::pair<int, int>> &bombs, int c, int r)
{
    return std::find(bombs.begin(), bombs.end(), std::make_pair(c, r)) != bombs.end();
}

/* the colour of the outline of square cell (c, r) at scale s */
unsigned long square_outline(Display *dpy, Window grid, int s, int c, int r)
{
    xh::Image img(dpy, grid, c * s, r * s + s / 2, 1, 1);
    return img.at(0, 0);
}

TEST_F(Kavro, WholeGameWonByMarkingEveryBomb)
{
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    ASSERT_TRUE(wait_hidden(l, 7, 7));
    EXPECT_TRUE(wait_label(clock_label(), "Time :    0"));
    EXPECT_TRUE(wait_label(uxb_label(), "UXB :  10"));

    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 5, 6, GROUND));
    for (int c = 0; c < 8; c++)
        for (int r = 0; r < 8; r++)
            EXPECT_EQ(is_bomb(bottom_bombs, c, r), hidden(l, c, r)) << c << "," << r;
    /* (5, 6) touches (6, 6), (4, 7), (5, 7) and (6, 7) */
    {
        xh::Image img(dpy, grid);
        EXPECT_TRUE(xh::shows_text(dpy, img, "4", COUNT_FONT, NUMBER, 250, 300, 50, 50));
        EXPECT_EQ(img.count(NUMBER, 0, 0, 400, 250), 0) << "counts in the empty rows";
    }

    for (size_t i = 0; i < bottom_bombs.size(); i++) {
        press(l, bottom_bombs[i].first, bottom_bombs[i].second, 3);
        char text[16];
        snprintf(text, sizeof text, "UXB : %3d", int(bottom_bombs.size() - i - 1));
        EXPECT_TRUE(wait_label(uxb_label(), text));
    }
    /* the last mark won the game: the clock shows its time to the millisecond */
    std::string shown;
    xh::wait_until(
        [&] { return (shown = label_text(clock_label(), "Time : ")).find('.') != shown.npos; },
        xh::DEFAULT_TIMEOUT, dpy);
    EXPECT_TRUE(std::regex_match(shown, std::regex("Time : +[0-9]+\\.[0-9]{3}")) &&
                shown.size() == 15)
        << shown;
    /* and a stopped game refuses a change of mark */
    press(l, 7, 7, 3);
    xh::key(dpy, XK_h); /* round trip through the program: the score window comes up */
    EXPECT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
    EXPECT_EQ(fill(l, 7, 7), BOMBMARK);
    EXPECT_TRUE(wait_label(uxb_label(), "UXB :   0"));
}

TEST_F(Kavro, WholeGameLostShowsWhatWasRight)
{
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    ASSERT_TRUE(wait_hidden(l, 7, 7));
    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 5, 6, GROUND));
    press(l, 0, 7, 3);
    ASSERT_TRUE(wait_fill(l, 0, 7, BOMBMARK));
    EXPECT_TRUE(wait_label(uxb_label(), "UXB :   9"));
    press(l, 1, 7, 1);
    ASSERT_TRUE(wait_fill(l, 7, 7, BOMBREAL));

    xh::Image img(dpy, grid);
    for (int c = 0; c < 8; c++)
        for (int r = 0; r < 8; r++) {
            bool bomb = is_bomb(bottom_bombs, c, r);
            EXPECT_EQ(fill(l, c, r), bomb ? BOMBREAL : GROUND) << c << "," << r;
            /* right: every cell uncovered, the marked bomb, the bomb hit */
            bool right = !bomb || (c == 0 && r == 7) || (c == 1 && r == 7);
            EXPECT_EQ(square_outline(dpy, grid, 50, c, r), right ? CORRECT : BOMB) << c << "," << r;
        }
    /* the bomb picture: its figure in the "bomb" colour on the red ground */
    EXPECT_GT(img.count(BOMB, 6 * 50 + 12, 7 * 50 + 23, 25, 25), 300);
    std::string shown;
    EXPECT_TRUE(xh::wait_until(
        [&] { return (shown = label_text(clock_label(), "Time : ")).find('.') != shown.npos; },
        xh::DEFAULT_TIMEOUT, dpy))
        << shown;
}

} // namespace
