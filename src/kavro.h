/*
 * Kavro: a bomb-finding game on grids of hexagons, squares or triangles.
 *
 * The shared header.  It holds the one numbering space of codes, the level
 * and shape tables, the current grid, and the operations each module offers
 * the others, in sections by the module that owns them.  To understand the
 * program, start reading main() in kavro.cpp.
 */
#ifndef KAVRO_H
#define KAVRO_H

/* Codes: commands, levels and shapes share one numbering space, so the event
 * loop can hand any of them back as one int.  A level or shape code is also
 * the command to switch to it. */
constexpr int CMD_NONE = 0;
constexpr int CMD_START = 10;
constexpr int CMD_QUIT = 11;

constexpr int LEVEL_EASY = 12;
constexpr int LEVEL_MEDIUM = 13;
constexpr int LEVEL_DIFFICULT = 14;

constexpr int GRID_HEXAGONS = 20;
constexpr int GRID_SQUARES = 21;
constexpr int GRID_TRIANGLES = 22;

/* The cell byte:
 *   bits 0-3  CELL_COUNT_MASK  bombs among the neighbours, 0 to 12
 *   bit 4     CELL_BOMB        the cell holds a bomb
 *   bit 5     CELL_MARKED      the player marked it as a bomb
 *   bit 6     CELL_HIDDEN      not yet uncovered
 *   bit 7     CELL_HIGHLIGHT   the first cell while bombs are placed; after a
 *                              loss, every cell the player got right */
constexpr unsigned char CELL_COUNT_MASK = 0x0F;
constexpr unsigned char CELL_BOMB = 0x10;
constexpr unsigned char CELL_MARKED = 0x20;
constexpr unsigned char CELL_HIDDEN = 0x40;
constexpr unsigned char CELL_HIGHLIGHT = 0x80;

/* Game status */
constexpr int GAME_PLAYING = 0;
constexpr int GAME_STOPPED = 1;
constexpr int GAME_LOST = 2;
constexpr int GAME_WON = 3;
constexpr int GAME_READY = 4;

constexpr int MAX_COLUMNS = 30; /* the widest level; also the rows of state */
constexpr int NLEVELS = 3;
constexpr int NTYPES = 3;
/* The rows of a score table as the score window shows them: the ten ranked
 * times, then the Lost row of a won game that did not enter. */
constexpr int SCORE_ROWS = 11;

/* Level table, indexed by level code - 12; shape table by shape code - 20 */
extern const char *const levels[NLEVELS];
extern const int widths[NLEVELS];
extern const int heights[NLEVELS];
extern const int nbombs[NLEVELS];
extern const char *const types[NTYPES];

/* The current grid, set by StartGame */
extern int grid_type;   /* shape code */
extern int grid_level;  /* level code */
extern int grid_width;  /* columns */
extern int grid_height; /* rows */
extern int grid_bombs;

/* kavro.cpp: the game */
void StartGame(int level, int shape);
void SelectSquare(int x, int y);
void SelectAdjacent(int x, int y);
void MarkBomb(int x, int y);
void StopGame();
void DrawGrid();

/* xwindow.cpp: the X interface */
void InitialiseX(int *argc, char **argv);
int ProcessXEvents();
void FinishUpX();
void ScaleWindow();
void DrawSquare(int x, int y, unsigned char cell);
void StartClock(int run);
int StopClock();
void SetUXB(int n);
void DisplayHighScores(const char *const texts[SCORE_ROWS][4], int highlight);

/* hiscore.cpp: scores */
void AddHighScore(int msecs);
void ShowHighScores();
void PrintHighScores();
/* The widest text that each column of the score window (position, name,
 * time, date) can show, as width measures texts: in pixels of a font. */
constexpr int WIDEST_TEXT = 32;
void WidestScoreTexts(int (*width)(const char *text), char widest[4][WIDEST_TEXT]);

#endif
