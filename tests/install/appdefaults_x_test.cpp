/*
 * The resources as the real program reads them, on a private Xvfb: the
 * app-defaults file, found by the toolkit under the class name, with its
 * lines put in force, and a line with the full resource name of the manual
 * page, each paint the hidden cells in the colour they give.  The shipped
 * file, found as `make run` finds it, gives its look without a warning, at
 * no more than a dozen round trips over the built-in look, and the player's
 * own resources win over it.  Its customisations -hidpi and -dark draw the
 * text twice as high and keep a played grid legible on a dark ground.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "xharness.h"

namespace
{

const char *const MAIN_TITLE = "Kavro V2.1";

/* The shipped file with every resource line in force, "hidden" set to
 * colour; written as <dir>/Kavro, the name the toolkit looks for.  The
 * lines already in force are kept as they are. */
std::string app_defaults_in_force(const std::string &dir, const std::string &colour)
{
    std::ifstream in(KAVRO_APPDEFAULTS);
    std::ofstream out(dir + "/Kavro");
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("*", 0) == 0) {
            out << line << "\n";
            continue;
        }
        if (line.rfind("!*", 0) != 0)
            continue;
        line.erase(0, 1);
        if (line.rfind("*grid.grid.hidden:", 0) == 0)
            line = "*grid.grid.hidden: " + colour;
        out << line << "\n";
        lines++;
    }
    EXPECT_EQ(lines, 7) << "resource lines in " << KAVRO_APPDEFAULTS;
    return dir + "/%N";
}

struct Case {
    const char *what;
    bool app_defaults; /* through the file, else through -xrm */
    unsigned r, g, b;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

class Resources : public ::testing::TestWithParam<Case>
{
  protected:
    xh::Server server;
    xh::Child child;
    std::string dir = xh::temp_name("kavro-appdefaults");

    void TearDown() override
    {
        xh::end_child(child, false, "program");
        xh::stop_server(server);
        unlink((dir + "/Kavro").c_str());
        rmdir(dir.c_str());
    }
};

TEST_P(Resources, PaintHiddenCellsInTheirColour)
{
    const Case &c = GetParam();
    char colour[8];
    snprintf(colour, sizeof colour, "#%02x%02x%02x", c.r, c.g, c.b);

    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    xh::Launch l;
    l.env = {"XUSERFILESEARCHPATH=/nonexistent/%N", "XAPPLRESDIR=/nonexistent",
             "XENVIRONMENT=/nonexistent"};
    if (c.app_defaults)
        l.env.push_back("XFILESEARCHPATH=" + app_defaults_in_force(dir, colour));
    else
        l.xrm = {std::string("kavro.form.grid.grid.hidden: ") + colour};

    ASSERT_TRUE(xh::start_server(server)) << "no private Xvfb";
    ASSERT_TRUE(xh::launch(child, server, l));
    Window w = xh::find_window(server.dpy, MAIN_TITLE);
    ASSERT_NE(w, 0u) << "no main window";
    unsigned long want = xh::rgb(c.r, c.g, c.b);
    bool painted = xh::wait_until(
        [&] {
            xh::Image img(server.dpy, w);
            return img.count(want, 0, 0, img.width(), img.height()) > 1000;
        },
        xh::DEFAULT_TIMEOUT, server.dpy);
    EXPECT_TRUE(painted) << c.what << ": no hidden cell in " << colour << "; program's stderr:\n"
                         << xh::read_file(child.err_path);
}

INSTANTIATE_TEST_SUITE_P(Install, Resources,
                         ::testing::Values(Case{"the app-defaults file", true, 0x12, 0xab, 0x34},
                                           Case{"the full name", false, 0x34, 0x56, 0xcd}),
                         [](const auto &info) {
                             return std::string(info.param.app_defaults ? "AppDefaultsFile"
                                                                        : "FullName");
                         });

/* The first pixel of the main window's form, beside the controls: its
 * background.  0 when the window is not there. */
unsigned long form_background(Display *dpy, Window main_w)
{
    auto kids = xh::children(dpy, main_w);
    if (kids.empty())
        return 0;
    xh::Image img(dpy, kids[0], 1, 1, 1, 1);
    return img.at(0, 0);
}

/* The tree's app-defaults files on the toolkit's search path, as `make run`
 * puts them there: the customisation chosen, else the file Kavro. */
std::string tree_search_path()
{
    std::string file = KAVRO_APPDEFAULTS;
    std::string dir = file.substr(0, file.rfind('/'));
    return "XFILESEARCHPATH=" + dir + "/%N%C:" + dir + "/%N";
}

/* The program in the shipped look, with the customisation given ("-hidpi",
 * "-dark"; none when empty) and the player's own lines. */
xh::Launch shipped_look(const std::string &customization, std::vector<std::string> xrm = {})
{
    xh::Launch l;
    l.env = {tree_search_path()};
    if (!customization.empty())
        xrm.push_back("*customization: " + customization);
    l.xrm = xrm;
    return l;
}

/* WCAG's relative luminance and contrast ratio of two 0xRRGGBB pixels */
double luminance(unsigned long p)
{
    auto channel = [](unsigned v) {
        double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(p >> 16 & 255) + 0.7152 * channel(p >> 8 & 255) +
           0.0722 * channel(p & 255);
}

double contrast(unsigned long a, unsigned long b)
{
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/* Two colours a player tells apart: a channel differs by an eighth. */
bool apart(unsigned long a, unsigned long b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) >= 32)
            return true;
    return false;
}

/* The shipped look starts at no more than a dozen round trips over the
 * built-in look, with each customisation: no widget asks the server for
 * its shadow colours. */
TEST(ShippedLookStart, CostsAtMostADozenRoundTripsOverTheBuiltInLook)
{
    xh::Server server;
    ASSERT_TRUE(xh::start_server(server)) << "no private Xvfb";
    auto round_trips = [&](const xh::Launch &l) {
        xh::RoundTrips trips(server);
        EXPECT_TRUE(trips.recording()) << "no X Record extension";
        xh::Child child;
        EXPECT_TRUE(xh::launch(child, server, l));
        int n = trips.before_map();
        xh::end_child(child, n < 0, "program");
        return n;
    };
    int built_in = round_trips(xh::Launch{});
    ASSERT_GT(built_in, 0) << "the built-in look never maps its window";
    for (const char *customization : {"", "-hidpi", "-dark"}) {
        int n = round_trips(shipped_look(customization));
        EXPECT_GT(n, 0) << "the shipped look " << customization << " never maps its window";
        EXPECT_LE(n, built_in + 12) << "the shipped look " << customization << " against "
                                    << built_in << " round trips of the built-in look";
    }
    xh::stop_server(server);
}

/* From its map until it rests with its grid drawn, the server answers the
 * program at most four times (each answer a round trip at most), in the
 * built-in look and the shipped one: a start across a network with a slow
 * round trip stays near the toolkit's own.  What it asked for is named when
 * it asks more. */
TEST(StartToIdle, AtMostFourRepliesAfterTheMapInBothLooks)
{
    constexpr size_t MOST = 4;
    xh::Server server;
    ASSERT_TRUE(xh::start_server(server)) << "no private Xvfb";
    const struct {
        const char *what;
        xh::Launch l;
    } looks[] = {{"the built-in look", xh::Launch{}}, {"the shipped look", shipped_look("")}};
    for (const auto &look : looks) {
        xh::RoundTrips trips(server);
        ASSERT_TRUE(trips.recording()) << "no X Record extension";
        xh::Child child;
        xh::Windows w;
        ASSERT_EQ(xh::launch_and_find(child, server, look.l, w), "") << look.what;
        /* a hidden cell's half-tone in the top-left corner */
        bool drawn = xh::wait_until(
            [&] {
                xh::Image img(server.dpy, w.grid, 3, 3, 2, 1);
                return img.width() == 2 && img.at(0, 0) != img.at(1, 0);
            },
            xh::DEFAULT_TIMEOUT, server.dpy);
        std::vector<int> asked;
        bool idle = trips.until_idle(child.pid, asked);
        std::string names;
        for (int op : asked)
            names += " " + xh::request_name(server.dpy, op);
        EXPECT_TRUE(drawn) << look.what << ": no grid drawn";
        EXPECT_TRUE(idle) << look.what << ": never at rest; asked so far:" << names;
        EXPECT_LE(asked.size(), MOST) << look.what << ": after the map it asked for" << names;
        xh::end_child(child, HasFailure(), "program");
    }
    xh::stop_server(server);
}

/* The requests a start waited for, in order, for a message */
std::string waited(const xh::Waits &w)
{
    std::string names;
    for (const std::string &r : w.requests)
        names += " " + r;
    return std::to_string(w.count) + ":" + names;
}

/* Up to its map the program stops for the server no more often than the
 * smallest client of its toolkit, a label in a shell, in the built-in look,
 * and once more in the shipped one: what it asks of its own at the start
 * (its atoms, the work area, the monitors, the colours) comes in with the
 * toolkit's own waits, each a round trip across a network.  Measured, the
 * built-in look waits exactly as often as that client (its batch of atoms
 * costs one wait and spares the toolkit's realize two of its own), and the
 * shipped look once more, for what its file has the toolkit convert.  The
 * bounds have no room to spare, so that a single question put back into a
 * wait of its own fails; and they are taken over that client, so that a
 * toolkit which waits more or less at every start moves both alike.  The
 * requests waited for are named when it waits more. */
TEST(StartToMap, WaitsNoMoreOftenThanTheToolkitsSmallestClient)
{
    xh::Server server;
    ASSERT_TRUE(xh::start_server(server)) << "no private Xvfb";
    auto waits = [&](xh::Launch l) {
        l.count_waits = true;
        xh::Child child;
        EXPECT_TRUE(xh::launch(child, server, l));
        xh::Waits w = xh::waits_before_map(child, server);
        xh::end_child(child, w.count < 0, "program");
        return w;
    };
    xh::Launch label;
    label.program = KAVRO_ONELABEL;
    xh::Waits floor = waits(label);
    ASSERT_GT(floor.count, 0) << "the one-label client never maps its window";
    const struct {
        const char *what;
        xh::Launch l;
        int over;
    } looks[] = {{"the built-in look", xh::Launch{}, 0}, {"the shipped look", shipped_look(""), 1}};
    for (const auto &look : looks) {
        xh::Waits w = waits(look.l);
        EXPECT_GT(w.count, 0) << look.what << " never maps its window";
        EXPECT_LE(w.count, floor.count + look.over)
            << look.what << " waited " << waited(w) << "\nthe one-label client " << waited(floor);
    }
    xh::stop_server(server);
}

struct Look {
    const char *what;
    std::vector<std::string> xrm; /* the player's -xrm lines */
    const char *server_lines;     /* the player's lines merged onto the server by xrdb */
    unsigned long form, start;    /* the background of the form, of the Start button */
};

void PrintTo(const Look &l, std::ostream *os)
{
    *os << l.what;
}

class ShippedLook : public ::testing::TestWithParam<Look>
{
  protected:
    xh::Server server;
    xh::Child child;

    void TearDown() override
    {
        xh::end_child(child, HasFailure(), "program");
        xh::stop_server(server);
    }
};

/* The edges of a button with the shadow width 2: the top and left rows in
 * one light colour, the bottom and right rows in one dark colour, each
 * solid (a stipple mixes two); false when they are not. */
bool edges(Display *dpy, Window button, unsigned long *top, unsigned long *bottom)
{
    xh::Image img(dpy, button);
    int w = img.width(), h = img.height();
    if (w < 8 || h < 8)
        return false;
    *top = img.at(0, 0);
    *bottom = img.at(w - 1, h - 1);
    return img.count(*top, 0, 0, w - 2, 2) == 2 * (w - 2) &&
           img.count(*top, 0, 0, 2, h - 2) == 2 * (h - 2) &&
           img.count(*bottom, 2, h - 2, w - 2, 2) == 2 * (w - 2) &&
           img.count(*bottom, w - 2, 2, 2, h - 2) == 2 * (h - 2);
}

/* The tree's file as `make run` puts it on the toolkit's search path: the
 * controls on its grey with solid light and dark edges, the grid on white
 * with its grey checkerboard, every font and colour of the file loaded
 * without a warning.  A line of the player's own, loose or naming the
 * class, given with -xrm or merged onto the server, wins over the file's;
 * the edges still show on the player's background. */
TEST_P(ShippedLook, ComesFromTheTreesFileAndYieldsToThePlayer)
{
    const Look &look = GetParam();
    ASSERT_TRUE(xh::start_server(server)) << "no private Xvfb";
    Display *dpy = server.dpy;
    if (look.server_lines) {
        XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8,
                        PropModeReplace, (const unsigned char *)look.server_lines,
                        strlen(look.server_lines));
        XSync(dpy, False);
    }
    ASSERT_TRUE(xh::launch(child, server, shipped_look("", look.xrm)));
    Window w = xh::find_window(dpy, MAIN_TITLE);
    ASSERT_NE(w, 0u) << "no main window";
    unsigned long grey50 = xh::rgb(0x7f, 0x7f, 0x7f), white = xh::rgb(255, 255, 255);
    auto start = [&] {
        auto kids = xh::children(dpy, w);
        Window b = kids.empty() ? 0 : xh::control(dpy, kids[0], 0);
        return b ? xh::Image(dpy, b, 2, 2, 1, 1).at(0, 0) : 0;
    };
    EXPECT_TRUE(xh::wait_until(
        [&] {
            xh::Image img(dpy, w);
            return form_background(dpy, w) == look.form && start() == look.start &&
                   img.count(grey50, 0, 0, img.width(), img.height()) > 1000 &&
                   img.count(white, 0, 0, img.width(), img.height()) > 1000;
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "controls on " << std::hex << form_background(dpy, w) << ", Start on " << start();
    EXPECT_EQ(xh::read_file(child.err_path).find("Warning"), std::string::npos)
        << xh::read_file(child.err_path);

    Window form = xh::children(dpy, w)[0];
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(testing::Message() << "control " << i);
        unsigned long top, bottom, ground = i == 0 ? look.start : look.form;
        ASSERT_TRUE(edges(dpy, xh::control(dpy, form, i), &top, &bottom)) << "no solid edges";
        if (strcmp(look.what, "Shipped") == 0) {
            EXPECT_EQ(top, white) << std::hex << top;
            EXPECT_EQ(bottom, xh::rgb(0x82, 0x82, 0x82)) << std::hex << bottom;
        }
        EXPECT_GT(luminance(top), luminance(bottom)) << "the button looks sunken";
        EXPECT_TRUE(apart(top, ground) && apart(bottom, ground))
            << std::hex << "edges " << top << " and " << bottom << " on " << ground;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Install, ShippedLook,
    ::testing::Values(
        Look{"Shipped", {}, nullptr, xh::rgb(0xd9, 0xd9, 0xd9), xh::rgb(0xd9, 0xd9, 0xd9)},
        Look{"PlayersBackground",
             {"*background: #203040"},
             nullptr,
             xh::rgb(0x20, 0x30, 0x40),
             xh::rgb(0x20, 0x30, 0x40)},
        Look{"PlayersStartButton",
             {"*form.start.background: red"},
             nullptr,
             xh::rgb(0xd9, 0xd9, 0xd9),
             xh::rgb(0xff, 0, 0)},
        Look{"ServersBackground",
             {},
             "*background: #406080\n",
             xh::rgb(0x40, 0x60, 0x80),
             xh::rgb(0x40, 0x60, 0x80)},
        Look{"ClassNamed",
             {"Kavro*Command.background: LightSteelBlue"},
             nullptr,
             xh::rgb(0xd9, 0xd9, 0xd9),
             xh::rgb(0xb0, 0xc4, 0xde)}),
    [](const auto &info) { return std::string(info.param.what); });

/* The height of the box around every pixel of colour c in the rectangle,
 * 0 when there is none. */
int ink_height(const xh::Image &img, unsigned long c, int x, int y, int w, int h)
{
    int first = -1, last = -1;
    for (int row = y; row < y + h; row++)
        if (img.count(c, x, row, w, 1)) {
            first = first < 0 ? row : first;
            last = row;
        }
    return first < 0 ? 0 : last - first + 1;
}

int ink_height(Display *dpy, Window w, unsigned long c)
{
    xh::Image img(dpy, w);
    return ink_height(img, c, 0, 0, img.width(), img.height());
}

/* The height of the first figure of colour c in the snapshot, row by row:
 * the pixels of that colour joined to its first one. */
int figure_height(const xh::Image &img, unsigned long c)
{
    int w = img.width(), h = img.height();
    std::vector<char> seen(size_t(w) * h);
    std::vector<std::pair<int, int>> todo;
    for (int i = 0; i < w * h && todo.empty(); i++)
        if (img.at(i % w, i / w) == c)
            todo.push_back({i % w, i / w});
    int top = h, bottom = -1;
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (x < 0 || y < 0 || x >= w || y >= h || seen[size_t(y) * w + x] || img.at(x, y) != c)
            continue;
        seen[size_t(y) * w + x] = 1;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                todo.push_back({x + dx, y + dy});
    }
    return bottom < 0 ? 0 : bottom - top + 1;
}

/* The most frequent colour in the rectangle other than those of not */
unsigned long most_frequent(const xh::Image &img, int x, int y, int w, int h,
                            const std::vector<unsigned long> &not_these = {})
{
    std::map<unsigned long, int> n;
    for (int row = y; row < y + h; row++)
        for (int col = x; col < x + w; col++)
            n[img.at(col, row)]++;
    for (unsigned long c : not_these)
        n.erase(c);
    auto best =
        std::max_element(n.begin(), n.end(), [](auto &a, auto &b) { return a.second < b.second; });
    return best == n.end() ? 0 : best->first;
}

/* An Easy game of squares in a look, played: ten bombs on the two bottom
 * rows, the opening from the top left corner, which leaves counts on rows 5
 * and 6, bombs at (0, 7) and (7, 7). */
class PlayedGrid : public ::testing::Test
{
  protected:
    xh::Server server;
    xh::Child child;
    xh::Windows w;
    int cell = 0; /* the scale: the side of a cell */

    void TearDown() override
    {
        xh::end_child(child, HasFailure(), "program");
        xh::stop_server(server);
    }

    /* false, with a failure, when the game does not come up or open */
    bool play(const std::string &customization)
    {
        xh::stop_server(server);
        xh::end_child(child, false, "program");
        if (!xh::start_server(server)) {
            ADD_FAILURE() << "no private Xvfb";
            return false;
        }
        xh::Launch l = shipped_look(customization, {"*hiscores.geometry: +1000+0"});
        l.args = {"-1", "-squares"};
        l.rand_script = xh::bombs_script(
            {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {7, 7}, {6, 6}, {7, 6}});
        std::string missing = xh::launch_and_find(child, server, l, w);
        if (!missing.empty()) {
            ADD_FAILURE() << customization << ": " << missing;
            return false;
        }
        Display *dpy = server.dpy;
        /* the grid fitted: as high as its eight rows */
        bool fitted = xh::wait_until(
            [&] {
                xh::Rect g = xh::geometry(dpy, w.grid);
                cell = g.height / 8;
                return cell >= 30 && g.height - 8 * cell <= 1 && g.width >= 8 * cell;
            },
            xh::DEFAULT_TIMEOUT, dpy);
        xh::click(dpy, w.grid, cell / 2, cell / 2, 1);
        if (!fitted || !xh::round_trip(dpy, w.grid, w.scores)) {
            ADD_FAILURE() << customization << ": the game does not answer";
            return false;
        }
        EXPECT_EQ(xh::read_file(child.err_path).find("Warning"), std::string::npos)
            << customization << ": " << xh::read_file(child.err_path);
        return true;
    }
};

/* -hidpi doubles the text of the controls, the labels, the score window's
 * header and the counts: each at least twice as high as in the look of
 * the file Kavro. */
TEST_F(PlayedGrid, HidpiHasTextTwiceAsHigh)
{
    const unsigned long black = xh::rgb(0, 0, 0), blue = xh::rgb(0, 0, 255);
    struct Heights {
        int start, clock, header, count;
    } h[2];
    const char *looks[2] = {"", "-hidpi"};
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(play(looks[i]));
        Display *dpy = server.dpy;
        xh::key(dpy, XK_h); /* the score window */
        ASSERT_TRUE(
            xh::wait_until([&] { return xh::viewable(dpy, w.scores); }, xh::DEFAULT_TIMEOUT, dpy));
        Window score_form = xh::children(dpy, w.scores)[0];
        ASSERT_TRUE(xh::wait_until(
            [&] {
                h[i] = {ink_height(dpy, xh::control(dpy, w.form, 0), black),
                        ink_height(dpy, xh::control(dpy, w.form, 6), black),
                        ink_height(dpy, xh::control(dpy, score_form, 0), black),
                        figure_height(xh::Image(dpy, w.grid), blue)};
                return h[i].start && h[i].clock && h[i].header && h[i].count;
            },
            xh::DEFAULT_TIMEOUT, dpy))
            << looks[i] << ": no text on Start, the clock, the score header or the counts";
    }
    EXPECT_GE(h[1].start, 2 * h[0].start) << "Start: " << h[0].start << " and " << h[1].start;
    EXPECT_GE(h[1].clock, 2 * h[0].clock) << "clock: " << h[0].clock << " and " << h[1].clock;
    EXPECT_GE(h[1].header, 2 * h[0].header) << "header: " << h[0].header << " and " << h[1].header;
    EXPECT_GE(h[1].count, 2 * h[0].count) << "count: " << h[0].count << " and " << h[1].count;
}

/* -dark: the outlines and the counts stand out from the grid's ground, and
 * the flag and the bomb from the grounds of their cells, at a contrast
 * ratio of 4.5 at least, as WCAG asks of text. */
TEST_F(PlayedGrid, DarkKeepsOutlinesCountsAndFiguresClearOfTheirGround)
{
    ASSERT_TRUE(play("-dark"));
    Display *dpy = server.dpy;
    auto shows = [&](const char *what, unsigned long fg, unsigned long bg) {
        EXPECT_GE(contrast(fg, bg), 4.5) << what << std::hex << ": " << fg << " on " << bg;
    };
    {
        xh::Image img(dpy, w.grid);
        unsigned long ground = img.at(cell / 2, cell / 2); /* uncovered, no count */
        unsigned long outline = most_frequent(img, 0, cell / 2, 8 * cell, 1, {ground});
        /* (1, 6) counts 3 */
        unsigned long count =
            most_frequent(img, cell + 3, 6 * cell + 3, cell - 6, cell - 6, {ground, outline});
        EXPECT_LT(luminance(ground), 0.05) << "no dark ground: " << std::hex << ground;
        shows("outline", outline, ground);
        shows("count", count, ground);
        EXPECT_GT(img.count(count, cell, 6 * cell, cell, cell), 20) << "no count on (1, 6)";
    }
    auto figure = [&](const char *what, int c, int r) {
        xh::Image img(dpy, w.grid, c * cell + 3, r * cell + 3, cell - 6, cell - 6);
        unsigned long ground = most_frequent(img, 0, 0, img.width(), img.height());
        unsigned long fg = most_frequent(img, 0, 0, img.width(), img.height(), {ground});
        shows(what, fg, ground);
    };
    xh::click(dpy, w.grid, 7 * cell + cell / 2, 7 * cell + cell / 2, 3); /* a flag */
    ASSERT_TRUE(xh::round_trip(dpy, w.grid, w.scores));
    figure("flag", 7, 7);
    xh::click(dpy, w.grid, cell / 2, 7 * cell + cell / 2, 1); /* a bomb: lost */
    ASSERT_TRUE(xh::round_trip(dpy, w.grid, w.scores));
    figure("bomb", 0, 7);
}

} // namespace
