/*
 * stress_wm.cpp: the game under real window managers and on screens of
 * several sizes.  Under twm, which grants every size, the window settles at
 * a size that fits the grid, after the program's own resizes and after the
 * user's.  Under openbox with the window maximised, by a rule or by the
 * title bar's request, and under a window manager of the test's own that
 * imposes sizes, every other size is refused: the grid takes the largest
 * scale that fits the size it got, every cell in sight and showing its state
 * as the rules have it.  No fit makes the window larger than its screen.
 */
#include "stress_common.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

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

/* Openbox as it comes: windows decorated and free to take their size. */
const char *const PLAIN_OPENBOX_RC = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
</openbox_config>
)";

/* The states in which a window manager holds a window's size, and the two
 * maximised one way only, which hold one side */
enum Held { MAXIMISED, FULL_SCREEN, MAXIMISED_DOWN, MAXIMISED_ACROSS };

/* Adds or removes a state of w, the request a title bar's button or a
 * pager makes. */
void request_state(Display *dpy, Window w, Held state, bool on)
{
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0; /* add, remove */
    if (state == MAXIMISED) {
        e.xclient.data.l[1] = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        e.xclient.data.l[2] = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    } else if (state == MAXIMISED_DOWN) {
        e.xclient.data.l[1] = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    } else if (state == MAXIMISED_ACROSS) {
        e.xclient.data.l[1] = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    } else {
        e.xclient.data.l[1] = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    }
    e.xclient.data.l[3] = 2; /* from a pager: the user's own request */
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

void maximise(Display *dpy, Window w, bool on)
{
    request_state(dpy, w, MAXIMISED, on);
}

/* Maximises w and waits for the window manager to make it clearly larger
 * than before in both directions. */
bool maximised_beyond(Display *dpy, Window w, const xh::Rect &before)
{
    maximise(dpy, w, true);
    return xh::wait_until(
        [&] {
            xh::Rect m = xh::geometry(dpy, w);
            return m.width > before.width + 100 && m.height > before.height + 100;
        },
        xh::DEFAULT_TIMEOUT, dpy);
}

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

/* Window managers as they come, or as near as a test can run them: jwm
 * without its tray and fvwm without its pager, which would take room from
 * the screen, ctwm placing windows itself, as twm does in these tests. */
const char *const JWM_RC = "<?xml version=\"1.0\"?>\n<JWM></JWM>\n";
const char *const CTWM_RC = "RandomPlacement\nNoGrabServer\n";

/* A real window manager on the test's server. */
class WMGame : public Game
{
  protected:
    xh::Child wm;
    std::string rc;
    std::string home; /* the window manager's own, when it writes there */

    void TearDown() override
    {
        xh::end_child(wm, HasFailure(), "window manager");
        Game::TearDown(); /* the program and the server */
        if (!rc.empty())
            unlink(rc.c_str());
        if (!home.empty())
            std::filesystem::remove_all(home);
    }

    /* One of the window managers of the tests by name, in a home of its
     * own, which it may fill with caches and settings. */
    void manage_named(const std::string &name)
    {
        std::string path = xh::temp_name("kavro-wmhome");
        ASSERT_TRUE(mkdtemp(path.data()));
        home = path;
        std::vector<std::string> env = {"HOME=" + home,
                                        "XDG_CONFIG_HOME=" + home + "/.config",
                                        "XDG_CACHE_HOME=" + home + "/.cache",
                                        "XDG_DATA_HOME=" + home + "/.local/share",
                                        "XDG_STATE_HOME=" + home + "/.local/state",
                                        "NO_AT_BRIDGE=1"};
        if (name == "ctwm")
            manage("/usr/bin/ctwm", {"-W", "-f", write_rc(CTWM_RC)}, true, env);
        else if (name == "jwm")
            manage("/usr/bin/jwm", {"-f", write_rc(JWM_RC)}, true, env);
        else if (name == "fvwm")
            manage("/usr/bin/fvwm", {"-f", write_rc("")}, true, env);
        else if (name == "awesome")
            manage("/usr/bin/awesome", {"-c", "/etc/xdg/awesome/rc.lua"}, true, env);
        else if (name == "xfwm4") /* its settings come over a session bus of its own */
            manage("/usr/bin/dbus-run-session",
                   {"--config-file=" + session_bus_config(), "--", "/usr/bin/xfwm4",
                    "--compositor=off", "--sm-client-disable"},
                   true, env, true);
        else if (name == "openbox")
            manage("/usr/bin/openbox", {"--config-file", write_rc(PLAIN_OPENBOX_RC)}, true, env);
        else
            manage("/usr/bin/" + name, {}, true, env);
    }

    /* The window manager has put the main window in a frame, and told the
     * frame's extents where it tells them. */
    bool framed()
    {
        return xh::wait_until(
            [&] {
                if (xh::top_ancestor(dpy, main_w) == main_w)
                    return false;
                return !wm_publishes_extents() || has_extents(main_w);
            },
            xh::DEFAULT_TIMEOUT, dpy);
    }

    bool wm_publishes_extents()
    {
        return supported("_NET_FRAME_EXTENTS");
    }

    bool supported(const char *name)
    {
        Atom want = XInternAtom(dpy, name, False), type;
        int format;
        unsigned long n = 0, after;
        unsigned char *data = nullptr;
        bool found = false;
        if (XGetWindowProperty(dpy, DefaultRootWindow(dpy),
                               XInternAtom(dpy, "_NET_SUPPORTED", False), 0, 4096, False, XA_ATOM,
                               &type, &format, &n, &after, &data) == Success &&
            data && format == 32)
            for (unsigned long i = 0; i < n; i++)
                found |= ((Atom *)data)[i] == want;
        if (data)
            XFree(data);
        return found;
    }

    bool has_extents(Window w)
    {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char *data = nullptr;
        bool there =
            XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                               XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
            n == 4;
        if (data)
            XFree(data);
        return there;
    }

    /* The barrier without the score window's map, which goes through the
     * window manager: ctwm may keep a dialog back for a while. */
    void handled_all()
    {
        ASSERT_TRUE(xh::handled(dpy, scores)) << "the program does not answer";
    }

    /* The frame of the main window, title bar and all, and every control
     * lie on the screen. */
    void all_on_screen()
    {
        Window frame = xh::top_ancestor(dpy, main_w);
        xh::Rect f = xh::geometry(dpy, frame);
        EXPECT_TRUE(on_screen(frame))
            << "the frame lies at " << f.x << "," << f.y << ", " << f.width << "x" << f.height;
        for (int i = 0; i < 8; i++)
            EXPECT_TRUE(on_screen(control(i))) << "control " << i << " lies off the screen";
    }

    /* A session bus as the system's configures it, but with its socket in
     * the home, which the test removes: the system's puts it in /tmp, and
     * a bus that is killed leaves it there. */
    std::string session_bus_config()
    {
        std::string path = home + "/session.conf";
        std::ofstream(path) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                               "Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig>\n"
                               "  <type>session</type>\n"
                               "  <keep_umask/>\n"
                               "  <listen>unix:dir="
                            << home
                            << "</listen>\n"
                               "  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "  </policy>\n"
                               "</busconfig>\n";
        return path;
    }

    /* A configuration file of the test's own for the window manager. */
    std::string write_rc(const std::string &text)
    {
        std::string path = xh::temp_name("kavro-wmrc");
        int fd = mkstemp(path.data());
        if (fd < 0)
            return "/dev/null";
        close(fd);
        rc = path;
        std::ofstream(rc) << text;
        return rc;
    }

    void manage(const std::string &program, const std::vector<std::string> &args,
                bool announces = false, const std::vector<std::string> &env = {},
                bool group = false)
    {
        xh::Launch l;
        l.program = program;
        l.args = args;
        l.env = env;
        l.group = group;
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

    /* w, border and all, lies on the screen; its place is that of the
     * inside of its border */
    bool on_screen(Window w)
    {
        Window root;
        int x, y;
        unsigned int width, height, border, depth;
        XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &border, &depth);
        xh::Rect r = xh::geometry(dpy, w);
        Screen *s = DefaultScreenOfDisplay(dpy);
        int b = border;
        return r.x - b >= 0 && r.y - b >= 0 && r.x + int(width) + b <= WidthOfScreen(s) &&
               r.y + int(height) + b <= HeightOfScreen(s);
    }
};

class UnderWM : public WMGame, public ::testing::WithParamInterface<char>
{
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

TEST_P(UnderWM, OpenboxRefusesTheSizeAndTheWholeGridShows)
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
    /* the whole grid in sight; the first click on the last row, well below
     * the bombs */
    auto in = visible_cells(l);
    EXPECT_EQ(std::count(in.begin(), in.end(), true), l.gw * l.gh) << "cells out of sight";
    play_to_loss_and_check(l, 3, l.gh - 1);
    quit_cleanly();
}

/* Maximised through the title bar's request, Easy and Difficult grids
 * take the largest scale that fits the size openbox gives; back to its own
 * size, the window fits the grid exactly again. */
TEST_P(UnderWM, OpenboxMaximisedShowsTheWholeGrid)
{
    const char shape = GetParam();
    serve();
    manage("/usr/bin/openbox", {"--config-file", write_rc(PLAIN_OPENBOX_RC)}, true);
    start({"-1", stress::shape_option(shape)});
    for (int level : {0, 2}) {
        SCOPED_TRACE(LEVELS[level]);
        if (level) {
            xh::pointer_to(dpy, grid, 1, 1);
            xh::key(dpy, stress::level_key(level));
        }
        ASSERT_TRUE(fits(shape, level));
        xh::Rect before = xh::geometry(dpy, main_w);
        ASSERT_TRUE(maximised_beyond(dpy, main_w, before))
            << "openbox does not maximise the window";
        /* the grid grows in both directions: its last cell is drawn where
         * it lies once the program has taken the size openbox gives, and
         * handed it on to the grid */
        settle(shape, level);
        barrier();
        whole_grid_shows(shape, level);
        maximise(dpy, main_w, false);
        EXPECT_TRUE(xh::wait_until(
            [&] {
                xh::Rect m = xh::geometry(dpy, main_w);
                return m.width == before.width && m.height == before.height && fitted(shape, level);
            },
            xh::DEFAULT_TIMEOUT, dpy))
            << "back in a size of its own, the window does not fit the grid";
    }
    quit_cleanly();
}

/* Metacity answers no resize request of a maximised window, neither with the
 * size nor with a refusal.  Maximised, a level changed down and up leaves
 * nothing of the grid before it, and each grid is the largest that fits the
 * window; back to a size of its own, a new level fits the window again. */
TEST_P(UnderWM, MetacityMaximisedLeavesNoOldGrid)
{
    const char shape = GetParam();
    serve({}, "1280x1024x24");
    manage("/usr/bin/metacity", {}, true);
    ASSERT_FALSE(HasFatalFailure());
    start({"-1", stress::shape_option(shape)});
    ASSERT_TRUE(fits(shape, 0));
    xh::Rect before = xh::geometry(dpy, main_w);
    ASSERT_TRUE(maximised_beyond(dpy, main_w, before)) << "metacity does not maximise the window";
    settle(shape, 0);
    barrier();
    whole_grid_shows(shape, 0);
    xh::pointer_to(dpy, grid, 1, 1);
    for (int level : {2, 0}) {
        SCOPED_TRACE(LEVELS[level]);
        xh::key(dpy, stress::level_key(level));
        barrier();
        whole_grid_shows(shape, level);
    }
    maximise(dpy, main_w, false);
    ASSERT_TRUE(xh::wait_until([&] { return xh::geometry(dpy, main_w).width < 1000; },
                               xh::DEFAULT_TIMEOUT, dpy))
        << "metacity does not give the window its own size back";
    xh::pointer_to(dpy, grid, 1, 1);
    for (int level : {1, 0}) {
        SCOPED_TRACE(LEVELS[level]);
        xh::key(dpy, stress::level_key(level));
        EXPECT_TRUE(fits(shape, level)) << "a new level does not fit the window to the grid";
        whole_grid_shows(shape, level);
    }
    quit_cleanly();
}

/* i3 as it comes, with a core font: it tiles every window. */
const char *const I3_CONFIG = "# i3 config file (v4)\n"
                              "font -misc-fixed-medium-r-normal--13-120-75-75-C-70-iso10646-1\n";

/* Rooms smaller than the smallest grid: a small screen with no window
 * manager, the same screen under openbox with the window maximised, and a
 * tile half a screen wide under i3, beside another window.  The grid takes
 * the largest scale that fits, below the smallest: every cell in sight and
 * playable, and every control and the clock on the screen. */
struct Room {
    const char *screen;
    char shape;
    int level;
    const char *wm; /* "", "openbox" or "i3" */
};

void PrintTo(const Room &r, std::ostream *os)
{
    *os << r.screen << " " << r.shape << r.level << " " << r.wm;
}

class SmallRoom : public WMGame, public ::testing::WithParamInterface<Room>
{
};

TEST_P(SmallRoom, EveryCellInSightAndPlayable)
{
    const Room room = GetParam();
    const std::string wm = room.wm;
    serve({}, std::string(room.screen) + "x24");
    if (wm == "openbox")
        manage("/usr/bin/openbox", {"--config-file", write_rc(OPENBOX_RC)}, true);
    else if (wm == "i3")
        manage("/usr/bin/i3", {"-c", write_rc(I3_CONFIG)}, true);
    ASSERT_FALSE(HasFatalFailure());
    start({LEVELS[room.level], stress::shape_option(room.shape)});
    Screen *screen = DefaultScreenOfDisplay(dpy);
    if (wm == "i3") {
        Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, 0);
        XMapWindow(dpy, other);
        ASSERT_TRUE(xh::wait_until(
            [&] { return xh::geometry(dpy, main_w).width <= WidthOfScreen(screen) / 2; },
            xh::DEFAULT_TIMEOUT, dpy))
            << "i3 does not tile the window beside another";
        /* i3 gave the focus to the other window, and a pointer that does
         * not cross into the program's leaves it there */
        ASSERT_TRUE(xh::focus_on(dpy, main_w, scores)) << "i3 does not give the focus back";
    }
    settle(room.shape, room.level);
    barrier();
    if (wm.empty()) {
        EXPECT_TRUE(fits(room.shape, room.level)) << "the window does not fit the grid";
    }
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(on_screen(control(i))) << "control " << i << " lies off the screen";
    whole_grid_shows(room.shape, room.level);
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, SmallRoom,
    ::testing::Values(Room{"1024x768", 'h', 2, ""}, Room{"1024x768", 'h', 2, "openbox"},
                      Room{"800x600", 'q', 2, ""}, Room{"640x480", 'q', 1, ""},
                      Room{"640x480", 't', 2, ""}, Room{"1280x1024", 'q', 2, "i3"}),
    [](const ::testing::TestParamInfo<Room> &i) {
        std::string name = i.param.screen;
        name += i.param.shape == 'h' ? "Hexagons" : i.param.shape == 'q' ? "Squares" : "Triangles";
        name += LEVELS[i.param.level] + 1;
        name += i.param.wm;
        return name;
    });

/* Under twm, which grants every size and place asked for: a window placed
 * where the grid it grows to, or the size it is given, would take it off
 * the screen, or placed past its top-left corner, stays wholly on it, title
 * bar, controls and clock.  The move back to that corner is granted with the
 * frame's border beyond the place asked, off the screen. */
struct Placement {
    const char *geometry;
    char shape;
    int from, to; /* levels */
};

void PrintTo(const Placement &p, std::ostream *os)
{
    *os << p.geometry << " " << p.shape << p.from << p.to;
}

class TwmPlaces : public WMGame, public ::testing::WithParamInterface<Placement>
{
};

TEST_P(TwmPlaces, TheWindowStaysOnTheScreen)
{
    const Placement place = GetParam();
    serve({}, "1024x768x24");
    manage("/usr/bin/twm", {"-f", write_rc("RandomPlacement\nNoGrabServer\n")});
    ASSERT_FALSE(HasFatalFailure());
    start({"-geometry", place.geometry, LEVELS[place.from], stress::shape_option(place.shape)});
    ASSERT_TRUE(fits(place.shape, place.from));
    if (place.to != place.from) {
        xh::pointer_to(dpy, grid, 1, 1);
        xh::key(dpy, stress::level_key(place.to));
        ASSERT_TRUE(fits(place.shape, place.to));
    }
    settle(place.shape, place.to);
    barrier();
    Window frame = xh::top_ancestor(dpy, main_w);
    xh::Rect f = xh::geometry(dpy, frame);
    EXPECT_TRUE(on_screen(frame)) << "the frame lies at " << f.x << "," << f.y << ", " << f.width
                                  << "x" << f.height;
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(on_screen(control(i))) << "control " << i << " lies off the screen";
    whole_grid_shows(place.shape, place.to);
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Places, TwmPlaces,
                         ::testing::Values(Placement{"+100+300", 't', 0, 2},
                                           Placement{"800x800-0-0", 'q', 0, 0},
                                           Placement{"+-60+-40", 'q', 0, 0}),
                         [](const ::testing::TestParamInfo<Placement> &i) {
                             const char *g = i.param.geometry;
                             return std::string(g[1] == '-'   ? "PastTheTopLeft"
                                                : g[0] == '+' ? "NearTheTop"
                                                              : "TallAtTheBottom");
                         });

/* twm's zoom to the whole screen, which the program then fits to its grid:
 * the frame, title bar and all, stays on the screen. */
TEST_F(WMGame, TwmFullZoomKeepsTheFrameOnTheScreen)
{
    serve({}, "1024x768x24");
    manage("/usr/bin/twm",
           {"-f", write_rc("RandomPlacement\nNoGrabServer\n\"F9\" = : all : f.fullzoom\n")});
    ASSERT_FALSE(HasFatalFailure());
    start({"-geometry", "+50+50", "-1", "-squares"});
    ASSERT_TRUE(fits('q', 0));
    xh::Rect before = xh::geometry(dpy, main_w);
    xh::pointer_to(dpy, grid, 5, 5);
    xh::key(dpy, XK_F9);
    ASSERT_TRUE(xh::wait_until(
        [&] {
            xh::Rect m = xh::geometry(dpy, main_w);
            return m.width != before.width || m.height != before.height;
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "twm does not zoom the window";
    ASSERT_TRUE(fits('q', 0));
    settle('q', 0);
    barrier();
    Window frame = xh::top_ancestor(dpy, main_w);
    xh::Rect f = xh::geometry(dpy, frame);
    EXPECT_TRUE(on_screen(frame)) << "the frame lies at " << f.x << "," << f.y << ", " << f.width
                                  << "x" << f.height;
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(on_screen(control(i))) << "control " << i << " lies off the screen";
    whole_grid_shows('q', 0);
    quit_cleanly();
}

/* Maximised or full screen, the window keeps the size the window manager
 * gives it through changes of level and shape, each grid the largest that
 * fits inside it from the top-left corner, however the manager would answer
 * a request of the program's own: ctwm, dwm and jwm grant it.  Leaving the
 * state, the window fits its grid again at once, with no change to bring it
 * there (metacity gave back a size of its own that no fit followed). */
struct HeldCase {
    const char *wm;
    Held state;
    bool tiles; /* the window manager gives the window a tile of its own size */
};

void PrintTo(const HeldCase &c, std::ostream *os)
{
    *os << c.wm << (c.state == MAXIMISED ? " maximised" : " full screen");
}

class HeldSize : public WMGame, public ::testing::WithParamInterface<HeldCase>
{
};

TEST_P(HeldSize, TheWindowKeepsTheSizeGivenThroughEveryChange)
{
    const HeldCase c = GetParam();
    serve({}, "1024x768x24");
    manage_named(c.wm);
    ASSERT_FALSE(HasFatalFailure());
    start({"-3"});
    if (c.tiles) {
        settle('q', 2);
        handled_all();
    } else {
        ASSERT_TRUE(fits('q', 2));
    }
    const xh::Rect before = xh::geometry(dpy, main_w);
    /* asked again now and then: a window manager busy with the window may
     * drop the request, and asking for a state the window has does nothing */
    int polls = 0;
    ASSERT_TRUE(xh::wait_until(
        [&] {
            if (polls++ % 100 == 0)
                request_state(dpy, main_w, c.state, true);
            xh::Rect m = xh::geometry(dpy, main_w);
            return m.width >= before.width && m.height >= before.height &&
                   m.width + m.height > before.width + before.height;
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << c.wm << " does not give the window the screen";
    settle('q', 2);
    handled_all();
    const xh::Rect held = xh::geometry(dpy, main_w);
    whole_grid_shows('q', 2);

    const struct {
        unsigned long key;
        unsigned mods;
        char shape;
        int level;
    } steps[] = {{XK_h, ShiftMask, 'h', 2}, {XK_1, 0, 'h', 0}, {XK_t, ControlMask, 't', 0}};
    xh::pointer_to(dpy, grid, 1, 1);
    for (auto &step : steps) {
        SCOPED_TRACE(testing::Message() << step.shape << " " << LEVELS[step.level]);
        xh::key(dpy, step.key, step.mods);
        handled_all();
        xh::Rect m = xh::geometry(dpy, main_w);
        EXPECT_TRUE(m.width == held.width && m.height == held.height)
            << "the window of " << held.width << "x" << held.height << " became " << m.width << "x"
            << m.height;
        whole_grid_shows(step.shape, step.level);
    }

    /* back in its tile, or fitted to its grid */
    request_state(dpy, main_w, c.state, false);
    EXPECT_TRUE(xh::wait_until(
        [&] {
            xh::Rect m = xh::geometry(dpy, main_w);
            if (c.tiles)
                return m.width == before.width && m.height == before.height;
            return (m.width != held.width || m.height != held.height) && fitted('t', 0);
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "out of the state, the window does not fit the grid";
    settle('t', 0);
    handled_all();
    whole_grid_shows('t', 0);
    /* metacity's frame reaches past what it draws, and off the screen */
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(on_screen(control(i))) << "control " << i << " lies off the screen";
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Managers, HeldSize,
    ::testing::Values(HeldCase{"ctwm", MAXIMISED, false}, HeldCase{"ctwm", FULL_SCREEN, false},
                      HeldCase{"dwm", FULL_SCREEN, true}, HeldCase{"jwm", FULL_SCREEN, false},
                      HeldCase{"metacity", MAXIMISED, false}),
    [](const ::testing::TestParamInfo<HeldCase> &i) {
        return std::string(i.param.wm) + (i.param.state == MAXIMISED ? "Maximised" : "FullScreen");
    });

/* Maximised one way only, by openbox, the window takes the whole height (or
 * width) of the screen and keeps the other side its own: that is no size
 * held.  The grid takes the larger scale the new side gives it, and the
 * window follows it on its own side. */
class OneWay : public WMGame, public ::testing::WithParamInterface<Held>
{
};

TEST_P(OneWay, MaximisedOneWayTheWindowFollowsItsGridTheOtherWay)
{
    const bool down = GetParam() == MAXIMISED_DOWN;
    serve({}, "1024x768x24");
    manage_named("openbox");
    ASSERT_FALSE(HasFatalFailure());
    start({"-1"});
    ASSERT_TRUE(fits('q', 0));
    const xh::Rect before = xh::geometry(dpy, main_w);
    request_state(dpy, main_w, GetParam(), true);
    auto grown = [&](bool along_down) {
        xh::Rect m = xh::geometry(dpy, main_w);
        return along_down ? m.height > before.height + 100 : m.width > before.width + 100;
    };
    ASSERT_TRUE(xh::wait_until([&] { return grown(down); }, xh::DEFAULT_TIMEOUT, dpy))
        << "openbox does not maximise the window";
    EXPECT_TRUE(xh::wait_until([&] { return grown(!down); }, xh::DEFAULT_TIMEOUT, dpy))
        << "the window keeps its size " << (down ? "across" : "down") << " as if held";
    settle('q', 0);
    handled_all();
    whole_grid_shows('q', 0);
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(States, OneWay, ::testing::Values(MAXIMISED_DOWN, MAXIMISED_ACROSS),
                         [](const ::testing::TestParamInfo<Held> &i) {
                             return i.param == MAXIMISED_DOWN ? "Down" : "Across";
                         });

/* On a 640x480 screen, where the first grid the program asks for fills the
 * height before the window manager adds its title bar: once the window is
 * framed, the whole frame is on the screen, with smaller cells where it
 * needs them.  Also when the window manager comes after the program has
 * mapped its window, and frames it then. */
struct FirstFrame {
    const char *wm;
    bool later; /* the window manager started after the program */
};

void PrintTo(const FirstFrame &f, std::ostream *os)
{
    *os << f.wm << (f.later ? " later" : " first");
}

class SmallScreen : public WMGame, public ::testing::WithParamInterface<FirstFrame>
{
};

TEST_P(SmallScreen, TheWholeFrameLiesOnTheScreen)
{
    const FirstFrame f = GetParam();
    serve({}, "640x480x24");
    if (!f.later)
        manage_named(f.wm);
    ASSERT_FALSE(HasFatalFailure());
    start({});
    if (f.later) {
        ASSERT_TRUE(fits('q', 0));
        manage_named(f.wm);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_TRUE(framed()) << f.wm << " does not frame the window";
    settle('q', 0);
    handled_all();
    all_on_screen();
    EXPECT_TRUE(fitted('q', 0)) << "the window does not fit the grid";
    whole_grid_shows('q', 0);
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Managers, SmallScreen,
                         ::testing::Values(FirstFrame{"awesome", false},
                                           FirstFrame{"awesome", true}, FirstFrame{"ctwm", false},
                                           FirstFrame{"ctwm", true}, FirstFrame{"xfwm4", false},
                                           FirstFrame{"xfwm4", true}),
                         [](const ::testing::TestParamInfo<FirstFrame> &i) {
                             return std::string(i.param.wm) + (i.param.later ? "Later" : "First");
                         });

/* Difficult squares on a 1024x768 screen start at 30-pixel squares, the
 * 900x480 grid that fits with room to spare, however the window manager's
 * answers and the frame's news are ordered among the program's events: start
 * after start, and over a link that delays every byte 20 ms each way. */
struct FirstScale {
    const char *wm;
    bool slow;
};

void PrintTo(const FirstScale &f, std::ostream *os)
{
    *os << f.wm << (f.slow ? " slow" : "");
}

class FirstScaleTest : public WMGame, public ::testing::WithParamInterface<FirstScale>
{
};

TEST_P(FirstScaleTest, DifficultSquaresStartAtThirtyPixels)
{
    constexpr int STARTS = 8; /* today's faults showed in a third to two thirds of the starts */
    const FirstScale f = GetParam();
    serve({}, "1024x768x24");
    manage_named(f.wm);
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<xh::DelayedLink> link;
    if (f.slow) {
        link = std::make_unique<xh::DelayedLink>(server, 0.020);
        ASSERT_TRUE(link->running()) << "no delayed link";
        display_name = link->display;
    }
    for (int i = 0; i < STARTS; i++) {
        SCOPED_TRACE(testing::Message() << "start " << i + 1);
        start({"-3"});
        ASSERT_TRUE(framed()) << f.wm << " does not frame the window";
        settle('q', 2);
        handled_all();
        xh::Rect g = xh::geometry(dpy, grid);
        EXPECT_TRUE(g.width == 900 && g.height == 480)
            << "a grid of " << g.width << "x" << g.height;
        all_on_screen();
        quit_cleanly();
        if (HasFatalFailure())
            return;
        xh::end_child(child, false, "program");
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, FirstScaleTest,
                         ::testing::Values(FirstScale{"jwm", false}, FirstScale{"ctwm", false},
                                           FirstScale{"openbox", false}, FirstScale{"fvwm", false},
                                           FirstScale{"jwm", true}, FirstScale{"ctwm", true},
                                           FirstScale{"openbox", true}, FirstScale{"fvwm", true}),
                         [](const ::testing::TestParamInfo<FirstScale> &i) {
                             return std::string(i.param.wm) + (i.param.slow ? "OverASlowLink" : "");
                         });

/* Two monitors of unequal sizes side by side (Xinerama, on Xephyr), with no
 * window manager: a window grows on the monitor it is on and stays wholly
 * on it, moved back where it would run past its edge.  A work area that
 * lies on the other monitor only does not bound it. */
struct OnMonitor {
    const char *geometry;
    char shape;
    int level;
    int monitor;
    std::vector<long> work_area = {}; /* published on the root; empty: none */
};

void PrintTo(const OnMonitor &m, std::ostream *os)
{
    *os << m.geometry << " " << m.shape << m.level << " on " << m.monitor;
}

class TwoMonitors : public Game, public ::testing::WithParamInterface<OnMonitor>
{
  protected:
    xh::Server host;
    void TearDown() override
    {
        Game::TearDown();
        xh::stop_server(host);
    }
};

TEST_P(TwoMonitors, TheWindowStaysOnItsMonitor)
{
    const OnMonitor on = GetParam();
    const xh::Rect monitors[2] = {{0, 0, 1024, 768}, {1024, 0, 800, 600}};
    ASSERT_TRUE(xh::start_monitors_server(host, server, {"1024x768", "800x600"}))
        << "no Xephyr with two monitors";
    dpy = server.dpy;
    if (!on.work_area.empty())
        XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WORKAREA", False),
                        XA_CARDINAL, 32, PropModeReplace,
                        (const unsigned char *)on.work_area.data(), on.work_area.size());
    start({"-geometry", on.geometry, "-1", stress::shape_option(on.shape)});
    ASSERT_TRUE(xh::wait_until([&] { return fitted(on.shape, 0); }, xh::DEFAULT_TIMEOUT, dpy));
    xh::pointer_to(dpy, grid, 1, 1);
    xh::key(dpy, stress::level_key(on.level));
    settle(on.shape, on.level);
    barrier();
    const xh::Rect &m = monitors[on.monitor];
    auto on_monitor = [&](Window w) {
        xh::Rect r = xh::geometry(dpy, w);
        return r.x >= m.x && r.y >= m.y && r.x + r.width <= m.x + m.width &&
               r.y + r.height <= m.y + m.height;
    };
    xh::Rect r = xh::geometry(dpy, main_w);
    EXPECT_TRUE(on_monitor(main_w))
        << "the window lies at " << r.x << "," << r.y << ", " << r.width << "x" << r.height;
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(on_monitor(control(i))) << "control " << i << " lies off its monitor";
    whole_grid_shows(on.shape, on.level);
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Monitors, TwoMonitors,
                         ::testing::Values(OnMonitor{"+0+0", 'h', 2, 0},
                                           OnMonitor{"+0+300", 't', 1, 0},
                                           OnMonitor{"+1100+200", 'q', 2, 1},
                                           OnMonitor{"+0+0", 'h', 2, 0, {1024, 0, 800, 600}}),
                         [](const ::testing::TestParamInfo<OnMonitor> &i) {
                             return std::string(i.param.monitor ? "Right" : "Left") +
                                    (i.param.shape == 'h'   ? "Hexagons"
                                     : i.param.shape == 'q' ? "Squares"
                                                            : "Triangles") +
                                    (i.param.work_area.empty() ? "" : "WorkAreaBeside");
                         });

std::string name_of(const ::testing::TestParamInfo<char> &info)
{
    return info.param == 'h' ? "Hexagons" : info.param == 'q' ? "Squares" : "Triangles";
}

INSTANTIATE_TEST_SUITE_P(EveryShape, UnderWM, ::testing::Values('h', 'q', 't'), name_of);

/* A window manager of the test's own imposes sizes smaller and larger than
 * the fit, across and down, on Easy and on Difficult grids (these from a
 * widget larger than their smallest grid, so that a smaller size still
 * holds one).  Given a size of its own again, the window fits the grid. */
class ImposedSize : public Game, public ::testing::WithParamInterface<std::pair<char, int>>
{
};

TEST_P(ImposedSize, TheWholeGridShowsInEverySizeGiven)
{
    const char shape = GetParam().first;
    const int level = GetParam().second;
    serve();
    xh::ImposingWM wm(server, stress::MAIN_TITLE);
    ASSERT_TRUE(wm.running());
    std::vector<std::string> xrm;
    if (level == 2)
        xrm = {"*grid.width: 1200", "*grid.height: 640"};
    start({LEVELS[level], stress::shape_option(shape)}, xrm);
    ASSERT_TRUE(xh::wait_until([&] { return fitted(shape, level); }, xh::DEFAULT_TIMEOUT, dpy));
    const xh::Rect m = xh::geometry(dpy, main_w);
    xh::AnswerWatch watch(server, main_w);

    const int changes[][2] = {{-60, 0}, {150, 0}, {0, -60}, {0, 150}};
    for (const auto &[dw, dh] : changes) {
        SCOPED_TRACE(testing::Message() << "imposed " << dw << "," << dh << " on the fit");
        int answered = watch.answers();
        wm.impose(m.width + dw, m.height + dh);
        /* the program asks for its fit of the new size and is refused */
        ASSERT_TRUE(
            xh::wait_until([&] { return watch.answers() > answered; }, xh::DEFAULT_TIMEOUT, dpy))
            << "the program does not ask for a size of its own";
        barrier();
        whole_grid_shows(shape, level);
    }
    wm.release(m.width + 37, m.height + 23);
    EXPECT_TRUE(xh::wait_until(
        [&] {
            xh::Rect now = xh::geometry(dpy, main_w);
            return now.width != m.width + 37 && now.height != m.height + 23 && fitted(shape, level);
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "given a size of its own, the window does not fit the grid again";
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(
    EasyAndDifficult, ImposedSize,
    ::testing::Values(std::pair<char, int>{'h', 0}, std::pair<char, int>{'h', 2},
                      std::pair<char, int>{'q', 0}, std::pair<char, int>{'q', 2},
                      std::pair<char, int>{'t', 0}, std::pair<char, int>{'t', 2}),
    [](const ::testing::TestParamInfo<std::pair<char, int>> &i) {
        return std::string(i.param.first == 'h'   ? "Hexagons"
                           : i.param.first == 'q' ? "Squares"
                                                  : "Triangles") +
               (i.param.second ? "Difficult" : "Easy");
    });

/* A window manager that imposes one side only, as one that maximises or
 * tiles one way does, grants the other side of a request.  The program asks
 * once for the fit of the size it was given, takes the answer, whose side
 * differs from the one asked, as imposed, and fits its grid inside with no
 * request after it. */
class OneSideImposed : public Game, public ::testing::WithParamInterface<std::pair<int, int>>
{
};

TEST_P(OneSideImposed, OneRequestAndTheGridInside)
{
    const int dw = GetParam().first, dh = GetParam().second;
    serve();
    xh::ImposingWM wm(server, stress::MAIN_TITLE);
    ASSERT_TRUE(wm.running());
    start({"-1", "-squares"});
    ASSERT_TRUE(xh::wait_until([&] { return fitted('q', 0); }, xh::DEFAULT_TIMEOUT, dpy));
    const xh::Rect m = xh::geometry(dpy, main_w);
    const int before = wm.requests();
    wm.impose(dw ? m.width + dw : 0, dh ? m.height + dh : 0);
    ASSERT_TRUE(xh::wait_until(
        [&] {
            xh::Rect now = xh::geometry(dpy, main_w);
            return dw ? now.width == m.width + dw : now.height == m.height + dh;
        },
        xh::DEFAULT_TIMEOUT, dpy));
    settle('q', 0);
    barrier();
    EXPECT_EQ(wm.requests() - before, 1) << "the program does not rest in the size imposed";
    whole_grid_shows('q', 0);
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Sides, OneSideImposed,
                         ::testing::Values(std::pair<int, int>{0, 150}, std::pair<int, int>{150, 0},
                                           std::pair<int, int>{0, -60}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>> &i) {
                             return std::string(i.param.first ? "Across" : "Down") +
                                    (i.param.first + i.param.second > 0 ? "Larger" : "Smaller");
                         });

/* With no window manager, on screens of several sizes: changing level back
 * and forth, starting with a size near the screen's and resizing to one,
 * the window never grows past the screen. */
class Screens : public Game, public ::testing::WithParamInterface<std::pair<int, int>>
{
  protected:
    int sw = 0, sh = 0;

    /* the main window, border and all, lies on the screen */
    bool on_screen()
    {
        Window root;
        int x, y;
        unsigned int w, h, border, depth;
        XGetGeometry(dpy, main_w, &root, &x, &y, &w, &h, &border, &depth);
        return x >= 0 && y >= 0 && x + int(w + 2 * border) <= sw && y + int(h + 2 * border) <= sh;
    }
    void settles_on_screen(char shape, int level)
    {
        ASSERT_TRUE(xh::wait_until([&] { return fitted(shape, level); }, xh::DEFAULT_TIMEOUT, dpy))
            << "the window does not settle at a fitting size";
        xh::Rect m = xh::geometry(dpy, main_w);
        EXPECT_TRUE(on_screen()) << "a window of " << m.width << "x" << m.height
                                 << " on a screen of " << sw << "x" << sh;
    }
    std::string size(int w, int h)
    {
        return std::to_string(w) + "x" + std::to_string(h);
    }
};

TEST_P(Screens, NoFitGrowsPastTheScreen)
{
    sw = GetParam().first, sh = GetParam().second;
    serve({}, size(sw, sh) + "x24");
    start({"-geometry", size(sw - 100, sh - 100), "-2", "-t"});
    settles_on_screen('t', 1);

    xh::pointer_to(dpy, grid, 1, 1);
    xh::key(dpy, stress::shape_key('q'), ControlMask);
    xh::key(dpy, stress::level_key(2));
    settles_on_screen('q', 2);
    for (int trip = 0; trip < 10; trip++) {
        SCOPED_TRACE(testing::Message() << "round trip " << trip + 1);
        xh::key(dpy, stress::level_key(0));
        settles_on_screen('q', 0);
        xh::key(dpy, stress::level_key(2));
        settles_on_screen('q', 2);
    }

    /* the user makes the window nearly as large as the screen */
    XResizeWindow(dpy, main_w, sw - 100, sh - 50);
    barrier();
    settles_on_screen('q', 2);
    xh::key(dpy, stress::level_key(0));
    settles_on_screen('q', 0);
    XResizeWindow(dpy, main_w, sw - 20, sh - 20);
    barrier();
    settles_on_screen('q', 0);
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screens,
                         ::testing::Values(std::pair<int, int>{1600, 1200},
                                           std::pair<int, int>{1280, 1024},
                                           std::pair<int, int>{1024, 768}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>> &i) {
                             return "Screen" + std::to_string(i.param.first) + "x" +
                                    std::to_string(i.param.second);
                         });

/* A clock wider than any window: the program asks for the widest window,
 * which it already has, and no answer comes.  A size the user gives
 * afterwards is still the user's own, and the window is fitted again. */
TEST_F(Game, AUserSizeAfterAnUnansweredAskIsFittedAgain)
{
    serve();
    start({"-1", "-squares"}, {"*clock.internalWidth: 15000"});
    ASSERT_TRUE(xh::wait_until([&] { return xh::geometry(dpy, main_w).width == 32767; },
                               xh::DEFAULT_TIMEOUT, dpy))
        << "the window does not take the widest size";
    barrier();

    XResizeWindow(dpy, main_w, 500, 300);
    barrier();
    EXPECT_TRUE(xh::wait_until(
        [&] {
            xh::Rect now = xh::geometry(dpy, main_w);
            return now.width != 500 && now.height != 300;
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "the size given is kept as imposed, not fitted";
    quit_cleanly();
}

/* Any client may send the main window a ConfigureNotify, and one of no
 * size describes no window: the game plays on. */
TEST_F(Game, AConfigureNotifyOfNoSizeSentByAnotherClientIsIgnored)
{
    serve();
    start({"-1", "-hexagons"});
    ASSERT_TRUE(xh::wait_until([&] { return fitted('h', 0); }, xh::DEFAULT_TIMEOUT, dpy));
    const int sizes[][2] = {{0, 0}, {0, 300}, {300, 0}};
    for (const auto &[w, h] : sizes) {
        XEvent e = {};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = e.xconfigure.window = main_w;
        e.xconfigure.width = w;
        e.xconfigure.height = h;
        XSendEvent(dpy, main_w, False, StructureNotifyMask, &e);
    }
    barrier();
    EXPECT_TRUE(fitted('h', 0));
    quit_cleanly();
}

} // namespace
