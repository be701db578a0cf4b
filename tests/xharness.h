/*
 * xharness.h: drives the real kavro binary on a private X server, as a user
 * would, and reads back what a user would see.
 *
 * A test starts its own Xvfb (start_server), launches the program on it
 * (launch), finds its windows by their titles (find_window), moves the
 * pointer, clicks and types through XTest (click, key), reads sizes, map
 * states and pixels back (geometry, viewable, Image), and ends with the
 * program's exit status (wait_exit) and stop_server.  Nothing here ever uses
 * the DISPLAY of the user: the server's name is handed to the child only.
 *
 * Every wait polls with a timeout (wait_until), so the tests hold on a
 * loaded machine; DEFAULT_TIMEOUT is generous on purpose.
 */
#ifndef XHARNESS_H
#define XHARNESS_H

#include <X11/Xlib.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "xwire.h"

namespace xh
{

constexpr double DEFAULT_TIMEOUT = 30.0; /* seconds */

/* A private Xvfb, found through -displayfd, and the harness's connection. */
struct Server {
    pid_t pid = -1;
    std::string name; /* ":N" */
    Display *dpy = nullptr;
};

/* Starts Xvfb with the screen given (width x height x depth) and no TCP,
 * plus extra_args (e.g. {"-fp", "built-ins"}); false if it does not come up. */
constexpr const char *DEFAULT_SCREEN = "1600x1200x24";
bool start_server(Server &s, const std::vector<std::string> &extra_args = {},
                  const std::string &screen = DEFAULT_SCREEN);
void stop_server(Server &s);
/* Starts Xephyr on an Xvfb of its own (host) with one monitor of each size
 * given ("800x600"), side by side from the left, as Xinerama reports them;
 * stop both servers, s first. */
bool start_monitors_server(Server &host, Server &s, const std::vector<std::string> &monitors);

/* Ends the server if it still runs after the given time, so that a test
 * stuck on a server grabbed for good fails (Xlib's I/O error) instead of
 * hanging until the test runner's limit. */
struct Watchdog {
    Watchdog(const Server &s, double seconds);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    struct Impl;
    Impl *impl;
};

/* How to launch the program.  rand_script, when not empty, preloads the rand
 * shim: rand() returns these comma-separated values in order, then a fixed
 * sequence of its own (srand is ignored), so bomb places are deterministic. */
struct Launch {
    std::vector<std::string> args; /* after argv[0] */
    std::vector<std::string> xrm;  /* each passed as "-xrm" VALUE */
    std::vector<std::string> env;  /* "NAME=VALUE", in place of any inherited value */
    std::string rand_script;
    std::string program; /* empty: the kavro binary of this build */
    std::string display; /* empty: the server's own name; else e.g. a DelayedLink's */
    /* in a process group of its own, ended as one: for a program that
     * starts others (dbus-run-session) */
    bool group = false;
    /* preloads the wait counter (waits_before_map), beside the rand shim */
    bool count_waits = false;
};

/* A launched program.  Its standard output and error go to files in a
 * directory of its own, which also holds its XDG_RUNTIME_DIR and
 * XDG_CACHE_HOME (window managers keep sockets, logs and caches there); the
 * directory goes with the child, on every path out of a test. */
struct Child {
    pid_t pid = -1;
    int status = -1; /* the raw wait status, once reaped */
    std::string dir, out_path, err_path;
    std::string waits_path; /* where the wait counter reports */
    bool group = false;
    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
};

/* Where the tests keep their files: $TMPDIR, which the test runner sets to
 * a directory of the suite's own, or that same directory when a test
 * program is run by hand without it; never /tmp, which is shared.  The suite
 * fails when anything of a test that has ended is left there: a name made
 * here, for mkstemp or mkdtemp, carries the test's process id for that. */
std::string temp_dir();
std::string temp_name(const std::string &what); /* "DIR/what-PID-XXXXXX" */

/* Starts the program; a child launched before into c is ended first. */
bool launch(Child &c, const Server &s, const Launch &l);
/* true when the child has ended within the timeout; its status is then in
 * c.status (use WIFEXITED/WEXITSTATUS) */
bool wait_exit(Child &c, double timeout = DEFAULT_TIMEOUT);
void kill_child(Child &c); /* SIGKILL and reap, if still running */
/* Stops the child as a shell's ^Z or a debugger does (SIGSTOP), and lets it
 * go on (SIGCONT); each waits until the child is stopped, or runs again.
 * False when it does not within the timeout. */
bool stop_child(Child &c, double timeout = DEFAULT_TIMEOUT);
bool continue_child(Child &c, double timeout = DEFAULT_TIMEOUT);
/* the end of a child in a test's TearDown: its stderr shown under the
 * heading who when the test failed, then killed, its directory removed */
void end_child(Child &c, bool failed, const char *who);
std::string read_file(const std::string &path);

/* The colour the tests give each layer of the grid, each its own, so that a
 * pixel tells which layer of which cell state it belongs to. */
inline namespace colours
{
constexpr unsigned long GROUND = 0xffffff, OUTLINE = 0x000010, BOMBREAL = 0xff0000,
                        BOMBMARK = 0xffa000, NUMBER = 0x0000ff, HIDDEN = 0x808080,
                        CORRECT = 0x00ff00;
}
constexpr const char *MAIN_TITLE = "Kavro V2.1";
constexpr const char *SCORE_TITLE = "Kavro V2.1 High Scores";
/* Those colours as resource lines, with a bitmap font for the counts (so
 * that they can be read back) and a place for the score window out of the
 * main window's way, e.g. "+900+0". */
std::vector<std::string> grid_resources(const std::string &count_font,
                                        const std::string &score_place);

/* The windows of the program: the main window, its form, the grid widget
 * and the score window. */
struct Windows {
    Window main = 0, form = 0, grid = 0, scores = 0;
};
/* Launches the program and waits for its windows: the main window mapped,
 * the score window made.  Empty when all are there, else what is missing. */
std::string launch_and_find(Child &c, const Server &s, const Launch &l, Windows &w);
/* The children of the main form by place, top to bottom, then left to
 * right: Start, Level, Game Type, Hi-Scores, Quit, the grid, the clock and
 * the counter. */
Window control(Display *dpy, Window form, int i);
/* The narrowest grid widget that keeps every control and label inside the
 * main window: the right edge of the rightmost one, less the grid's place
 * and borders. */
int controls_width(Display *dpy, Window form, Window grid);

/* Keys typed from now on reach the program's main window or its score
 * window.  A window manager may hold the focus on another window (i3 gives
 * it to every window it maps, and moves it with the pointer only when the
 * pointer crosses into a window); it is then asked, as a pager asks, to
 * give it to main, and this waits until it has.  False when it does not. */
bool focus_on(Display *dpy, Window main, Window scores);

/* Everything sent to the program before has been handled once it has shown
 * and hidden its score window (or hidden and shown it) for two taps of h on
 * its grid, typed once the focus lets them reach it (focus_on); false when
 * it does not answer. */
bool round_trip(Display *dpy, Window grid, Window scores);
/* The same without a key: once the program has passed a size given to its
 * score window on to the form inside it.  For a program that may still have
 * keys and clicks of its own to handle, whose taps of h would mix with
 * those of round_trip; false when it does not answer. */
bool handled(Display *dpy, Window scores);

/* rand() values that make the game place its bombs on these cells, in
 * order, column and row of each: the game takes a column then a row from
 * rand() >> 8.  The cells must be free for bombs in that game. */
std::string bombs_script(const std::vector<std::pair<int, int>> &cells);

/* Polls cond (after an XSync of dpy, when given) until it holds. */
bool wait_until(const std::function<bool()> &cond, double timeout = DEFAULT_TIMEOUT,
                Display *dpy = nullptr);

/* The window tree */
Window find_window(Display *dpy, const std::string &wm_name, double timeout = DEFAULT_TIMEOUT);
std::string wm_name(Display *dpy, Window w);
std::string icon_name(Display *dpy, Window w);
std::vector<Window> children(Display *dpy, Window w); /* bottom to top */
Window largest_child(Display *dpy, Window w);
bool viewable(Display *dpy, Window w);

struct Rect {
    int x = 0, y = 0; /* relative to the root window */
    int width = 0, height = 0;
};
Rect geometry(Display *dpy, Window w);
/* the window manager's frame around w (the child of the root it lies in) */
Window top_ancestor(Display *dpy, Window w);

/* Input through XTest.  Coordinates are relative to w. */
void pointer_to(Display *dpy, Window w, int x, int y);
void click(Display *dpy, Window w, int x, int y, unsigned button);
void button(Display *dpy, unsigned button, bool press);
/* Presses keysym with the modifiers of mods held (ShiftMask, ControlMask;
 * LockMask and Mod2Mask turn Caps Lock and Num Lock on around the key) and
 * lets everything go in reverse order. */
void key(Display *dpy, unsigned long keysym, unsigned mods = 0);
void key_event(Display *dpy, unsigned long keysym, bool press);
/* The same by keycode, for a key found by its place (key_named) */
void key_code(Display *dpy, unsigned char code, unsigned mods = 0);
void key_code_event(Display *dpy, unsigned char code, bool press);

/* Keyboard layouts.  set_layout runs setxkbmap on the server s, and on no
 * other, with the layouts and variants as it takes them ("us,ru", ",dvorak");
 * false when it fails.  lock_group makes the group given (0 is the first
 * layout) the one typed in. */
bool set_layout(const Server &s, const std::string &layouts, const std::string &variants = "");
bool lock_group(Display *dpy, unsigned group);
/* The keycode of the key at a place of the keyboard, by its XKB name, the
 * same on every layout: "AC02" is the key printed S on QWERTY and "AE02" the
 * one printed 2; 0 when there is none. */
unsigned char key_named(Display *dpy, const std::string &name);
/* The window manager's close request (WM_DELETE_WINDOW) to the top-level
 * window w, as a window manager sends it when its close button is pressed */
void send_close_request(Display *dpy, Window w);

/* A snapshot of a window's pixels */
struct Image {
    XImage *img = nullptr;
    Image(Display *dpy, Window w);
    Image(Display *dpy, Window w, int x, int y, int width, int height);
    ~Image();
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    int width() const;
    int height() const;
    unsigned long at(int x, int y) const; /* 0 outside the image */
    /* counts the pixels of colour p in the rectangle */
    int count(unsigned long p, int x, int y, int w, int h) const;
};
/* 0xRRGGBB of a TrueColor 24-bit pixel, as Xvfb gives it */
unsigned long rgb(unsigned r, unsigned g, unsigned b);

/* true when text, drawn in the bitmap font font_name, appears in colour fg
 * somewhere in the rectangle (x, y, w, h) of the snapshot with every other
 * pixel of its box in another colour */
bool shows_text(Display *dpy, const Image &img, const std::string &text,
                const std::string &font_name, unsigned long fg, int x, int y, int w, int h);
bool shows_text(Display *dpy, Window win, const std::string &text, const std::string &font_name,
                unsigned long fg);

/* Reads a one-line text in a fixed-width bitmap font: finds prefix drawn in
 * colour fg in the rectangle, then reads on character by character from
 * alphabet until no character matches.  Trailing blanks are dropped.  Empty
 * when the prefix is not there. */
std::string read_text(Display *dpy, const Image &img, const std::string &prefix,
                      const std::string &alphabet, const std::string &font_name, unsigned long fg,
                      int x, int y, int w, int h);

/* The bell, as the XKB extension reports it to every client that asks */
bool watch_bells(Display *dpy);
int bells_rung(Display *dpy); /* bells since the last call */

/* A window manager that maps every window and refuses every change of size
 * or place: a program's request to resize its own window is never granted.
 * It runs on a thread and a connection of its own while it exists. */
struct StubbornWM {
    explicit StubbornWM(const Server &s);
    ~StubbornWM();
    StubbornWM(const StubbornWM &) = delete;
    StubbornWM &operator=(const StubbornWM &) = delete;
    bool running() const;
    struct Impl;
    Impl *impl;
};

/* Counts the answers a window manager gives to the requests of the window
 * w that it does not grant: the synthetic ConfigureNotify events it sends
 * the window, as the ICCCM has it.  On a connection of its own. */
struct AnswerWatch {
    AnswerWatch(const Server &s, Window w);
    ~AnswerWatch();
    AnswerWatch(const AnswerWatch &) = delete;
    AnswerWatch &operator=(const AnswerWatch &) = delete;
    int answers(); /* since the watch began */
    Display *dpy = nullptr;
    int seen = 0;
};

/* A window manager that imposes a size on the window titled title, as a
 * maximising, tiling or full-screen one does: the window gets that size when
 * it is mapped and keeps it, and every request of the program to resize it is
 * answered, as the ICCCM has it, with a synthetic ConfigureNotify of the size
 * it keeps.  Other windows get what they ask for.  impose() changes the size
 * at once; a side of 0 is imposed on neither, so that the window keeps that
 * side of its own and requests change it, as under a manager that maximises
 * or tiles one way only.  release() gives the window a size of its own and
 * grants every request after it.  With no size (0 by 0) it starts granting.
 * requests() counts the window's requests to change its size or place.  It
 * runs on a thread and a connection of its own while it exists. */
struct ImposingWM {
    ImposingWM(const Server &s, const std::string &title, int width = 0, int height = 0);
    ~ImposingWM();
    ImposingWM(const ImposingWM &) = delete;
    ImposingWM &operator=(const ImposingWM &) = delete;
    bool running() const;
    void impose(int width, int height);
    void release(int width, int height);
    int requests();
    struct Impl;
    Impl *impl;
};

/* DelayedLink, the display over a slow network, is in xwire.h. */

/* Counts, with the X Record extension, the round trips of the next client
 * that connects: the replies the server sends it before it maps a top-level
 * window (a child of the root), each of which a display across a network
 * makes it wait for.  On two connections of its own; made before the
 * program is launched. */
struct RoundTrips {
    explicit RoundTrips(const Server &s);
    ~RoundTrips();
    RoundTrips(const RoundTrips &) = delete;
    RoundTrips &operator=(const RoundTrips &) = delete;
    bool recording() const;
    /* the replies before that map, once the map came within the timeout;
     * -1 when it did not */
    int before_map(double timeout = DEFAULT_TIMEOUT);
    /* Once the program pid has come to rest after that map (asleep, its
     * processor time and its requests the same at three checks in a row,
     * each after a round trip that brings in what the server has taken),
     * the major opcodes of the requests that its replies since the map
     * answer, in order; false when it does not come to rest within the
     * timeout (opcodes then holds those so far). */
    bool until_idle(pid_t pid, std::vector<int> &opcodes, double timeout = DEFAULT_TIMEOUT);
    struct Impl;
    Impl *impl;
};

/* The times a program launched with count_waits stopped for an answer of
 * the server before it mapped its first top-level window, as on a link
 * whose round trip outlasts all else it does: each wait for an answer that
 * an earlier wait did not bring.  Each is a round trip on a display across
 * a network.  Unlike RoundTrips, a batch of requests answered in one wait
 * counts once.  The same on every run of the same program; the requests
 * waited for are named ("InternAtom", "BIG-REQUESTS 0" for an extension's
 * minor opcode through libxcb).  count is -1 when the program did not map a
 * window within the timeout, or did not report. */
struct Waits {
    int count = -1;
    std::vector<std::string> requests;
};
Waits waits_before_map(Child &c, const Server &s, double timeout = DEFAULT_TIMEOUT);

/* The name of a request by its major opcode: "QueryFont", or an extension's
 * name ("XINERAMA") */
std::string request_name(Display *dpy, int major);

} // namespace xh

#endif
