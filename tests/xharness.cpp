/*
 * xharness.cpp: a private Xvfb, the launched program and XTest input.  See
 * xharness.h for the API.
 */
#include "xharness.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef KAVRO_BINARY
#error "KAVRO_BINARY must name the program under test"
#endif
#ifndef KAVRO_SUITE_TMPDIR
#error "KAVRO_SUITE_TMPDIR must name the test suite's TMPDIR"
#endif
#ifndef KAVRO_WAITSHIM
#error "KAVRO_WAITSHIM must name the wait counter"
#endif
#ifndef SETXKBMAP_BINARY
#error "SETXKBMAP_BINARY must name setxkbmap"
#endif

// Starts X servers and programs as child processes, drives them with XTest input, and reads back
// windows, pixels, bells and protocol traffic. A Server has to be running first, because
// launching, window searches and input all use its display name or connection. launch then fills a
// Child, whose private directory holds the program's output until end_child removes it. Most
// waiting goes through wait_until, which polls a condition up to a deadline. The watchdog and the
// window managers run in threads of their own, and each window manager also has its own connection
// to the server.
extern char **environ;

namespace xh
{

// Seconds on the steady clock, so a deadline computed from it does not move when the system time
// is set. Only the difference between two calls means anything.
static double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The step of the polling loops: short enough that a met condition is noticed quickly, long enough
// that waiting does not keep a processor busy.
static void pause_briefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

/* The server */

static int ignore_x_errors(Display *, XErrorEvent *)
{
    // Xlib ignores this value. What counts is that a handler returns at all, since Xlib's default
    // one prints the error and ends the process.
    return 0;
}

/* Starts the X server program with args, after "-displayfd N"; on the
 * display host when it is not empty. */
static bool start_x(Server &s, const char *program, const std::vector<std::string> &more,
                    const std::string &host)
{
    // With -displayfd the server picks a free display number itself and writes it to this pipe
    // when it is ready, so tests that run at once need not agree on numbers.
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {program, "-displayfd", fd};
    args.insert(args.end(), more.begin(), more.end());

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); /* no server outlives a killed test */
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // In a group of its own the server does not get the signal that Ctrl-C sends to the test's
        // group; it goes down through the death signal above instead.
        setpgid(0, 0);
        if (!host.empty())
            setenv("DISPLAY", host.c_str(), 1);
        execvp(program, argv.data());
        // Reached only when the exec fails. _exit skips the exit handlers and the stdio buffers
        // copied from the test, and closing the pipe lets the parent see the end of file at once.
        _exit(127);
    }
    // The parent must give up its copy of the write end, or the read end would never report end of
    // file and a server that dies at its start would cost the whole timeout.
    close(fds[1]);
    s.pid = pid;

    std::string number;
    double end = now() + DEFAULT_TIMEOUT;
    while (now() < end) {
        pollfd p = {fds[0], POLLIN, 0};
        // Waits in slices of 100 ms, so that the deadline is looked at again even when the server
        // writes nothing.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        // A newline completes the number: the bytes "42" and a newline give the name ":42". End of
        // file or an error stops the loop too, and leaves number empty if nothing came before it.
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        // s.pid is already set, so this also ends and reaps a server that is still running but
        // never told its number.
        stop_server(s);
        return false;
    }
    s.name = ":" + number;
    s.dpy = XOpenDisplay(s.name.c_str());
    if (!s.dpy) {
        stop_server(s);
        return false;
    }
    XSetErrorHandler(ignore_x_errors); /* windows of the program vanish under our feet */
    int ev, er, maj, min;
    if (!XTestQueryExtension(s.dpy, &ev, &er, &maj, &min))
        return false;
    /* a window manager grabs the server while the user drags; the test's
     * input must still get through */
    XTestGrabControl(s.dpy, True);
    /* a test held up between a key's press and its release, on a loaded
     * machine, must not type it again: no key repeats */
    XAutoRepeatOff(s.dpy);
    // After this round trip the server has carried out the settings above, before any caller sends
    // input.
    XSync(s.dpy, False);
    return true;
}

bool start_server(Server &s, const std::vector<std::string> &extra_args, const std::string &screen)
{
    // -noreset keeps the server from resetting itself when its last client disconnects.
    std::vector<std::string> args = {"-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return start_x(s, "Xvfb", args, "");
}

bool start_monitors_server(Server &host, Server &s, const std::vector<std::string> &monitors)
{
    // The host needs room for the monitors side by side: the widths add up and the largest height
    // counts. "800x600" and "1024x768" give 1824 by 768, and with the margin of 16 a host screen
    // of "1840x784x24".
    int w = 0, h = 0;
    for (auto &m : monitors) {
        int mw = 0, mh = 0;
        sscanf(m.c_str(), "%dx%d", &mw, &mh);
        w += mw, h = std::max(h, mh);
    }
    if (!start_server(host, {}, std::to_string(w + 16) + "x" + std::to_string(h + 16) + "x24"))
        return false;
    std::vector<std::string> args;
    for (auto &m : monitors)
        args.insert(args.end(), {"-screen", m});
    // Each monitor is a screen of its own to the server; +xinerama joins them into one large
    // screen for the clients.
    args.insert(args.end(), {"+xinerama", "-nolisten", "tcp", "-noreset"});
    // The second server is itself a client of host, so host must keep running for as long as s is
    // in use.
    return start_x(s, "Xephyr", args, host.name);
}

/* A server that was killed (by the watchdog, or because it would not end)
 * leaves its lock file and socket behind, in /tmp whatever TMPDIR says. */
static void remove_leftovers(const Server &s)
{
    // A server that never told its number has no name to derive the files from.
    if (s.name.size() < 2)
        return;
    std::string number = s.name.substr(1);
    std::string lock = "/tmp/.X" + number + "-lock";
    // The lock file holds the process id of the server that owns the number. If another server has
    // taken the number since, its files must stay. A missing file reads as an empty string, which
    // atoi turns into 0, and the caller comes here only with a pid above 0.
    if (atoi(read_file(lock).c_str()) != s.pid)
        return;
    unlink(("/tmp/.X11-unix/X" + number).c_str());
    unlink(lock.c_str());
}

void stop_server(Server &s)
{
    // The connection is closed while the server still runs, because Xlib ends the whole process
    // when it finds a connection broken.
    if (s.dpy)
        XCloseDisplay(s.dpy);
    s.dpy = nullptr;
    if (s.pid > 0) {
        // SIGTERM comes first, so that the server can remove its own lock file and socket;
        // SIGKILL, which gives it no chance to, follows only after the timeout.
        kill(s.pid, SIGTERM);
        int st;
        double end = now() + DEFAULT_TIMEOUT;
        // waitpid with WNOHANG returns 0 while the server runs. Both the pid of an ended server
        // and -1 for an error leave the loop.
        while (waitpid(s.pid, &st, WNOHANG) == 0) {
            if (now() > end) {
                kill(s.pid, SIGKILL);
                waitpid(s.pid, &st, 0);
                break;
            }
            pause_briefly();
        }
        remove_leftovers(s);
    }
    // Marks the server as gone, so a second call does nothing.
    s.pid = -1;
}

// What the test and the watchdog thread share. done is read and written under m, and cv wakes the
// thread before its time is up. The thread holds a plain pointer to this, so it must be joined
// before the object is deleted.
struct Watchdog::Impl {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
};

Watchdog::Watchdog(const Server &s, double seconds) : impl(new Impl)
{
    // The thread gets copies of the pid and the time and no reference to the Server, which the
    // test goes on using.
    pid_t pid = s.pid;
    Impl *me = impl;
    impl->thread = std::thread([me, pid, seconds] {
        std::unique_lock<std::mutex> lock(me->m);
        // wait_for returns the value of done, so false means that the time ran out; a spurious
        // wakeup only checks done again. Killing the server breaks the test's connection, which
        // frees a test that hangs in an Xlib call.
        if (!me->cv.wait_for(lock, std::chrono::duration<double>(seconds),
                             [me] { return me->done; })) {
            fprintf(stderr, "xharness: watchdog: the test took over %.0f s; ending its X server\n",
                    seconds);
            kill(pid, SIGKILL);
        }
    });
}

Watchdog::~Watchdog()
{
    {
        // Setting done under the mutex keeps the wakeup from falling between the thread's check of
        // done and its going to sleep. The lock must be released before the join, because the
        // thread needs it to wake up.
        std::lock_guard<std::mutex> lock(impl->m);
        impl->done = true;
    }
    impl->cv.notify_all();
    impl->thread.join();
    delete impl;
}

/* The program */

std::string temp_dir()
{
    // An empty TMPDIR counts as none.
    const char *tmp = getenv("TMPDIR");
    if (tmp && *tmp)
        return tmp;
    // The result is not looked at, since the directory usually exists already.
    mkdir(KAVRO_SUITE_TMPDIR, 0755); /* a test program run by hand, before any run of the suite */
    return KAVRO_SUITE_TMPDIR;
}

std::string temp_name(const std::string &what)
{
    // A template for mkdtemp, which needs the six X at the end. The process id tells the files of
    // different test programs apart: process 1234 gets names such as "kavro-test-1234-XXXXXX".
    return temp_dir() + "/" + what + "-" + std::to_string(getpid()) + "-XXXXXX";
}

/* The child's directory with its two files and two directories, made anew. */
static bool make_child_dir(Child &c)
{
    std::string path = temp_name("kavro-test");
    // mkdtemp writes the final name over the X in the string's own buffer, so path is the real
    // directory from here on.
    if (!mkdtemp(path.data()))
        return false;
    // Stored before the subdirectories are made, so that end_child also removes a directory that
    // was only half set up.
    c.dir = path;
    c.out_path = path + "/out";
    c.err_path = path + "/err";
    return mkdir((path + "/run").c_str(), 0700) == 0 && mkdir((path + "/cache").c_str(), 0700) == 0;
}

// Whether the entry e sets exactly the variable name. "DISPLAY=:1" matches DISPLAY, while
// "DISPLAYS=1" and a bare "DISPLAY" do not, because the equals sign has to follow the name
// directly.
static bool named(const std::string &e, const char *name)
{
    size_t n = strlen(name);
    return e.compare(0, n, name) == 0 && e.size() > n && e[n] == '=';
}

// Builds arguments and environment before the fork, which leaves the child only its redirections
// and the exec. The environment is the test's own without the replaced names, then the harness's
// values, then l.env. True means only that the fork worked: a program that cannot be executed
// shows up later as exit status 127.
bool launch(Child &c, const Server &s, const Launch &l)
{
    std::string program = l.program.empty() ? KAVRO_BINARY : l.program;
    std::vector<std::string> args = {program};
    args.insert(args.end(), l.args.begin(), l.args.end());
    for (auto &x : l.xrm) {
        args.push_back("-xrm");
        args.push_back(x);
    }

    // These are never inherited from the test's own environment. Some get a value of the harness's
    // below, and XUSERFILESEARCHPATH stays unset unless l.env gives it.
    static const char *const replaced[] = {
        "DISPLAY",         "LD_PRELOAD",          "XENVIRONMENT",
        "XFILESEARCHPATH", "XUSERFILESEARCHPATH", "XDG_RUNTIME_DIR",
        "XDG_CACHE_HOME"};
    std::vector<std::string> env;
    // Whether l.env sets the same variable as the inherited entry e. The comparison includes the
    // equals sign, so "LANG=C" in l.env drops an inherited "LANG=de_DE" but not "LANGUAGE=de".
    // Without it the variable would be there twice, and getenv usually finds the first.
    auto given = [&](const char *e) {
        for (auto &mine : l.env) {
            size_t n = mine.find('=');
            if (n != std::string::npos && strncmp(e, mine.c_str(), n + 1) == 0)
                return true;
        }
        return false;
    };
    for (char **e = environ; *e; e++)
        if (std::none_of(std::begin(replaced), std::end(replaced),
                         [&](const char *name) { return named(*e, name); }) &&
            !given(*e))
            env.push_back(*e);
    // Ends a program launched earlier into the same Child. This has to come before make_child_dir,
    // which overwrites the name of the old directory.
    end_child(c, false, "");
    if (!make_child_dir(c))
        return false;
    env.push_back("DISPLAY=" + (l.display.empty() ? s.name : l.display));
    /* i3 puts its sockets in /tmp/i3-USER.XXXXXX without a runtime
     * directory, and leaves them there when it is killed */
    if (std::none_of(l.env.begin(), l.env.end(),
                     [](const std::string &e) { return named(e, "XDG_RUNTIME_DIR"); }))
        env.push_back("XDG_RUNTIME_DIR=" + c.dir + "/run");
    env.push_back("XDG_CACHE_HOME=" + c.dir + "/cache");
    /* what a child makes for itself (ctwm its rc file after m4) goes where
     * the tests' files go, also in a test run by hand */
    const char *tmp = getenv("TMPDIR");
    if (!(tmp && *tmp) && std::none_of(l.env.begin(), l.env.end(),
                                       [](const std::string &e) { return named(e, "TMPDIR"); }))
        env.push_back("TMPDIR=" + temp_dir());
    /* no resource file of the user's may colour the test */
    env.push_back("XENVIRONMENT=/dev/null");
    env.push_back("XAPPLRESDIR=/nonexistent");
    bool own_search_path = false;
    for (auto &e : l.env)
        own_search_path |= e.rfind("XFILESEARCHPATH=", 0) == 0;
    if (!own_search_path)
        env.push_back("XFILESEARCHPATH=/nonexistent/%N"); /* nor an installed app-defaults file */
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
    env.push_back("LSAN_OPTIONS=suppressions=" KAVRO_LSAN_SUPPRESSIONS ":print_suppressions=0");
    // By default the sanitizer only reports undefined behaviour and goes on; halting turns it into
    // a failed exit that a test can see.
    env.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1");
    std::string preload;
    if (!l.rand_script.empty()) {
        preload = KAVRO_RANDSHIM;
        env.push_back("KAVRO_RAND_SCRIPT=" + l.rand_script);
    }
    c.waits_path = l.count_waits ? c.dir + "/waits" : "";
    if (l.count_waits) {
        // LD_PRELOAD takes a list separated by colons, so the colon is added only when the other
        // library is already in it.
        preload += (preload.empty() ? "" : ":") + std::string(KAVRO_WAITSHIM);
        env.push_back("KAVRO_WAITS_FILE=" + c.waits_path);
    }
    if (!preload.empty())
        env.push_back("LD_PRELOAD=" + preload);
    env.insert(env.end(), l.env.begin(), l.env.end());

    // -1 stands for no exit status yet; wait_exit tells by it whether a child was ever reaped.
    c.status = -1;
    c.group = l.group;
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (l.group)
            setpgid(0, 0);
        int out = open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv, envp;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (auto &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        // execve does not search PATH, so program has to be a path, and the child sees only the
        // environment built above.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (l.group)
        setpgid(pid, pid); /* in both, so that no end can come before it */
    c.pid = pid;
    return true;
}

// Polls for the end of the child without blocking. The body runs before the deadline is checked,
// so even a timeout of 0 looks once. A false result leaves the child running and still owned by c.
bool wait_exit(Child &c, double timeout)
{
    // Nothing is running: true if an earlier call has collected the status, false if no child was
    // started.
    if (c.pid <= 0)
        return c.status != -1;
    double end = now() + timeout;
    do {
        int st;
        if (waitpid(c.pid, &st, WNOHANG) == c.pid) {
            c.status = st;
            // A reaped pid may be given to another process, so it is forgotten here and kill_child
            // can no longer signal it.
            c.pid = -1;
            return true;
        }
        pause_briefly();
    } while (now() < end);
    return false;
}

void kill_child(Child &c)
{
    if (c.pid <= 0)
        return;
    // A negative pid addresses the whole process group, which also reaches the processes that the
    // program has started itself.
    kill(c.group ? -c.pid : c.pid, SIGKILL);
    int st;
    // SIGKILL cannot be caught, so a blocking wait is enough here.
    waitpid(c.pid, &st, 0);
    c.status = st;
    c.pid = -1;
}

// Reads the error output first, then kills the child, then removes its directory: the output lives
// in that directory, and a running child could still create files there. A Child that was never
// launched passes through unchanged.
void end_child(Child &c, bool failed, const char *who)
{
    if (c.pid > 0 && failed)
        fprintf(stderr, "%s's stderr:\n%s\n", who, read_file(c.err_path).c_str());
    kill_child(c);
    if (!c.dir.empty()) {
        // With an error code remove_all reports file system errors there instead of throwing,
        // which matters because the destructor of Child comes through here.
        std::error_code ignored;
        std::filesystem::remove_all(c.dir, ignored);
    }
    c.dir.clear();
}

Child::~Child()
{
    end_child(*this, false, "");
}

// A file that cannot be opened reads as an empty string, just like an empty file. Callers such as
// remove_leftovers count on that and do not check first.
std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> grid_resources(const std::string &count_font,
                                        const std::string &score_place)
{
    const std::pair<const char *, unsigned long> layers[] = {
        {"*grid.background", GROUND},      {"*grid.grid.bomb", OUTLINE},
        {"*grid.grid.bombreal", BOMBREAL}, {"*grid.grid.bombmark", BOMBMARK},
        {"*grid.grid.number", NUMBER},     {"*grid.grid.hidden", HIDDEN},
        {"*grid.grid.correct", CORRECT}};
    std::vector<std::string> lines;
    for (auto &[name, colour] : layers) {
        char line[64];
        // The zeros in front are needed: 0xff becomes "#0000ff", while a shorter form such as
        // "#0ff" means one digit per channel to X.
        snprintf(line, sizeof line, "%s: #%06lx", name, colour);
        lines.push_back(line);
    }
    lines.push_back("*grid.grid.font: " + count_font);
    lines.push_back("*hiscores.geometry: " + score_place);
    return lines;
}

// Returns an empty string on success and otherwise the step that failed. After a failure c keeps
// the running program, so the caller can still have its error output shown by end_child.
std::string launch_and_find(Child &c, const Server &s, const Launch &l, Windows &w)
{
    if (!launch(c, s, l))
        return "the program cannot be started";
    w.main = find_window(s.dpy, MAIN_TITLE);
    if (!w.main)
        return "no main window";
    // find_window also finds windows that are not mapped yet, so being on the screen is a
    // condition of its own. For the score window below, existing is enough.
    if (!wait_until([&] { return viewable(s.dpy, w.main); }, DEFAULT_TIMEOUT, s.dpy))
        return "the main window is never mapped";
    w.scores = find_window(s.dpy, SCORE_TITLE);
    if (!w.scores)
        return "no score window";
    auto kids = children(s.dpy, w.main);
    if (kids.size() != 1)
        return "the main window does not hold one form";
    w.form = kids[0];
    // The form holds the controls as well as the grid, and the grid is told from them by its area
    // alone.
    w.grid = largest_child(s.dpy, w.form);
    return "";
}

// Numbers the children of form in reading order, by y and then by x. Windows at x,y of 10,5 and
// 200,5 and 10,40 get 0, 1 and 2. The grid counts too if it is a child of form, and an index past
// the end gives 0.
Window control(Display *dpy, Window form, int i)
{
    auto kids = children(dpy, form);
    std::sort(kids.begin(), kids.end(), [&](Window a, Window b) {
        Rect ra = geometry(dpy, a), rb = geometry(dpy, b);
        return std::make_pair(ra.y, ra.x) < std::make_pair(rb.y, rb.x);
    });
    return i < (int)kids.size() ? kids[i] : 0;
}

/* x and the width of a window in its parent, and its border */
static void place(Display *dpy, Window w, int *x, int *width, int *border)
{
    Window root;
    int y;
    unsigned int uw, uh, ub, depth;
    *x = *width = *border = 0;
    // XGetGeometry gives x relative to the parent, unlike geometry(), which gives it relative to
    // the root. A window that has gone leaves all three values at 0.
    if (XGetGeometry(dpy, w, &root, x, &y, &uw, &uh, &ub, &depth)) {
        *width = uw;
        *border = ub;
    }
}

// The inner width at which the grid would end flush with the rightmost control, borders included.
// A control at x 100, 50 wide with a border of 1 ends at 152; a grid at x 4 with a border of 2
// then gets 152 - 4 - 4 = 144.
int controls_width(Display *dpy, Window form, Window grid)
{
    int right = 0, x, width, border;
    for (Window k : children(dpy, form)) {
        if (k == grid)
            continue;
        place(dpy, k, &x, &width, &border);
        right = std::max(right, x + width + 2 * border);
    }
    place(dpy, grid, &x, &width, &border);
    return right - x - 2 * border;
}

/* w is focus or one of its ancestors */
static bool holds(Display *dpy, Window w, Window focus)
{
    // Climbs from focus towards the root until it meets w. Reaching the root first, or a window
    // that has vanished, means that w does not hold the focus.
    while (focus != w) {
        Window root, parent, *kids = nullptr;
        unsigned int n;
        if (!XQueryTree(dpy, focus, &root, &parent, &kids, &n))
            return false;
        if (kids)
            XFree(kids);
        if (parent == root || parent == None)
            return false;
        focus = parent;
    }
    return true;
}

/* Keys typed now go to main or to scores: the focus is in one of them, or
 * follows the pointer, which lies in the program's window. */
static bool keys_reach(Display *dpy, Window main, Window scores)
{
    Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    // With the focus on the root or on PointerRoot, keys go to the window under the pointer, so
    // the caller must have put the pointer into the program.
    if (focus == PointerRoot || focus == DefaultRootWindow(dpy))
        return true;
    // With the focus on None the server discards keys, and there is no window to climb from.
    return focus != None && (holds(dpy, main, focus) || holds(dpy, scores, focus));
}

// Asks the window manager for the focus only when keys would not arrive anyway. Without a window
// manager that answers the request, the wait runs into its timeout and the result is false.
bool focus_on(Display *dpy, Window main, Window scores)
{
    XSync(dpy, False);
    if (keys_reach(dpy, main, scores))
        return true;
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = main;
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; /* from a pager: the user's own choice */
    e.xclient.data.l[1] = CurrentTime;
    // The request goes to the root window with the two substructure masks, which is how a window
    // manager gets such messages.
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    return wait_until([&] { return keys_reach(dpy, main, scores); }, DEFAULT_TIMEOUT, dpy);
}

// Shows that the program has dealt with the input sent before, since it takes key presses in
// order. Each h toggles the score window, so two of them prove that it answers and leave the
// window as it was.
bool round_trip(Display *dpy, Window grid, Window scores)
{
    /* the corner of the main form, which no layout moves: a grid being
     * laid out anew may lie elsewhere by the time the keys come */
    Window root, form = grid, main = grid, *kids = nullptr;
    unsigned int n;
    if (XQueryTree(dpy, grid, &root, &form, &kids, &n) && kids)
        XFree(kids);
    kids = nullptr;
    if (XQueryTree(dpy, form, &root, &main, &kids, &n) && kids)
        XFree(kids);
    pointer_to(dpy, form, 1, 1);
    /* which step failed, and where the keys went, for the test's log */
    auto failed = [&](const char *step) {
        Window focus;
        int revert;
        XGetInputFocus(dpy, &focus, &revert);
        fprintf(stderr,
                "xharness: round trip: %s; the focus is on 0x%lx, main 0x%lx, scores 0x%lx\n", step,
                focus, main, scores);
        return false;
    };
    if (!focus_on(dpy, main, scores))
        return failed("the focus does not come to the program");
    // The state at the start is remembered, so the check works whether the score window is shown
    // or hidden.
    bool up = viewable(dpy, scores);
    key(dpy, XK_h);
    // The first toggle has to be seen before the second key goes out, or the two could cancel each
    // other between two polls.
    if (!wait_until([&] { return viewable(dpy, scores) != up; }, DEFAULT_TIMEOUT, dpy))
        return failed("the first h does not toggle the score window");
    key(dpy, XK_h);
    if (!wait_until([&] { return viewable(dpy, scores) == up; }, DEFAULT_TIMEOUT, dpy))
        return failed("the second h does not toggle the score window");
    return true;
}

// Resizes the score window from outside and waits until its largest child has exactly the new
// size. The child is resized only by the program's own layout, so this proves that the program has
// worked through its events up to the resize.
bool handled(Display *dpy, Window scores)
{
    Window inside = largest_child(dpy, scores);
    Rect r = geometry(dpy, scores);
    /* a size of its own: the program gives the score window only the sizes
     * its contents ask for */
    int w = r.width + (r.width % 2 ? 17 : 19), h = r.height + 13;
    // Selected before the resize, so that the event of a fast program is not missed.
    XSelectInput(dpy, inside, StructureNotifyMask);
    XResizeWindow(dpy, scores, w, h);
    bool passed = false;
    wait_until(
        [&] {
            XEvent e;
            // Configure events with other sizes stem from earlier layouts and are dropped until
            // the awaited one comes.
            while (!passed && XCheckTypedWindowEvent(dpy, inside, ConfigureNotify, &e))
                passed = e.xconfigure.width == w && e.xconfigure.height == h;
            return passed;
        },
        DEFAULT_TIMEOUT, dpy);
    XSelectInput(dpy, inside, NoEventMask);
    return passed;
}

std::string bombs_script(const std::vector<std::pair<int, int>> &cells)
{
    std::string s;
    for (auto &cell : cells) {
        if (!s.empty())
            s += ",";
        // Each coordinate is shifted up by eight bits, which leaves the low byte 0: the cells 1,0
        // and 2,4 become "256,0,512,1024".
        s += std::to_string(cell.first << 8) + "," + std::to_string(cell.second << 8);
    }
    return s;
}

// Checks cond at least once, and once more after the last pause, so a condition that comes true
// right at the deadline still counts. With dpy given, each turn first makes a round trip, so cond
// sees the effect of all requests sent on that connection.
bool wait_until(const std::function<bool()> &cond, double timeout, Display *dpy)
{
    double end = now() + timeout;
    for (;;) {
        if (dpy)
            XSync(dpy, False);
        if (cond())
            return true;
        if (now() > end)
            return false;
        pause_briefly();
    }
}

/* The window tree */

std::vector<Window> children(Display *dpy, Window w)
{
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    // A window that has vanished gives an empty list, the same as one without children. The order
    // is the stacking order, lowest first.
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
        out.assign(kids, kids + n);
        if (kids)
            XFree(kids);
    }
    return out;
}

std::string wm_name(Display *dpy, Window w)
{
    char *name = nullptr;
    std::string out;
    // A window without a name, or one that has gone, gives an empty string. Xlib allocates the
    // name, so it is copied and freed.
    if (XFetchName(dpy, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

std::string icon_name(Display *dpy, Window w)
{
    char *name = nullptr;
    std::string out;
    if (XGetIconName(dpy, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

static Window search(Display *dpy, Window w, const std::string &name)
{
    // The window itself is tested before its children, so among nested windows of the same name
    // the outermost one is found.
    if (wm_name(dpy, w) == name)
        return w;
    for (Window k : children(dpy, w)) {
        Window found = search(dpy, k, name);
        if (found)
            return found;
    }
    return 0;
}

// Searches the whole tree again at each poll, because the window may not exist yet. Returns 0 when
// the time runs out.
Window find_window(Display *dpy, const std::string &name, double timeout)
{
    Window found = 0;
    wait_until([&] { return (found = search(dpy, DefaultRootWindow(dpy), name)) != 0; }, timeout,
               dpy);
    return found;
}

Window largest_child(Display *dpy, Window w)
{
    Window best = 0;
    // Starting below 0 lets even a child without any area be chosen, so 0 is returned only when
    // there are no children. Of equal areas the lowest in the stacking order wins.
    long area = -1;
    for (Window k : children(dpy, w)) {
        Rect r = geometry(dpy, k);
        if ((long)r.width * r.height > area) {
            area = (long)r.width * r.height;
            best = k;
        }
    }
    return best;
}

bool viewable(Display *dpy, Window w)
{
    XWindowAttributes a;
    // IsViewable also requires all ancestors to be mapped, so a window inside a hidden one does
    // not count.
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

Rect geometry(Display *dpy, Window w)
{
    Rect r;
    Window root, child;
    int x, y;
    unsigned int width, height, border, depth;
    if (!XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &border, &depth))
        return r;
    // XGetGeometry gives the position in the parent, which may be a window manager's frame.
    // Translating the inner corner gives root coordinates whatever lies between; border and frame
    // are not part of the result.
    XTranslateCoordinates(dpy, w, root, 0, 0, &r.x, &r.y, &child);
    r.width = width;
    r.height = height;
    return r;
}

// Climbs to the child of the root that holds w: the frame if a window manager has reparented it,
// else w itself. If a window vanishes on the way, the last one reached is returned.
Window top_ancestor(Display *dpy, Window w)
{
    for (;;) {
        Window root, parent, *kids = nullptr;
        unsigned int n;
        if (!XQueryTree(dpy, w, &root, &parent, &kids, &n))
            return w;
        if (kids)
            XFree(kids);
        if (parent == root)
            return w;
        w = parent;
    }
}

/* Input */

void pointer_to(Display *dpy, Window w, int x, int y)
{
    int rx, ry;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
    /* Xephyr keeps the fake pointer on its first monitor; a warp goes on */
    Window root;
    int px, py, wx, wy;
    unsigned int mask;
    // The position is read back, and the warp is sent only when the fake motion did not get there.
    if (XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &px, &py, &wx, &wy, &mask) &&
        (px != rx || py != ry))
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, rx, ry);
    XSync(dpy, False);
}

void button(Display *dpy, unsigned b, bool press)
{
    XTestFakeButtonEvent(dpy, b, press, CurrentTime);
    XSync(dpy, False);
}

void click(Display *dpy, Window w, int x, int y, unsigned b)
{
    pointer_to(dpy, w, x, y);
    button(dpy, b, true);
    button(dpy, b, false);
}

void key_code_event(Display *dpy, unsigned char code, bool press)
{
    XTestFakeKeyEvent(dpy, code, press, CurrentTime);
    XSync(dpy, False);
}

void key_event(Display *dpy, unsigned long keysym, bool press)
{
    // The key code comes from this connection's copy of the keyboard map, which set_layout brings
    // up to date after a change.
    key_code_event(dpy, XKeysymToKeycode(dpy, keysym), press);
}

void send_close_request(Display *dpy, Window w)
{
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the event to the client that created the window, the way a window
    // manager delivers this message.
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XSync(dpy, False);
}

static void tap(Display *dpy, unsigned long keysym)
{
    key_event(dpy, keysym, true);
    key_event(dpy, keysym, false);
}

void key(Display *dpy, unsigned long keysym, unsigned mods)
{
    key_code(dpy, XKeysymToKeycode(dpy, keysym), mods);
}

// Caps Lock and Num Lock are tapped on before and off after, so both must be off when this is
// called. Shift and Control are held around the key and released in reverse: with both, Shift goes
// down, then Control, then the key, and they come up key, Control, Shift. Other bits of mods have
// no effect.
void key_code(Display *dpy, unsigned char code, unsigned mods)
{
    if (mods & LockMask)
        tap(dpy, XK_Caps_Lock);
    if (mods & Mod2Mask)
        tap(dpy, XK_Num_Lock);
    if (mods & ShiftMask)
        key_event(dpy, XK_Shift_L, true);
    if (mods & ControlMask)
        key_event(dpy, XK_Control_L, true);
    key_code_event(dpy, code, true);
    key_code_event(dpy, code, false);
    if (mods & ControlMask)
        key_event(dpy, XK_Control_L, false);
    if (mods & ShiftMask)
        key_event(dpy, XK_Shift_L, false);
    if (mods & Mod2Mask)
        tap(dpy, XK_Num_Lock);
    if (mods & LockMask)
        tap(dpy, XK_Caps_Lock);
}

bool set_layout(const Server &s, const std::string &layouts, const std::string &variants)
{
    Launch l;
    l.program = SETXKBMAP_BINARY;
    l.args = {"-layout", layouts, "-variant", variants, "-option", ""};
    Child c;
    // Each step runs only if the one before it worked, so the exit status is read only from a
    // program that has ended.
    bool done =
        launch(c, s, l) && wait_exit(c) && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
    // The error file is read before end_child removes the directory it lies in.
    if (!done)
        fprintf(stderr, "setxkbmap's stderr:\n%s\n", read_file(c.err_path).c_str());
    end_child(c, false, "setxkbmap");
    if (!done)
        return false;
    /* this connection's keysyms follow the new map */
    XSync(s.dpy, False);
    XEvent e;
    // Xlib keeps translating with the map it has cached until each of these events is handed back
    // to it; without this, key() would press the keys of the old layout.
    while (XCheckTypedEvent(s.dpy, MappingNotify, &e))
        XRefreshKeyboardMapping(&e.xmapping);
    return true;
}

bool lock_group(Display *dpy, unsigned group)
{
    if (!XkbLockGroup(dpy, XkbUseCoreKbd, group))
        return false;
    // The request has no reply, so the state is asked for until the server reports the new group
    // as locked.
    return wait_until(
        [&] {
            XkbStateRec st;
            return XkbGetState(dpy, XkbUseCoreKbd, &st) == Success && st.locked_group == group;
        },
        DEFAULT_TIMEOUT, dpy);
}

unsigned char key_named(Display *dpy, const std::string &name)
{
    XkbDescPtr xkb = XkbGetMap(dpy, 0, XkbUseCoreKbd);
    if (!xkb)
        return 0;
    // No key has the code 0, so it can stand for a name that is not found.
    unsigned char found = 0;
    if (XkbGetNames(dpy, XkbKeyNamesMask, xkb) == Success)
        for (int k = xkb->min_key_code; k <= xkb->max_key_code && !found; k++)
            if (strncmp(xkb->names->keys[k].name, name.c_str(), XkbKeyNameLength) == 0)
                found = k;
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

/* Pixels */

Image::Image(Display *dpy, Window w)
{
    Rect r = geometry(dpy, w);
    // An empty area is not asked for, since the server would answer with an error. The other
    // members check img before they use it.
    if (r.width > 0)
        img = XGetImage(dpy, w, 0, 0, r.width, r.height, AllPlanes, ZPixmap);
}

Image::Image(Display *dpy, Window w, int x, int y, int width, int height)
{
    img = XGetImage(dpy, w, x, y, width, height, AllPlanes, ZPixmap);
}

Image::~Image()
{
    if (img)
        XDestroyImage(img);
}

int Image::width() const
{
    return img ? img->width : 0;
}

int Image::height() const
{
    return img ? img->height : 0;
}

unsigned long Image::at(int x, int y) const
{
    // Outside the image, or without one, each pixel reads as 0, so callers may compare areas that
    // reach over the edge.
    if (!img || x < 0 || y < 0 || x >= img->width || y >= img->height)
        return 0;
    return XGetPixel(img, x, y);
}

int Image::count(unsigned long p, int x, int y, int w, int h) const
{
    int n = 0;
    for (int i = x; i < x + w; i++)
        for (int j = y; j < y + h; j++)
            if (at(i, j) == p)
                n++;
    return n;
}

unsigned long rgb(unsigned r, unsigned g, unsigned b)
{
    // The pixel value on a screen with eight bits per channel and red on top: 255, 128, 0 gives
    // 0xff8000. Each channel has to be from 0 to 255, as a larger one would run into its
    // neighbour.
    return (r << 16) | (g << 8) | b;
}

/* the pixels a text covers in a font, as a bitmap of w by h */
static bool render_text(Display *dpy, const std::string &text, const std::string &font_name,
                        std::vector<bool> &bits, int &w, int &h)
{
    XFontStruct *f = XLoadQueryFont(dpy, font_name.c_str());
    if (!f)
        return false;
    w = XTextWidth(f, text.c_str(), text.size());
    h = f->ascent + f->descent;
    Window root = DefaultRootWindow(dpy);
    // One bit per pixel is enough to record where the font puts ink, whatever the colours on the
    // screen.
    Pixmap p = XCreatePixmap(dpy, root, w, h, 1);
    XGCValues v;
    v.foreground = 0;
    v.font = f->fid;
    GC g = XCreateGC(dpy, p, GCForeground | GCFont, &v);
    // A new pixmap has undefined contents, so it is cleared with foreground 0 before the text is
    // drawn with 1.
    XFillRectangle(dpy, p, g, 0, 0, w, h);
    XSetForeground(dpy, g, 1);
    // The text is placed by its baseline: with y at the ascent, its highest row falls on row 0 of
    // the pixmap.
    XDrawString(dpy, p, g, 0, f->ascent, text.c_str(), text.size());
    XImage *img = XGetImage(dpy, p, 0, 0, w, h, 1, XYPixmap);
    // Stored row by row, so the pixel x, y is found at y * w + x.
    bits.assign(w * h, false);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            bits[y * w + x] = XGetPixel(img, x, y) != 0;
    XDestroyImage(img);
    XFreeGC(dpy, g);
    XFreePixmap(dpy, p);
    XFreeFont(dpy, f);
    return true;
}

bool shows_text(Display *dpy, const Image &img, const std::string &text,
                const std::string &font_name, unsigned long fg, int x, int y, int w, int h)
{
    std::vector<bool> bits;
    int tw, th;
    if (!render_text(dpy, text, font_name, bits, tw, th))
        return false;
    /* trim rows without ink, which may fall outside a small box */
    int top = th, bottom = -1;
    for (int j = 0; j < th; j++)
        for (int i = 0; i < tw; i++)
            if (bits[j * tw + i]) {
                top = std::min(top, j);
                bottom = std::max(bottom, j);
            }
    // A text without any ink, such as only spaces, would match any plain area and so never counts
    // as shown.
    if (bottom < 0)
        return false;
    // The rows with ink have to fit into the box: rows 3 to 10 make 8 rows, and a box 8 high
    // leaves one position, since 7 < 8 holds for the first row only.
    for (int oy = y; oy + (bottom - top) < y + h; oy++)
        for (int ox = x; ox + tw <= x + w; ox++) {
            bool same = true;
            // Both ways are checked: a pixel with ink must have the colour fg, and one without
            // must not have it. Otherwise a filled area would match any text.
            for (int j = top; same && j <= bottom; j++)
                for (int i = 0; same && i < tw; i++)
                    same = (img.at(ox + i, oy + j - top) == fg) == bits[j * tw + i];
            if (same)
                return true;
        }
    return false;
}

bool shows_text(Display *dpy, Window win, const std::string &text, const std::string &font_name,
                unsigned long fg)
{
    Image img(dpy, win);
    return shows_text(dpy, img, text, font_name, fg, 0, 0, img.width(), img.height());
}

// Compares columns from to from + width - 1 of the rendered strip with the image. ox is the place
// where column 0 of the strip would fall, which may lie left of the image as long as the compared
// columns do not.
static bool glyph_at(const Image &img, const std::vector<bool> &bits, int tw, int top, int bottom,
                     int ox, int oy, int from, int width, unsigned long fg)
{
    for (int j = top; j <= bottom; j++)
        for (int i = from; i < from + width; i++)
            if ((img.at(ox + i, oy + j - top) == fg) != bits[j * tw + i])
                return false;
    return true;
}

std::string read_text(Display *dpy, const Image &img, const std::string &prefix,
                      const std::string &alphabet, const std::string &font_name, unsigned long fg,
                      int x, int y, int w, int h)
{
    XFontStruct *f = XLoadQueryFont(dpy, font_name.c_str());
    if (!f)
        return "";
    // One width serves for all characters, so the font must have a fixed width.
    int cw = XTextWidth(f, "M", 1);
    XFreeFont(dpy, f);

    /* the prefix and every character of the alphabet, side by side */
    std::string strip = prefix + alphabet;
    std::vector<bool> bits;
    int tw, th;
    if (!render_text(dpy, strip, font_name, bits, tw, th))
        return "";
    // The full height of the font is compared, with its empty rows, so unlike in shows_text the
    // box must be at least that high.
    int top = 0, bottom = th - 1;
    int pw = cw * prefix.size();
    for (int oy = y; oy + (bottom - top) < y + h; oy++)
        for (int ox = x; ox + pw <= x + w; ox++) {
            if (!glyph_at(img, bits, tw, top, bottom, ox, oy, 0, pw, fg))
                continue;
            std::string text = prefix;
            for (int k = 0;; k++) {
                char found = 0;
                // Moves the strip so that the glyph tried lands on the place being read. With cw 6
                // and a prefix 12 wide, alphabet[3] starts at column 30; for k = 1 the strip is
                // put at ox - 12, and the glyph falls on ox + 18, the second place after the
                // prefix. The first match in the alphabet wins.
                for (size_t a = 0; a < alphabet.size() && !found; a++) {
                    /* the glyph of alphabet[a] at the k-th place after the prefix */
                    int from = pw + a * cw, at = ox + pw + k * cw - from;
                    if (glyph_at(img, bits, tw, top, bottom, at, oy, from, cw, fg))
                        found = alphabet[a];
                }
                // Reading ends at the first place that matches no glyph, or that would reach past
                // the right side of the box.
                if (!found || ox + pw + (k + 1) * cw > x + w)
                    break;
                text += found;
            }
            // With a space in the alphabet the empty background reads as spaces up to the edge of
            // the box, and these are cut off.
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            return text;
        }
    return "";
}

bool watch_bells(Display *dpy)
{
    int op, ev, err, maj = XkbMajorVersion, min = XkbMinorVersion;
    if (!XkbQueryExtension(dpy, &op, &ev, &err, &maj, &min))
        return false;
    // Bell events arrive only from here on, so this must come before the bells that bells_rung is
    // to count.
    return XkbSelectEvents(dpy, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
}

int bells_rung(Display *dpy)
{
    int op, ev, err, maj = XkbMajorVersion, min = XkbMinorVersion;
    XkbQueryExtension(dpy, &op, &ev, &err, &maj, &min);
    XSync(dpy, False);
    int n = 0;
    // Empties the whole event queue of the connection: other events waiting there are discarded,
    // and the next call counts only newer bells.
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == ev && ((XkbAnyEvent *)&e)->xkb_type == XkbBellNotify)
            n++;
    }
    return n;
}

/* The tests' window managers: a connection of their own that redirects
 * the root's children, and a thread that hands each event to serve and calls
 * tick once a turn, until stop. */
struct WMLoop {
    Display *dpy = nullptr;
    // Set by the test's thread and read by the loop's, hence atomic.
    std::atomic<bool> stop{false};
    bool ok = false;
    std::thread thread;
};

static int note_wm_error(Display *, XErrorEvent *)
{
    return 0;
}

static void start_wm(WMLoop &loop, const Server &s, std::function<void(XEvent &)> serve,
                     std::function<void()> tick)
{
    loop.dpy = XOpenDisplay(s.name.c_str());
    if (!loop.dpy)
        return;
    // The error handler belongs to the whole process, so this one replaces the one that start_x
    // has set; it ignores errors just the same.
    XSetErrorHandler(note_wm_error);
    XSelectInput(loop.dpy, DefaultRootWindow(loop.dpy),
                 SubstructureRedirectMask | SubstructureNotifyMask);
    // After this round trip the selection has reached the server, so a program launched later has
    // its map requests sent here first.
    XSync(loop.dpy, False);
    loop.ok = true;
    WMLoop *me = &loop;
    loop.thread = std::thread([me, serve, tick] {
        int fd = ConnectionNumber(me->dpy);
        while (!me->stop) {
            while (XPending(me->dpy)) {
                XEvent e;
                XNextEvent(me->dpy, &e);
                serve(e);
            }
            tick();
            // What serve and tick have asked for may still be in Xlib's buffer, and poll would not
            // send it.
            XFlush(me->dpy);
            pollfd p = {fd, POLLIN, 0};
            // Wakes up for an event, and after 20 ms at the latest, so that tick and stop are
            // looked at even when nothing happens.
            poll(&p, 1, 20);
        }
    });
}

static void stop_wm(WMLoop &loop)
{
    // The thread uses the connection until it ends, so it is joined before the connection is
    // closed. If the display could not be opened there is no thread to join.
    loop.stop = true;
    if (loop.thread.joinable())
        loop.thread.join();
    if (loop.dpy)
        XCloseDisplay(loop.dpy);
}

struct StubbornWM::Impl {
    WMLoop loop;
};

StubbornWM::StubbornWM(const Server &s) : impl(new Impl)
{
    // A reference, because the connection is opened only inside start_wm, after the lambda has
    // been made.
    Display *&dpy = impl->loop.dpy;
    start_wm(
        impl->loop, s,
        [&dpy](XEvent &e) {
            if (e.type == MapRequest)
                XMapWindow(dpy, e.xmaprequest.window);
            /* ConfigureRequest: refused, by doing nothing */
        },
        [] {});
}

StubbornWM::~StubbornWM()
{
    stop_wm(impl->loop);
    delete impl;
}

bool StubbornWM::running() const
{
    return impl->loop.ok;
}

AnswerWatch::AnswerWatch(const Server &s, Window w)
{
    // A connection of its own keeps these events out of the queue that the test's other helpers
    // read and empty.
    dpy = XOpenDisplay(s.name.c_str());
    if (dpy) {
        XSelectInput(dpy, w, StructureNotifyMask);
        XSync(dpy, False);
    }
}

AnswerWatch::~AnswerWatch()
{
    if (dpy)
        XCloseDisplay(dpy);
}

int AnswerWatch::answers()
{
    if (!dpy)
        return 0;
    XSync(dpy, False);
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        // send_event marks an event that came through XSendEvent, such as a window manager's
        // answer; the server's own notices of a real change do not have it. seen is never reset
        // here, so the result is a running total.
        seen += e.type == ConfigureNotify && e.xany.send_event;
    }
    return seen;
}

// The test changes these fields while the window manager's thread uses them, so after the start
// they are touched under m; title stays as the constructor sets it.
struct ImposingWM::Impl {
    WMLoop loop;
    std::string title;
    std::mutex m;
    Window managed = 0;
    int width = 0, height = 0; /* imposed; 0: granting */
    bool resize_now = false;   /* now_w by now_h to be applied at once */
    int now_w = 0, now_h = 0;
    int requests = 0; /* of the managed window */
};

/* The size the managed window gets for a request of width by height: the
 * sides imposed, and the others as asked */
static void imposed_size(const ImposingWM::Impl *me, int width, int height, int *w, int *h)
{
    *w = me->width > 0 ? me->width : width;
    *h = me->height > 0 ? me->height : height;
}

/* the window's present geometry told to it as the window manager's answer */
static void answer(Display *dpy, Window w)
{
    Window root;
    int x, y;
    unsigned int width, height, border, depth;
    if (!XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &border, &depth))
        return;
    // Built by hand because the server itself sends no ConfigureNotify when nothing has changed.
    XEvent e = {};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = e.xconfigure.window = w;
    e.xconfigure.x = x;
    e.xconfigure.y = y;
    e.xconfigure.width = width;
    e.xconfigure.height = height;
    e.xconfigure.border_width = border;
    XSendEvent(dpy, w, False, StructureNotifyMask, &e);
}

static void serve_imposing(ImposingWM::Impl *me, XEvent &e)
{
    std::lock_guard<std::mutex> lock(me->m);
    if (e.type == MapRequest) {
        Window w = e.xmaprequest.window;
        // The window is recognised by its title at the moment it asks to be mapped, so the program
        // must have set the title by then.
        if (wm_name(me->loop.dpy, w) == me->title) {
            me->managed = w;
            Rect g = geometry(me->loop.dpy, w);
            int width, height;
            imposed_size(me, g.width, g.height, &width, &height);
            // The resize goes out before the mapping, so the window already has the imposed size
            // when it appears.
            if (me->width > 0 || me->height > 0)
                XResizeWindow(me->loop.dpy, w, width, height);
        }
        XMapWindow(me->loop.dpy, w);
    } else if (e.type == ConfigureRequest) {
        XConfigureRequestEvent &r = e.xconfigurerequest;
        if (r.window == me->managed)
            me->requests++;
        // Other windows, and the managed one while no side is imposed, get what they ask for. The
        // mask is passed on, so only the fields that were requested take effect.
        if (r.window != me->managed || (me->width <= 0 && me->height <= 0)) {
            XWindowChanges c = {r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
            XConfigureWindow(me->loop.dpy, r.window, r.value_mask, &c);
            return;
        }
        Rect g = geometry(me->loop.dpy, r.window);
        int width, height;
        // A side that the request does not name keeps its present value. With a width of 300 and
        // no height imposed, a request for 500 by 400 gives 300 by 400.
        imposed_size(me, r.value_mask & CWWidth ? r.width : g.width,
                     r.value_mask & CWHeight ? r.height : g.height, &width, &height);
        // A resize to the same size would cause no event, and the program would get no word about
        // its request, so in that case it is told its present geometry.
        if (g.width != width || g.height != height)
            XResizeWindow(me->loop.dpy, r.window, width, height);
        else
            answer(me->loop.dpy, r.window);
    }
}

ImposingWM::ImposingWM(const Server &s, const std::string &title, int width, int height)
    : impl(new Impl)
{
    Impl *me = impl;
    // Set before the thread starts, so no lock is needed yet.
    me->title = title;
    me->width = width;
    me->height = height;
    start_wm(
        me->loop, s, [me](XEvent &e) { serve_imposing(me, e); },
        [me] {
            std::lock_guard<std::mutex> lock(me->m);
            // Applied here and not in impose or release, so that after the start only this thread
            // sends requests on the connection. A side of 0 keeps its present length.
            if (me->resize_now && me->managed) {
                Rect g = geometry(me->loop.dpy, me->managed);
                XResizeWindow(me->loop.dpy, me->managed, me->now_w > 0 ? me->now_w : g.width,
                              me->now_h > 0 ? me->now_h : g.height);
            }
            // Cleared even when no window is managed yet; a size set by impose then takes effect
            // when the window is mapped.
            me->resize_now = false;
        });
}

ImposingWM::~ImposingWM()
{
    stop_wm(impl->loop);
    delete impl;
}

bool ImposingWM::running() const
{
    return impl->loop.ok;
}

// Only leaves the order and returns; the thread carries it out at its next turn, so a test has to
// wait for the new size. Until release, later requests of the program are held to the sides above
// 0.
void ImposingWM::impose(int width, int height)
{
    std::lock_guard<std::mutex> lock(impl->m);
    impl->width = impl->now_w = width;
    impl->height = impl->now_h = height;
    impl->resize_now = true;
}

int ImposingWM::requests()
{
    std::lock_guard<std::mutex> lock(impl->m);
    return impl->requests;
}

// Ends the imposing but still resizes the window once to width by height. After that its requests
// are granted as they come.
void ImposingWM::release(int width, int height)
{
    std::lock_guard<std::mutex> lock(impl->m);
    impl->width = impl->height = 0;
    impl->now_w = width;
    impl->now_h = height;
    impl->resize_now = true;
}

/* A delayed link to a server of the harness's */

DelayedLink::DelayedLink(const Server &s, double delay_seconds) : DelayedLink(s.name, delay_seconds)
{
}

/* Round trips */

struct RoundTrips::Impl {
    explicit Impl(const Server &s) : counter(s.name) {}
    ReplyCounter counter;
};

RoundTrips::RoundTrips(const Server &s) : impl(new Impl(s))
{
    if (impl->counter.start())
        impl->counter.sync_and_take();
}

RoundTrips::~RoundTrips()
{
    delete impl;
}

bool RoundTrips::recording() const
{
    return impl->counter.recording();
}

// Returns the count of replies noted at the mapping, or -1 when nothing is being recorded. When
// the time runs out before a mapping is seen, the count is still negative.
int RoundTrips::before_map(double timeout)
{
    ReplyCounter &c = impl->counter;
    if (!c.recording())
        return -1;
    /* The server writes recorded data out with other output of its own: a
     * round trip on the other connection gives it some. */
    wait_until(
        [&] {
            c.sync_and_take();
            return c.counts.replies_at_map >= 0;
        },
        timeout);
    return c.counts.replies_at_map;
}

/* The state letter and the processor time, in clock ticks, of pid; 0 when
 * it has gone. */
static char run_state(pid_t pid, long *ticks)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The name stands in parentheses and may itself contain some, as in "(a) b)", so the fields
    // are counted from the last one.
    size_t close = text.rfind(')'); /* the command name may hold anything */
    char state = 0;
    unsigned long utime = 0, stime = 0;
    *ticks = -1;
    // After the name come the state, ten fields that are skipped, and then the user and system
    // time. Skipped fields do not count in sscanf's result, so 3 means that all the wanted ones
    // were read.
    if (close == std::string::npos ||
        sscanf(text.c_str() + close + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
               &state, &utime, &stime) != 3)
        return 0;
    *ticks = long(utime + stime);
    return state;
}

// A signal takes effect some time after kill returns, so this waits until the system shows the
// process as stopped.
bool stop_child(Child &c, double timeout)
{
    long ticks;
    return c.pid > 0 && kill(c.pid, SIGSTOP) == 0 &&
           wait_until([&] { return run_state(c.pid, &ticks) == 'T'; }, timeout);
}

// Any state but stopped ends the wait, and so does a process that has gone.
bool continue_child(Child &c, double timeout)
{
    long ticks;
    return c.pid > 0 && kill(c.pid, SIGCONT) == 0 &&
           wait_until([&] { return run_state(c.pid, &ticks) != 'T'; }, timeout);
}

bool RoundTrips::until_idle(pid_t pid, std::vector<int> &opcodes, double timeout)
{
    constexpr int AT_REST = 3; /* checks in a row that find nothing changed */
    // Values that no real reading gives, so the first check never counts as unchanged; being at
    // rest therefore takes at least four checks.
    long last_ticks = -2, last_requests = -1;
    int still = 0;

    // This wait and the one below each get the full timeout, so the whole call may take twice as
    // long.
    if (before_map(timeout) < 0)
        return false;
    bool idle = wait_until(
        [&] {
            /* every request the server has taken so far is in the data
             * read after a round trip on the other connection */
            impl->counter.sync_and_take();
            long ticks;
            char state = run_state(pid, &ticks);
            // A process that has gone is never called idle, so the wait runs to its timeout and
            // the result is false.
            if (!state)
                return false;
            long requests = impl->counter.counts.requests;
            // Idle means asleep, with no processor time used and no request sent since the last
            // check. Sleep alone could also be a short wait in the middle of some work.
            bool same = state == 'S' && ticks == last_ticks && requests == last_requests;
            still = same ? still + 1 : 0;
            last_ticks = ticks;
            last_requests = requests;
            return still >= AT_REST;
        },
        timeout);
    // Filled in even when the program did not come to rest, so a test can show what there is.
    opcodes = impl->counter.counts.answered_after_map;
    return idle;
}

Waits waits_before_map(Child &c, const Server &s, double timeout)
{
    Waits w;
    // The program was not launched with count_waits, so there is no report to wait for.
    if (c.waits_path.empty())
        return w;
    /* the counter writes its report whole, then renames it into place */
    bool ended = false;
    wait_until(
        [&] {
            if (access(c.waits_path.c_str(), F_OK) == 0)
                return true;
            int st;
            // A program that has ended will not write a report any more, so the wait stops early.
            // Its status is kept in c as wait_exit would, because it can be collected only once.
            ended = c.pid <= 0 || waitpid(c.pid, &st, WNOHANG) == c.pid;
            if (ended && c.pid > 0)
                c.status = st, c.pid = -1;
            return ended;
        },
        timeout);
    std::ifstream in(c.waits_path);
    // Without a report, or when it does not begin with a number, the result is an empty Waits.
    if (!(in >> w.count))
        return Waits{};
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        char *end;
        long major = strtol(line.c_str(), &end, 10);
        // end points at the terminator when the line is nothing but a number, which is then taken
        // as a major opcode and turned into a name. Any other line is kept as it stands.
        w.requests.push_back(*end ? line : request_name(s.dpy, (int)major));
    }
    return w;
}

std::string request_name(Display *dpy, int major)
{
    char number[8], name[80];
    snprintf(number, sizeof number, "%d", major);
    // Opcodes below 128 belong to the core protocol, and Xlib's error database has their names: 20
    // gives "X_GetProperty", returned without the "X_".
    if (major < 128) {
        XGetErrorDatabaseText(dpy, "XRequest", number, number, name, sizeof name);
        return strncmp(name, "X_", 2) == 0 ? name + 2 : name;
    }
    int n = 0;
    char **exts = XListExtensions(dpy, &n);
    std::string found = number;
    for (int i = 0; exts && i < n; i++) {
        int op, event, error;
        // The server hands out the opcodes of extensions when it starts, so they have to be looked
        // up on this display. One that no extension claims is returned as its number.
        if (XQueryExtension(dpy, exts[i], &op, &event, &error) && op == major)
            found = exts[i];
    }
    if (exts)
        XFreeExtensionList(exts);
    return found;
}

} // namespace xh
