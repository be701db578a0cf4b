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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <memory>
#include <regex>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "xharness.h"

using xh::rgb;

namespace
{

/* the colours each layer is drawn in */
using namespace xh::colours;
const unsigned long BOMB = OUTLINE;
const unsigned long LABEL_FG = rgb(0, 0, 0);

const char *const LABEL_FONT = "fixed";
const char *const COUNT_FONT = "9x15";

std::vector<std::string> colours()
{
    std::vector<std::string> lines = xh::grid_resources(COUNT_FONT, "+900+0");
    lines.push_back("*Label.font: fixed");
    lines.push_back("*Label.foreground: black");
    return lines;
}

using xh::MAIN_TITLE;
using xh::SCORE_TITLE;

/* The cell geometry of each shape, as the game lays it out from the
 * top-left corner of its widget, for a scale. */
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
    /* a point inside the cell and off its picture and count: the fill */
    std::pair<int, int> fill_point(int c, int r) const
    {
        int px, py, pw, ph;
        box(c, r, &px, &py, &pw, &ph);
        if (type == 't') /* near the base corner on the left */
            return {px + 3, (c + r) % 2 == 0 ? py + ph - 2 : py + 2};
        return {px + 2, py + ph / 2};
    }
    /* a point of the outline that no other cell draws over */
    std::pair<int, int> outline_point(int c, int r) const
    {
        int px, py, pw, ph;
        box(c, r, &px, &py, &pw, &ph);
        if (type == 'q')
            return {px, py + sy / 2};
        if (type == 'h') /* the middle of the left side */
            return {px, py + (sy - sy / 3) / 2};
        int axis = (c + 1) * sx; /* the middle of the base */
        return {axis, (c + r) % 2 == 0 ? 2 * r * sy + 2 * sy - 1 : 2 * r * sy};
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
    std::unique_ptr<xh::Watchdog> watchdog;
    xh::Child child;
    Display *dpy = nullptr;
    Window main_w = 0, form = 0, grid = 0, scores = 0;

    virtual std::vector<std::string> server_args()
    {
        return {};
    }
    virtual std::string screen()
    {
        return xh::DEFAULT_SCREEN;
    }

    void SetUp() override
    {
        ASSERT_TRUE(xh::start_server(server, server_args(), screen())) << "no private Xvfb";
        dpy = server.dpy;
        watchdog.reset(new xh::Watchdog(server, 150));
    }

    void TearDown() override
    {
        xh::end_child(child, HasFailure(), "program");
        watchdog.reset();
        xh::stop_server(server);
    }

    /* Starts the program and waits for its main window. */
    void start(const std::vector<std::string> &args = {}, const std::string &rand = "",
               const std::vector<std::string> &xrm = {})
    {
        xh::Launch l;
        l.args = args;
        l.xrm = colours();
        l.xrm.insert(l.xrm.end(), xrm.begin(), xrm.end());
        l.rand_script = rand;
        xh::Windows w;
        ASSERT_EQ(xh::launch_and_find(child, server, l, w), "");
        main_w = w.main, form = w.form, grid = w.grid, scores = w.scores;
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

    /* Types a key into the grid once the first fit is done: the grid then
     * takes the size given, or keeps its own when width is 0. */
    void key_gives(const std::function<void()> &type, int width, int height)
    {
        ASSERT_TRUE(xh::wait_until([&] { return grid_size().width > 1; }, 30, dpy));
        xh::pointer_to(dpy, grid, 5, 5);
        barrier(); /* the first fit is done */
        xh::Rect before = grid_size();
        type();
        if (width == 0) {
            barrier();
            EXPECT_EQ(grid_size().width, before.width);
            EXPECT_EQ(grid_size().height, before.height);
        } else {
            EXPECT_TRUE(wait_grid(width, height)) << grid_size().width << "x" << grid_size().height;
        }
    }

    /* the controls of the main form, in the order they are made */
    Window control(int i)
    {
        return xh::control(dpy, form, i);
    }
    /* the width of a grid widget that holds a grid W wide */
    int padded(int W)
    {
        return std::max(W, xh::controls_width(dpy, form, grid));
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
    unsigned long outline(const Layout &l, int c, int r)
    {
        auto p = l.outline_point(c, r);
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

    /* Everything sent before has been handled once the program has shown
     * and hidden its score window for two taps of h. */
    void barrier()
    {
        ASSERT_TRUE(xh::round_trip(dpy, grid, scores));
    }

    /* waits for the program to end and gives its exit status, or -1 */
    int exit_status()
    {
        if (!xh::wait_exit(child))
            return -1;
        return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : 128 + WTERMSIG(child.status);
    }
};

/* Easy squares at 50 pixels with bombs along the bottom: the first click at
 * the top left uncovers every cell without a bomb at once. */
const std::vector<std::pair<int, int>> bottom_bombs = {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7},
                                                       {5, 7}, {6, 7}, {7, 7}, {6, 6}, {7, 6}};

bool is_bomb(const std::vector<std::pair<int, int>> &bombs, int c, int r)
{
    return std::find(bombs.begin(), bombs.end(), std::make_pair(c, r)) != bombs.end();
}

/* Start-up fits: the grid widget starts at 400 by 400 (or as the resources
 * say) and the window is fitted to the grid of the level and shape. */
struct Fit {
    std::vector<std::string> args;
    std::vector<std::string> xrm;
    int width, height;
};

void PrintTo(const Fit &f, std::ostream *os)
{
    for (auto &a : f.args)
        *os << a << " ";
    for (auto &x : f.xrm)
        *os << "[" << x << "] ";
    *os << f.width << "x" << f.height;
}

class StartupFit : public Kavro, public ::testing::WithParamInterface<Fit>
{
};

TEST_P(StartupFit, GridWidgetGetsTheWantedSize)
{
    start(GetParam().args, "", GetParam().xrm);
    EXPECT_TRUE(wait_grid(padded(GetParam().width), GetParam().height))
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
    /* the smallest grid, 144 wide, at the left of a widget as wide as the
     * row of controls: every control and both labels stay in the window */
    EXPECT_TRUE(wait_grid(padded(144), 224));
    EXPECT_GT(padded(144), 144);
    EXPECT_TRUE(wait_hidden(Layout{'t', 16, 14}, 7, 7));
    xh::Rect m = xh::geometry(dpy, main_w);
    for (int i = 0; i < 8; i++) {
        xh::Rect r = xh::geometry(dpy, control(i));
        EXPECT_TRUE(r.x >= m.x && r.y >= m.y && r.x + r.width <= m.x + m.width &&
                    r.y + r.height <= m.y + m.height)
            << "child " << i << " of the form lies outside the window";
    }
    /* only the grid changes size: the controls keep theirs at the top left,
     * the clock and the counter at the bottom left, right under the grid */
    xh::Rect s = xh::geometry(dpy, start_button());
    xh::Rect clock = xh::geometry(dpy, clock_label());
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
    EXPECT_EQ(s.height, s2.height);
    EXPECT_EQ(s.x, s2.x);
    EXPECT_EQ(s.y, s2.y);
    xh::Rect clock2 = xh::geometry(dpy, clock_label()), g = grid_size();
    EXPECT_EQ(clock.width, clock2.width);
    EXPECT_EQ(clock.x, clock2.x);
    EXPECT_GT(clock2.y, g.y + g.height);
    EXPECT_LT(clock2.y, g.y + g.height + 12);
}

/* Whatever the grid window loses comes back at its next exposure: the
 * test clears it to its background, which the server follows with an
 * exposure, and every cell must be drawn again. */
TEST_F(Kavro, ExposedGridIsDrawnAgain)
{
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 5, 6, GROUND));
    press(l, 0, 7, 3);
    barrier();
    xh::Image before(dpy, grid);
    XClearArea(dpy, grid, 0, 0, 0, 0, True);
    EXPECT_TRUE(xh::wait_until(
        [&] {
            xh::Image after(dpy, grid);
            for (int x = 0; x < 400; x++)
                for (int y = 0; y < 400; y++)
                    if (after.at(x, y) != before.at(x, y))
                        return false;
            return true;
        },
        30, dpy));
}

TEST_F(Kavro, QuitButtonEndsWithStatusZero)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    Window q = quit_button();
    xh::click(dpy, q, 5, 5, 1);
    EXPECT_EQ(exit_status(), 0) << xh::read_file(child.err_path);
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
        barrier(); /* everything asked for is drawn */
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

    barrier(); /* everything asked for is drawn */
    xh::Image img(dpy, grid);
    for (int c = 0; c < 8; c++)
        for (int r = 0; r < 8; r++) {
            bool bomb = is_bomb(bottom_bombs, c, r);
            EXPECT_EQ(fill(l, c, r), bomb ? BOMBREAL : GROUND) << c << "," << r;
            /* right: every cell uncovered, the marked bomb, the bomb hit */
            bool right = !bomb || (c == 0 && r == 7) || (c == 1 && r == 7);
            EXPECT_EQ(outline(l, c, r), right ? CORRECT : BOMB) << c << "," << r;
        }
    /* the bomb picture: its figure in the "bomb" colour on the red ground */
    EXPECT_GT(img.count(BOMB, 6 * 50 + 12, 7 * 50 + 23, 25, 25), 300);
    std::string shown;
    EXPECT_TRUE(xh::wait_until(
        [&] { return (shown = label_text(clock_label(), "Time : ")).find('.') != shown.npos; },
        xh::DEFAULT_TIMEOUT, dpy))
        << shown;
}

/* Hit tests: the pointer position of a press and the cell it marks. */
struct Hit {
    int x, y, c, r;
};

class HitTest : public Kavro
{
  protected:
    /* each press at (x, y) marks its cell */
    void marks(const Layout &l, const std::vector<Hit> &hits)
    {
        for (const Hit &h : hits) {
            xh::click(dpy, grid, h.x, h.y, 3);
            EXPECT_TRUE(wait_fill(l, h.c, h.r, BOMBMARK))
                << "(" << h.x << ", " << h.y << ") should mark " << h.c << "," << h.r;
            EXPECT_TRUE(wait_label(uxb_label(), "UXB :   9")) << "one mark only";
            xh::click(dpy, grid, h.x, h.y, 3);
            EXPECT_TRUE(wait_hidden(l, h.c, h.r));
            EXPECT_TRUE(wait_label(uxb_label(), "UXB :  10"));
        }
    }
    /* Each press at (x, y), inside the fill of a hidden cell, marks its cell,
     * whose mark then covers the point pressed.  The mark is drawn before
     * the counter's text, which tells that the press is handled. */
    void marks_in_fill(const Layout &l, const std::vector<Hit> &hits)
    {
        auto at = [&](const Hit &h) {
            xh::Image img(dpy, grid, h.x, h.y, 1, 1);
            return img.at(0, 0);
        };
        for (const Hit &h : hits) {
            SCOPED_TRACE(testing::Message() << "a press at " << h.x << "," << h.y);
            unsigned long before = at(h);
            EXPECT_TRUE(before == HIDDEN || before == GROUND) << "not in a hidden cell's fill";
            xh::click(dpy, grid, h.x, h.y, 3);
            ASSERT_TRUE(wait_label(uxb_label(), "UXB :   9"));
            EXPECT_EQ(at(h), BOMBMARK) << "the cell marked does not hold the point";
            EXPECT_EQ(fill(l, h.c, h.r), BOMBMARK)
                << "cell " << h.c << "," << h.r << " is not marked";
            xh::click(dpy, grid, h.x, h.y, 3);
            ASSERT_TRUE(wait_label(uxb_label(), "UXB :  10"));
        }
    }
    /* every point shows the outline colour, once all asked for is drawn */
    void expect_outline(const std::vector<std::pair<int, int>> &points)
    {
        barrier();
        xh::Image img(dpy, grid);
        for (auto p : points)
            EXPECT_EQ(img.at(p.first, p.second), BOMB) << p.first << "," << p.second;
    }
};

TEST_F(HitTest, HexagonsTakeTheNearestCentre)
{
    start({"-hex"}, "", {"*grid.width: 297", "*grid.height: 250"});
    ASSERT_TRUE(wait_grid(297, 250));
    Layout l{'h', 35, 30};
    ASSERT_TRUE(wait_hidden(l, 7, 7));
    /* the corners of hexagon (0, 1) */
    expect_outline(
        {{17, 40}, {34, 30}, {51, 40}, {51, 60}, {34, 70}, {17, 60}, {17, 50}, {51, 50}});
    EXPECT_TRUE(hidden(l, 0, 1));
    marks(l, {{17, 15, 0, 0},
              {35, 5, 1, 0},
              {40, 45, 0, 1},
              {10, 35, 0, 0},
              {3, 30, 0, 0},
              {16, 42, 0, 1},
              {296, 249, 7, 7},
              {-1, 20, 0, 0},
              {20, -1, 0, 0}});
}

/* Near the top and bottom corners of hexagons (1, 1) and (2, 2), one of
 * each row's parity, three cells meet: the one of the corner and the two
 * beside its point.  A press two pixels or more inside any of them, on
 * whichever side of a row's band, marks the cell whose outline holds it. */
TEST_F(HitTest, HexagonCornersGoToTheCellWhoseOutlineHoldsThePress)
{
    start({"-hex"}, "", {"*grid.width: 297", "*grid.height: 250"});
    ASSERT_TRUE(wait_grid(297, 250));
    Layout l{'h', 35, 30};
    ASSERT_TRUE(wait_hidden(l, 7, 7));
    marks_in_fill(l, {/* the top corner of (1, 1), (69, 30), and its bottom corner, (69, 70) */
                      {65, 30, 1, 0},
                      {69, 33, 1, 1},
                      {74, 30, 2, 0},
                      {70, 67, 1, 1},
                      {67, 72, 1, 2},
                      {72, 72, 2, 2},
                      /* the top corner of (2, 2), (87, 60), and its bottom corner, (87, 100) */
                      {82, 60, 1, 1},
                      {87, 63, 2, 2},
                      {91, 60, 2, 1},
                      {86, 97, 2, 2},
                      {84, 102, 1, 3},
                      {91, 100, 2, 3}});
}

TEST_F(HitTest, TrianglesTakeTheNearestCentreInTheirRow)
{
    start({"-t"}, "", {"*grid.width: 144", "*grid.height: 224"});
    ASSERT_TRUE(wait_grid(padded(144), 224));
    /* at the left of a widget as wide as the controls */
    Layout l{'t', 16, 14};
    ASSERT_TRUE(wait_hidden(l, 7, 7));
    /* the corners of triangles (0, 0), pointing up, and (1, 0), down */
    expect_outline({{16, 0}, {1, 27}, {31, 27}, {17, 0}, {47, 0}, {32, 28}});
    marks(l, {{16, 5, 0, 0},
              {8, 27, 0, 0},
              {24, 5, 1, 0},
              {31, 20, 1, 0},
              {140, 10, 7, 0},
              {-1, 10, 0, 0},
              {20, -1, 1, 0}});
}

TEST_F(HitTest, SquaresDivideAndModifiersChangeNothing)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    ASSERT_TRUE(wait_hidden(l, 7, 7));
    marks(l, {{0, 0, 0, 0}, {49, 49, 0, 0}, {50, 0, 1, 0}});
    xh::pointer_to(dpy, grid, 75, 75);
    xh::key_event(dpy, XK_Shift_L, true);
    xh::button(dpy, 3, true);
    xh::button(dpy, 3, false);
    xh::key_event(dpy, XK_Shift_L, false);
    EXPECT_TRUE(wait_fill(l, 1, 1, BOMBMARK)) << "a press with Shift acts like a plain one";
}

/* Under a window manager that never grants a resize and never answers, the
 * grid widget keeps a size that does not fit the grid: the grid takes the
 * largest scale that fits it, at the widget's top left, presses beyond the
 * grid ring the bell, and cells still draw their pictures. */
class Refused : public Kavro
{
  protected:
    std::unique_ptr<xh::StubbornWM> wm;
    void SetUp() override
    {
        Kavro::SetUp();
        wm.reset(new xh::StubbornWM(server));
        ASSERT_TRUE(wm->running());
    }
    void TearDown() override
    {
        wm.reset();
        Kavro::TearDown();
    }
};

TEST_F(Refused, PressOutsideTheGridRingsTheBellAndChangesNothing)
{
    ASSERT_TRUE(xh::watch_bells(dpy));
    /* 450 by 400 asks for 53-pixel squares, 424 by 424, and never gets it:
     * 50-pixel squares, 400 by 400, at the left with 50 pixels spare */
    start({}, xh::bombs_script(bottom_bombs), {"*grid.width: 450", "*grid.height: 400"});
    Layout l{'q', 50, 50};
    ASSERT_TRUE(wait_hidden(l, 7, 6));
    ASSERT_EQ(grid_size().width, 450);
    xh::bells_rung(dpy);

    barrier(); /* everything asked for is drawn */
    xh::Image before(dpy, grid);
    EXPECT_EQ(before.count(HIDDEN, 400, 0, 50, 400), 0) << "the grid is not at the left";
    xh::click(dpy, grid, 440, 10, 1);
    xh::click(dpy, grid, 400, 10, 3);
    xh::click(dpy, grid, 430, 300, 2);
    xh::click(dpy, grid, 449, 399, 4);
    int bells = 0;
    EXPECT_TRUE(xh::wait_until([&] { return (bells += xh::bells_rung(dpy)) >= 4; }));
    EXPECT_EQ(bells, 4);
    xh::Image after(dpy, grid);
    for (int x = 0; x < before.width(); x += 3)
        for (int y = 0; y < before.height(); y += 3)
            ASSERT_EQ(before.at(x, y), after.at(x, y)) << x << "," << y;
    EXPECT_TRUE(wait_label(uxb_label(), "UXB :  10"));
    EXPECT_TRUE(wait_label(clock_label(), "Time :    0"));

    /* button 4 on a cell does nothing and rings nothing; a press at the
     * edge of the grid marks the cell there */
    press(l, 0, 0, 4);
    barrier();
    EXPECT_EQ(xh::bells_rung(dpy), 0);
    EXPECT_TRUE(hidden(l, 0, 0));
    xh::click(dpy, grid, 399, 399, 3);
    EXPECT_TRUE(wait_fill(l, 7, 7, BOMBMARK));
    EXPECT_EQ(xh::bells_rung(dpy), 0);
}

TEST_F(Refused, MarksAndBombsDrawBeforeAnyFit)
{
    start({}, xh::bombs_script(bottom_bombs), {"*grid.width: 450", "*grid.height: 400"});
    Layout l{'q', 50, 50};
    ASSERT_TRUE(wait_hidden(l, 7, 6));
    press(l, 0, 6, 3);
    ASSERT_TRUE(wait_fill(l, 0, 6, BOMBMARK));
    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 5, 5, GROUND));
    press(l, 6, 6, 1);
    ASSERT_TRUE(wait_fill(l, 6, 6, BOMBREAL));
    barrier(); /* everything asked for is drawn */
    xh::Image img(dpy, grid);
    /* the bomb's body, in the box (12, 23, 25, 25) of a 50-pixel picture */
    EXPECT_GT(img.count(BOMB, 6 * 50 + 14, 6 * 50 + 26, 20, 18), 250);
    EXPECT_TRUE(xh::wait_until([&] { return child.pid > 0 && xh::viewable(dpy, main_w); }));
}

/* Every cell byte of a game, on each shape: bombs where the test puts them,
 * one right mark, one wrong one, and a loss. */
const std::vector<std::pair<int, int>> easy_bombs = {{6, 6}, {6, 7}, {7, 6}, {5, 7}, {3, 5},
                                                     {4, 5}, {7, 0}, {7, 1}, {0, 7}, {2, 3}};

bool near(int type, int x, int y, int dx, int dy)
{
    if (dx == 0 && dy == 0)
        return false;
    if (type == 'h')
        return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 &&
               (dy == 0 || dx != (y % 2 == 0 ? 1 : -1));
    if (type == 'q')
        return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
    if (dx < -2 || dx > 2 || dy < -1 || dy > 1)
        return false;
    return !((dx == -2 || dx == 2) && dy == ((x + y) % 2 == 0 ? -1 : 1));
}

int count_of(int type, const std::vector<std::pair<int, int>> &bombs, int w, int h, int x, int y)
{
    int n = 0;
    for (auto &b : bombs)
        if (b.first < w && b.second < h && near(type, x, y, b.first - x, b.second - y))
            n++;
    return n;
}

const char glyphs[] = " 123456789ABC";

struct ShapeCase {
    const char *option;
    Layout layout;
    int width, height;
};

void PrintTo(const ShapeCase &c, std::ostream *os)
{
    *os << c.option;
}

class CellBytes : public Kavro, public ::testing::WithParamInterface<ShapeCase>
{
  protected:
    /* the count of an uncovered cell: its glyph, or no ink for 0 */
    void expect_count(const xh::Image &img, const Layout &l, int c, int r, int n)
    {
        int px, py, pw, ph;
        l.box(c, r, &px, &py, &pw, &ph);
        if (n == 0)
            EXPECT_EQ(img.count(NUMBER, px, py, pw, ph), 0) << c << "," << r;
        else
            EXPECT_TRUE(xh::shows_text(dpy, img, std::string(1, glyphs[n]), COUNT_FONT, NUMBER,
                                       px - 2, py - 2, pw + 4, ph + 4))
                << c << "," << r << " should show " << glyphs[n];
    }
    int figure_ink(const xh::Image &img, const Layout &l, int c, int r)
    {
        int px, py, pw, ph;
        l.box(c, r, &px, &py, &pw, &ph);
        return img.count(BOMB, px + 2, py + 2, pw - 4, ph - 4);
    }
};

TEST_P(CellBytes, EachStateHasItsFillPictureCountAndOutline)
{
    const Layout &l = GetParam().layout;
    int t = l.type;
    start({GetParam().option}, xh::bombs_script(easy_bombs));
    ASSERT_TRUE(wait_grid(GetParam().width, GetParam().height));
    ASSERT_TRUE(wait_hidden(l, 7, 7));

    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 0, 0, GROUND));
    press(l, 7, 6, 3); /* a bomb, rightly marked */
    press(l, 7, 7, 3); /* no bomb, wrongly marked: every neighbour holds one */
    ASSERT_TRUE(wait_label(uxb_label(), "UXB :   8"));

    bool uncovered[8][8];
    {
        barrier(); /* everything asked for is drawn */
        xh::Image img(dpy, grid);
        for (int c = 0; c < 8; c++)
            for (int r = 0; r < 8; r++) {
                bool marked = (c == 7 && r == 6) || (c == 7 && r == 7);
                bool bomb = is_bomb(easy_bombs, c, r);
                uncovered[c][r] = !marked && !hidden(l, c, r);
                EXPECT_EQ(outline(l, c, r), BOMB) << c << "," << r;
                if (marked) {
                    EXPECT_EQ(fill(l, c, r), BOMBMARK) << c << "," << r;
                    EXPECT_GT(figure_ink(img, l, c, r), l.sy / 3) << "the flag";
                } else if (uncovered[c][r]) {
                    EXPECT_FALSE(bomb) << c << "," << r;
                    EXPECT_EQ(fill(l, c, r), GROUND) << c << "," << r;
                    expect_count(img, l, c, r, count_of(t, easy_bombs, 8, 8, c, r));
                } else {
                    EXPECT_EQ(figure_ink(img, l, c, r), 0) << c << "," << r;
                    EXPECT_EQ(img.count(NUMBER, 0, 0, img.width(), img.height()) > 0, true);
                }
            }
    }
    ASSERT_FALSE(uncovered[7][7]);

    press(l, 0, 7, 1); /* a bomb: the game is lost */
    ASSERT_TRUE(wait_fill(l, 3, 5, BOMBREAL));
    barrier(); /* everything asked for is drawn */
    xh::Image img(dpy, grid);
    for (int c = 0; c < 8; c++)
        for (int r = 0; r < 8; r++) {
            bool bomb = is_bomb(easy_bombs, c, r);
            bool hit = c == 0 && r == 7, right_mark = c == 7 && r == 6;
            bool wrong_mark = c == 7 && r == 7;
            bool right = uncovered[c][r] || hit || right_mark;
            EXPECT_EQ(fill(l, c, r), bomb ? BOMBREAL : GROUND) << c << "," << r;
            EXPECT_EQ(outline(l, c, r), right ? CORRECT : BOMB) << c << "," << r;
            if (bomb)
                EXPECT_GT(figure_ink(img, l, c, r), l.sy / 2) << "the bomb at " << c << "," << r;
            else if (wrong_mark)
                expect_count(img, l, c, r, 0);
            else
                expect_count(img, l, c, r, count_of(t, easy_bombs, 8, 8, c, r));
        }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CellBytes,
                         ::testing::Values(ShapeCase{"-hex", {'h', 49, 42}, 416, 350},
                                           ShapeCase{"-sq", {'q', 50, 50}, 400, 400},
                                           ShapeCase{"-tri", {'t', 32, 28}, 288, 448}),
                         [](const ::testing::TestParamInfo<ShapeCase> &i) {
                             return std::string(i.param.option + 1);
                         });

/* Counts of 10 to 12 occur on triangles only, and show as A, B and C. */
TEST_F(Kavro, TriangleCountsAboveNineShowAsLetters)
{
    /* Medium triangles at 32 by 28: around (5, 5) twelve bombs, around
     * (12, 5) eleven, around (5, 12) ten; the rest far off */
    std::vector<std::pair<int, int>> bombs;
    auto ring = [&](int x, int y, int n) {
        for (int dx = -2; dx <= 2; dx++)
            for (int dy = -1; dy <= 1; dy++)
                if (near('t', x, y, dx, dy) && n-- > 0)
                    bombs.push_back({x + dx, y + dy});
    };
    ring(5, 5, 12);
    ring(12, 5, 11);
    ring(5, 12, 10);
    for (int c = 9; bombs.size() < 40; c++)
        bombs.push_back({c, 15});
    start({"-2", "-t"}, xh::bombs_script(bombs), {"*grid.width: 544", "*grid.height: 896"});
    ASSERT_TRUE(wait_grid(544, 896));
    Layout l{'t', 32, 28};
    ASSERT_TRUE(wait_hidden(l, 15, 0));
    press(l, 15, 0, 1);
    ASSERT_TRUE(wait_fill(l, 15, 0, GROUND));
    press(l, 9, 15, 1);
    ASSERT_TRUE(wait_fill(l, 9, 15, BOMBREAL));
    barrier(); /* everything asked for is drawn */
    xh::Image img(dpy, grid);
    for (auto cell : std::vector<std::pair<std::pair<int, int>, const char *>>{
             {{5, 5}, "C"}, {{12, 5}, "B"}, {{5, 12}, "A"}}) {
        int px, py, pw, ph;
        l.box(cell.first.first, cell.first.second, &px, &py, &pw, &ph);
        EXPECT_EQ(count_of('t', bombs, 16, 16, cell.first.first, cell.first.second),
                  cell.second[0] - 'A' + 10);
        EXPECT_TRUE(xh::shows_text(dpy, img, cell.second, COUNT_FONT, NUMBER, px - 2, py - 2,
                                   pw + 4, ph + 4))
            << cell.second;
    }
}

/* The corners of cell (c, r)'s outline, the points the game draws its
 * lines through. */
std::vector<std::pair<double, double>> cell_polygon(const Layout &l, int c, int r)
{
    int px, py, pw, ph, sx = l.sx, sy = l.sy;
    l.box(c, r, &px, &py, &pw, &ph);
    if (l.type == 'q')
        return {{px, py}, {px + sx - 1, py}, {px + sx - 1, py + sy - 1}, {px, py + sy - 1}};
    if (l.type == 'h') {
        int hx = sx / 2, t = sy / 3;
        return {{px, py},           {px + hx, py - t},
                {px + 2 * hx, py},  {px + 2 * hx, py + sy - t},
                {px + hx, py + sy}, {px, py + sy - t}};
    }
    double ax = px + sx / 2, left = ax + 1 - sx, right = ax + sx - 1;
    if ((c + r) % 2 == 0)
        return {{ax, py - sy}, {left, py + sy - 1}, {right, py + sy - 1}};
    return {{ax, py + 2 * sy}, {left, py}, {right, py}};
}

/* Pixel (x, y) inside the polygon and more than half a pixel from each of
 * its sides: no line along a side draws it. */
bool inside(const std::vector<std::pair<double, double>> &p, int x, int y)
{
    int sign = 0;
    for (size_t i = 0; i < p.size(); i++) {
        auto a = p[i], b = p[(i + 1) % p.size()];
        double dx = b.first - a.first, dy = b.second - a.second;
        double cross = dx * (y - a.second) - dy * (x - a.first);
        int s = cross > 0 ? 1 : -1;
        if (std::abs(cross) <= 0.5 * std::hypot(dx, dy) || (sign != 0 && s != sign))
            return false;
        sign = s;
    }
    return true;
}

/* The cells that a press on (c, r) uncovers: the flood of the game. */
std::set<std::pair<int, int>> flood(int type, const std::vector<std::pair<int, int>> &bombs, int w,
                                    int h, int c, int r)
{
    std::set<std::pair<int, int>> seen = {{c, r}};
    std::vector<std::pair<int, int>> todo = {{c, r}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (count_of(type, bombs, w, h, x, y) > 0)
            continue;
        for (int dx = -2; dx <= 2; dx++)
            for (int dy = -1; dy <= 1; dy++)
                if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h &&
                    near(type, x, y, dx, dy) && seen.insert({x + dx, y + dy}).second)
                    todo.push_back({x + dx, y + dy});
    }
    return seen;
}

/* The counts stay inside their cells whatever the font resource and the
 * fonts the server has: the font resource where its counts fit, else the
 * largest of its family that fits.  No count font is forced here. */
struct CountCase {
    const char *name;
    std::vector<std::string> args;
    Layout layout;
    int width, height;
    std::string shown = "";                  /* the font the counts show in, when known */
    std::string font = "";                   /* the font resource, when not the default */
    std::vector<std::string> font_path = {}; /* the server's -fp, when not its own */
    bool shipped = false;                    /* with the tree's app-defaults file */
    std::string screen = xh::DEFAULT_SCREEN; /* a small one gives scales below the smallest */
};

void PrintTo(const CountCase &c, std::ostream *os)
{
    *os << c.name;
}

/* A few bombs alone in the open and the rest in a block at the right of
 * the grid, so that the first press, at the top left, floods all else and
 * the counts lie around the lone bombs and along the block. */
std::vector<std::pair<int, int>> lone_and_block(int width)
{
    std::vector<std::pair<int, int>> bombs;
    if (width == 8)
        bombs = {{3, 4}};
    else if (width == 16)
        bombs = {{4, 4}, {4, 11}, {9, 7}};
    else
        bombs = {{5, 4}, {5, 11}, {12, 7}, {17, 3}, {17, 12}};
    int n = width == 8 ? 10 : width == 16 ? 40 : 99, height = width == 8 ? 8 : 16;
    for (int i = 0; (int)bombs.size() < n; i++)
        bombs.push_back({width - 1 - i / height, i % height});
    return bombs;
}

class CountsInCells : public Kavro, public ::testing::WithParamInterface<CountCase>
{
    std::vector<std::string> server_args() override
    {
        if (GetParam().font_path.empty())
            return {};
        std::string fp;
        for (auto &d : GetParam().font_path)
            fp += (fp.empty() ? "" : ",") + d;
        return {"-fp", fp};
    }
    std::string screen() override
    {
        return GetParam().screen;
    }
};

TEST_P(CountsInCells, EveryCountPixelLiesInItsOwnCell)
{
    const CountCase &p = GetParam();
    bool medium = p.args.size() && p.args[0] == "-2",
         difficult = p.args.size() && p.args[0] == "-3";
    int w = difficult ? 30 : medium ? 16 : 8, h = medium || difficult ? 16 : 8;
    std::vector<std::pair<int, int>> bombs = lone_and_block(w);

    xh::Launch launch;
    launch.args = p.args;
    for (auto &line : colours())
        if (line.rfind("*grid.grid.font:", 0) != 0)
            launch.xrm.push_back(line);
    if (!p.font.empty())
        launch.xrm.push_back("*grid.grid.font: " + p.font);
    if (p.shipped)
        launch.env = {"XFILESEARCHPATH=" KAVRO_APPDEFAULTS_DIR "/%N"};
    launch.rand_script = xh::bombs_script(bombs);
    xh::Windows found;
    ASSERT_EQ(xh::launch_and_find(child, server, launch, found), "");
    main_w = found.main, form = found.form, grid = found.grid, scores = found.scores;
    ASSERT_TRUE(wait_grid(padded(p.width), p.height));
    const Layout l = p.layout;
    ASSERT_TRUE(wait_hidden(l, w - 1, h - 1));

    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 0, 0, GROUND));
    barrier(); /* everything asked for is drawn */
    auto open = flood(l.type, bombs, w, h, 0, 0);
    std::map<std::pair<int, int>, int> ink;
    /* Every pixel of a count lies inside a cell that shows a count, off
     * every outline: a count spilling over an outline drawn before it, or
     * into a neighbour drawn before it that is hidden or empty, is seen.
     * So the cells are looked at in the order of the flood and again in the
     * order of a redraw. */
    auto check = [&](const char *drawn) {
        xh::Image img(dpy, grid);
        int strays = 0;
        ink.clear();
        for (int x = 0; x < img.width(); x++)
            for (int y = 0; y < img.height(); y++) {
                if (img.at(x, y) != NUMBER)
                    continue;
                std::pair<int, int> owner{-1, -1};
                for (int c = 0; c < w; c++)
                    for (int r = 0; r < h; r++)
                        if (inside(cell_polygon(l, c, r), x, y))
                            owner = {c, r};
                if (open.count(owner) && count_of(l.type, bombs, w, h, owner.first, owner.second))
                    ink[owner]++;
                else if (strays++ < 5)
                    ADD_FAILURE() << drawn << ": a count's pixel at " << x << "," << y
                                  << " lies in cell " << owner.first << "," << owner.second;
            }
        EXPECT_EQ(strays, 0) << drawn << ": pixels of counts outside their cells";
    };
    check("flooded");
    XClearArea(dpy, grid, 0, 0, 0, 0, True);
    ASSERT_TRUE(wait_hidden(l, w - 1, h - 1));
    barrier();
    check("redrawn");
    xh::Image img(dpy, grid);
    std::pair<int, int> shown{-1, -1};
    for (auto cell : open)
        if (count_of(l.type, bombs, w, h, cell.first, cell.second) > 0) {
            EXPECT_GT(ink[cell], 3) << "no count shows in " << cell.first << "," << cell.second;
            shown = cell;
        }
    ASSERT_NE(shown.first, -1) << "the flood uncovers no count";
    if (p.shown.empty())
        return;
    int px, py, pw, ph, n = count_of(l.type, bombs, w, h, shown.first, shown.second);
    l.box(shown.first, shown.second, &px, &py, &pw, &ph);
    EXPECT_TRUE(xh::shows_text(dpy, img, std::string(1, glyphs[n]), p.shown, NUMBER, px - pw,
                               py - ph, 3 * pw, 3 * ph))
        << shown.first << "," << shown.second << " should show " << glyphs[n] << " in " << p.shown;
}

/* The largest sizes of the default font's family and of a scalable font
 * in the smallest triangles; the resource's font, lucidasans-24, fits
 * larger cells. */
const char *const LUCIDA_14_100DPI =
    "-b&h-lucida-medium-r-normal-sans-14-100-100-100-p-80-iso8859-1";
const char *const LUCIDA_14_75DPI = "-b&h-lucida-medium-r-normal-sans-14-140-75-75-p-81-iso8859-1";
const char *const NIMBUS = "-urw-nimbus sans l-regular-r-normal--24-*-*-*-p-*-iso8859-1";
const char *const NIMBUS_13 = "-urw-nimbus sans l-regular-r-normal--13-*-*-*-p-*-iso8859-1";
const std::vector<std::string> FONTS_75DPI_FIRST = {
    "/usr/share/fonts/X11/misc", "/usr/share/fonts/X11/75dpi/:unscaled",
    "/usr/share/fonts/X11/100dpi/:unscaled", "built-ins"};
const Layout SMALLEST_TRIANGLES{'t', 16, 14};

INSTANTIATE_TEST_SUITE_P(
    Scales, CountsInCells,
    ::testing::Values(
        CountCase{"EasySquares", {}, {'q', 50, 50}, 400, 400, "lucidasans-24"},
        CountCase{"MediumHexagons", {"-2", "-h"}, {'h', 35, 30}, 577, 490, "lucidasans-24"},
        CountCase{"MediumSquares", {"-2"}, {'q', 30, 30}, 480, 480},
        CountCase{"EasyTriangles", {"-t"}, {'t', 32, 28}, 288, 448},
        CountCase{"MediumTriangles", {"-2", "-t"}, SMALLEST_TRIANGLES, 272, 448, LUCIDA_14_100DPI},
        CountCase{"DifficultTriangles", {"-3", "-t"}, SMALLEST_TRIANGLES, 496, 448},
        CountCase{"TrianglesShipped", {"-2", "-t"}, SMALLEST_TRIANGLES, 272, 448, "", "", {}, true},
        CountCase{"Triangles75dpi",
                  {"-2", "-t"},
                  SMALLEST_TRIANGLES,
                  272,
                  448,
                  LUCIDA_14_75DPI,
                  "",
                  FONTS_75DPI_FIRST},
        CountCase{
            "TrianglesScalable", {"-2", "-t"}, SMALLEST_TRIANGLES, 272, 448, NIMBUS_13, NIMBUS},
        /* below the smallest scales, where the screen holds no larger grid */
        CountCase{"DifficultHexagonsOn1024x768",
                  {"-3", "-h"},
                  {'h', 28, 24},
                  854,
                  392,
                  "",
                  "",
                  {},
                  false,
                  "1024x768x24"},
        CountCase{"DifficultTrianglesOn640x480",
                  {"-3", "-t"},
                  {'t', 8, 7},
                  248,
                  224,
                  "",
                  "",
                  {},
                  false,
                  "640x480x24"}),
    [](const ::testing::TestParamInfo<CountCase> &i) { return std::string(i.param.name); });

/* A font resource whose family has no size that fits the smallest
 * triangles, and no scalable name: the counts are drawn in "fixed".  The
 * server has that font in one size only, from a font directory of the
 * test's own. */
class OneLargeFont : public Kavro
{
  protected:
    std::string dir;
    static constexpr const char *NAME =
        "-kavro-large-medium-r-normal--20-200-75-75-c-100-iso8859-1";

    std::vector<std::string> server_args() override
    {
        return {"-fp", dir + "/:unscaled,built-ins"};
    }
    void SetUp() override
    {
        std::string path = xh::temp_name("kavro-fonts");
        ASSERT_NE(mkdtemp(path.data()), nullptr);
        dir = path;
        /* a copy: the server loads none through a symbolic link */
        std::string font = xh::read_file("/usr/share/fonts/X11/misc/10x20-ISO8859-1.pcf.gz");
        ASSERT_FALSE(font.empty());
        FILE *copy = fopen((dir + "/large.pcf.gz").c_str(), "wb");
        ASSERT_NE(copy, nullptr);
        fwrite(font.data(), 1, font.size(), copy);
        fclose(copy);
        FILE *f = fopen((dir + "/fonts.dir").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "1\nlarge.pcf.gz %s\n", NAME);
        fclose(f);
        Kavro::SetUp();
    }
    void TearDown() override
    {
        Kavro::TearDown();
        unlink((dir + "/large.pcf.gz").c_str());
        unlink((dir + "/fonts.dir").c_str());
        rmdir(dir.c_str());
    }
};

TEST_F(OneLargeFont, CountsFallBackToFixed)
{
    std::vector<std::pair<int, int>> bombs = lone_and_block(16);
    start({"-2", "-t"}, xh::bombs_script(bombs), {std::string("*grid.grid.font: ") + NAME});
    ASSERT_TRUE(wait_grid(padded(272), 448));
    const Layout &l = SMALLEST_TRIANGLES;
    ASSERT_TRUE(wait_hidden(l, 4, 4));
    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 0, 0, GROUND));
    barrier(); /* everything asked for is drawn */
    xh::Image img(dpy, grid);
    int px, py, pw, ph;
    l.box(3, 4, &px, &py, &pw, &ph); /* beside the lone bomb at (4, 4) */
    ASSERT_EQ(count_of('t', bombs, 16, 16, 3, 4), 1);
    EXPECT_TRUE(xh::shows_text(dpy, img, "1", "fixed", NUMBER, px - pw, py - ph, 3 * pw, 3 * ph));
    EXPECT_FALSE(xh::shows_text(dpy, img, "1", NAME, NUMBER, px - pw, py - ph, 3 * pw, 3 * ph));
}

TEST_F(Kavro, ChordingUncoversTheNeighboursOfASatisfiedCount)
{
    /* (1, 1) touches the one bomb at (0, 0); the click at (7, 7) stops the
     * flood at the counts around it */
    std::vector<std::pair<int, int>> bombs = {{0, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3},
                                              {0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 6}};
    start({}, xh::bombs_script(bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    ASSERT_TRUE(wait_hidden(l, 7, 7));
    press(l, 7, 7, 1);
    ASSERT_TRUE(wait_fill(l, 7, 7, GROUND));
    /* (1, 2) shows 4 and is uncovered by hand; then its corner cells */
    press(l, 1, 1, 1);
    ASSERT_TRUE(wait_fill(l, 1, 1, GROUND));
    press(l, 1, 1, 2); /* count 1, no mark yet: nothing */
    press(l, 0, 0, 3);
    ASSERT_TRUE(wait_label(uxb_label(), "UXB :   9"));
    EXPECT_TRUE(hidden(l, 0, 1));
    press(l, 1, 1, 2);
    for (auto c : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {0, 2}, {2, 0}, {2, 2}})
        EXPECT_TRUE(wait_fill(l, c.first, c.second, GROUND)) << c.first << "," << c.second;
    EXPECT_EQ(fill(l, 0, 0), BOMBMARK);
}

/* Keys act on release, by the symbol of the key without Shift and with
 * Shift or Control alone counting as a modifier; a digit key, on the main
 * keyboard or the keypad, chooses its level whatever the modifiers. */
struct KeyCase {
    std::vector<std::string> args;
    unsigned long keysym;
    unsigned mods;
    int width, height; /* the grid after the key */
};

void PrintTo(const KeyCase &k, std::ostream *os)
{
    for (auto &a : k.args)
        *os << a << " ";
    *os << "key " << XKeysymToString(k.keysym) << " mods " << k.mods << " gives ";
    if (k.width)
        *os << k.width << "x" << k.height;
    else
        *os << "nothing";
}

class Keys : public Kavro, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(Keys, ChooseLevelsAndShapes)
{
    const KeyCase &k = GetParam();
    start(k.args);
    key_gives([&] { xh::key(dpy, k.keysym, k.mods); }, k.width, k.height);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(
        KeyCase{{"-hex"}, XK_2, 0, 577, 490}, KeyCase{{"-hex"}, XK_2, ShiftMask, 577, 490},
        KeyCase{{"-hex"}, XK_3, ShiftMask | ControlMask, 1067, 490},
        KeyCase{{"-3"}, XK_1, LockMask, 688, 688}, KeyCase{{"-t"}, XK_s, ShiftMask, 368, 368},
        KeyCase{{"-t"}, XK_s, ControlMask, 368, 368}, KeyCase{{}, XK_h, ControlMask, 416, 350},
        KeyCase{{}, XK_t, ShiftMask, 288, 448}, KeyCase{{}, XK_t, ControlMask, 288, 448},
        KeyCase{{}, XK_t, 0, 0, 0}, KeyCase{{}, XK_t, ShiftMask | LockMask, 0, 0},
        KeyCase{{}, XK_KP_2, 0, 0, 0}, KeyCase{{}, XK_KP_2, Mod2Mask, 0, 0},
        KeyCase{{"-hex"}, XK_KP_3, Mod2Mask, 0, 0}));

/* s without a modifier starts a new game; the modifiers are those held when
 * the key is let go. */
TEST_F(Kavro, PlainSStartsANewGame)
{
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    xh::pointer_to(dpy, grid, 5, 5);
    auto play_then = [&](const std::function<void()> &keys, const char *what) {
        press(l, 0, 0, 1);
        EXPECT_TRUE(wait_fill(l, 0, 0, GROUND)) << what;
        keys();
        EXPECT_TRUE(wait_hidden(l, 0, 0)) << what << " gives a new game";
        EXPECT_TRUE(wait_label(clock_label(), "Time :    0")) << what;
    };
    play_then([&] { xh::key(dpy, XK_s); }, "s");
    play_then([&] { xh::key(dpy, XK_s, ShiftMask | LockMask); }, "Shift+s with Caps Lock");
    play_then([&] { xh::key(dpy, XK_s, ShiftMask | Mod2Mask); }, "Shift+s with Num Lock");
    play_then(
        [&] {
            xh::key_event(dpy, XK_Shift_L, true);
            xh::key_event(dpy, XK_s, true);
            xh::key_event(dpy, XK_Shift_L, false);
            xh::key_event(dpy, XK_s, false);
        },
        "Shift let go before s");
    EXPECT_EQ(grid_size().width, 400);
}

/* A key acts on its release with the modifiers held as it is let go:
 * Shift let go before h leaves h plain, and Shift pressed after h went
 * down makes it Shift+h. */
TEST_F(Kavro, ModifiersAreThoseHeldAsTheKeyIsLetGo)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_event(dpy, XK_Shift_L, true);
    xh::key_event(dpy, XK_h, true);
    xh::key_event(dpy, XK_Shift_L, false);
    xh::key_event(dpy, XK_h, false);
    EXPECT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy))
        << "Shift let go first, h shows no score window";
    EXPECT_EQ(grid_size().width, 400);

    xh::key_event(dpy, XK_h, true);
    xh::key_event(dpy, XK_Shift_L, true);
    xh::key_event(dpy, XK_h, false);
    xh::key_event(dpy, XK_Shift_L, false);
    EXPECT_TRUE(wait_grid(416, 350)) << grid_size().width << "x" << grid_size().height;
    EXPECT_TRUE(xh::viewable(dpy, scores));
}

/* A mouse button held as the key is let go makes it plain: Shift+s then
 * starts a new game, which clears the mark the held button made. */
TEST_F(Kavro, HeldMouseButtonMakesAKeyPlain)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    auto p = l.centre(0, 0);
    xh::pointer_to(dpy, grid, p.first, p.second);
    xh::button(dpy, 3, true);
    ASSERT_TRUE(wait_fill(l, 0, 0, BOMBMARK));
    xh::key(dpy, XK_s, ShiftMask);
    xh::button(dpy, 3, false);
    EXPECT_TRUE(wait_hidden(l, 0, 0)) << "Shift+s with a button held is a plain s";
}

/* Other layouts, set on the test's server, with keys found by their place
 * on the keyboard: a digit at any level of the group typed in chooses the
 * level; a letter key gives its letter in that group, or, where the group
 * has no Latin letters, the letter of the first group that has one; the
 * group is no modifier. */
struct LayoutCase {
    const char *layouts, *variants;
    unsigned group; /* locked: the one typed in */
    std::vector<std::string> args;
    const char *key; /* its XKB name: AC02 is the key printed S on QWERTY */
    unsigned mods;
    int width, height; /* the grid after the key; 0 by 0: unchanged */
};

void PrintTo(const LayoutCase &k, std::ostream *os)
{
    *os << k.layouts << "(" << k.variants << ") group " << k.group << ", key " << k.key << " mods "
        << k.mods << " gives ";
    if (k.width)
        *os << k.width << "x" << k.height;
    else
        *os << "nothing";
}

class LayoutKeys : public Kavro, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(LayoutKeys, FollowThePrintedKey)
{
    const LayoutCase &k = GetParam();
    ASSERT_TRUE(xh::set_layout(server, k.layouts, k.variants)) << "setxkbmap";
    ASSERT_TRUE(xh::lock_group(dpy, k.group));
    start(k.args);
    unsigned char code = xh::key_named(dpy, k.key);
    ASSERT_NE(code, 0) << k.key;
    key_gives([&] { xh::key_code(dpy, code, k.mods); }, k.width, k.height);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LayoutKeys,
    ::testing::Values(
        /* AZERTY: the digits with Shift, and without */
        LayoutCase{"fr", "", 0, {}, "AE02", ShiftMask, 480, 480},
        LayoutCase{"fr", "", 0, {}, "AE02", 0, 480, 480},
        LayoutCase{"fr", "", 0, {"-hex"}, "AE03", ShiftMask, 1067, 490},
        /* Shift+h in the second group */
        LayoutCase{"us,ru", "", 1, {}, "AC06", ShiftMask, 416, 350},
        /* Cyrillic first: its keys borrow the Latin letter; the us group is itself */
        LayoutCase{"ru,us", "", 0, {"-t"}, "AC02", ShiftMask, 368, 368},
        LayoutCase{"ru,us", "", 1, {}, "AD05", ControlMask, 288, 448},
        /* by the printed letter: QWERTY, QWERTZ, Dvorak */
        LayoutCase{"us", "", 0, {}, "AD05", ShiftMask, 288, 448},
        LayoutCase{"de", "", 0, {"-t"}, "AC02", ControlMask, 368, 368},
        LayoutCase{"us", "dvorak", 0, {}, "AC08", ShiftMask, 288, 448},
        LayoutCase{"us", "dvorak", 0, {}, "AD05", ShiftMask, 0, 0},
        /* Dvorak's apostrophe, q of the us group, is no q: Dvorak has its own */
        LayoutCase{"us,us", "dvorak,", 0, {}, "AD01", 0, 0, 0},
        /* Greek and Hebrew beside us, either first: the us group lends its letter */
        LayoutCase{"us,gr", "", 1, {}, "AC06", ShiftMask, 416, 350},
        LayoutCase{"gr,us", "", 0, {}, "AD05", ControlMask, 288, 448},
        LayoutCase{"us,il", "", 1, {"-t"}, "AC02", ShiftMask, 368, 368},
        LayoutCase{"il,us", "", 0, {}, "AC06", ControlMask, 416, 350}));

/* A layout set while the program runs holds at once. */
TEST_F(Kavro, LayoutSetWhileRunning)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    ASSERT_TRUE(xh::set_layout(server, "fr")) << "setxkbmap";
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_code(dpy, xh::key_named(dpy, "AE02"), ShiftMask);
    EXPECT_TRUE(wait_grid(480, 480)) << grid_size().width << "x" << grid_size().height;
    ASSERT_TRUE(xh::set_layout(server, "ru,us"));
    xh::key_code(dpy, xh::key_named(dpy, "AD05"), ShiftMask);
    EXPECT_TRUE(wait_grid(278, 448)) << grid_size().width << "x" << grid_size().height;
}

/* Which letters a layout's groups have is found again for a layout set
 * later: Dvorak has its own q, so its apostrophe key, q of the us group,
 * is no q; in ru,us set after it, the key printed T borrows the t of the us
 * group. */
TEST_F(Kavro, LettersBorrowedAfterANewLayout)
{
    ASSERT_TRUE(xh::set_layout(server, "us,us", "dvorak,")) << "setxkbmap";
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_code(dpy, xh::key_named(dpy, "AD01"));
    barrier();
    ASSERT_TRUE(xh::set_layout(server, "ru,us"));
    xh::key_code(dpy, xh::key_named(dpy, "AD05"), ShiftMask);
    EXPECT_TRUE(wait_grid(288, 448)) << grid_size().width << "x" << grid_size().height;
}

/* With a Cyrillic group first and the us group typed in, s, h and q do what
 * they do on us alone. */
TEST_F(Kavro, LettersInTheUsGroupAfterACyrillicOne)
{
    ASSERT_TRUE(xh::set_layout(server, "ru,us")) << "setxkbmap";
    ASSERT_TRUE(xh::lock_group(dpy, 1));
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 0, 0, GROUND));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_code(dpy, xh::key_named(dpy, "AC02"));
    EXPECT_TRUE(wait_hidden(l, 0, 0)) << "s gives a new game";
    xh::key_code(dpy, xh::key_named(dpy, "AC06"));
    EXPECT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy)) << "h";
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_code(dpy, xh::key_named(dpy, "AD01"));
    EXPECT_EQ(exit_status(), 0) << "q quits";
}

/* A layout without Latin letters alone gives the letters of the keys' places
 * on a US keyboard, as us itself does: s starts, h shows the scores, Shift
 * or Control with h, t and s change the shape, and q quits. */
class AloneWithoutLatin : public Kavro, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(AloneWithoutLatin, LettersOfTheirPlace)
{
    ASSERT_TRUE(xh::set_layout(server, GetParam())) << "setxkbmap";
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 0, 0, GROUND));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_code(dpy, xh::key_named(dpy, "AC02"));
    ASSERT_TRUE(wait_hidden(l, 0, 0)) << "s gives a new game";
    xh::key_code(dpy, xh::key_named(dpy, "AC06"));
    ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy)) << "h";
    xh::key_code(dpy, xh::key_named(dpy, "AC06"));
    ASSERT_TRUE(xh::wait_until([&] { return !xh::viewable(dpy, scores); }, 30, dpy)) << "h";
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_code(dpy, xh::key_named(dpy, "AC06"), ShiftMask);
    ASSERT_TRUE(wait_grid(416, 350))
        << "Shift+h: " << grid_size().width << "x" << grid_size().height;
    xh::key_code(dpy, xh::key_named(dpy, "AD05"), ControlMask);
    ASSERT_TRUE(wait_grid(288, 448))
        << "Control+t: " << grid_size().width << "x" << grid_size().height;
    xh::key_code(dpy, xh::key_named(dpy, "AC02"), ShiftMask);
    ASSERT_TRUE(wait_grid(368, 368))
        << "Shift+s: " << grid_size().width << "x" << grid_size().height;
    xh::key_code(dpy, xh::key_named(dpy, "AD01"));
    EXPECT_EQ(exit_status(), 0) << "q quits";
}

INSTANTIATE_TEST_SUITE_P(Layouts, AloneWithoutLatin, ::testing::Values("us", "gr", "il", "ru"));

/* The letters a layout has are found again for a layout set later: from
 * us, whose semicolon key gives nothing, to Greek alone, whose keys give the
 * letters of their place. */
TEST_F(Kavro, LettersOfTheirPlaceAfterANewLayout)
{
    start({"-hex"});
    ASSERT_TRUE(wait_grid(416, 350));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_code(dpy, xh::key_named(dpy, "AC10"), ShiftMask);
    barrier();
    EXPECT_EQ(grid_size().width, 416) << "Shift+semicolon";
    ASSERT_TRUE(xh::set_layout(server, "gr"));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_code(dpy, xh::key_named(dpy, "AC02"), ShiftMask);
    EXPECT_TRUE(wait_grid(376, 376)) << grid_size().width << "x" << grid_size().height;
}

/* With the Cyrillic group second and typed in, h alone shows the score
 * window and hides it again. */
TEST_F(Kavro, PlainHInACyrillicSecondGroup)
{
    ASSERT_TRUE(xh::set_layout(server, "us,ru")) << "setxkbmap";
    ASSERT_TRUE(xh::lock_group(dpy, 1));
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_code(dpy, xh::key_named(dpy, "AC06"));
    EXPECT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
    xh::key_code(dpy, xh::key_named(dpy, "AC06"));
    EXPECT_TRUE(xh::wait_until([&] { return !xh::viewable(dpy, scores); }, 30, dpy));
    EXPECT_EQ(grid_size().width, 400);
}

TEST_F(Kavro, KeysActOnReleaseNotOnPress)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key_event(dpy, XK_2, true);
    barrier();
    EXPECT_EQ(grid_size().width, 400);
    xh::key_event(dpy, XK_2, false);
    EXPECT_TRUE(wait_grid(480, 480));
}

/* h shows and hides the score window from either window, and the toggle
 * moves with it; q there only hides it; a digit there plays on. */
TEST_F(Kavro, ScoreWindowFollowsHAndTheToggle)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    EXPECT_FALSE(xh::viewable(dpy, scores));
    /* the toggle's look when off, once it is drawn: its ground, its shadow
     * and its label */
    auto colours = [&] {
        xh::Image now(dpy, toggle());
        std::set<unsigned long> seen;
        for (int x = 0; x < now.width(); x++)
            for (int y = 0; y < now.height(); y++)
                seen.insert(now.at(x, y));
        return seen.size();
    };
    ASSERT_TRUE(xh::wait_until([&] { return colours() >= 3; }, 30, dpy));
    xh::Image off(dpy, toggle());

    auto toggle_looks_on = [&] {
        xh::Image now(dpy, toggle());
        for (int x = 0; x < now.width(); x++)
            for (int y = 0; y < now.height(); y++)
                if (now.at(x, y) != off.at(x, y))
                    return true;
        return false;
    };
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key(dpy, XK_h);
    ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
    EXPECT_TRUE(xh::wait_until(toggle_looks_on, 30, dpy));

    Window form2 = xh::children(dpy, scores).at(0);
    xh::pointer_to(dpy, form2, 5, 5);
    xh::key(dpy, XK_h);
    ASSERT_TRUE(xh::wait_until([&] { return !xh::viewable(dpy, scores); }, 30, dpy));
    EXPECT_TRUE(xh::wait_until([&] { return !toggle_looks_on(); }, 30, dpy));

    xh::click(dpy, toggle(), 5, 5, 1);
    ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
    xh::pointer_to(dpy, form2, 5, 5);
    xh::key(dpy, XK_2);
    EXPECT_TRUE(wait_grid(480, 480)) << "a level key in the score window";
    xh::key(dpy, XK_q);
    ASSERT_TRUE(xh::wait_until([&] { return !xh::viewable(dpy, scores); }, 30, dpy));
    EXPECT_TRUE(xh::wait_until([&] { return !toggle_looks_on(); }, 30, dpy));
    EXPECT_FALSE(xh::wait_exit(child, 0.5)) << "q in the score window quits nothing";

    /* the window manager's close request there hides it too */
    xh::click(dpy, toggle(), 5, 5, 1);
    ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
    xh::pointer_to(dpy, grid, 5, 5); /* no pointer highlight on the toggle */
    xh::send_close_request(dpy, scores);
    ASSERT_TRUE(xh::wait_until([&] { return !xh::viewable(dpy, scores); }, 30, dpy));
    EXPECT_TRUE(xh::wait_until([&] { return !toggle_looks_on(); }, 30, dpy));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key(dpy, XK_h);
    EXPECT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
}

/* Quit, q and the close request each end the program with status 0. */
enum class Ending { QUIT_BUTTON, Q_KEY, SHIFT_CONTROL_Q, CLOSE_REQUEST };

class Endings : public Kavro, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(Endings, EndWithStatusZero)
{
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    press(l, 0, 0, 1); /* during a game */
    ASSERT_TRUE(wait_fill(l, 0, 0, GROUND));
    xh::pointer_to(dpy, grid, 5, 5);
    switch (GetParam()) {
    case Ending::QUIT_BUTTON:
        xh::click(dpy, quit_button(), 5, 5, 1);
        break;
    case Ending::Q_KEY:
        xh::key(dpy, XK_q);
        break;
    case Ending::SHIFT_CONTROL_Q:
        xh::key(dpy, XK_q, ShiftMask | ControlMask);
        break;
    case Ending::CLOSE_REQUEST:
        xh::send_close_request(dpy, main_w);
        break;
    }
    EXPECT_EQ(exit_status(), 0) << xh::read_file(child.err_path);
}

INSTANTIATE_TEST_SUITE_P(Ways, Endings,
                         ::testing::Values(Ending::QUIT_BUTTON, Ending::Q_KEY,
                                           Ending::SHIFT_CONTROL_Q, Ending::CLOSE_REQUEST));

/* The clock: reset, still until the first uncovering, running by the
 * second, and stopped to the millisecond. */
TEST_F(Kavro, ClockRunsFromTheFirstUncoveringOnly)
{
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    EXPECT_TRUE(wait_label(clock_label(), "Time :    0"));
    press(l, 3, 7, 3); /* a mark does not start it */
    EXPECT_TRUE(wait_fill(l, 3, 7, BOMBMARK));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    barrier();
    EXPECT_EQ(label_text(clock_label(), "Time : "), "Time :    0");

    auto started = std::chrono::steady_clock::now();
    press(l, 0, 0, 1);
    /* at least 1, then at least 2: a busy machine may let a second pass unseen */
    auto seconds_shown = [&] {
        std::string text = label_text(clock_label(), "Time : ");
        return text.size() > 7 ? atoi(text.c_str() + 7) : -1;
    };
    EXPECT_TRUE(xh::wait_until([&] { return seconds_shown() >= 1; }, xh::DEFAULT_TIMEOUT, dpy));
    EXPECT_TRUE(xh::wait_until([&] { return seconds_shown() >= 2; }, xh::DEFAULT_TIMEOUT, dpy));
    EXPECT_EQ(label_text(clock_label(), "Time : ").size(), 11u) << "whole seconds in 4 columns";
    press(l, 4, 7, 1); /* lost */
    std::string shown;
    ASSERT_TRUE(xh::wait_until(
        [&] { return (shown = label_text(clock_label(), "Time : ")).find('.') != shown.npos; },
        xh::DEFAULT_TIMEOUT, dpy));
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(std::regex_match(shown, std::regex("Time : +[0-9]+\\.[0-9]{3}"))) << shown;
    EXPECT_EQ(shown.size(), 15u) << shown;
    double t = atof(shown.c_str() + 7);
    EXPECT_GE(t, 2.0);
    EXPECT_LE(t, elapsed + 0.01);
    /* a stopped clock stays */
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    barrier();
    EXPECT_EQ(label_text(clock_label(), "Time : "), shown);
    xh::key(dpy, XK_s);
    EXPECT_TRUE(wait_label(clock_label(), "Time :    0"));
}

/* A tick that comes late shows the seconds then elapsed, and the next one
 * still comes on a whole second counted from the first uncovering: the
 * program stopped (SIGSTOP) just after second 1 and let go on half a second
 * into second 2 shows 2 at once and 3 half a second later, not a whole second
 * later.  The stop's length is what is tested; every other step waits for
 * what it needs. */
TEST_F(Kavro, ClockTicksOnTheWholeSecondAfterALateTick)
{
    using clock = std::chrono::steady_clock;
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    ASSERT_TRUE(wait_label(clock_label(), "Time :    0"));
    auto seconds_shown = [&] {
        std::string text = label_text(clock_label(), "Time : ");
        return text.size() > 7 ? atoi(text.c_str() + 7) : -1;
    };
    /* the moment a label later than the one shown comes, and its seconds */
    auto next_tick = [&](int after, clock::time_point *when) {
        int shown = after;
        EXPECT_TRUE(xh::wait_until([&] { return (shown = seconds_shown()) > after; },
                                   xh::DEFAULT_TIMEOUT, dpy));
        *when = clock::now();
        return shown;
    };
    press(l, 0, 0, 1);
    clock::time_point first, late, next;
    int at_first = next_tick(0, &first);
    ASSERT_TRUE(xh::stop_child(child));
    std::this_thread::sleep_until(first + std::chrono::milliseconds(1500));
    ASSERT_TRUE(xh::continue_child(child));
    int at_late = next_tick(at_first, &late);
    int at_next = next_tick(at_late, &next);
    /* the next tick's distance from a whole second after the first one */
    double ms = std::chrono::duration<double, std::milli>(next - first).count();
    double off = ms - 1000.0 * (at_next - at_first);
    EXPECT_LT(std::abs(off), 250.0) << "ticks at " << at_first << ", " << at_late << " and "
                                    << at_next << " s, the last " << ms << " ms after the first";
}

TEST_F(Kavro, CounterShowsTheBombsLeftAndRefusesExtraMarks)
{
    start({"-3"});
    ASSERT_TRUE(wait_grid(900, 480));
    Layout l{'q', 30, 30};
    EXPECT_TRUE(wait_label(uxb_label(), "UXB :  99"));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key(dpy, XK_2, ControlMask);
    /* the scale carries over: (56 + 30) / 2 */
    ASSERT_TRUE(wait_grid(688, 688));
    EXPECT_TRUE(wait_label(uxb_label(), "UXB :  40"));
    xh::key(dpy, XK_1);
    EXPECT_TRUE(wait_label(uxb_label(), "UXB :  10"));
    l.sx = l.sy = 86;
    for (int i = 0; i < 10; i++)
        press(l, i % 8, i / 8, 3);
    EXPECT_TRUE(wait_label(uxb_label(), "UXB :   0"));
    press(l, 5, 5, 3);
    press(l, 0, 0, 3);
    EXPECT_TRUE(wait_label(uxb_label(), "UXB :   1"));
    EXPECT_TRUE(hidden(l, 5, 5)) << "an eleventh mark is refused";
}

/* What the window manager reads from both windows. */
TEST_F(Kavro, WindowsCarryTheirNamesIconAndCloseProtocol)
{
    start({"-title", "Other", "-iconic"}, "", {"*iconName: Other"});
    EXPECT_EQ(xh::wm_name(dpy, main_w), "Kavro V2.1") << "the title set by the program wins";
    EXPECT_EQ(xh::icon_name(dpy, main_w), "Kavro");
    EXPECT_EQ(xh::wm_name(dpy, scores), "Kavro V2.1 High Scores");
    EXPECT_EQ(xh::icon_name(dpy, scores), "Kavro Hi-scores");
    EXPECT_FALSE(xh::viewable(dpy, scores));

    XClassHint hint;
    ASSERT_TRUE(XGetClassHint(dpy, main_w, &hint));
    EXPECT_STREQ(hint.res_class, "Kavro");
    XFree(hint.res_name);
    XFree(hint.res_class);

    Atom delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    for (Window w : {main_w, scores}) {
        Atom *protocols = nullptr;
        int n = 0;
        /* set once the windows exist on the server */
        ASSERT_TRUE(
            xh::wait_until([&] { return XGetWMProtocols(dpy, w, &protocols, &n) != 0; }, 30, dpy));
        EXPECT_EQ(n, 1);
        EXPECT_EQ(protocols[0], delete_window);
        XFree(protocols);

        XWMHints *wm = XGetWMHints(dpy, w);
        ASSERT_NE(wm, nullptr);
        ASSERT_TRUE(wm->flags & IconPixmapHint);
        Window root;
        int x, y;
        unsigned width, height, border, depth;
        ASSERT_TRUE(
            XGetGeometry(dpy, wm->icon_pixmap, &root, &x, &y, &width, &height, &border, &depth));
        EXPECT_EQ(width, 64u);
        EXPECT_EQ(height, 64u);
        EXPECT_EQ(depth, 1u);
        XFree(wm);
    }
}

/* The score window is a dialog of the main window, for the window
 * manager: transient for it, and of the dialog type. */
TEST_F(Kavro, ScoreWindowIsADialogOfTheMainWindow)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key(dpy, XK_h);
    ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));

    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(dpy, scores, &owner));
    EXPECT_EQ(owner, main_w);
    Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    ASSERT_EQ(XGetWindowProperty(dpy, scores, type, 0, 8, False, XA_ATOM, &got, &format, &n, &after,
                                 &data),
              Success);
    ASSERT_NE(data, nullptr) << "no window type";
    EXPECT_EQ(format, 32);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(((Atom *)data)[0], XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False));
    XFree(data);
    /* the rest as before: h hides it again */
    xh::key(dpy, XK_h);
    EXPECT_TRUE(xh::wait_until([&] { return !xh::viewable(dpy, scores); }, 30, dpy));
}

/* The score window: 48 labels, header and ten empty rows at start; after a
 * win one row in reverse colours. */
TEST_F(Kavro, ScoreWindowShowsTheTableAndLightsTheNewEntry)
{
    start({}, xh::bombs_script(bottom_bombs));
    ASSERT_TRUE(wait_grid(400, 400));
    Window form2 = xh::children(dpy, scores).at(0);
    auto labels = xh::children(dpy, form2);
    ASSERT_EQ(labels.size(), 48u);
    std::sort(labels.begin(), labels.end(), [&](Window a, Window b) {
        xh::Rect ra = xh::geometry(dpy, a), rb = xh::geometry(dpy, b);
        return std::make_pair(ra.y, ra.x) < std::make_pair(rb.y, rb.x);
    });
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key(dpy, XK_h);
    ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
    const char *header[4] = {"Pos", "Name", "Time", "Date"};
    for (int c = 0; c < 4; c++)
        EXPECT_TRUE(xh::wait_until(
            [&] { return xh::shows_text(dpy, labels[c], header[c], LABEL_FONT, LABEL_FG); }, 30,
            dpy))
            << header[c];
    EXPECT_TRUE(xh::shows_text(dpy, labels[4], "Top", LABEL_FONT, LABEL_FG));
    auto lit_rows = [&] {
        std::set<int> rows;
        for (int i = 4; i < 48; i++) {
            xh::Image img(dpy, labels[i]);
            if (img.count(LABEL_FG, 0, 0, img.width(), img.height()) >
                img.width() * img.height() / 2)
                rows.insert(i / 4);
        }
        return rows;
    };
    EXPECT_TRUE(lit_rows().empty());
    Layout l{'q', 50, 50};
    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 5, 6, GROUND));
    for (auto &b : bottom_bombs)
        press(l, b.first, b.second, 3);
    EXPECT_TRUE(xh::wait_until([&] { return lit_rows().size() == 1; }, 30, dpy));
}

/* Hexagon fits at large scales do not settle by the formulas; the window
 * stops growing at the size first asked for.  The screen is large enough
 * for the window, which no fit makes larger than its screen. */
class LargeScreen : public Kavro
{
    std::string screen() override
    {
        return "3000x2600x24";
    }
};

TEST_F(LargeScreen, LargeHexagonFitStopsGrowing)
{
    start({"-hex"}, "", {"*grid.width: 2800", "*grid.height: 2400"});
    /* scaley 288, scalex 336 */
    ASSERT_TRUE(wait_grid(2856, 2400)) << grid_size().width << "x" << grid_size().height;
    xh::pointer_to(dpy, grid, 5, 5);
    barrier();
    barrier();
    EXPECT_EQ(grid_size().width, 2856);
    EXPECT_EQ(grid_size().height, 2400);
    Layout l{'h', 336, 288};
    EXPECT_TRUE(wait_hidden(l, 1, 1));
}

/* The work area a window manager publishes on the root for the current
 * desktop bounds the fit, where desktops have work areas of their own; one
 * that does not cover the current desktop is not there at all, and one
 * beside the screen does not bound it: the screen bounds the fit instead. */
struct WorkArea {
    std::vector<long> areas; /* x, y, width, height of each desktop */
    long desktop;
    int most_height; /* of the main window */
};

void PrintTo(const WorkArea &a, std::ostream *os)
{
    *os << "desktop " << a.desktop << " of";
    for (long v : a.areas)
        *os << " " << v;
}

class PublishedWorkArea : public Kavro, public ::testing::WithParamInterface<WorkArea>
{
  protected:
    void publish(const char *name, const std::vector<long> &values)
    {
        XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, name, False), XA_CARDINAL, 32,
                        PropModeReplace, (const unsigned char *)values.data(), values.size());
    }
};

TEST_P(PublishedWorkArea, BoundsTheFitOnlyWhenItCoversTheDesktop)
{
    publish("_NET_WORKAREA", GetParam().areas);
    publish("_NET_CURRENT_DESKTOP", {GetParam().desktop});
    XSync(dpy, False);
    start({}, "", {"*grid.width: 1000", "*grid.height: 1000"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(xh::wait_until(
        [&] {
            xh::Rect g = grid_size();
            return g.width == g.height && g.height % 8 == 0 &&
                   xh::geometry(dpy, main_w).height <= GetParam().most_height;
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "main window " << xh::geometry(dpy, main_w).height << " high, grid " << grid_size().width
        << "x" << grid_size().height;
    barrier();
    EXPECT_LE(xh::geometry(dpy, main_w).height, GetParam().most_height);
    EXPECT_GT(grid_size().height, GetParam().most_height / 2);
}

INSTANTIATE_TEST_SUITE_P(Desktops, PublishedWorkArea,
                         ::testing::Values(WorkArea{{0, 0, 1600, 600}, 0, 600},
                                           WorkArea{{0, 0, 1600, 600}, 7, 1200},
                                           WorkArea{{0, 0, 1600, 1200, 0, 0, 1600, 600}, 1, 600},
                                           WorkArea{{0, 0, 1600, 600, 0, 0, 1600, 1200}, 1, 1200},
                                           WorkArea{{1600, 0, 800, 1200}, 0, 1200}));

/* A colour or font that cannot be had: the toolkit warns, and the grid is
 * drawn with the default colour and a font that exists. */
class NoFonts : public Kavro
{
    std::vector<std::string> server_args() override
    {
        return {"-fp", "built-ins"};
    }
};

TEST_F(NoFonts, BadFontAndColourFallBack)
{
    start({}, xh::bombs_script(bottom_bombs),
          {"*grid.grid.font: no-such-font", "*grid.grid.hidden: no-such-colour"});
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    const unsigned long grey50 = rgb(127, 127, 127);
    ASSERT_TRUE(xh::wait_until(
        [&] {
            auto p = l.fill_point(3, 3);
            xh::Image img(dpy, grid, p.first, p.second, 2, 1);
            return img.at(0, 0) == grey50 || img.at(1, 0) == grey50;
        },
        30, dpy));
    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 5, 6, GROUND));
    barrier(); /* everything asked for is drawn */
    xh::Image img(dpy, grid);
    EXPECT_TRUE(xh::shows_text(dpy, img, "4", "fixed", NUMBER, 250, 300, 50, 50));
    std::string err = xh::read_file(child.err_path);
    EXPECT_NE(err.find("no-such-font"), std::string::npos) << err;
    EXPECT_NE(err.find("no-such-colour"), std::string::npos) << err;
    xh::key(dpy, XK_q);
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(Kavro, BadFontFallsBackToTheDefaultFont)
{
    start({}, xh::bombs_script(bottom_bombs), {"*grid.grid.font: no-such-font"});
    ASSERT_TRUE(wait_grid(400, 400));
    Layout l{'q', 50, 50};
    press(l, 0, 0, 1);
    ASSERT_TRUE(wait_fill(l, 5, 6, GROUND));
    barrier(); /* everything asked for is drawn */
    xh::Image img(dpy, grid);
    EXPECT_GT(img.count(NUMBER, 250, 300, 50, 50), 10);
    xh::key(dpy, XK_q);
    EXPECT_EQ(exit_status(), 0);
}

/* The menus: Level and Game Type, each entry its own code. */
TEST_F(Kavro, MenusChooseLevelAndShape)
{
    start();
    ASSERT_TRUE(wait_grid(400, 400));
    auto choose = [&](int button, int entry) {
        std::set<Window> before;
        for (Window w : xh::children(dpy, DefaultRootWindow(dpy)))
            before.insert(w);
        Window b = control(button);
        xh::pointer_to(dpy, b, 5, 5);
        xh::button(dpy, 1, true);
        Window menu = 0;
        xh::wait_until(
            [&] {
                for (Window w : xh::children(dpy, DefaultRootWindow(dpy)))
                    if (xh::viewable(dpy, w) && w != main_w && w != scores &&
                        xh::geometry(dpy, w).height > 20)
                        menu = w;
                return menu != 0;
            },
            30, dpy);
        ASSERT_NE(menu, 0u);
        xh::Rect m = xh::geometry(dpy, menu);
        xh::pointer_to(dpy, menu, m.width / 2, (2 * entry + 1) * m.height / 6);
        xh::button(dpy, 1, false);
        xh::wait_until([&] { return !xh::viewable(dpy, menu); }, 30, dpy);
    };
    choose(1, 1); /* Level: Medium */
    EXPECT_TRUE(wait_grid(480, 480));
    choose(2, 0); /* Game Type: Hexagons */
    EXPECT_TRUE(wait_grid(577, 490));
    choose(2, 2); /* Triangles, at the scale the hexagons leave */
    EXPECT_TRUE(wait_grid(408, 672));
    choose(1, 2); /* Difficult */
    EXPECT_TRUE(wait_grid(496, 448));
}

/* Under a real window manager: the user drags the window larger with twm's
 * resize button, and the window snaps to a size that fits the grid. */
class UnderTwm : public Kavro
{
  protected:
    xh::Child twm;
    std::string rc;
    void SetUp() override
    {
        Kavro::SetUp();
        std::string path = xh::temp_name("kavro-twmrc");
        int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0);
        rc = path;
        const char text[] = "RandomPlacement\nNoGrabServer\nBorderWidth 2\n";
        ASSERT_EQ(write(fd, text, sizeof text - 1), (ssize_t)(sizeof text - 1));
        close(fd);
        xh::Launch l;
        l.program = TWM_BINARY;
        l.args = {"-f", rc};
        ASSERT_TRUE(xh::launch(twm, server, l));
    }
    void TearDown() override
    {
        Kavro::TearDown();
        xh::end_child(twm, false, "twm");
        unlink(rc.c_str());
    }
};

TEST_F(UnderTwm, ResizedByTheUserSnapsBackToAFittingGrid)
{
    start();
    ASSERT_TRUE(xh::wait_until([&] { return xh::top_ancestor(dpy, main_w) != main_w; }, 30, dpy))
        << "twm never framed the window";
    ASSERT_TRUE(wait_grid(400, 400));
    Window frame = xh::top_ancestor(dpy, main_w);

    /* The user makes the window larger and out of proportion, the way a
     * resizing tool does it: a request that twm redirects and grants.
     * (Dragging twm's resize button is no steadier way: twm grabs the
     * server for the drag, and now and then the fake pointer of the test
     * is shut out until the grab ends, which it never does.) */
    xh::Rect m = xh::geometry(dpy, main_w);
    XResizeWindow(dpy, main_w, m.width + 240, m.height + 300);
    XSync(dpy, False);

    EXPECT_TRUE(xh::wait_until(
        [&] {
            xh::Rect g = grid_size();
            return g.width != 400 && g.width == g.height && g.width % 8 == 0;
        },
        30, dpy))
        << grid_size().width << "x" << grid_size().height;
    /* the frame follows: twm granted the program's own fit */
    xh::Rect g = grid_size(), f = xh::geometry(dpy, frame);
    EXPECT_GT(f.width, g.width);
    EXPECT_LT(f.width, g.width + 40);
}

/* Under a tiling window manager, dwm: the main window fills the screen, and
 * the score window floats over it instead of taking its place as the master
 * tile and leaving the game a narrow column. */
class UnderDwm : public Kavro
{
  protected:
    xh::Child dwm;
    std::string screen() override
    {
        return "1024x768x24";
    }
    void SetUp() override
    {
        Kavro::SetUp();
        xh::Launch l;
        l.program = DWM_BINARY;
        ASSERT_TRUE(xh::launch(dwm, server, l));
    }
    void TearDown() override
    {
        Kavro::TearDown();
        xh::end_child(dwm, false, "dwm");
    }
};

TEST_F(UnderDwm, ScoreWindowFloatsAndLeavesTheGameItsTile)
{
    start();
    ASSERT_TRUE(xh::wait_until([&] { return xh::geometry(dpy, main_w).width > 900; }, 30, dpy))
        << "dwm never gave the window its tile";
    xh::Rect tile = xh::geometry(dpy, main_w);

    xh::pointer_to(dpy, grid, 5, 5);
    xh::key(dpy, XK_h);
    /* dwm lays out its tiles before it maps a window it manages */
    ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
    xh::Rect now = xh::geometry(dpy, main_w);
    EXPECT_EQ(now.width, tile.width);
    EXPECT_EQ(now.height, tile.height);
}

/* Colours as the toolkit converts them, on a TrueColor screen of 24 bits
 * and on a PseudoColor one of 8, where a pixel is a cell of the colormap:
 * each layer of the grid, and the controls, show the very pixel that this
 * test's own client gets for the same string from the default colormap
 * (XAllocNamedColor, or XParseColor and XAllocColor for "#" and hex digits,
 * as the toolkit asks), a read-only cell being shared.  A string that gives
 * no colour draws the toolkit's warning, and the resource's default takes
 * its place. */
struct Paint {
    const char *name;
    std::vector<std::string> args, xrm;
    /* the strings whose colours show: the grid's ground, then bomb,
     * bombreal, bombmark, number, hidden and correct; the controls' ground
     * and the Start button's */
    const char *ground, *layer[6], *form, *start;
    std::vector<std::string> warnings; /* none: no warning at all */
    bool shipped = false;              /* in the tree's app-defaults file */
};

void PrintTo(const Paint &p, std::ostream *os)
{
    *os << p.name;
}

const Paint PAINTS[] = {
    {"Names",
     {},
     {"*grid.background: ivory", "*grid.grid.bomb: navy", "*grid.grid.bombreal: firebrick",
      "*grid.grid.bombmark: gold", "*grid.grid.number: DarkGreen", "*grid.grid.hidden: grey60",
      "*grid.grid.correct: LimeGreen", "*background: LightSteelBlue"},
     "ivory",
     {"navy", "firebrick", "gold", "DarkGreen", "grey60", "LimeGreen"},
     "LightSteelBlue",
     "LightSteelBlue",
     {}},
    {"Hex",
     {},
     {"*grid.background: #fff8f0", "*grid.grid.bomb: #123", "*grid.grid.bombreal: #c01020",
      "*grid.grid.bombmark: #e00a00000", "*grid.grid.number: #000000009999",
      "*grid.grid.hidden: #707274", "*grid.grid.correct: #30C050", "*Command.background: #abcdef"},
     "#fff8f0",
     {"#123", "#c01020", "#e00a00000", "#000000009999", "#707274", "#30C050"},
     "XtDefaultBackground",
     "#abcdef",
     {}},
    {"RgbForms",
     {},
     {"*grid.background: rgb:f0/f0/e8", "*grid.grid.bomb: rgb:1/2/3",
      "*grid.grid.bombreal: rgb:d0/20/20", "*grid.grid.bombmark: rgb:ffff/c000/0",
      "*grid.grid.number: RGBi:0/0/0.6", "*grid.grid.hidden: rgb:80/80/90",
      "*grid.grid.correct: rgb:2/c/2"},
     "rgb:f0/f0/e8",
     {"rgb:1/2/3", "rgb:d0/20/20", "rgb:ffff/c000/0", "RGBi:0/0/0.6", "rgb:80/80/90", "rgb:2/c/2"},
     "XtDefaultBackground",
     "XtDefaultBackground",
     {}},
    /* one string for two resources, and the same name in other letters */
    {"SharedNames",
     {},
     {"*grid.grid.bombreal: tomato", "*grid.grid.bombmark: Tomato", "*grid.grid.hidden: tomato",
      "*start.background: TOMATO"},
     "XtDefaultBackground",
     {"black", "tomato", "Tomato", "blue", "tomato", "green"},
     "XtDefaultBackground",
     "TOMATO",
     {}},
    /* the grid's colours by their class, the grid's ground by its widget's */
    {"ByClass",
     {},
     {"*grid.grid.Kavro: teal", "Kavro.Form.Core.Kavro.number: sienna", "Kavro*Core*hidden: grey60",
      "Kavro*Kavro.bombreal: wheat", "*Core.background: ivory",
      "Kavro*Command.background: LightSteelBlue"},
     "ivory",
     {"teal", "wheat", "teal", "sienna", "grey60", "teal"},
     "XtDefaultBackground",
     "LightSteelBlue",
     {}},
    {"Unknown",
     {},
     {"*grid.grid.hidden: nosuchcolour", "*grid.grid.number: #12345",
      "*grid.grid.bombmark: rgb:zz/00/00", "*quit.background: nosuchcolour"},
     "XtDefaultBackground",
     {"black", "red", "orange", "blue", "grey50", "green"},
     "XtDefaultBackground",
     "XtDefaultBackground",
     {"Color name \"nosuchcolour\" is not defined", "Color name \"#12345\" is not defined",
      "Color name \"rgb:zz/00/00\" is not defined"}},
    {"ReverseVideo",
     {"-rv"},
     {},
     "XtDefaultBackground",
     {"black", "red", "orange", "blue", "grey50", "green"},
     "XtDefaultBackground",
     "XtDefaultBackground",
     {}},
    {"Shipped",
     {},
     {},
     "white",
     {"black", "red", "orange", "blue", "grey50", "green"},
     "gray85",
     "gray85",
     {},
     true},
};

class Colours : public Kavro, public ::testing::WithParamInterface<std::tuple<int, Paint>>
{
  protected:
    std::string screen() override
    {
        return "1200x900x" + std::to_string(std::get<0>(GetParam()));
    }

    /* the pixel this client gets for the string, as the toolkit asks for it */
    unsigned long pixel(const std::string &name, bool reverse)
    {
        int s = DefaultScreen(dpy);
        if (name == "XtDefaultBackground")
            return reverse ? BlackPixel(dpy, s) : WhitePixel(dpy, s);
        Colormap map = DefaultColormap(dpy, s);
        XColor c, exact;
        bool ok = name[0] == '#'
                      ? XParseColor(dpy, map, name.c_str(), &c) && XAllocColor(dpy, map, &c)
                      : XAllocNamedColor(dpy, map, name.c_str(), &c, &exact);
        EXPECT_TRUE(ok) << "no colour " << name;
        return c.pixel;
    }
};

TEST_P(Colours, EveryLayerShowsThePixelTheToolkitGives)
{
    const Paint &p = std::get<1>(GetParam());
    xh::Launch l;
    l.args = p.args;
    if (p.shipped)
        l.env = {"XFILESEARCHPATH=" KAVRO_APPDEFAULTS_DIR "/%N"};
    else
        l.xrm = {"*grid.grid.font: " + std::string(COUNT_FONT)};
    l.xrm.push_back("*hiscores.geometry: +900+0");
    l.xrm.insert(l.xrm.end(), p.xrm.begin(), p.xrm.end());
    l.rand_script = xh::bombs_script(bottom_bombs);
    xh::Windows w;
    ASSERT_EQ(xh::launch_and_find(child, server, l, w), "");
    main_w = w.main, form = w.form, grid = w.grid, scores = w.scores;
    ASSERT_TRUE(wait_grid(400, 400));

    bool reverse = std::find(p.args.begin(), p.args.end(), "-rv") != p.args.end();
    unsigned long ground = pixel(p.ground, reverse), layer[6];
    for (int i = 0; i < 6; i++)
        layer[i] = pixel(p.layer[i], reverse);
    const unsigned long bomb = layer[0], bombreal = layer[1], bombmark = layer[2],
                        number = layer[3], checker = layer[4], correct = layer[5];
    Layout g{'q', 50, 50};
    auto checkerboard = [&] {
        auto at = g.fill_point(3, 3);
        xh::Image img(dpy, grid, at.first, at.second, 2, 1);
        return (img.at(0, 0) == checker && img.at(1, 0) == ground) ||
               (img.at(0, 0) == ground && img.at(1, 0) == checker);
    };
    EXPECT_TRUE(xh::wait_until(checkerboard, xh::DEFAULT_TIMEOUT, dpy))
        << "hidden cell " << std::hex << fill(g, 3, 3) << ", want " << checker << " on " << ground;
    barrier(); /* everything asked for is drawn */
    EXPECT_EQ(outline(g, 3, 3), bomb);
    EXPECT_EQ(xh::Image(dpy, form, 1, 1, 1, 1).at(0, 0), pixel(p.form, reverse));
    xh::Image start_button(dpy, control(0));
    EXPECT_EQ(start_button.at(2, 2), pixel(p.start, reverse));
    if (p.shipped) { /* the solid edges of the file's shadows */
        EXPECT_EQ(start_button.at(0, 0), pixel("#ffffff", false));
        EXPECT_EQ(start_button.at(start_button.width() - 1, start_button.height() - 1),
                  pixel("#828282", false));
    }

    press(g, 0, 0, 1);
    EXPECT_TRUE(wait_fill(g, 5, 6, ground)) << std::hex << fill(g, 5, 6);
    press(g, 0, 7, 3);
    EXPECT_TRUE(wait_fill(g, 0, 7, bombmark)) << std::hex << fill(g, 0, 7);
    press(g, 1, 7, 1); /* a bomb: the game is lost and shows what was right */
    EXPECT_TRUE(wait_fill(g, 7, 7, bombreal)) << std::hex << fill(g, 7, 7);
    barrier(); /* everything asked for is drawn */
    xh::Image img(dpy, grid);
    EXPECT_GT(img.count(number, 5 * 50 + 2, 6 * 50 + 2, 46, 46), 10) << "no count 4";
    EXPECT_EQ(outline(g, 0, 7), correct);
    EXPECT_EQ(outline(g, 5, 6), correct);
    EXPECT_EQ(outline(g, 7, 7), bomb);
    EXPECT_GT(img.count(bomb, 6 * 50 + 12, 7 * 50 + 23, 25, 25), 300) << "no bomb figure";

    std::string err = xh::read_file(child.err_path);
    for (auto &warning : p.warnings)
        EXPECT_NE(err.find("Warning: " + warning), std::string::npos) << err;
    if (p.warnings.empty()) {
        EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
    }
    xh::key(dpy, XK_q);
    EXPECT_EQ(exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, Colours,
                         ::testing::Combine(::testing::Values(24, 8), ::testing::ValuesIn(PAINTS)),
                         [](const auto &info) {
                             return std::string(std::get<1>(info.param).name) +
                                    (std::get<0>(info.param) == 8 ? "PseudoColor" : "TrueColor");
                         });

/* A PseudoColor colormap with no more free cells than the colours that the
 * program shows and the server did not have: the program draws the same
 * picture as on a free colormap, without a warning.  No cell goes to a
 * colour it does not show: to the grid's defaults that its lines replace,
 * nor to the lines for other programs among the server's resources (a
 * player's xrdb holds many), which would leave the edges of the controls,
 * worked out from their background, or a colour of the grid without one. */
struct Crowd {
    const char *name;
    std::string server_lines;
};

void PrintTo(const Crowd &c, std::ostream *os)
{
    *os << c.name;
}

std::string other_programs_lines()
{
    std::string lines = "XTerm*background: #102030\nXTerm*foreground: #405060\n"
                        "Xedit*topShadowPixel: #304050\n*nosuchwidget.borderColor: #203040\n";
    for (int i = 10; i < 30; i++)
        lines += "Other" + std::to_string(i) + "*background: #12" + std::to_string(i) + "56\n";
    return lines;
}

class FullColormap : public Kavro, public ::testing::WithParamInterface<Crowd>
{
  protected:
    std::string screen() override
    {
        return "1200x900x8";
    }

    /* free cells of the default colormap, taken: at most most of them */
    std::vector<unsigned long> take_cells(size_t most)
    {
        Colormap map = DefaultColormap(dpy, DefaultScreen(dpy));
        std::vector<unsigned long> cells;
        unsigned long cell;
        while (cells.size() < most && XAllocColorCells(dpy, map, False, nullptr, 0, &cell, 1))
            cells.push_back(cell);
        return cells;
    }
    std::set<unsigned long> free_cells()
    {
        std::vector<unsigned long> cells = take_cells(256);
        if (!cells.empty())
            XFreeColors(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), cells.data(), cells.size(),
                        0);
        return {cells.begin(), cells.end()};
    }

    /* the main window as 0xRRGGBB, and the pixels it shows */
    std::vector<unsigned long> picture(std::set<unsigned long> &shown)
    {
        XColor map[256];
        for (int i = 0; i < 256; i++)
            map[i].pixel = i;
        XQueryColors(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), map, 256);
        xh::Image img(dpy, main_w);
        std::vector<unsigned long> rgb;
        for (int y = 0; y < img.height(); y++)
            for (int x = 0; x < img.width(); x++) {
                const XColor &c = map[img.at(x, y) & 255];
                shown.insert(c.pixel);
                rgb.push_back(xh::rgb(c.red >> 8, c.green >> 8, c.blue >> 8));
            }
        return rgb;
    }
};

TEST_P(FullColormap, ColoursShownGetTheLastFreeCells)
{
    const std::vector<std::string> lines = {
        "*grid.grid.bomb: black",   "*grid.grid.bombreal: white", "*grid.grid.bombmark: black",
        "*grid.grid.number: white", "*grid.grid.hidden: #0a0b0c", "*grid.grid.correct: black",
        "*grid.grid.font: fixed",   "*hiscores.geometry: +900+0"};
    const std::string &server_lines = GetParam().server_lines;
    XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    (const unsigned char *)server_lines.data(), server_lines.size());
    auto run = [&](std::set<unsigned long> &shown) {
        xh::Launch l;
        l.xrm = lines;
        xh::Windows w;
        EXPECT_EQ(xh::launch_and_find(child, server, l, w), "");
        main_w = w.main, form = w.form, grid = w.grid, scores = w.scores;
        auto at = Layout{'q', 50, 50}.fill_point(3, 3);
        EXPECT_TRUE(xh::wait_until(
            [&] {
                xh::Image img(dpy, grid, at.first, at.second, 2, 1);
                return img.at(0, 0) != img.at(1, 0);
            },
            xh::DEFAULT_TIMEOUT, dpy))
            << "no hidden cell drawn";
        /* everything is drawn; no key, which would set the Hi-Scores toggle */
        EXPECT_TRUE(xh::handled(dpy, scores));
        return picture(shown);
    };
    std::set<unsigned long> before = free_cells(), shown, fresh;
    std::vector<unsigned long> free_look = run(shown);
    std::set_intersection(shown.begin(), shown.end(), before.begin(), before.end(),
                          std::inserter(fresh, fresh.end()));
    EXPECT_EQ(before.size() - free_cells().size(), fresh.size())
        << "cells taken for colours not shown";
    xh::kill_child(child);
    ASSERT_TRUE(xh::wait_until([&] { return free_cells() == before; }, xh::DEFAULT_TIMEOUT, dpy))
        << "the program's cells are not given back";

    std::vector<unsigned long> held = take_cells(before.size() - fresh.size());
    ASSERT_EQ(held.size(), before.size() - fresh.size());
    std::set<unsigned long> unused;
    std::vector<unsigned long> full_look = run(unused);
    int width = std::max(1, xh::geometry(dpy, main_w).width), differ = 0;
    size_t first = 0;
    for (size_t i = 0; i < std::min(full_look.size(), free_look.size()); i++)
        if (full_look[i] != free_look[i] && differ++ == 0)
            first = i;
    EXPECT_TRUE(full_look == free_look)
        << "another picture on the full colormap: " << full_look.size() << " pixels against "
        << free_look.size() << ", " << differ << " of them differ, the first at " << first % width
        << "," << first / width;
    std::string err = xh::read_file(child.err_path);
    EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Lines, FullColormap,
                         ::testing::Values(Crowd{"ReplacedDefaults", ""},
                                           Crowd{"OtherProgramsLines", other_programs_lines()}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
