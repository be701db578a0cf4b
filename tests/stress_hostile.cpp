/*
 * stress_hostile.cpp: hostile resources, unknown colours, missing or empty
 * font names, absurd sizes of the grid, shaped buttons: the toolkit warns and
 * the game plays on.
 */
#include "stress_common.h"

#include <X11/keysym.h>
#include <sys/wait.h>

namespace
{

using stress::Game;
using stress::Layout;

struct Hostile {
    const char *name;
    std::vector<std::string> xrm;
    const char *warning; /* what the toolkit's warning names; none for sizes and shapes */
};

void PrintTo(const Hostile &h, std::ostream *os)
{
    *os << h.name;
}

const Hostile HOSTILE[] = {
    {"UnknownColours",
     {"*grid.grid.bombreal: no such colour", "*grid.grid.hidden: #12345"},
     "no such colour"},
    {"MissingFont", {"*grid.grid.font: -nosuch-font-*-*-*-*-99-*-*-*-*-*-*-*"}, "FontStruct"},
    {"EmptyFontName", {"*grid.grid.font:"}, "FontStruct"},
    {"GridWidthZero", {"*grid.width: 0"}, nullptr},
    {"GridOneByOne", {"*grid.width: 1", "*grid.height: 1"}, nullptr},
    {"GridHuge", {"*grid.width: 65535", "*grid.height: 65535"}, nullptr},
    {"ShapedButtons", {"*shapeStyle: oval"}, nullptr},
};

class HostileResources : public Game, public ::testing::WithParamInterface<Hostile>
{
};

TEST_P(HostileResources, WarnThroughTheToolkitAndPlayOn)
{
    const Hostile &h = GetParam();
    serve();
    /* the stress colours first, the hostile lines after them win */
    xh::Launch l;
    l.args = {"-1", "-squares"};
    l.xrm = stress::COLOURS;
    l.xrm.insert(l.xrm.end(), h.xrm.begin(), h.xrm.end());
    ASSERT_TRUE(xh::launch(child, server, l));
    main_w = xh::find_window(dpy, stress::MAIN_TITLE);
    ASSERT_NE(main_w, 0u) << "no main window";
    ASSERT_TRUE(
        xh::wait_until([&] { return xh::viewable(dpy, main_w); }, xh::DEFAULT_TIMEOUT, dpy));
    scores = xh::find_window(dpy, stress::SCORE_TITLE);
    form = xh::children(dpy, main_w).at(0);
    /* a grid made 1 by 1 is not the largest child until it is fitted */
    ASSERT_TRUE(xh::wait_until(
        [&] {
            grid = xh::largest_child(dpy, form);
            return xh::geometry(dpy, grid).width >= 240;
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "the grid does not grow to its smallest size";

    /* the window settles at a size that fits Easy squares */
    ASSERT_TRUE(xh::wait_until([&] { return fitted('q', 0); }, xh::DEFAULT_TIMEOUT, dpy))
        << "the window does not settle at a fitting size";
    std::string err = xh::read_file(child.err_path);
    if (h.warning) {
        EXPECT_NE(err.find(h.warning), std::string::npos) << "no warning of the toolkit: " << err;
    }

    /* plays on: a click uncovers a cell and q ends it with status 0 */
    Layout g = settle('q', 0);
    if (h.name ==
        std::string("UnknownColours")) { /* other colours than the test's: pixels change */
        int px, py, pw, ph;
        g.box(4, 4, &px, &py, &pw, &ph);
        xh::Image before(dpy, grid);
        int x, y;
        g.centre(4, 4, &x, &y);
        xh::click(dpy, grid, x, y, 1);
        EXPECT_TRUE(xh::wait_until(
            [&] {
                xh::Image now(dpy, grid);
                int changed = 0;
                for (int j = py + 2; j < py + ph - 2; j++)
                    for (int i = px + 2; i < px + pw - 2; i++)
                        changed += now.at(i, j) != before.at(i, j);
                return changed > 0;
            },
            xh::DEFAULT_TIMEOUT, dpy))
            << "a click does not uncover the cell";
    } else if (h.warning == nullptr) {
        play_to_loss_and_check(g);
    } else { /* the counts fall back to another font: read what can be read */
        int x, y;
        g.centre(4, 4, &x, &y);
        xh::click(dpy, grid, x, y, 1);
        EXPECT_TRUE(
            xh::wait_until([&] { return read_grid(g)[4 * g.gh + 4].look != stress::L_HIDDEN; },
                           xh::DEFAULT_TIMEOUT, dpy));
    }
    xh::pointer_to(dpy, grid, 1, 1);
    xh::key(dpy, XK_q);
    ASSERT_TRUE(xh::wait_exit(child)) << "q does not end the program";
    ASSERT_TRUE(WIFEXITED(child.status))
        << "the program ended on signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    err = xh::read_file(child.err_path);
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Lines, HostileResources, ::testing::ValuesIn(HOSTILE),
                         [](const ::testing::TestParamInfo<Hostile> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
