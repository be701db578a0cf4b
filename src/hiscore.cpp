/*
 * hiscore.cpp: scores.  Not built yet.
 */
#include "kavro.h"

void AddHighScore(int) {}
void ShowHighScores() {}
void PrintHighScores() {}
