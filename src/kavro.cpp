/*
 * kavro.cpp: the game.  The tables, the cell array and the rules of play on
 * the three grid shapes, and the program's entry with its event loop.
 *
 * The rules know nothing of the display: they reach it only through
 * DrawSquare, ScaleWindow, StartClock, StopClock and SetUXB, so the tests
 * link this file against a recording double of those five calls.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "kavro.h"

/* constants */
const char *const levels[NLEVELS] = {"Easy", "Medium", "Difficult"};
const int widths[NLEVELS] = {8, 16, 30};
const int heights[NLEVELS] = {8, 16, 16};
const int nbombs[NLEVELS] = {10, 40, 99};
const char *const types[NTYPES] = {"Hexagons", "Squares", "Triangles"};

constexpr int MAX_NEIGHBOURS = 12; /* a triangle's */
static_assert(MAX_NEIGHBOURS < CELL_BOMB, "a count of 12 neighbours must fit below CELL_BOMB");

/* types */
struct Cell {
    int x, y; /* column, row */
};

/* data */
int grid_type, grid_level, grid_width, grid_height, grid_bombs;

/* Not static, although no other module uses them: the rule tests read
 * them, and call count_adjacent, HideBombs and scan_options. */
unsigned char state[MAX_COLUMNS][MAX_COLUMNS]; /* [column][row], cell bytes */
int n_unseen;                                  /* cells of the grid still hidden */
int n_think;                                   /* cells marked */
int status = GAME_STOPPED;
int ticks; /* milliseconds of the last game stopped */

/* functions */

/* The one neighbourhood of every rule.  Positions dx in -R..R (R = 2 on
 * triangles, else 1) and dy in -1..1 are scanned dx outer, dy inner; those
 * off the grid, and those the shape leaves out, are skipped. */
static bool leaves_out(int x, int y, int dx, int dy)
{
    if (grid_type == GRID_HEXAGONS && dy != 0)
        return dx == (y % 2 == 0 ? 1 : -1); /* odd rows sit half a cell right */
    if (grid_type == GRID_TRIANGLES && (dx == -2 || dx == 2))
        return dy == ((x + y) % 2 == 0 ? -1 : 1); /* up- or down-pointing */
    return false;
}

/* Fills around with the neighbours of (x, y) in scanning order, the cell
 * itself excepted, and returns how many there are. */
static int neighbours(int x, int y, Cell around[MAX_NEIGHBOURS])
{
    int r = grid_type == GRID_TRIANGLES ? 2 : 1, n = 0;

    for (int dx = -r; dx <= r; dx++)
        for (int dy = -1; dy <= 1; dy++) {
            int nx = x + dx, ny = y + dy;
            if ((dx || dy) && nx >= 0 && nx < grid_width && ny >= 0 && ny < grid_height &&
                !leaves_out(x, y, dx, dy))
                around[n++] = {nx, ny};
        }
    return n;
}

/* The cells around (x, y), and the cell itself, whose byte has any of bits.
 * Every caller knows the cell itself to be clear of them. */
int count_adjacent(int x, int y, int bits)
{
    Cell around[MAX_NEIGHBOURS];
    int n = neighbours(x, y, around), count = (state[x][y] & bits) != 0;

    for (int i = 0; i < n; i++)
        count += (state[around[i].x][around[i].y] & bits) != 0;
    return count;
}

static void draw_candidate(int *column, int *row)
{
    *column = (rand() >> 8) % grid_width;
    *row = (rand() >> 8) % grid_height;
}

void HideBombs(int x, int y)
{
    state[x][y] |= CELL_HIGHLIGHT;
    for (int placed = 0; placed < grid_bombs;) {
        int c, r;
        draw_candidate(&c, &r);
        if (state[c][r] == CELL_HIDDEN && count_adjacent(c, r, CELL_HIGHLIGHT) == 0) {
            state[c][r] |= CELL_BOMB;
            placed++;
        }
    }
    state[x][y] &= ~CELL_HIGHLIGHT;

    for (int i = 0; i < grid_width; i++)
        for (int j = 0; j < grid_height; j++)
            if (!(state[i][j] & CELL_BOMB))
                state[i][j] += count_adjacent(i, j, CELL_BOMB);
    StartClock(1);
}

static void RemoveEmpties(int x, int y)
{
    if (!(state[x][y] & CELL_HIDDEN) || (state[x][y] & CELL_MARKED))
        return;
    state[x][y] &= ~CELL_HIDDEN;
    n_unseen--;
    DrawSquare(x, y, state[x][y]);
    if (state[x][y] != 0)
        return;

    Cell around[MAX_NEIGHBOURS];
    int n = neighbours(x, y, around);
    for (int i = 0; i < n; i++)
        RemoveEmpties(around[i].x, around[i].y);
}

/* The reveal of a lost game: everything is uncovered, and what the player
 * got right (cells uncovered, bombs marked) is highlighted. */
static void reveal_lost_grid()
{
    for (int i = 0; i < grid_width; i++)
        for (int j = 0; j < grid_height; j++) {
            unsigned char *cell = &state[i][j];
            if (*cell & CELL_HIDDEN) {
                *cell &= ~CELL_HIDDEN;
                if ((*cell & CELL_MARKED) && (*cell & CELL_BOMB))
                    *cell |= CELL_HIGHLIGHT;
            } else {
                *cell |= CELL_HIGHLIGHT;
            }
        }
}

void StartGame(int level, int shape)
{
    grid_type = shape;
    grid_level = level;
    grid_width = widths[level - LEVEL_EASY];
    grid_height = heights[level - LEVEL_EASY];
    grid_bombs = nbombs[level - LEVEL_EASY];

    n_unseen = grid_width * grid_height;
    n_think = 0;
    status = GAME_READY;
    for (int i = 0; i < grid_width; i++)
        for (int j = 0; j < grid_height; j++)
            state[i][j] = CELL_HIDDEN;

    ScaleWindow();
    DrawGrid();
    StartClock(0);
    SetUXB(grid_bombs);
}

void SelectSquare(int x, int y)
{
    if (!(state[x][y] & CELL_HIDDEN) || (state[x][y] & CELL_MARKED) || status == GAME_STOPPED)
        return;
    if (status == GAME_READY) {
        HideBombs(x, y);
        status = GAME_PLAYING;
    }
    RemoveEmpties(x, y);

    if (state[x][y] & CELL_BOMB) {
        reveal_lost_grid();
        status = GAME_LOST;
        DrawGrid();
        return;
    }
    DrawSquare(x, y, state[x][y]);
    if (n_think == n_unseen)
        status = GAME_WON;
}

void SelectAdjacent(int x, int y)
{
    if ((state[x][y] & CELL_HIDDEN) || status == GAME_STOPPED)
        return;
    if (state[x][y] != count_adjacent(x, y, CELL_MARKED))
        return;

    Cell around[MAX_NEIGHBOURS];
    int n = neighbours(x, y, around);
    for (int i = 0; i < n; i++)
        if (!(state[around[i].x][around[i].y] & CELL_MARKED))
            SelectSquare(around[i].x, around[i].y);
}

void MarkBomb(int x, int y)
{
    if (!(state[x][y] & CELL_HIDDEN) || status == GAME_STOPPED)
        return;
    if (n_think == grid_bombs && !(state[x][y] & CELL_MARKED))
        return;

    state[x][y] ^= CELL_MARKED;
    n_think += (state[x][y] & CELL_MARKED) ? 1 : -1;
    SetUXB(grid_bombs - n_think);
    DrawSquare(x, y, state[x][y]);
    if (n_think == n_unseen)
        status = GAME_WON;
}

void StopGame()
{
    status = GAME_STOPPED;
    ticks = StopClock();
}

void DrawGrid()
{
    for (int i = 0; i < grid_width; i++)
        for (int j = 0; j < grid_height; j++)
            DrawSquare(i, j, state[i][j]);
}

/*
 * The command line.  Three scans, each over every argument: the level
 * ("-1" to "-3", the highest wins), the shape ("-" and a case-blind prefix of
 * its name, the last in table order wins), and the listing (a prefix of
 * "-hiscore" of at least 3 characters).  Returns true when the listing is
 * asked for.  Anything else is left for the toolkit.
 */
bool scan_options(int argc, char **argv, int *level, int *shape)
{
    for (int n = 1; n <= 3; n++) {
        char option[8];
        snprintf(option, sizeof option, "-%1d", n);
        for (int i = 1; i < argc; i++)
            if (strcmp(argv[i], option) == 0)
                *level = 11 + n;
    }

    for (int t = 0; t < NTYPES; t++)
        for (int i = 1; i < argc; i++) {
            if (argv[i][0] != '-')
                continue;
            const char *rest = argv[i] + 1;
            size_t n = strlen(rest);
            if (n <= strlen(types[t]) && strncasecmp(rest, types[t], n) == 0)
                *shape = GRID_HEXAGONS + t;
        }

    for (int i = 1; i < argc; i++) {
        size_t n = strlen(argv[i]);
        if (n >= 3 && strncmp(argv[i], "-hiscore", n) == 0)
            return true;
    }
    return false;
}

/* Started with standard descriptors closed, the program would hand them to
 * the first files it opens: a score file could then receive the banner.
 * They are held open for reading only, so that a write to one still fails
 * as on a closed descriptor: the listing must not claim it was printed. */
static void hold_standard_descriptors()
{
    int fd;
    do
        fd = open("/dev/null", O_RDONLY);
    while (fd >= 0 && fd <= 2);
    if (fd > 2)
        close(fd);
}

static void print_banner()
{
    fputs("\nKavro Version 2.1\n\n"
          "Find the bombs on hexagons, squares and triangles.\n\n",
          stdout);
    fflush(stdout);
}

/* A level or shape code other than the current one becomes the current one
 * and starts a new game; the same one again does nothing. */
static int apply_command(int command, int *level, int *shape)
{
    if (command >= LEVEL_EASY && command <= LEVEL_DIFFICULT && command != *level) {
        *level = command;
        command = CMD_START;
    }
    if (command >= GRID_HEXAGONS && command <= GRID_TRIANGLES && command != *shape) {
        *shape = command;
        command = CMD_START;
    }
    return command;
}

int main(int argc, char **argv)
{
    int level = LEVEL_EASY, shape = GRID_SQUARES;

    hold_standard_descriptors();
    print_banner();
    if (scan_options(argc, argv, &level, &shape)) {
        grid_type = shape;
        PrintHighScores();
        exit(0);
    }

    srand(time(nullptr));
    InitialiseX(&argc, argv);
    StartGame(level, shape);
    ShowHighScores();

    for (;;) {
        int command = ProcessXEvents();
        if (command == CMD_QUIT)
            break;
        if (apply_command(command, &level, &shape) == CMD_START) {
            if (status == GAME_PLAYING)
                StopGame();
            StartGame(level, shape);
            ShowHighScores();
        }
        if (status == GAME_WON) {
            StopGame();
            AddHighScore(ticks);
            ShowHighScores();
        } else if (status == GAME_LOST) {
            StopGame();
            ShowHighScores();
        }
    }
    FinishUpX();
    return 0;
}
