/*
 * stress_wm.cpp: the game under real window managers.  Under twm, which
 * grants every size, the window settles at a size that fits the grid, after
 * the program's own resizes and after the user's.  Under openbox with a rule
 * that keeps the game's window maximized, every other size is refused: the
 * grid is drawn at the scale of the size it got, and every cell in sight
 * still shows its state as the rules have it.
 */
#include "stress_common.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <fstream>

namespace
{

using stress::Game;
using stress::Layout;

const char *const LEVELS[] = {"-1", "-2", "-3"};

/* Every window of the game maximized and without decorations: the one
 * size it may have. */
const char *const OPENBOX_RC = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application class="Kavro" type="normal">
      <decor>no</decor>
      <maximized>true</maximized>
    </application>
  </applications>
</openbox_config>
)";

/* Ten Easy bombs in the two top rows, away from a first click further down:
 * in sight however the window manager cuts the grid. */
std::string top_bombs()
{
    std::vector<std::pair<int, int>> cells;
    for (int c = 0; c < 8; c++)
        cells.push_back({c, 0});
    cells.push_back({0, 1});
    cells.push_back({7, 1});
    return xh::bombs_script(cells);
}

/* A window manager holds the redirection of the root's children: it shows
 * in the event masks of all clients together. */
bool wm_running(Display *dpy)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &a) &&
           (a.all_event_masks & SubstructureRedirectMask);
}

/* A window manager of our century says it is ready on the root. */
bool wm_announced(Display *dpy)
{
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False), type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    bool there =
        XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, AnyPropertyType, &type,
                           &format, &n, &after, &data) == Success &&
        n == 1;
    if (data)
        XFree(data);
    return there;
}

class UnderWM : public Game, public ::testing::WithParamInterface<char>
{
  protected:
    xh::Child wm;
    std::string rc;

    void TearDown() override
    {
        xh::end_child(wm, HasFailure(), "window manager");
        Game::TearDown(); /* the program and the server */
        if (!rc.empty())
            unlink(rc.c_str());
    }

    /* A configuration file of the test's own for the window manager. */
    std::string write_rc(const std::string &text)
    {
        char path[] = "/tmp/kavro-wmrc-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return "/dev/null";
        close(fd);
        rc = path;
        std::ofstream(rc) << text;
        return rc;
    }

    void manage(const std::string &program, const std::vector<std::string> &args,
                bool announces = false)
    {
        xh::Launch l;
        l.program = program;
        l.args = args;
        ASSERT_TRUE(xh::launch(wm, server, l)) << program;
        ASSERT_TRUE(
            xh::wait_until([&] { return wm_running(dpy) && (!announces || wm_announced(dpy)); },
                           xh::DEFAULT_TIMEOUT))
            << program << " does not take the screen";
        /* and it maps windows: a window of ours goes through it first.  A
         * window manager may drop what it receives while it starts, so the
         * request is made again until it is served. */
        Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, 0);
        EXPECT_TRUE(xh::wait_until(
            [&] {
                XMapWindow(dpy, probe);
                return xh::viewable(dpy, probe);
            },
            xh::DEFAULT_TIMEOUT, dpy))
            << program << " does not map a window";
        XDestroyWindow(dpy, probe);
        XSync(dpy, False);
    }

    /* The grid fits the window exactly: the program's own fit of the size
     * it has is that size. */
    bool fits(char shape, int level)
    {
        return xh::wait_until([&] { return fitted(shape, level); }, xh::DEFAULT_TIMEOUT, dpy);
    }
};

TEST_P(UnderWM, TwmGrantsAFittingSize)
{
    const char shape = GetParam();
    serve();
    manage("/usr/bin/twm", {"-f", write_rc("RandomPlacement\nNoGrabServer\n")});

    for (int level = 0; level < 3; level++) {
        SCOPED_TRACE(LEVELS[level]);
        if (level == 0)
            start({LEVELS[0], stress::shape_option(shape)});
        else {
            xh::pointer_to(dpy, grid, 1, 1);
            xh::key(dpy, stress::level_key(level));
        }
        EXPECT_TRUE(fits(shape, level)) << "the window does not settle at a fitting size";
        /* a user's resize, through the window manager */
        xh::Rect m = xh::geometry(dpy, main_w);
        XResizeWindow(dpy, main_w, m.width + 137, m.height + 71);
        XSync(dpy, False);
        EXPECT_TRUE(fits(shape, level)) << "after a resize the window does not fit the grid again";
    }
    Layout l = settle(shape, 2);
    play_to_loss_and_check(l);
    quit_cleanly();
}

TEST_P(UnderWM, OpenboxRefusesTheSizeAndEveryCellStillShows)
{
    const char shape = GetParam();
    serve();
    manage("/usr/bin/openbox", {"--config-file", write_rc(OPENBOX_RC)}, true);
    start({"-1", stress::shape_option(shape)}, {}, top_bombs());

    ASSERT_TRUE(xh::wait_until([&] { return xh::geometry(dpy, main_w).width > 1000; },
                               xh::DEFAULT_TIMEOUT, dpy))
        << "openbox does not maximize the window";
    Layout l = settle(shape, 0);
    xh::Rect g = xh::geometry(dpy, grid);
    EXPECT_TRUE(l.W != g.width || l.H != g.height) << "openbox granted the size after all";
    /* the first click well below the bombs, in sight */
    auto in = visible_cells(l);
    int first_r = 0;
    for (int r = 0; r < l.gh; r++)
        if (in[3 * l.gh + r])
            first_r = r;
    ASSERT_GE(first_r, 3) << "too little of the grid in sight";
    play_to_loss_and_check(l, 3, first_r);
    quit_cleanly();
}

std::string name_of(const ::testing::TestParamInfo<char> &info)
{
    return info.param == 'h' ? "Hexagons" : info.param == 'q' ? "Squares" : "Triangles";
}

INSTANTIATE_TEST_SUITE_P(EveryShape, UnderWM, ::testing::Values('h', 'q', 't'), name_of);

} // namespace
