/*
 * stress_common.h: what the stress tests share.  A fixture that starts the
 * real program on a private Xvfb with colours that tell every layer of a
 * cell apart, reads the grid back cell by cell, and plays a game to its end
 * to check that what the grid shows agrees with the rules.
 */
#ifndef STRESS_COMMON_H
#define STRESS_COMMON_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xharness.h"

namespace stress
{

/* The colour of each layer, and the count font: a bitmap font small enough
 * for the counts to stay inside the smallest triangles. */
using namespace xh::colours;
extern const char *const COUNT_FONT;
extern const std::vector<std::string> COLOURS;
using xh::MAIN_TITLE;
using xh::SCORE_TITLE;

/* What a cell shows. */
enum Look { L_HIDDEN, L_MARKED, L_BOMB, L_COUNT, L_UNREADABLE };
struct Cell {
    Look look = L_UNREADABLE;
    int count = 0; /* L_COUNT: 0 to 12 */
};

/* The grid of one level and shape at the scale the program drew it, from
 * the top-left corner of its widget. */
struct Layout {
    char shape = 'q'; /* 'h' hexagons, 'q' squares, 't' triangles */
    int gw = 0, gh = 0, bombs = 0;
    int sx = 0, sy = 0;
    int W = 0, H = 0; /* the size the grid needs at this scale */

    void box(int c, int r, int *px, int *py, int *pw, int *ph) const;
    void centre(int c, int r, int *x, int *y) const;
    std::vector<std::pair<int, int>> neighbours(int c, int r) const;
};

/* The program's own fitting of the scale to a grid widget of w by h. */
Layout fit(char shape, int level, int w, int h);
/* The largest scale whose whole grid lies inside w by h, below the smallest
 * only when the smallest grid does not fit: the grid in a widget of a size
 * the window manager imposes, and in one it fits exactly. */
Layout inside(char shape, int level, int w, int h);

/* level 0..2, shape 'h' 'q' 't': their keys in the game */
unsigned long level_key(int level);
unsigned long shape_key(char shape);
const char *shape_option(char shape);

class Game : public ::testing::Test
{
  protected:
    xh::Server server;
    xh::Child child;
    Display *dpy = nullptr;
    Window main_w = 0, form = 0, grid = 0, scores = 0;
    std::string display_name; /* the program's display; empty: the server's own */

    void TearDown() override;

    /* Starts the X server (extra_args for it) once. */
    void serve(const std::vector<std::string> &extra_args = {},
               const std::string &screen = xh::DEFAULT_SCREEN);
    /* Starts the program and finds its windows. */
    void start(const std::vector<std::string> &args, const std::vector<std::string> &xrm = {},
               const std::string &rand = "", const std::string &program = "");

    Window control(int i); /* the controls of the main form, by place */
    void barrier();        /* everything sent to the program before is handled */
    Window quit_button()
    {
        return control(4);
    }
    Window toggle()
    {
        return control(3);
    }

    /* Waits until the grid widget holds still; the layout it was drawn at. */
    Layout settle(char shape, int level);
    /* The grid widget has the size the program's own fit asks for: the
     * grid's, or wider when the grid is narrower than the controls, at a
     * scale below the smallest only where the screen holds no smaller. */
    bool fitted(char shape, int level);
    Cell read_cell(const xh::Image &img, const Layout &l, int c, int r);
    std::vector<Cell> read_grid(const Layout &l);
    xh::Rect sight();
    std::vector<bool> visible_cells(const Layout &l);
    int count_look(const std::vector<Cell> &cells, Look look, const std::vector<bool> &in);

    /* Every cell of the grid lies inside the grid widget, at the largest
     * scale that fits there: the last cell of the last row shows where that
     * scale puts it, and a press at its centre marks it.  For a size the
     * program has handled. */
    void whole_grid_shows(char shape, int level);

    /* Hides the score window if it is up and makes the game of that level
     * and shape the current one, freshly started. */
    Layout fresh_game(char shape, int level);
    /* On a fresh game, on the cells in sight: marks are refused beyond the
     * bombs; then uncovers cells, the first one given or at random, until a
     * bomb goes off, and checks every count of the revealed grid against the
     * bombs around it. */
    void play_to_loss_and_check(const Layout &l, int first_c = -1, int first_r = -1);
    /* q in the main window ends the program with status 0, and it said
     * nothing but the score-file messages. */
    void quit_cleanly();
    void expect_quiet_stderr();
};

} // namespace stress

#endif
