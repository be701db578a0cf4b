/* The recording double of the X interface and the score module. */
#include <cstdlib>
#include <deque>
#include <gtest/gtest.h>

#include "../src/kavro.h"
#include "game_double.h"

// Tests queue random numbers and event steps, run the game, then inspect what it asked for. The
// window and score doubles mostly append arguments to, or bump counters in, the shared calls
// record, while rand() and ProcessXEvents() feed the scripts back in. Both scripts and
// stop_clock_result survive reset_calls().
Calls calls;
int stop_clock_result;

static std::deque<int> rand_values;
static bool rand_scripted;
static std::deque<Step> event_steps;

void reset_calls()
{
    calls = Calls();
}

void script_rand(std::vector<int> values)
{
    rand_values.assign(values.begin(), values.end());
    rand_scripted = true;
}

void unscript_rand()
{
    rand_scripted = false;
}

std::vector<int> rand_for_cells(const std::vector<std::pair<int, int>> &cells)
{
    std::vector<int> values;
    for (auto [c, r] : cells) {
        // Cell (3, 7) gives 933 and 1882; shifting each right by 8 restores 3 and 7.
        values.push_back(c << 8 | 0xA5); /* the low byte must not matter */
        values.push_back(r << 8 | 0x5A);
    }
    return values;
}

int rand() noexcept
{
    static unsigned seed = 1;
    if (!rand_scripted) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 1) & 0x7fffffff;
    }
    if (rand_values.empty()) {
        ADD_FAILURE() << "rand() called more often than scripted";
        // Falls back to the generator, so an overrun is reported once and not again on later
        // calls.
        rand_scripted = false;
        return 0;
    }
    int v = rand_values.front();
    rand_values.pop_front();
    return v;
}

void script_events(std::vector<Step> steps)
{
    event_steps.assign(steps.begin(), steps.end());
}

void DrawSquare(int x, int y, unsigned char cell)
{
    calls.drawn.push_back({x, y, cell});
}
void ScaleWindow()
{
    calls.scale_window++;
}
void StartClock(int run)
{
    calls.clock.push_back(run);
}
int StopClock()
{
    calls.clock.push_back(-1);
    return stop_clock_result;
}
void SetUXB(int n)
{
    calls.uxb.push_back(n);
}
void InitialiseX(int *, char **)
{
    calls.initialise++;
}
int ProcessXEvents()
{
    // An empty script quits, so a test need not end its steps with CMD_QUIT.
    if (event_steps.empty())
        return CMD_QUIT;
    Step step = event_steps.front();
    // Removed before the action runs, so an action that calls script_events() keeps its new steps
    // intact.
    event_steps.pop_front();
    if (step.action)
        step.action();
    return step.command;
}
void FinishUpX()
{
    calls.finish++;
}
void DisplayHighScores(const char *const[SCORE_ROWS][4], int) {}
void AddHighScore(int msecs)
{
    calls.scores.push_back(msecs);
}
void ShowHighScores()
{
    calls.show_high_scores++;
}
void PrintHighScores()
{
    calls.print_high_scores++;
}
