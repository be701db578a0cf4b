/* The null X interface of the score tests: see hiscore_fakex.h. */
#include "../src/kavro.h"
#include "hiscore_fakex.h"

// DisplayHighScores() copies its table into shown for the tests to read; shown.calls accumulates,
// since nothing here resets it.
Shown shown;

void DisplayHighScores(const char *const texts[SCORE_ROWS][4], int highlight)
{
    // Stored as std::string copies, so the texts outlive the caller's buffers.
    for (int r = 0; r < SCORE_ROWS; r++)
        for (int c = 0; c < 4; c++)
            shown.texts[r][c] = texts[r][c];
    shown.highlight = highlight;
    shown.calls++;
}

void InitialiseX(int *, char **) {}
int ProcessXEvents()
{
    return CMD_QUIT;
}
void FinishUpX() {}
void ScaleWindow() {}
void DrawSquare(int, int, unsigned char) {}
void StartClock(int) {}
int StopClock()
{
    return 0;
}
void SetUXB(int) {}
