/*
 * xwindow.cpp: the X interface.  Not built yet: these calls keep the game
 * linkable until the window exists.
 */
#include <cstdio>
#include <cstdlib>

#include "kavro.h"

void InitialiseX(int *, char **)
{
    fputs("Kavro: the window is not there yet.\n", stderr);
    exit(0);
}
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
void DisplayHighScores(const char *const[11][4], int) {}
