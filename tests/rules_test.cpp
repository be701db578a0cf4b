/* The rules of play on the three shapes, with no display. */
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <utility>

#include "../src/kavro.h"
#include "game_double.h"

using Cell = std::pair<int, int>;

// Clears any script an earlier test left, starts the game, then forgets the calls StartGame()
// made, so that a test sees only what its own moves cause.
static void start(int level, int shape)
{
    unscript_rand();
    StartGame(level, shape);
    reset_calls();
}

/* Starts a game whose bombs are exactly these, by uncovering (x, y). */
static void play_with_bombs(int level, int shape, int x, int y, std::vector<Cell> bombs)
{
    start(level, shape);
    // The script goes in after start(), which would clear it, and before SelectSquare(), which
    // draws the bombs. The list must avoid (x, y) and its neighbours, where a draw is refused, and
    // hold as many cells as the level has bombs: ten at Easy.
    script_rand(rand_for_cells(bombs));
    SelectSquare(x, y);
    unscript_rand();
}

static bool bomb(int x, int y)
{
    return state[x][y] & CELL_BOMB;
}

// Fills the grid with bombs except at (x, y), so the count equals the number of neighbours inside
// the grid. This overwrites the game, so a new one must be started before any play.
static int neighbours(int x, int y)
{
    for (int i = 0; i < grid_width; i++)
        for (int j = 0; j < grid_height; j++)
            state[i][j] = CELL_BOMB;
    state[x][y] = 0;
    return count_adjacent(x, y, CELL_BOMB);
}

TEST(Neighbourhood, CornersAndBorders)
{
    // Triangle (4, 0) has an even sum: four neighbours on its level and five below make 9. At (5,
    // 0) the sum is odd and only three lie below, so 7. Hexagon (7, 1) is in an odd row at the
    // right edge and keeps one cell above, one to the left and one below: 3.
    struct {
        int shape, x, y, expected;
    } cases[] = {
        {GRID_SQUARES, 0, 0, 3},    {GRID_SQUARES, 7, 7, 3},    {GRID_SQUARES, 3, 0, 5},
        {GRID_SQUARES, 0, 3, 5},    {GRID_SQUARES, 3, 3, 8},    {GRID_HEXAGONS, 0, 0, 2},
        {GRID_HEXAGONS, 7, 0, 3},   {GRID_HEXAGONS, 0, 1, 5},   {GRID_HEXAGONS, 7, 1, 3},
        {GRID_HEXAGONS, 0, 7, 3},   {GRID_HEXAGONS, 7, 7, 2},   {GRID_HEXAGONS, 3, 3, 6},
        {GRID_TRIANGLES, 0, 0, 5},  {GRID_TRIANGLES, 4, 0, 9},  {GRID_TRIANGLES, 5, 0, 7},
        {GRID_TRIANGLES, 7, 0, 4},  {GRID_TRIANGLES, 0, 7, 5},  {GRID_TRIANGLES, 7, 7, 4},
        {GRID_TRIANGLES, 3, 3, 12}, {GRID_TRIANGLES, 3, 4, 12},
    };
    for (auto c : cases) {
        start(LEVEL_EASY, c.shape);
        EXPECT_EQ(neighbours(c.x, c.y), c.expected)
            << types[c.shape - GRID_HEXAGONS] << " (" << c.x << ", " << c.y << ")";
    }
}

TEST(Neighbourhood, IsSymmetricOnEveryShapeAndLevel)
{
    for (int shape = GRID_HEXAGONS; shape <= GRID_TRIANGLES; shape++)
        for (int level = LEVEL_EASY; level <= LEVEL_DIFFICULT; level++) {
            start(level, shape);
            int cells = grid_width * grid_height;
            for (int a = 0; a < cells; a++)
                for (int b = 0; b < cells; b++) {
                    if (a == b)
                        continue;
                    // Cells are numbered down the columns, so the height is the divisor: with 16
                    // rows, cell 35 is column 2, row 3.
                    int ax = a / grid_height, ay = a % grid_height;
                    int bx = b / grid_height, by = b % grid_height;
                    // There is one bomb on the grid at a time, so a nonzero count can come from
                    // that cell alone. The game adds none of its own before the first uncovering.
                    state[bx][by] = CELL_BOMB;
                    bool a_sees_b = count_adjacent(ax, ay, CELL_BOMB);
                    state[bx][by] = 0;
                    state[ax][ay] = CELL_BOMB;
                    bool b_sees_a = count_adjacent(bx, by, CELL_BOMB);
                    state[ax][ay] = 0;
                    ASSERT_EQ(a_sees_b, b_sees_a) << shape << " " << a << " " << b;
                }
        }
}

TEST(HideBombs, PlacesBombsExactlyWhereTheDrawSays)
{
    start(LEVEL_EASY, GRID_SQUARES);
    MarkBomb(6, 6);
    // Fourteen draws, four of them refused, leave exactly the ten bombs of Easy. A refused draw
    // must be made good by the next one, or the grid would be short of bombs.
    std::vector<Cell> draws = {
        {3, 3},         /* the first cell: refused */
        {2, 4},         /* a neighbour of it: refused */
        {6, 6},         /* marked before the first uncovering: refused */
        {0, 0}, {0, 0}, /* the second time it holds a bomb already */
        {7, 0}, {0, 7}, {7, 7}, {1, 0}, {5, 0}, {6, 0}, {0, 5}, {7, 3}, {3, 7},
    };
    script_rand(rand_for_cells(draws));
    SelectSquare(3, 3);
    unscript_rand();

    std::set<Cell> expected = {{0, 0}, {7, 0}, {0, 7}, {7, 7}, {1, 0},
                               {5, 0}, {6, 0}, {0, 5}, {7, 3}, {3, 7}};
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++)
            EXPECT_EQ(bomb(x, y), expected.count({x, y}) == 1) << x << ", " << y;
    EXPECT_EQ(status, GAME_PLAYING);
    EXPECT_EQ(calls.clock, std::vector<int>{1});
}

TEST(HideBombs, DropsTheLowByteAndTakesTheRemainder)
{
    start(LEVEL_DIFFICULT, GRID_HEXAGONS);
    std::vector<int> values;
    for (int i = 0; i < 99; i++) {
        // For i = 32 the column value is 992 << 8 | 0xFF: without its low byte, 992 % 30 gives
        // column 2, and the row value gives 113 % 16, row 1. Taken whole, the column value is
        // 254207, which would give column 17.
        values.push_back((30 * (i + 1) + i % 30) << 8 | 0xFF); /* column i % 30 */
        values.push_back((16 * 7 + i / 30) << 8 | 0x80);       /* row i / 30 */
    }
    script_rand(values);
    // This corner is far from rows 0 to 3, which take all 99 bombs, so no draw is refused and the
    // pairs stay in step.
    SelectSquare(29, 15);
    unscript_rand();
    for (int i = 0; i < 99; i++)
        EXPECT_TRUE(bomb(i % 30, i / 30)) << i;
}

/* The neighbourhoods as the players know them: dx of each row above, level, below. */
static bool is_neighbour(int x, int y, int nx, int ny)
{
    static const std::vector<int> squares[3] = {{-1, 0, 1}, {-1, 1}, {-1, 0, 1}};
    static const std::vector<int> hex_even[3] = {{-1, 0}, {-1, 1}, {-1, 0}};
    static const std::vector<int> hex_odd[3] = {{0, 1}, {-1, 1}, {0, 1}};
    static const std::vector<int> tri_up[3] = {{-1, 0, 1}, {-2, -1, 1, 2}, {-2, -1, 0, 1, 2}};
    static const std::vector<int> tri_down[3] = {{-2, -1, 0, 1, 2}, {-2, -1, 1, 2}, {-1, 0, 1}};
    const std::vector<int> *rows = squares;
    // Odd hexagon rows sit half a cell to the right: above (3, 3) are columns 3 and 4, above (3,
    // 2) columns 2 and 3.
    if (grid_type == GRID_HEXAGONS)
        rows = y % 2 ? hex_odd : hex_even;
    // An even x + y has three neighbours above and five below; an odd sum has the reverse.
    if (grid_type == GRID_TRIANGLES)
        rows = (x + y) % 2 ? tri_down : tri_up;
    // Rows further away must be ruled out first, because dy + 1 is used as an index into three
    // rows.
    int dy = ny - y;
    if (dy < -1 || dy > 1)
        return false;
    const std::vector<int> &dxs = rows[dy + 1];
    return std::find(dxs.begin(), dxs.end(), nx - x) != dxs.end();
}

TEST(Neighbourhood, MatchesTheOffsetTables)
{
    for (int shape = GRID_HEXAGONS; shape <= GRID_TRIANGLES; shape++) {
        start(LEVEL_MEDIUM, shape);
        for (int x : {0, 1, 2, 7, 8, 14, 15})
            for (int y : {0, 1, 6, 7, 14, 15}) {
                memset(state, 0, sizeof state);
                for (int nx = 0; nx < grid_width; nx++)
                    for (int ny = 0; ny < grid_height; ny++) {
                        state[nx][ny] = CELL_BOMB;
                        // Comparing nx and ny with x and y rules out the cell itself, as the
                        // tables do, whatever count_adjacent() makes of a bomb on the cell it is
                        // asked about.
                        ASSERT_EQ(count_adjacent(x, y, CELL_BOMB) == 1 && (nx != x || ny != y),
                                  is_neighbour(x, y, nx, ny))
                            << shape << ": (" << x << ", " << y << ") and (" << nx << ", " << ny
                            << ")";
                        state[nx][ny] = 0;
                    }
            }
    }
}

TEST(HideBombs, FirstUncoveringIsAlwaysEmptyAndOpensItsNeighbours)
{
    for (int shape = GRID_HEXAGONS; shape <= GRID_TRIANGLES; shape++)
        for (int level = LEVEL_EASY; level <= LEVEL_DIFFICULT; level++)
            for (int game = 0; game < 30; game++) {
                start(level, shape);
                int x = (game * 7) % grid_width, y = (game * 5) % grid_height;
                // Every third game has a mark three columns and three rows off, wrapping at the
                // edges, which is too far away to be a neighbour on any shape.
                if (game % 3 == 0)
                    MarkBomb((x + 3) % grid_width, (y + 3) % grid_height);
                SelectSquare(x, y);
                ASSERT_EQ(state[x][y], 0);
                for (int nx = 0; nx < grid_width; nx++)
                    for (int ny = 0; ny < grid_height; ny++) {
                        if (state[nx][ny] & CELL_MARKED) {
                            ASSERT_FALSE(bomb(nx, ny)) << "a bomb under a mark set before";
                        } else if (is_neighbour(x, y, nx, ny)) {
                            ASSERT_EQ(state[nx][ny] & (CELL_HIDDEN | CELL_BOMB), 0);
                        }
                    }
            }
}

/* Every count equals the bombs around, and uncovered cells were all drawn. */
static void expect_consistent()
{
    std::set<Cell> drawn;
    for (auto d : calls.drawn) {
        EXPECT_LT(d.x, grid_width);
        EXPECT_LT(d.y, grid_height);
        // A draw counts only if it showed the cell as it is now. So calls.drawn must reach back to
        // the first uncovering: after a reset_calls() in between, cells opened earlier would be
        // reported as not drawn.
        if (d.cell == state[d.x][d.y])
            drawn.insert({d.x, d.y});
    }
    for (int x = 0; x < grid_width; x++)
        for (int y = 0; y < grid_height; y++) {
            if (!bomb(x, y)) {
                EXPECT_EQ(state[x][y] & CELL_COUNT_MASK, count_adjacent(x, y, CELL_BOMB));
            }
            if (!(state[x][y] & CELL_HIDDEN)) {
                EXPECT_TRUE(drawn.count({x, y})) << x << ", " << y << " not drawn";
            }
        }
}

TEST(HideBombs, CountsEveryCellOnEveryShape)
{
    for (int shape = GRID_HEXAGONS; shape <= GRID_TRIANGLES; shape++) {
        start(LEVEL_DIFFICULT, shape);
        SelectSquare(12, 8);
        int bombs = 0;
        for (int x = 0; x < 30; x++)
            for (int y = 0; y < 16; y++)
                bombs += bomb(x, y);
        EXPECT_EQ(bombs, 99);
        expect_consistent();
    }
}

/* Easy squares, bombs in the two right-hand columns only: columns 0 to 4
 * have no bomb around, so a click at (0, 0) floods them. */
static const std::vector<Cell> right_bombs = {{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4},
                                              {7, 5}, {7, 6}, {7, 7}, {6, 6}, {6, 7}};

/* Easy squares again, with (7, 5) and (7, 7) shut in by bombs and counts,
 * so the flood from (0, 0) leaves them hidden. */
static const std::vector<Cell> corner_bombs = {{6, 6}, {6, 7}, {7, 6}, {7, 0}, {7, 1},
                                               {7, 2}, {7, 3}, {7, 4}, {0, 7}, {1, 7}};

TEST(Flood, IsDepthFirstInScanningOrder)
{
    play_with_bombs(LEVEL_EASY, GRID_SQUARES, 0, 0, right_bombs);
    std::vector<Cell> order;
    for (auto d : calls.drawn)
        order.push_back({d.x, d.y});
    // Neighbours are tried column by column, each from the top. The flood therefore runs down
    // column 0, finds (1, 6) first at (0, 7), climbs column 1 and turns to (2, 0). A breadth-first
    // flood would draw (1, 0) third.
    std::vector<Cell> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7},
                                  {1, 6}, {1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}, {1, 0}, {2, 0}};
    ASSERT_GE(order.size(), expected.size());
    EXPECT_EQ(std::vector<Cell>(order.begin(), order.begin() + expected.size()), expected);
    EXPECT_EQ(order.back(), Cell(0, 0)) << "the clicked cell is drawn once more at the end";
    expect_consistent();
}

TEST(Flood, StopsAtCountsAndGoesAroundMarks)
{
    start(LEVEL_EASY, GRID_SQUARES);
    MarkBomb(2, 3);
    script_rand(rand_for_cells(right_bombs));
    SelectSquare(0, 0);
    unscript_rand();

    EXPECT_EQ(state[2][3], CELL_HIDDEN | CELL_MARKED) << "the flood went around the mark";
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++) {
            bool open = !(state[x][y] & CELL_HIDDEN);
            // Six columns of eight less the mark give 47, and the top six cells of column 6 make
            // 53. The eleven left unseen are the ten bombs and the marked cell.
            bool reached = (x <= 5 && !(x == 2 && y == 3)) || (x == 6 && y <= 5);
            EXPECT_EQ(open, reached) << x << ", " << y;
        }
    EXPECT_EQ(n_unseen, 64 - 53);
    expect_consistent();
}

TEST(Marks, AreLimitedToTheBombs)
{
    start(LEVEL_EASY, GRID_HEXAGONS);
    for (int i = 0; i < 10; i++)
        MarkBomb(i % 8, i / 8);
    EXPECT_EQ(n_think, 10);
    EXPECT_EQ(calls.uxb.back(), 0);
    MarkBomb(5, 5);
    EXPECT_EQ(state[5][5], CELL_HIDDEN) << "an eleventh mark";
    EXPECT_EQ(n_think, 10);
    // A second MarkBomb() takes the mark off, so one bomb is left to mark and the cell refused
    // before can now take it.
    MarkBomb(0, 0);
    EXPECT_EQ(calls.uxb.back(), 1);
    MarkBomb(5, 5);
    EXPECT_EQ(state[5][5], CELL_HIDDEN | CELL_MARKED);
    EXPECT_EQ(calls.uxb.back(), 0);
    EXPECT_EQ(status, GAME_READY) << "marks do not start the game";
    EXPECT_TRUE(std::find(calls.clock.begin(), calls.clock.end(), 1) == calls.clock.end());

    // Called directly, since start() would clear the calls that the next lines read.
    StartGame(LEVEL_EASY, GRID_HEXAGONS);
    EXPECT_EQ(n_think, 0);
    EXPECT_EQ(calls.uxb.back(), 10);
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++)
            EXPECT_EQ(state[x][y], CELL_HIDDEN);
}

static void uncover_all_but_bombs()
{
    for (int x = 0; x < grid_width; x++)
        for (int y = 0; y < grid_height; y++)
            if (!bomb(x, y))
                SelectSquare(x, y);
}

TEST(Winning, ByTheLastMarkOnlyWhenEverythingElseIsUncovered)
{
    play_with_bombs(LEVEL_EASY, GRID_SQUARES, 0, 0, right_bombs);
    // In this layout the flood has already opened all 54 cells without a bomb, so only the ten
    // marks are missing.
    uncover_all_but_bombs();
    EXPECT_EQ(status, GAME_PLAYING) << "uncovered everything, no mark yet";
    for (auto [x, y] : right_bombs) {
        ASSERT_EQ(status, GAME_PLAYING);
        MarkBomb(x, y);
    }
    EXPECT_EQ(status, GAME_WON);
}

TEST(Winning, ByTheLastUncoveringWithEveryBombMarked)
{
    play_with_bombs(LEVEL_EASY, GRID_SQUARES, 0, 0, corner_bombs);
    // All three neighbours of (7, 7) are bombs, so no flood can reach it: it has to be uncovered
    // by hand, like (7, 5).
    ASSERT_TRUE(state[7][7] & CELL_HIDDEN);
    for (auto [x, y] : corner_bombs)
        MarkBomb(x, y);
    EXPECT_EQ(status, GAME_PLAYING);
    SelectSquare(7, 5);
    EXPECT_EQ(status, GAME_PLAYING);
    SelectSquare(7, 7);
    EXPECT_EQ(status, GAME_WON);
    EXPECT_EQ(n_unseen, 10);
}

TEST(Winning, NotByUnmarking)
{
    play_with_bombs(LEVEL_EASY, GRID_SQUARES, 0, 0, right_bombs);
    uncover_all_but_bombs();
    // Nine marks of ten, with all else uncovered: one more would win. The next call takes the
    // first mark off instead.
    for (int i = 0; i < 9; i++)
        MarkBomb(right_bombs[i].first, right_bombs[i].second);
    MarkBomb(right_bombs[0].first, right_bombs[0].second);
    EXPECT_EQ(status, GAME_PLAYING);
}

TEST(Losing, RevealsTheGridWithWhatThePlayerGotRight)
{
    play_with_bombs(LEVEL_EASY, GRID_SQUARES, 0, 0, corner_bombs);
    ASSERT_EQ(state[6][0], 2);
    ASSERT_EQ(state[7][5], CELL_HIDDEN | 3);
    MarkBomb(7, 4); /* right */
    MarkBomb(7, 7); /* wrong */
    ASSERT_EQ(state[7][7], CELL_HIDDEN | CELL_MARKED | 3);
    int unseen = n_unseen;
    reset_calls();

    SelectSquare(7, 0);
    EXPECT_EQ(status, GAME_LOST);
    // In the revealed grid 0x10 is a bomb, 0x20 a mark and the low digit the count, while 0x80 is
    // set on cells uncovered or rightly marked. So 0xB0 is 0x80 + 0x20 + 0x10, and the wrong mark
    // at (7, 7) has 0x20 and its count of 3 without 0x80.
    struct {
        int x, y;
        unsigned char after;
    } cells[] = {
        {6, 0, 0x82}, /* uncovered, count 2 */
        {0, 0, 0x80}, /* uncovered, empty */
        {7, 0, 0x90}, /* the bomb just uncovered */
        {7, 1, 0x10}, /* a bomb not marked */
        {7, 4, 0xB0}, /* a bomb marked */
        {7, 7, 0x23}, /* marked, no bomb */
        {7, 5, 0x03}, /* hidden, no bomb, not marked */
    };
    for (auto c : cells)
        EXPECT_EQ(state[c.x][c.y], c.after) << c.x << ", " << c.y;
    EXPECT_EQ(calls.drawn.size(), 1u + 64u) << "the bomb, then the whole grid";
    EXPECT_EQ(n_think, 2);
    // Only the clicked bomb counts as seen; revealing the rest leaves n_unseen alone.
    EXPECT_EQ(n_unseen, unseen - 1);

    StopGame();
    unsigned char before[30][30];
    memcpy(before, state, sizeof state);
    unseen = n_unseen;
    reset_calls();
    SelectSquare(6, 6);
    MarkBomb(6, 6);
    SelectAdjacent(6, 0);
    EXPECT_EQ(memcmp(before, state, sizeof state), 0) << "a stopped game refuses everything";
    EXPECT_EQ(n_unseen, unseen);
    EXPECT_EQ(status, GAME_STOPPED);
    EXPECT_TRUE(calls.drawn.empty());
}

TEST(SelectAdjacent, ActsOnlyWhenTheMarksMatchTheCount)
{
    play_with_bombs(LEVEL_EASY, GRID_SQUARES, 0, 0, corner_bombs);
    /* (6, 5) shows 3: bombs at (7, 4), (7, 6) and (6, 6); (7, 5) is hidden. */
    ASSERT_EQ(state[6][5], 3);
    // (7, 5) is the one hidden neighbour of (6, 5) without a bomb, so it shows whether
    // SelectAdjacent() acted.
    auto hidden = [] { return (state[7][5] & CELL_HIDDEN) != 0; };

    SelectAdjacent(6, 5);
    EXPECT_TRUE(hidden()) << "no mark";
    MarkBomb(7, 4);
    MarkBomb(7, 6);
    SelectAdjacent(6, 5);
    EXPECT_TRUE(hidden()) << "too few marks";
    MarkBomb(6, 6);
    MarkBomb(7, 5);
    SelectAdjacent(6, 5);
    EXPECT_TRUE(hidden()) << "too many marks";
    SelectAdjacent(7, 7);
    EXPECT_EQ(status, GAME_PLAYING) << "a hidden cell";

    // Takes the fourth mark off, so three marks meet the count of 3. The game goes on afterwards
    // because (7, 7) is still hidden.
    MarkBomb(7, 5);
    SelectAdjacent(6, 5);
    EXPECT_FALSE(hidden());
    EXPECT_EQ(state[7][5], 3);
    EXPECT_EQ(status, GAME_PLAYING);
}

TEST(SelectAdjacent, WithOneWrongMarkLoses)
{
    play_with_bombs(LEVEL_EASY, GRID_SQUARES, 0, 0, corner_bombs);
    MarkBomb(7, 4);
    MarkBomb(7, 6);
    MarkBomb(7, 5); /* wrong: (6, 6) is the bomb */
    // Three marks match the count of 3, so the call goes ahead and uncovers the unmarked bomb at
    // (6, 6).
    SelectAdjacent(6, 5);
    EXPECT_EQ(status, GAME_LOST);
    EXPECT_EQ(state[6][6], 0x90);
    EXPECT_EQ(state[7][4], 0xB0);
    EXPECT_EQ(state[7][5], 0x23);
}

TEST(Grids, EasyAfterDifficultStaysInsideItsOwnCells)
{
    start(LEVEL_DIFFICULT, GRID_TRIANGLES);
    // Bombs past the eighth column and row would raise the counts at the edge if the smaller grid
    // looked beyond its own cells.
    memset(state, CELL_HIDDEN | CELL_BOMB, sizeof state); /* leftovers everywhere */
    for (int shape = GRID_HEXAGONS; shape <= GRID_TRIANGLES; shape++) {
        StartGame(LEVEL_EASY, shape);
        for (auto d : calls.drawn)
            ASSERT_TRUE(d.x < 8 && d.y < 8);
        reset_calls();
        script_rand(rand_for_cells(right_bombs));
        SelectSquare(0, 0);
        unscript_rand();
        for (auto d : calls.drawn)
            ASSERT_TRUE(d.x < 8 && d.y < 8) << d.x << ", " << d.y;
        expect_consistent();
        int bombs = 0;
        for (int x = 0; x < 8; x++)
            for (int y = 0; y < 8; y++)
                bombs += bomb(x, y);
        EXPECT_EQ(bombs, 10);
        // Puts the leftovers back, so that the next shape starts among them too.
        memset(state, CELL_HIDDEN | CELL_BOMB, sizeof state);
    }
}
