/*
 * A null X interface for the score tests and the fuzz target: every call of
 * the window module does nothing, except DisplayHighScores, which keeps the
 * texts and the highlight of its last call.
 */
#ifndef HISCORE_FAKEX_H
#define HISCORE_FAKEX_H

#include <string>

struct Shown {
    std::string texts[11][4]; /* position, name, time, date of rows 0 to 10 */
    int highlight = -2;       /* -2: DisplayHighScores was not called */
    int calls = 0;
};
extern Shown shown;

#endif
