/*
 * kavro-bench: measures Kavro beside the X programs a player might pick
 * instead, on an Xvfb server of its own, and prints one table.
 *
 * Every figure is the median of several runs with its minimum and maximum;
 * every comparison is a ratio of two programs measured one right after the
 * other in the same round, so that a shared, noisy machine slows both alike.
 * Requests and replies are counted with the X Record extension, clicks are
 * made with XTest and pixels read back with XGetImage.
 *
 * To understand everything else, start reading main().
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "xwire.h"

/* constants */
constexpr int MAX_RUNS = 50;
constexpr int MAX_CHILDREN = 400;
constexpr double MAP_TIMEOUT_MS = 30000; /* a loaded 2-core machine is slow */
constexpr double QUIET_MS = 150;         /* a client this long silent is done */
constexpr int SCREEN_W = 2200, SCREEN_H = 1400;
constexpr double LINK_DELAY_MS = 20;    /* each way, through the bench's proxy */
constexpr double SERVER_QUIET_MS = 100; /* the server at rest before each start */
constexpr double SLOW_BUILT_IN = 1.25, SLOW_SHIPPED = 1.3; /* to idle over the link, x label */
constexpr int SHIPPED_EXTRA_ROUND_TRIPS = 12; /* the shipped look's budget over the built-in */
constexpr double BUILT_IN_INSTRUCTIONS = 1.8, SHIPPED_INSTRUCTIONS = 1.9; /* x the floor */
/* Kavro's app-defaults path when it runs in its built-in look: a file
 * under /dev/null, which is never there, whatever is installed. */
constexpr char BUILT_IN_LOOK[] = "/dev/null/%N";

/* The programs of the start-up race, in the order of the table. */
enum { P_LABEL, P_KAVRO_SQ, P_KAVRO_HEX, P_KAVRO_SHIPPED, P_XDEMINEUR, P_XLOGO, NPROGRAMS };

/* The click test: 99 bombs packed into the right of a Difficult squares grid
 * (columns 24 to 29, and rows 0 to 2 of column 23), so that the first click,
 * at the top left, floods every one of the other 381 cells. */
constexpr int DW = 30, DH = 16, DBOMBS = 99, DSCALE = 30;

/* types */
struct Series {
    double v[MAX_RUNS];
    int n;
};

struct Program {
    const char *title;
    const char *path; /* filled by find_programs; null when missing */
    const char *args[8];
    const char *files; /* its XFILESEARCHPATH, or null to leave it as it is */
};

/* data */
static Display *dpy; /* the bench's own connection */
static Window root;
static pid_t xvfb_pid;
static char display_name[32];
static char shim_env[1400];
static const char *kavro_path, *label_path, *shim_path, *valgrind_path;
static const char *waits_shim;  /* the counter of waits, when given */
static const char *waits_file;  /* where the next launch reports its waits; null: none */
static char shipped_look[1200]; /* XFILESEARCHPATH of the tree's app-defaults file */
static int runs = 10, idle_secs = 10, counts = 3, slow_runs = -1; /* -1: as runs */
static xh::DelayedLink *slow_link;
static const char *link_name;                     /* the display through the link; null: none */
static const char *launch_display = display_name; /* where launch() starts programs */
static bool failed;

static pid_t children[MAX_CHILDREN];
static int nchildren;

static xh::ReplyCounter *recorder; /* of the client measured */

static Window last_map; /* the last top-level window the server mapped */
static double last_map_ms;

static Program programs[NPROGRAMS] = {
    {"one-label Xaw3d", nullptr, {nullptr}, nullptr},
    {"kavro Easy squares", nullptr, {"-1", "-squares", nullptr}, BUILT_IN_LOOK},
    {"kavro Easy hexagons", nullptr, {"-1", "-hexagons", nullptr}, BUILT_IN_LOOK},
    {"kavro Easy squares, shipped look", nullptr, {"-1", "-squares", nullptr}, shipped_look},
    {"xdemineur", nullptr, {nullptr}, nullptr},
    {"xlogo", nullptr, {nullptr}, nullptr},
};

/* functions */
static double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void sleep_ms(double ms)
{
    timespec t = {time_t(ms / 1000), long(ms - 1000 * time_t(ms / 1000)) * 1000000L};
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {
    }
}

static void add(Series *s, double v)
{
    if (s->n < MAX_RUNS)
        s->v[s->n++] = v;
}

static double median(const Series *s)
{
    double v[MAX_RUNS];

    if (s->n == 0)
        return 0;
    std::copy(s->v, s->v + s->n, v);
    std::sort(v, v + s->n);
    return s->n % 2 ? v[s->n / 2] : (v[s->n / 2 - 1] + v[s->n / 2]) / 2;
}

static double smallest(const Series *s)
{
    return s->n ? *std::min_element(s->v, s->v + s->n) : 0;
}

static double largest(const Series *s)
{
    return s->n ? *std::max_element(s->v, s->v + s->n) : 0;
}

/* The median of the ratios a[i] / b[i] of runs made side by side. */
static double paired_ratio(const Series *a, const Series *b)
{
    Series r = {};

    for (int i = 0; i < a->n && i < b->n; i++)
        if (b->v[i] > 0)
            add(&r, a->v[i] / b->v[i]);
    return median(&r);
}

static void fail(const char *what)
{
    fprintf(stderr, "kavro-bench: %s\n", what);
    failed = true;
}

/* ---- children: the X server and the programs measured ---- */

static void kill_children()
{
    for (int i = 0; i < nchildren; i++)
        if (children[i] > 0)
            kill(children[i], SIGKILL);
    for (int i = 0; i < nchildren; i++)
        if (children[i] > 0)
            waitpid(children[i], nullptr, 0);
    nchildren = 0;
    if (xvfb_pid > 0) {
        kill(xvfb_pid, SIGTERM);
        waitpid(xvfb_pid, nullptr, 0);
        xvfb_pid = 0;
    }
}

static void on_signal(int)
{
    kill_children();
    _exit(2);
}

static void quiet_stdio()
{
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2)
            close(null);
    }
}

/* Starts path with args (null-terminated) on our display; rand_list, when
 * given, preloads the scripted rand() with those values, and files, when
 * given, is the search path of its app-defaults file. */
static pid_t launch(const char *path, const char *const *args, const char *rand_list,
                    const char *const *extra = nullptr, const char *files = nullptr)
{
    const char *argv[24];
    int n = 0;

    argv[n++] = path;
    for (int i = 0; args && args[i] && n < 12; i++)
        argv[n++] = args[i];
    for (int i = 0; extra && extra[i] && n < 23; i++)
        argv[n++] = extra[i];
    argv[n] = nullptr;

    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("DISPLAY", launch_display, 1);
        setenv("XENVIRONMENT", "/dev/null", 1); /* no user resources */
        if (files)
            setenv("XFILESEARCHPATH", files, 1);
        if (rand_list) {
            snprintf(shim_env, sizeof shim_env, "%s", rand_list);
            setenv("KAVRO_BENCH_RAND", shim_env, 1);
            setenv("LD_PRELOAD", shim_path, 1);
        }
        if (waits_file) {
            setenv("KAVRO_WAITS_FILE", waits_file, 1);
            setenv("LD_PRELOAD", waits_shim, 1);
        }
        quiet_stdio();
        execv(path, const_cast<char **>(argv));
        _exit(127);
    }
    if (pid > 0 && nchildren < MAX_CHILDREN)
        children[nchildren++] = pid;
    return pid;
}

static void end_child(pid_t pid)
{
    for (int i = 0; i < nchildren; i++)
        if (children[i] == pid) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            children[i] = children[--nchildren];
            return;
        }
}

/* Starts Xvfb on a free display of its own choice (-displayfd). */
static bool start_xvfb()
{
    int fds[2];
    char screen[32], fd_text[16], buf[32] = "";
    size_t got = 0;

    if (pipe(fds) < 0)
        return false;
    snprintf(screen, sizeof screen, "%dx%dx24", SCREEN_W, SCREEN_H);
    snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
    xvfb_pid = fork();
    if (xvfb_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
               "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    double deadline = now_ms() + MAP_TIMEOUT_MS;
    while (got < sizeof buf - 1 && !strchr(buf, '\n') && now_ms() < deadline) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 500) <= 0)
            continue;
        ssize_t r = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (r <= 0)
            break;
        got += size_t(r);
        buf[got] = 0;
    }
    close(fds[0]);
    if (!strchr(buf, '\n'))
        return false;
    snprintf(display_name, sizeof display_name, ":%d", atoi(buf));
    return true;
}

static long proc_field(pid_t pid, const char *field)
{
    char path[64], line[256];
    long value = -1;
    size_t len = strlen(field);

    snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, len) == 0 && line[len] == ':') {
            value = atol(line + len + 1);
            break;
        }
    fclose(f);
    return value;
}

/* ---- a slow link (a TCP display on 127.0.0.1 that delays each way) and the
 * count of one client's requests and replies, both in tests/xwire.cpp ---- */

/* Listens on the first free display 127.0.0.1:N from :100 on. */
static bool start_link()
{
    slow_link = new xh::DelayedLink(display_name, LINK_DELAY_MS / 1000);
    if (!slow_link->running()) {
        delete slow_link;
        slow_link = nullptr;
        return false;
    }
    link_name = slow_link->display.c_str();
    return true;
}

static void stop_link()
{
    delete slow_link;
    slow_link = nullptr;
    link_name = nullptr;
}

/* What the recorder has counted of its client since it started. */
static xh::WireCounts &trace()
{
    return recorder->counts;
}

/* ---- events of the bench's own connection ---- */

static void handle_event(const XEvent *ev)
{
    if (ev->type == MapNotify && ev->xmap.event == root && !ev->xmap.override_redirect) {
        last_map = ev->xmap.window;
        last_map_ms = now_ms();
    }
}

/* Waits up to timeout_ms for X data on either connection and handles it. */
static void pump(int timeout_ms)
{
    pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {recorder->fd(), POLLIN, 0}};

    /* The server writes out recorded data only in a flush that has other
     * output to send too: a round trip of ours gives it that output, so the
     * data comes in at most one round trip late. */
    if (recorder->recording())
        XSync(dpy, False);
    else
        XFlush(dpy);
    if (!XPending(dpy))
        poll(p, recorder->recording() ? 2 : 1, timeout_ms);
    if (recorder->recording())
        recorder->take();
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        handle_event(&ev);
    }
}

/* Waits for the window of the program just started as pid; gives up early
 * when the program has ended. */
static Window wait_map(pid_t pid)
{
    double deadline = now_ms() + MAP_TIMEOUT_MS;
    int wstatus;

    last_map = 0;
    while (!last_map && now_ms() < deadline) {
        pump(20);
        if (!last_map && pid > 0 && waitpid(pid, &wstatus, WNOHANG) == pid) {
            for (int i = 0; i < nchildren; i++)
                if (children[i] == pid)
                    children[i] = children[--nchildren];
            fail("a program ended before it mapped its window");
            return 0;
        }
    }
    if (!last_map)
        fail("a program never mapped its window");
    return last_map;
}

/* Waits until the recorded client has sent nothing for QUIET_MS. */
static void wait_quiet(bool busy = false)
{
    double deadline = now_ms() + MAP_TIMEOUT_MS;
    double mark = now_ms();

    for (;;) {
        pump(busy ? 0 : 5);
        double t = now_ms();
        double last = std::max(trace().last_request, mark);
        if (t - last >= QUIET_MS || t > deadline)
            return;
    }
}

/* The leaf window of largest area under w: the grid of a game. */
static Window largest_leaf(Window w, long *area)
{
    Window r, parent, *kids = nullptr, best = 0;
    unsigned int n = 0;
    long best_area = 0;

    if (!XQueryTree(dpy, w, &r, &parent, &kids, &n))
        return 0;
    for (unsigned int i = 0; i < n; i++) {
        long a = 0;
        Window leaf = largest_leaf(kids[i], &a);
        if (leaf && a > best_area) {
            best = leaf;
            best_area = a;
        }
    }
    if (kids)
        XFree(kids);
    if (!best) {
        XWindowAttributes wa;
        if (XGetWindowAttributes(dpy, w, &wa) && wa.map_state == IsViewable) {
            best = w;
            best_area = long(wa.width) * wa.height;
        }
    }
    *area = best_area;
    return best;
}

static Window grid_of(Window top)
{
    long area;
    return largest_leaf(top, &area);
}

static void click(Window w, int x, int y)
{
    int rx, ry;
    Window child;

    XTranslateCoordinates(dpy, w, root, x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, 0, rx, ry, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
}

/* With KAVRO_BENCH_TRACE set, what a client sent, by major opcode, and
 * the replies it had, for finding out where requests and round trips go. */
static void dump_opcodes(const char *what, const int *opcodes, const int *replies_to)
{
    if (!getenv("KAVRO_BENCH_TRACE"))
        return;
    fprintf(stderr, "%s: requests (replies) by major opcode:", what);
    for (int op = 0; op < 256; op++)
        if (opcodes[op])
            fprintf(stderr, " %d:%d(%d)", op, opcodes[op], replies_to[op]);
    fputc('\n', stderr);
}

/* The same for what came after the map of its window, until it was idle. */
static void dump_after_map(const char *what)
{
    if (!getenv("KAVRO_BENCH_TRACE"))
        return;
    fprintf(stderr, "%s: after the map, requests (replies) by major opcode:", what);
    for (int op = 0; op < 256; op++) {
        int n = trace().opcodes[op] - trace().opcodes_at_map[op];
        if (n)
            fprintf(stderr, " %d:%d(%d)", op, n,
                    trace().replies_to[op] - trace().replies_to_at_map[op]);
    }
    fputc('\n', stderr);
}

/* ---- the measurements ---- */

/* Start-up, on the server's own socket and through the slow link */
enum { L_LOCAL, L_SLOW, NLINKS };
static Series startup_ms[NLINKS][NPROGRAMS]; /* exec to the MapNotify */
static Series idle_ms[NLINKS][NPROGRAMS];    /* exec to drawn and idle */
static Series startup_requests[NPROGRAMS], startup_replies[NPROGRAMS], idle_replies[NPROGRAMS];
static Series startup_waits[NPROGRAMS]; /* the waits for a reply before the map */

static char run_state(pid_t pid, long *ticks);

/* Waits until the X server has used no processor time for SERVER_QUIET_MS:
 * nothing of the start before, nor of the end of its program, is left for
 * it to do. */
static void wait_server_quiet()
{
    double deadline = now_ms() + MAP_TIMEOUT_MS, since = now_ms();
    long last = -2;

    while (now_ms() < deadline) {
        long t;
        char state = run_state(xvfb_pid, &t);
        if (state != 'S' || t != last) {
            last = t;
            since = now_ms();
        } else if (now_ms() - since >= SERVER_QUIET_MS) {
            return;
        }
        sleep_ms(2);
    }
}

/* Waits until the program is at rest with its window drawn: asleep, using
 * no processor time and sending no request for QUIET_MS.  Returns when it
 * was last busy, the later of its last request as the server took it (so
 * the server has its drawing) and the last moment it was seen running; -1
 * when it does not come to rest. */
static double wait_idle(pid_t pid)
{
    double deadline = now_ms() + MAP_TIMEOUT_MS, busy = now_ms();
    long ticks = -1;

    while (now_ms() < deadline) {
        pump(1);
        long t;
        char state = run_state(pid, &t);
        double now = now_ms();
        if (!state)
            return -1;
        if (state != 'S' || t != ticks) {
            ticks = t;
            busy = now;
        }
        double last = std::max(busy, trace().last_request);
        if (now - last >= QUIET_MS)
            return last;
    }
    return -1;
}

static void measure_startup_once(int p, int link)
{
    wait_server_quiet();
    if (!recorder->start()) {
        fail("cannot record with the X Record extension");
        return;
    }
    XSync(dpy, False);
    launch_display = link == L_SLOW ? link_name : display_name;
    double t0 = now_ms();
    pid_t pid = launch(programs[p].path, programs[p].args, nullptr, nullptr, programs[p].files);
    launch_display = display_name;
    Window w = wait_map(pid);
    double idle = w ? wait_idle(pid) : -1;
    recorder->stop();
    if (link == L_LOCAL && trace().requests_at_map >= 0)
        dump_opcodes(programs[p].title, trace().opcodes_at_map, trace().replies_to_at_map);
    if (w) {
        add(&startup_ms[link][p], last_map_ms - t0);
        if (idle >= 0)
            add(&idle_ms[link][p], idle - t0);
        else
            fail("a program never came to rest after its map");
    }
    if (w && idle >= 0 && link == L_LOCAL && trace().requests_at_map >= 0) {
        add(&startup_requests[p], trace().requests_at_map);
        add(&startup_replies[p], trace().replies_at_map);
        add(&idle_replies[p], trace().replies - trace().replies_at_map);
        dump_after_map(programs[p].title);
    }
    end_child(pid);
}

/* Each start on a quiet server, to its map and on to idle; each round
 * starts with another program. */
static void measure_startup()
{
    for (int link = L_LOCAL; link < NLINKS; link++) {
        int n = link == L_SLOW ? slow_runs : runs;
        if (link == L_SLOW && !link_name)
            continue;
        for (int i = 0; i < n; i++)
            for (int k = 0; k < NPROGRAMS; k++) {
                int p = (i + k) % NPROGRAMS;
                if (programs[p].path)
                    measure_startup_once(p, link);
            }
    }
}

/* A directory of this run's own for the files of a measurement, in
 * $TMPDIR (the test suite's own, when it runs the benchmark), else in /tmp;
 * named as the tests name theirs, after the process.  false when it cannot
 * be made. */
static bool make_temp_dir(char *dir, size_t size)
{
    const char *tmp = getenv("TMPDIR");
    int n = snprintf(dir, size, "%s/kavro-bench-%ld-XXXXXX", tmp && *tmp ? tmp : "/tmp",
                     (long)getpid());
    return n > 0 && (size_t)n < size && mkdtemp(dir);
}

/* The waits for the server of each start up to its map, as the counter
 * preloaded into it reports them at that map: the same at every run. */
static void measure_waits()
{
    char dir[256], file[sizeof dir + 8];

    if (!waits_shim)
        return;
    if (!make_temp_dir(dir, sizeof dir)) {
        fail("cannot make a directory for the counts of waits");
        return;
    }
    snprintf(file, sizeof file, "%s/waits", dir);
    for (int p = 0; p < NPROGRAMS; p++) {
        if (!programs[p].path)
            continue;
        unlink(file);
        waits_file = file;
        pid_t pid = launch(programs[p].path, programs[p].args, nullptr, nullptr, programs[p].files);
        waits_file = nullptr;
        FILE *f = wait_map(pid) ? fopen(file, "r") : nullptr;
        int n;
        bool ours = p != P_XDEMINEUR && p != P_XLOGO; /* the others may map otherwise */
        if (f && fscanf(f, "%d", &n) == 1)
            add(&startup_waits[p], n);
        else if (ours)
            fail("a program gave no count of its waits at its map");
        if (f)
            fclose(f);
        end_child(pid);
    }
    unlink(file);
    rmdir(dir);
}

/* Redraw after an exposure, for Difficult grids on both shapes and for
 * xdemineur's default field of the same size (30 by 16). */
enum { R_KAVRO_SQ, R_KAVRO_HEX, R_XDEMINEUR, NREDRAW };
static const char *const redraw_title[NREDRAW] = {"kavro Difficult squares",
                                                  "kavro Difficult hexagons", "xdemineur 30x16"};
static Series redraw_ms[NREDRAW], redraw_requests[NREDRAW], redraw_replies[NREDRAW];

static Window start_settled(const char *path, const char *const *args, const char *rand_list,
                            pid_t *pid, const char *const *extra = nullptr)
{
    if (!recorder->start()) {
        fail("cannot record with the X Record extension");
        return 0;
    }
    XSync(dpy, False);
    *pid = launch(path, args, rand_list, extra, path == kavro_path ? BUILT_IN_LOOK : nullptr);
    Window w = wait_map(*pid);
    if (w)
        wait_quiet();
    recorder->stop();
    return w;
}

static void expose_once(int r, Window top)
{
    XWindowAttributes wa;
    XSetWindowAttributes sa;

    if (!XGetWindowAttributes(dpy, top, &wa))
        return;
    sa.override_redirect = True;
    sa.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
    Window cover =
        XCreateWindow(dpy, root, wa.x, wa.y, wa.width, wa.height, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &sa);
    XMapRaised(dpy, cover);
    XSync(dpy, False);
    if (!recorder->start(top)) {
        fail("cannot record with the X Record extension");
        XDestroyWindow(dpy, cover);
        return;
    }
    wait_quiet();
    trace().requests = trace().replies = 0;
    trace().last_request = trace().first_request = 0;
    double t0 = now_ms();
    XUnmapWindow(dpy, cover);
    XFlush(dpy);
    wait_quiet(true);
    recorder->stop();
    dump_opcodes(redraw_title[r], trace().opcodes, trace().replies_to);
    if (getenv("KAVRO_BENCH_TRACE"))
        fprintf(stderr, "%s: first request after %.2f ms, last after %.2f ms\n", redraw_title[r],
                trace().first_request - t0, trace().last_request - t0);
    if (trace().requests > 0) {
        add(&redraw_ms[r], trace().last_request - t0);
        add(&redraw_requests[r], trace().requests);
        add(&redraw_replies[r], trace().replies);
    } else {
        fail("a program did not redraw after an exposure");
    }
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
}

static void measure_redraw(const char *xdemineur)
{
    static const char *const sq[] = {"-3", "-squares", "-geometry", "+0+0", nullptr};
    static const char *const hex[] = {"-3", "-hexagons", "-geometry", "+0+650", nullptr};
    static const char *const demineur[] = {"-geometry", "+1150+0", nullptr};
    pid_t pids[NREDRAW] = {};
    Window tops[NREDRAW] = {};

    tops[R_KAVRO_SQ] = start_settled(kavro_path, sq, nullptr, &pids[R_KAVRO_SQ]);
    tops[R_KAVRO_HEX] = start_settled(kavro_path, hex, nullptr, &pids[R_KAVRO_HEX]);
    if (xdemineur)
        tops[R_XDEMINEUR] = start_settled(xdemineur, demineur, nullptr, &pids[R_XDEMINEUR]);
    for (int i = 0; i < runs; i++)
        for (int k = 0; k < NREDRAW; k++) {
            int r = (i + k) % NREDRAW;
            if (tops[r])
                expose_once(r, tops[r]);
        }
    for (int r = 0; r < NREDRAW; r++)
        if (pids[r])
            end_child(pids[r]);
}

/* Click to pixels. */
static Series click_ms;
static Series click_rss;
static int flood_order[DW * DH][2], nflood;
static bool bomb_at[DW][DH];

static void place_bombs(char *list, size_t size)
{
    size_t used = 0;
    int n = 0;

    memset(bomb_at, 0, sizeof bomb_at);
    for (int x = DW - 1; x >= 0 && n < DBOMBS; x--)
        for (int y = 0; y < DH && n < DBOMBS; y++) {
            if (x == DW - 7 && y >= DBOMBS - 6 * DH)
                break;
            bomb_at[x][y] = true;
            n++;
            used += size_t(snprintf(list + used, size - std::min(used, size), "%d %d ", x, y));
        }
}

static int count_around(int x, int y)
{
    int n = 0;
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++) {
            int nx = x + dx, ny = y + dy;
            if ((dx || dy) && nx >= 0 && nx < DW && ny >= 0 && ny < DH && bomb_at[nx][ny])
                n++;
        }
    return n;
}

/* The game's flood, in the game's order: depth first, dx outer, dy inner. */
static void flood(bool open[DW][DH], int x, int y)
{
    if (open[x][y] || bomb_at[x][y])
        return;
    open[x][y] = true;
    flood_order[nflood][0] = x;
    flood_order[nflood][1] = y;
    nflood++;
    if (count_around(x, y))
        return;
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++) {
            int nx = x + dx, ny = y + dy;
            if ((dx || dy) && nx >= 0 && nx < DW && ny >= 0 && ny < DH)
                flood(open, nx, ny);
        }
}

/* Two neighbouring pixels near the top left corner of a cell: different on
 * a hidden cell's half-tone, equal once the cell is uncovered. */
static unsigned long sample(Window grid, int cx, int cy, unsigned long *second)
{
    XImage *im = XGetImage(dpy, grid, cx * DSCALE + 3, cy * DSCALE + 3, 2, 1, AllPlanes, ZPixmap);
    if (!im)
        return *second = 0;
    unsigned long a = XGetPixel(im, 0, 0);
    *second = XGetPixel(im, 1, 0);
    XDestroyImage(im);
    return a;
}

static int count_uncovered(Window grid)
{
    XImage *im = XGetImage(dpy, grid, 0, 0, DW * DSCALE, DH * DSCALE, AllPlanes, ZPixmap);
    int n = 0;

    if (!im)
        return -1;
    for (int x = 0; x < DW; x++)
        for (int y = 0; y < DH; y++)
            if (XGetPixel(im, x * DSCALE + 3, y * DSCALE + 3) ==
                XGetPixel(im, x * DSCALE + 4, y * DSCALE + 3))
                n++;
    XDestroyImage(im);
    return n;
}

static void measure_click_once(const char *rand_list, int last_x, int last_y)
{
    static const char *const args[] = {"-3", "-squares", nullptr};
    pid_t pid;
    Window top = start_settled(kavro_path, args, rand_list, &pid);
    Window grid = top ? grid_of(top) : 0;
    XWindowAttributes wa;

    if (!grid || !XGetWindowAttributes(dpy, grid, &wa) || wa.width < DW * DSCALE ||
        wa.height < DH * DSCALE) {
        fail("the Difficult squares grid is not there");
        end_child(pid);
        return;
    }
    unsigned long b0, a0 = sample(grid, last_x, last_y, &b0), a, b;
    int rx, ry;
    Window child;
    XTranslateCoordinates(dpy, grid, root, DSCALE / 2, DSCALE / 2, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, 0, rx, ry, CurrentTime);
    XSync(dpy, False);

    double t0 = now_ms(), deadline = t0 + MAP_TIMEOUT_MS;
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XFlush(dpy);
    do
        a = sample(grid, last_x, last_y, &b);
    while (a == a0 && b == b0 && now_ms() < deadline);
    double t1 = now_ms();
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);

    int open = count_uncovered(grid);
    if (open != DW * DH - DBOMBS) {
        fprintf(stderr, "kavro-bench: after the click %d cells show uncovered, not %d\n", open,
                DW * DH - DBOMBS);
        failed = true;
    } else {
        add(&click_ms, t1 - t0);
    }
    add(&click_rss, double(proc_field(pid, "VmHWM")));
    end_child(pid);
}

static void measure_click()
{
    static char list[DBOMBS * 8];
    bool open[DW][DH] = {};

    place_bombs(list, sizeof list);
    nflood = 0;
    flood(open, 0, 0);
    if (nflood != DW * DH - DBOMBS)
        fail("the scripted bombs do not flood the grid");
    for (int i = 0; i < runs; i++)
        measure_click_once(list, flood_order[nflood - 1][0], flood_order[nflood - 1][1]);
}

/* Idle cost and peak memory: every program started `runs` times side by
 * side, then the voluntary context switches of each over idle_secs. */
enum { I_LABEL, I_KAVRO, I_KAVRO_CLOCK, I_XDEMINEUR, I_XLOGO, NIDLE };
static const char *const idle_title[NIDLE] = {"one-label Xaw3d", "kavro Easy squares, no game",
                                              "kavro Easy squares, clock running", "xdemineur",
                                              "xlogo"};
static Series idle_wakeups[NIDLE], idle_rss[NIDLE];

static void measure_idle()
{
    static pid_t pids[NIDLE][MAX_RUNS];
    static long before[NIDLE][MAX_RUNS];
    const int program_of[NIDLE] = {P_LABEL, P_KAVRO_SQ, P_KAVRO_SQ, P_XDEMINEUR, P_XLOGO};

    memset(pids, 0, sizeof pids);
    for (int i = 0; i < runs; i++)
        for (int k = 0; k < NIDLE; k++) {
            const Program *p = &programs[program_of[k]];
            if (!p->path)
                continue;
            pids[k][i] = launch(p->path, p->args, nullptr, nullptr, p->files);
            Window top = wait_map(pids[k][i]);
            if (!top)
                continue;
            sleep_ms(200);
            pump(0);
            if (k == I_KAVRO_CLOCK) {
                Window grid = grid_of(top);
                if (grid)
                    click(grid, 75, 75);
            }
        }
    sleep_ms(1000);
    for (int k = 0; k < NIDLE; k++)
        for (int i = 0; i < runs; i++)
            if (pids[k][i])
                before[k][i] = proc_field(pids[k][i], "voluntary_ctxt_switches");
    sleep_ms(idle_secs * 1000.0);
    for (int k = 0; k < NIDLE; k++)
        for (int i = 0; i < runs; i++)
            if (pids[k][i]) {
                long after = proc_field(pids[k][i], "voluntary_ctxt_switches");
                if (after >= 0 && before[k][i] >= 0)
                    add(&idle_wakeups[k], double(after - before[k][i]));
                add(&idle_rss[k], double(proc_field(pids[k][i], "VmHWM")));
                end_child(pids[k][i]);
            }
}

/* Instructions of a start: each program under callgrind from its exec
 * until it sleeps with its window up, a figure that is the same at every
 * run on any machine, however loaded.  The count ends when the program is
 * ended by a signal, which callgrind survives to write out its totals. */
enum { N_LABEL, N_KAVRO, N_KAVRO_SHIPPED, N_XDEMINEUR, NCOUNTED };
static const int counted_program[NCOUNTED] = {P_LABEL, P_KAVRO_SQ, P_KAVRO_SHIPPED, P_XDEMINEUR};
static Series instructions[NCOUNTED]; /* millions */

/* The state letter and the processor time, in clock ticks, of pid */
static char run_state(pid_t pid, long *ticks)
{
    char path[64], text[1024];
    char state = 0;

    *ticks = -1;
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    const char *p = strrchr(text, ')'); /* the command name may hold anything */
    unsigned long utime, stime;
    if (p && sscanf(p + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &utime,
                    &stime) == 3)
        *ticks = long(utime + stime);
    return state;
}

/* The total of a callgrind profile, or -1 */
static double profile_total(const char *file)
{
    char line[256];
    double total = -1;
    FILE *f = fopen(file, "r");

    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "summary:", 8) == 0 || strncmp(line, "totals:", 7) == 0) {
            total = atof(strchr(line, ':') + 1);
            break;
        }
    fclose(f);
    return total;
}

static void count_once(int k, const char *dir)
{
    const Program *p = &programs[counted_program[k]];
    char out[300], out_arg[340];
    const char *args[12];
    int n = 0;

    snprintf(out, sizeof out, "%s/callgrind.out", dir);
    snprintf(out_arg, sizeof out_arg, "--callgrind-out-file=%s", out);
    args[n++] = "--tool=callgrind";
    args[n++] = out_arg;
    args[n++] = p->path;
    for (int i = 0; p->args[i] && n < 11; i++)
        args[n++] = p->args[i];
    args[n] = nullptr;

    unlink(out);
    if (!recorder->start()) {
        fail("cannot record with the X Record extension");
        return;
    }
    XSync(dpy, False);
    pid_t pid = launch(valgrind_path, args, nullptr, nullptr, p->files);
    bool idle = wait_map(pid) && wait_idle(pid) >= 0;
    recorder->stop();
    for (int i = 0; i < nchildren; i++)
        if (children[i] == pid) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            children[i] = children[--nchildren];
        }
    double total = profile_total(out);
    unlink(out);
    if (!idle || total <= 0) {
        fprintf(stderr, "kavro-bench: no count of the instructions of %s\n", p->title);
        failed = true;
        return;
    }
    add(&instructions[k], total / 1e6);
}

static void measure_instructions()
{
    char dir[256];

    if (!valgrind_path)
        return;
    if (!make_temp_dir(dir, sizeof dir)) {
        fail("cannot make a directory for the profiles");
        return;
    }
    for (int i = 0; i < counts; i++)
        for (int k = 0; k < NCOUNTED; k++)
            if (programs[counted_program[k]].path)
                count_once(k, dir);
    rmdir(dir);
}

/* ---- the table ---- */

static void row(const char *figure, const char *program, const Series *s, const char *format,
                const char *note)
{
    char med[32], lo[32], hi[32];

    if (s->n == 0) {
        printf("%-30s %-34s %9s %9s %9s  %s\n", figure, program, "-", "-", "-", "not measured");
        return;
    }
    snprintf(med, sizeof med, format, median(s));
    snprintf(lo, sizeof lo, format, smallest(s));
    snprintf(hi, sizeof hi, format, largest(s));
    printf("%-30s %-34s %9s %9s %9s  %s\n", figure, program, med, lo, hi, note);
}

static const char *verdict(bool ok)
{
    return ok ? "ok" : "MISSED";
}

static const char *const peer_name[NPROGRAMS] = {"label",   "kavro",     "kavro hexagons",
                                                 "shipped", "xdemineur", "xlogo"};

/* Appends the ratios of program p's figure to each peer's in the same
 * rounds, and for the shipped look to the built-in look's. */
static void peer_ratios(char *note, size_t size, const Series figure[NPROGRAMS], int p)
{
    static const int peers[] = {P_LABEL, P_XDEMINEUR, P_XLOGO, P_KAVRO_SQ};
    size_t n = strlen(note);

    for (int q : peers) {
        if (q == p || !figure[q].n || !figure[p].n || n >= size)
            continue;
        if (q == P_KAVRO_SQ && p != P_KAVRO_SHIPPED)
            continue;
        n += size_t(snprintf(note + n, size - n, "%s%.2f x %s", n ? ", " : "",
                             paired_ratio(&figure[p], &figure[q]),
                             q == P_KAVRO_SQ ? "built-in look" : peer_name[q]));
    }
}

/* Exec to the map and exec to idle, locally and over the slow link; the
 * targets of the built-in look to the map, and of both looks to idle over
 * the link. */
static void startup_rows()
{
    char note[240], figure[40];

    for (int link = L_LOCAL; link < NLINKS; link++)
        for (int f = 0; f < 2; f++) {
            const Series *fig = f == 0 ? startup_ms[link] : idle_ms[link];
            const char *to = f == 0 ? "MapNotify" : "idle";
            if (link == L_LOCAL)
                snprintf(figure, sizeof figure, "start-up to %s, ms", to);
            else
                snprintf(figure, sizeof figure, "to %s, %.0f ms a way, ms", to, LINK_DELAY_MS);
            for (int p = 0; p < NPROGRAMS; p++) {
                bool built_in = p == P_KAVRO_SQ || p == P_KAVRO_HEX;
                double rl = paired_ratio(&fig[p], &fig[P_LABEL]);
                size_t n;
                note[0] = 0;
                if (!programs[p].path) {
                    row(figure, programs[p].title, &fig[p], "%.1f", "missing: not measured");
                    continue;
                }
                peer_ratios(note, sizeof note, fig, p);
                n = strlen(note);
                if (link == L_LOCAL && f == 0 && built_in && fig[P_LABEL].n) {
                    n += size_t(snprintf(note + n, sizeof note - n, "; label <= 1.5: %s",
                                         verdict(rl <= 1.5)));
                    if (fig[P_XDEMINEUR].n)
                        snprintf(note + n, sizeof note - n, ", xdemineur < 1: %s",
                                 verdict(paired_ratio(&fig[p], &fig[P_XDEMINEUR]) < 1));
                }
                if (link == L_SLOW && f == 1 && (built_in || p == P_KAVRO_SHIPPED) &&
                    fig[P_LABEL].n) {
                    double target = built_in ? SLOW_BUILT_IN : SLOW_SHIPPED;
                    snprintf(note + n, sizeof note - n, "; label <= %.2f: %s", target,
                             verdict(rl <= target));
                }
                row(figure, programs[p].title, &fig[p], link == L_LOCAL ? "%.1f" : "%.0f", note);
            }
        }
}

static void print_table()
{
    char note[160];

    printf("\nKavro benchmark on Xvfb %s: %d runs of each figure (%d over the slow link), idle "
           "window %d s\n",
           display_name, runs, slow_runs, idle_secs);
    printf("%-30s %-34s %9s %9s %9s  %s\n", "figure", "program", "median", "min", "max",
           "ratio in the same rounds; target");
    startup_rows();
    for (int p = 0; p < NPROGRAMS; p++) {
        /* a reply costs a round trip only where it is waited for alone: the
         * waits below are what a start costs across a network */
        note[0] = 0;
        double budget = median(&startup_replies[P_KAVRO_SQ]) + SHIPPED_EXTRA_ROUND_TRIPS;
        if (p == P_KAVRO_SHIPPED && startup_replies[p].n)
            snprintf(note, sizeof note, "<= built-in look + %d (%.0f): %s",
                     SHIPPED_EXTRA_ROUND_TRIPS, budget,
                     verdict(largest(&startup_replies[p]) <= budget));
        row("replies before the map", programs[p].title, &startup_replies[p], "%.0f", note);
    }
    for (int p = 0; p < NPROGRAMS; p++) {
        note[0] = 0;
        double floor = median(&startup_waits[P_LABEL]);
        if (p == P_KAVRO_SQ || p == P_KAVRO_HEX || p == P_KAVRO_SHIPPED) {
            int over = p == P_KAVRO_SHIPPED ? 1 : 0;
            if (startup_waits[p].n && startup_waits[P_LABEL].n)
                snprintf(note, sizeof note, "<= label + %d (%.0f): %s", over, floor + over,
                         verdict(largest(&startup_waits[p]) <= floor + over));
        }
        row("waits before the map", programs[p].title, &startup_waits[p], "%.0f", note);
    }
    for (int p = 0; p < NPROGRAMS; p++) {
        bool kavro = p == P_KAVRO_SQ || p == P_KAVRO_HEX || p == P_KAVRO_SHIPPED;
        snprintf(note, sizeof note, "%s%s", kavro ? "<= 4: " : "",
                 kavro ? verdict(largest(&idle_replies[p]) <= 4) : "");
        row("replies from the map to idle", programs[p].title, &idle_replies[p], "%.0f", note);
    }
    for (int p = 0; p < NPROGRAMS; p++)
        row("requests before the map", programs[p].title, &startup_requests[p], "%.0f", "");

    for (int r = 0; r < NREDRAW; r++) {
        Series per_cell = {};
        for (int i = 0; i < redraw_requests[r].n; i++)
            add(&per_cell, redraw_requests[r].v[i] / (DW * DH));
        row("redraw: requests", redraw_title[r], &redraw_requests[r], "%.0f", "");
        snprintf(note, sizeof note, "%s", r == R_XDEMINEUR ? "" : "<= 3: ");
        if (r != R_XDEMINEUR)
            snprintf(note, sizeof note, "<= 3: %s", verdict(largest(&per_cell) <= 3));
        row("redraw: requests per cell", redraw_title[r], &per_cell, "%.2f", note);
        row("redraw: round trips", redraw_title[r], &redraw_replies[r], "%.0f",
            r == R_XDEMINEUR ? "" : verdict(largest(&redraw_replies[r]) == 0));
        note[0] = 0;
        if (r != R_XDEMINEUR && redraw_ms[R_XDEMINEUR].n) {
            double ratio = paired_ratio(&redraw_ms[r], &redraw_ms[R_XDEMINEUR]);
            snprintf(note, sizeof note, "%.2f x xdemineur (<= 1.5: %s)", ratio,
                     verdict(ratio <= 1.5));
        }
        row("redraw: time until drawn, ms", redraw_title[r], &redraw_ms[r], "%.2f", note);
    }

    for (int k = 0; k < NCOUNTED; k++) {
        bool both = instructions[k].n && instructions[N_LABEL].n;
        double ratio = both ? median(&instructions[k]) / median(&instructions[N_LABEL]) : 0;
        double target = k == N_KAVRO ? BUILT_IN_INSTRUCTIONS : SHIPPED_INSTRUCTIONS;
        note[0] = 0;
        if (!valgrind_path)
            snprintf(note, sizeof note, "valgrind missing: not measured");
        else if (both && (k == N_KAVRO || k == N_KAVRO_SHIPPED))
            snprintf(note, sizeof note, "%.2f x label (<= %.1f: %s)", ratio, target,
                     verdict(ratio <= target));
        else if (both && k != N_LABEL)
            snprintf(note, sizeof note, "%.2f x label", ratio);
        row("instructions of a start, M", programs[counted_program[k]].title, &instructions[k],
            "%.2f", note);
    }

    snprintf(note, sizeof note, "< 5: %s", verdict(median(&click_ms) < 5));
    row("click to pixels, ms", "kavro Difficult squares, 381 cells", &click_ms, "%.2f", note);

    for (int k = 0; k < NIDLE; k++) {
        note[0] = 0;
        if (k == I_KAVRO)
            snprintf(note, sizeof note, "0: %s", verdict(largest(&idle_wakeups[k]) == 0));
        if (k == I_KAVRO_CLOCK)
            snprintf(note, sizeof note, "1 a second (%d): %s", idle_secs,
                     verdict(median(&idle_wakeups[k]) <= idle_secs + 1));
        char figure[40];
        snprintf(figure, sizeof figure, "wake-ups in %d s", idle_secs);
        row(figure, idle_title[k], &idle_wakeups[k], "%.0f", note);
    }
    for (int k = 0; k < NIDLE; k++) {
        note[0] = 0;
        if (k != I_LABEL && idle_rss[I_LABEL].n && idle_rss[k].n) {
            double d = median(&idle_rss[k]) - median(&idle_rss[I_LABEL]);
            if (k == I_KAVRO || k == I_KAVRO_CLOCK)
                snprintf(note, sizeof note, "%+.0f KiB over label (<= 1024: %s)", d,
                         verdict(d <= 1024));
            else
                snprintf(note, sizeof note, "%+.0f KiB over label", d);
        }
        row("peak RSS, KiB", idle_title[k], &idle_rss[k], "%.0f", note);
    }
    note[0] = 0;
    if (idle_rss[I_LABEL].n && click_rss.n)
        snprintf(note, sizeof note, "%+.0f KiB over label",
                 median(&click_rss) - median(&idle_rss[I_LABEL]));
    row("peak RSS, KiB", "kavro Difficult squares, after flood", &click_rss, "%.0f", note);
}

/* ---- start ---- */

static const char *find_in(const char *const *dirs, const char *name)
{
    static char found[4][256];
    static int next;
    char *buf = found[next++ % 4];

    for (int i = 0; dirs[i]; i++) {
        snprintf(buf, sizeof found[0], "%s/%s", dirs[i], name);
        if (access(buf, X_OK) == 0)
            return buf;
    }
    return nullptr;
}

static void usage()
{
    fprintf(stderr, "usage: kavro-bench --kavro PATH --onelabel PATH --shim PATH [--runs N] "
                    "[--idle SECONDS] [--app-defaults DIR] [--counts N] [--slow-runs N] "
                    "[--waits PATH]\n");
    exit(2);
}

static void scan_args(int argc, char **argv)
{
    for (int i = 1; i < argc; i += 2) {
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v)
            usage();
        if (strcmp(argv[i], "--kavro") == 0)
            kavro_path = v;
        else if (strcmp(argv[i], "--onelabel") == 0)
            label_path = v;
        else if (strcmp(argv[i], "--shim") == 0)
            shim_path = v;
        else if (strcmp(argv[i], "--runs") == 0)
            runs = std::clamp(atoi(v), 1, MAX_RUNS);
        else if (strcmp(argv[i], "--idle") == 0)
            idle_secs = std::clamp(atoi(v), 1, 600);
        else if (strcmp(argv[i], "--app-defaults") == 0)
            snprintf(shipped_look, sizeof shipped_look, "%s/%%N", v);
        else if (strcmp(argv[i], "--counts") == 0)
            counts = std::clamp(atoi(v), 1, MAX_RUNS);
        else if (strcmp(argv[i], "--slow-runs") == 0)
            slow_runs = std::clamp(atoi(v), 1, MAX_RUNS);
        else if (strcmp(argv[i], "--waits") == 0)
            waits_shim = v;
        else
            usage();
    }
    if (!kavro_path || !label_path || !shim_path)
        usage();
    if (slow_runs < 0)
        slow_runs = runs;
}

static void find_programs()
{
    static const char *const dirs[] = {"/usr/games", "/usr/bin", "/usr/local/bin", nullptr};

    programs[P_LABEL].path = label_path;
    programs[P_KAVRO_SQ].path = kavro_path;
    programs[P_KAVRO_HEX].path = kavro_path;
    if (shipped_look[0])
        programs[P_KAVRO_SHIPPED].path = kavro_path;
    else
        printf("kavro-bench: no --app-defaults directory; the shipped look's rows stay empty\n");
    programs[P_XDEMINEUR].path = find_in(dirs, "xdemineur");
    programs[P_XLOGO].path = find_in(dirs, "xlogo");
    valgrind_path = find_in(dirs, "valgrind");
    if (!valgrind_path)
        printf("kavro-bench: valgrind is not installed; the instruction counts stay empty\n");
    for (int p = 0; p < NPROGRAMS; p++)
        if (!programs[p].path && p != P_KAVRO_SHIPPED)
            printf(
                "kavro-bench: %s is not installed; its rows stay empty (make bench installs it)\n",
                programs[p].title);
}

static bool open_display()
{
    int major, minor, ev, err;

    dpy = XOpenDisplay(display_name);
    recorder = new xh::ReplyCounter(display_name);
    if (!dpy)
        return false;
    if (!recorder->available() || !XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        fprintf(stderr, "kavro-bench: the server lacks RECORD or XTEST\n");
        return false;
    }
    root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    return true;
}

int main(int argc, char **argv)
{
    scan_args(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    find_programs();
    /* Never the user's display: the server is our own, found by -displayfd. */
    if (!start_xvfb() || !open_display()) {
        fprintf(stderr, "kavro-bench: cannot start an Xvfb server of its own\n");
        kill_children();
        return 1;
    }
    if (!start_link())
        fail("cannot listen on a TCP display of 127.0.0.1 for the slow link");
    measure_startup();
    stop_link();
    measure_waits();
    measure_instructions();
    measure_redraw(programs[P_XDEMINEUR].path);
    measure_click();
    measure_idle();
    print_table();
    kill_children();
    return failed ? 1 : 0;
}
