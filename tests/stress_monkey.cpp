/*
 * stress_monkey.cpp: thousands of random events at full speed, for every
 * shape and level: presses of buttons 1 to 5 anywhere in both windows and
 * outside them, the game's keys with random modifiers, random sizes of the
 * main window, exposures and the score window's toggle.  Then the program
 * must still answer, play a game whose every count agrees with the bombs
 * around it, and end on q with status 0, having said nothing.
 */
#include "stress_common.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <random>

namespace
{

using stress::Game;

constexpr int EVENTS = 3000; /* each a press and release, a key, a resize or an exposure */
constexpr int BURST = 500;   /* events between two checks that the program answers */
constexpr double ANSWER_TIMEOUT = 120; /* seconds: a sanitized build on a loaded machine */

const char SHAPES[] = {'h', 'q', 't'};
const char *const LEVELS[] = {"-1", "-2", "-3"};

/* Everything but q, which would end the run. */
const unsigned long KEYS[] = {XK_1, XK_2, XK_3, XK_s, XK_h, XK_t, XK_a, XK_space};
const unsigned MODS[] = {0, 0, ShiftMask, ControlMask, ShiftMask | ControlMask, LockMask, Mod2Mask};

struct Param {
    char shape;
    int level;
};

void PrintTo(const Param &p, std::ostream *os)
{
    *os << p.shape << p.level;
}

class Monkey : public Game, public ::testing::WithParamInterface<Param>
{
  protected:
    std::mt19937 rng{12345};

    int pick(int n)
    {
        return std::uniform_int_distribution<int>(0, n - 1)(rng);
    }

    /* Where things are, read again every few events: the window changes
     * size under the monkey's hands. */
    xh::Rect main_r, grid_r, scores_r, quit_r, toggle_r;
    bool scores_up = false;

    void look_around()
    {
        main_r = xh::geometry(dpy, main_w);
        grid_r = xh::geometry(dpy, grid);
        scores_up = xh::viewable(dpy, scores);
        scores_r = scores_up ? xh::geometry(dpy, scores) : xh::Rect{0, 0, 1600, 1200};
    }

    void move(int x, int y)
    {
        XTestFakeMotionEvent(dpy, -1, std::max(0, x), std::max(0, y), CurrentTime);
    }

    /* A press and release of a random button in r or just around it, and
     * never on the Quit button. */
    void poke(const xh::Rect &r)
    {
        int x = r.x + pick(r.width + 40) - 20, y = r.y + pick(r.height + 40) - 20;
        const xh::Rect &q = quit_r;
        if (x >= q.x - 2 && x < q.x + q.width + 2 && y >= q.y - 2 && y < q.y + q.height + 2)
            return;
        unsigned b = 1 + pick(5);
        move(x, y);
        XTestFakeButtonEvent(dpy, b, True, CurrentTime);
        if (pick(4) == 0) /* a drag */
            move(x + pick(61) - 30, y + pick(61) - 30);
        XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    }

    /* The program answers: a size of the window that fits no grid is
     * snapped back to one that does.  A program still working through a
     * storm of events takes its time. */
    bool answers()
    {
        XResizeWindow(dpy, main_w, 1003, 707);
        XSync(dpy, False);
        return xh::wait_until(
            [&] {
                xh::Rect m = xh::geometry(dpy, main_w);
                return m.width != 1003 || m.height != 707;
            },
            ANSWER_TIMEOUT, dpy);
    }

    void expose()
    {
        XSetWindowAttributes a;
        a.override_redirect = True;
        a.background_pixel = 0;
        Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), pick(1000), pick(800),
                                     1 + pick(600), 1 + pick(500), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy, cover);
        XDestroyWindow(dpy, cover);
    }
};

TEST_P(Monkey, KeepsPlayingByTheRules)
{
    const Param p = GetParam();
    serve();
    start({LEVELS[p.level], stress::shape_option(p.shape)});
    settle(p.shape, p.level);
    quit_r = xh::geometry(dpy, quit_button());
    toggle_r = xh::geometry(dpy, toggle());

    for (int i = 0; i < EVENTS; i++) {
        if (i % BURST == BURST - 1) {
            ASSERT_TRUE(answers()) << "the program stops answering after " << i << " events";
        }
        if (i % 32 == 0)
            look_around();
        int what = pick(100);
        if (what < 40) {
            poke(grid_r);
        } else if (what < 50) {
            poke(main_r);
        } else if (what < 55) {
            poke(scores_r);
        } else if (what < 78) {
            const xh::Rect &r = scores_up && pick(4) == 0 ? scores_r : grid_r;
            move(r.x + pick(40), r.y + pick(40));
            xh::key(dpy, KEYS[pick(std::size(KEYS))], MODS[pick(std::size(MODS))]);
        } else if (what < 88) {
            XResizeWindow(dpy, main_w, 1 + pick(1500), 1 + pick(1100));
        } else if (what < 96) {
            expose();
        } else {
            move(toggle_r.x + 5, toggle_r.y + 5);
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        }
    }
    ASSERT_TRUE(answers()) << "the program stops answering after the storm";
    /* An answer to the size may come from an ask made before the program
     * saw it; the score window is put away only once the storm's own taps
     * of h are handled. */
    ASSERT_TRUE(xh::handled(dpy, scores)) << "the program is still in the storm";

    stress::Layout l = fresh_game(p.shape, p.level);
    play_to_loss_and_check(l);
    quit_cleanly();
}

std::string name_of(const ::testing::TestParamInfo<Param> &info)
{
    static const char *const levels[] = {"Easy", "Medium", "Difficult"};
    const char *shape = info.param.shape == 'h'   ? "Hexagons"
                        : info.param.shape == 'q' ? "Squares"
                                                  : "Triangles";
    return std::string(shape) + levels[info.param.level];
}

std::vector<Param> every_game()
{
    std::vector<Param> all;
    for (char s : SHAPES)
        for (int level = 0; level < 3; level++)
            all.push_back({s, level});
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryShapeAndLevel, Monkey, ::testing::ValuesIn(every_game()), name_of);

} // namespace
