/*
 * A null X interface for the score tests and the fuzz target: every call of
 * the window module does nothing, except DisplayHighScores, which keeps the
 * texts and the highlight of its last call.
 */
#ifndef HISCORE_FAKEX_H
#define HISCORE_FAKEX_H

#include <string>

#include "../src/kavro.h"

struct Shown {
    std::string texts[SCORE_ROWS][4]; /* position, name, time, date of each row */
    int highlight = -2;               /* -2: DisplayHighScores was not called */
    int calls = 0;
};
extern Shown shown;

#endif
