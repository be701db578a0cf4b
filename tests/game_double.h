/*
 * A recording double of everything the game module calls outside itself:
 * the drawing, fitting, clock and counter calls of the X interface, its event
 * loop step, and the score calls.  The game's own data is declared here too,
 * since the header keeps it to the game module.
 */
#ifndef GAME_DOUBLE_H
#define GAME_DOUBLE_H

#include <functional>
#include <vector>

extern unsigned char state[30][30];
extern int n_unseen, n_think, status, ticks;
int count_adjacent(int x, int y, int bits);
void HideBombs(int x, int y);
bool scan_options(int argc, char **argv, int *level, int *shape);
int kavro_main(int argc, char **argv);

struct Drawn {
    int x, y;
    unsigned char cell;
};

/* What the game asked of the X side and the score module, in order. */
struct Calls {
    std::vector<Drawn> drawn;
    std::vector<int> uxb;    /* SetUXB arguments */
    std::vector<int> clock;  /* StartClock flags, and -1 for each StopClock */
    std::vector<int> scores; /* AddHighScore arguments */
    int scale_window = 0, show_high_scores = 0, print_high_scores = 0, initialise = 0, finish = 0;
};
extern Calls calls;
extern int stop_clock_result; /* what StopClock returns */

/* rand() returns these values in order, then fails the test. */
void script_rand(std::vector<int> values);
/* The values that make rand() draw these cells, column first, in order. */
std::vector<int> rand_for_cells(const std::vector<std::pair<int, int>> &cells);
void unscript_rand();

/* Each ProcessXEvents call runs the next step and returns its command. */
struct Step {
    std::function<void()> action;
    int command;
};
void script_events(std::vector<Step> steps);

void reset_calls();

#endif
