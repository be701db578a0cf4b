/* The command line and the event loop of main(), with no display. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../src/kavro.h"
#include "game_double.h"

// Checks scan_options directly with argument lists, then runs kavro_main against scripted events
// and a recording double, so no display is needed. Each run goes through the Loop fixture: it
// hands the steps to the double, captures what main prints in banner, and returns main's exit
// code. Afterwards the tests read the game's globals and the counters in calls, which are shared
// by the whole process and therefore reset before each test. The listing option ends the process,
// so it is tried in a forked child.
struct Options {
    std::vector<std::string> args;
    int level, shape;
    bool listing;
};

TEST(Options, ScanTable)
{
    // A word counts only as a prefix of an option, so -hex picks hexagons while -hexagonss and
    // -squaresx change nothing. The pairs in both orders pin precedence: -t beats -h, and -3 beats
    // -1, whichever comes first. A lone dash expects triangles. The listing is matched in lower
    // case and from -hi on, so -h remains hexagons and -HI is ignored.
    const Options cases[] = {
        {{}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-3", "-1"}, LEVEL_DIFFICULT, GRID_SQUARES, false},
        {{"-1", "-3"}, LEVEL_DIFFICULT, GRID_SQUARES, false},
        {{"-2"}, LEVEL_MEDIUM, GRID_SQUARES, false},
        {{"-4", "-squaresx", "2"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-t", "-h"}, LEVEL_EASY, GRID_TRIANGLES, false},
        {{"-h", "-t"}, LEVEL_EASY, GRID_TRIANGLES, false},
        {{"-H"}, LEVEL_EASY, GRID_HEXAGONS, false},
        {{"-hex"}, LEVEL_EASY, GRID_HEXAGONS, false},
        {{"-Hexagons"}, LEVEL_EASY, GRID_HEXAGONS, false},
        {{"-hexagonss"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-sq"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-h", "-sq"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-"}, LEVEL_EASY, GRID_TRIANGLES, false},
        {{"-", "-h"}, LEVEL_EASY, GRID_TRIANGLES, false},
        {{"-hi"}, LEVEL_EASY, GRID_SQUARES, true},
        {{"-his"}, LEVEL_EASY, GRID_SQUARES, true},
        {{"-hiscore"}, LEVEL_EASY, GRID_SQUARES, true},
        {{"-t", "-hiscore"}, LEVEL_EASY, GRID_TRIANGLES, true},
        {{"-hiscore", "-t"}, LEVEL_EASY, GRID_TRIANGLES, true},
        {{"-HI"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-hiscores"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-h"}, LEVEL_EASY, GRID_HEXAGONS, false},
        {{"-display", ":9", "-T"}, LEVEL_EASY, GRID_TRIANGLES, false},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv = {const_cast<char *>("kavro")};
        std::string shown;
        for (const auto &a : c.args) {
            // The pointers refer to strings owned by cases, which outlives the call.
            argv.push_back(const_cast<char *>(a.c_str()));
            shown += " " + a;
        }
        argv.push_back(nullptr);
        int level = LEVEL_EASY, shape = GRID_SQUARES;
        // The closing null is in the vector but not in the count, as for a real main: {"-2"} gives
        // three entries and an argc of 2.
        bool listing = scan_options(int(argv.size()) - 1, argv.data(), &level, &shape);
        EXPECT_EQ(level, c.level) << "kavro" << shown;
        EXPECT_EQ(shape, c.shape) << "kavro" << shown;
        EXPECT_EQ(listing, c.listing) << "kavro" << shown;
    }
}

/* An empty argument has no character after its first: the scan must not
 * read past it (a lone global byte, so a sanitizer sees any overread). */
static char empty_argument[1];

TEST(Options, EmptyArgumentIsIgnored)
{
    char name[] = "kavro";
    char *argv[] = {name, empty_argument, nullptr};
    int level = LEVEL_EASY, shape = GRID_SQUARES;
    EXPECT_FALSE(scan_options(2, argv, &level, &shape));
    EXPECT_EQ(level, LEVEL_EASY);
    EXPECT_EQ(shape, GRID_SQUARES);
}

/* kavro_main with its standard output in *out, through a file in the
 * suite's TMPDIR that is unlinked at once (googletest's own capture keeps
 * its file in /tmp). */
static int main_printing_to(std::string *out, int argc, char **argv)
{
    const char *tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : ".") + "/kavro-stdout-" +
                       std::to_string(getpid()) + "-XXXXXX";
    // mkstemp writes the chosen name over the X's, hence the mutable data().
    int file = mkstemp(path.data());
    if (file < 0) {
        ADD_FAILURE() << "cannot make " << path;
        return -1;
    }
    unlink(path.c_str());
    // Text already buffered must go to the real output before descriptor 1 is redirected, or it
    // would land in the captured banner.
    fflush(stdout);
    int saved = dup(1);
    dup2(file, 1);
    int rc = kavro_main(argc, argv);
    // Flushed while descriptor 1 is still the file; after the restore, main's buffered text would
    // miss the capture.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    char buf[4096];
    ssize_t n;
    // Both descriptors share one file offset, which the writes left at the end.
    lseek(file, 0, SEEK_SET);
    while ((n = read(file, buf, sizeof buf)) > 0)
        out->append(buf, size_t(n));
    close(file);
    return rc;
}

class Loop : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        reset_calls();
        // A recognisable time: the win test expects exactly this value among the recorded scores.
        stop_clock_result = 4321;
    }
    int run(std::vector<Step> steps, std::vector<const char *> args = {})
    {
        script_events(steps);
        std::vector<char *> argv = {const_cast<char *>("kavro")};
        for (auto a : args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        // main_printing_to appends, so a second run in one test would otherwise keep the first
        // banner.
        banner.clear();
        return main_printing_to(&banner, int(argv.size()) - 1, argv.data());
    }
    std::string banner;
};

// Counts the entries of -1 in the recorded clock calls, which stand for stopping the clock.
static int stops()
{
    int n = 0;
    for (int c : calls.clock)
        n += c == -1;
    return n;
}

TEST_F(Loop, StartsEasySquaresAndQuitsWithoutRecording)
{
    EXPECT_EQ(run({{[] { SelectSquare(3, 3); }, CMD_NONE}, {nullptr, CMD_QUIT}}), 0);
    // rfind limited to position 0 is a prefix test. The prefix holds three newlines and the ending
    // two, so a total of five leaves a single unbroken line between them.
    EXPECT_EQ(banner.rfind("\nKavro Version 2.1\n\n", 0), 0u);
    EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 5);
    EXPECT_EQ(grid_level, LEVEL_EASY);
    EXPECT_EQ(grid_type, GRID_SQUARES);
    EXPECT_EQ(calls.initialise, 1);
    EXPECT_EQ(calls.finish, 1);
    EXPECT_EQ(stops(), 0) << "a game in progress is abandoned";
    EXPECT_TRUE(calls.scores.empty());
}

TEST_F(Loop, LevelsAndShapesChangeOnlyWhenDifferent)
{
    // A step's action happens before its command is delivered, so the fifth step clicks in the
    // hexagon game and then changes level, stopping that game. The repeated hexagon command adds
    // nothing, and the final start finds no game in progress: four scalings but two stops.
    run({{[] { SelectSquare(0, 0); }, CMD_NONE},
         {nullptr, LEVEL_DIFFICULT}, /* options chose it already: nothing */
         {nullptr, GRID_HEXAGONS},
         {nullptr, GRID_HEXAGONS},
         {[] { SelectSquare(0, 0); }, LEVEL_MEDIUM},
         {nullptr, CMD_START}},
        {"-3"});
    EXPECT_EQ(grid_level, LEVEL_MEDIUM);
    EXPECT_EQ(grid_type, GRID_HEXAGONS);
    EXPECT_EQ(calls.scale_window, 4) << "first game, hexagons, medium, start";
    EXPECT_EQ(stops(), 2) << "the games in progress at the shape and at the level";
    EXPECT_EQ(calls.show_high_scores, 4);
}

TEST_F(Loop, StartBeforeTheFirstClickDoesNotStopAGame)
{
    run({{nullptr, CMD_START}, {nullptr, CMD_START}});
    EXPECT_EQ(stops(), 0);
    // One for the first game and one for each start command.
    EXPECT_EQ(calls.scale_window, 3);
}

TEST_F(Loop, AWinIsRankedOnceAndALossNever)
{
    auto play_to_win = [] {
        SelectSquare(0, 0);
        // The bombs are looked up only after the first click has begun the game.
        for (int x = 0; x < grid_width; x++)
            for (int y = 0; y < grid_height; y++)
                if (state[x][y] & CELL_BOMB)
                    MarkBomb(x, y);
                else
                    SelectSquare(x, y);
    };
    auto lose = [] {
        SelectSquare(0, 0);
        for (int x = 0; x < grid_width; x++)
            for (int y = 0; y < grid_height; y++)
                if (state[x][y] & CELL_BOMB) {
                    SelectSquare(x, y);
                    // Leaves both loops, so no move follows the losing one.
                    return;
                }
    };
    // The idle step and the replayed moves after the win must not rank it again; the start then
    // gives the loss a fresh game. The two stops are the win and the loss.
    run({{play_to_win, CMD_NONE},
         {nullptr, CMD_NONE},
         {play_to_win, CMD_NONE},
         {nullptr, CMD_START},
         {lose, CMD_NONE},
         {nullptr, CMD_NONE}});
    EXPECT_EQ(calls.scores, std::vector<int>{4321});
    EXPECT_EQ(stops(), 2);
    EXPECT_EQ(calls.show_high_scores, 4) << "start, win, new game, loss";
}

// Runs as an exit handler in the child, because the child's counters are invisible to the parent.
static void report_calls()
{
    fprintf(stderr, "initialise=%d print=%d\n", calls.initialise, calls.print_high_scores);
}

/* The listing ends the program, in a child of the test whose standard
 * error comes back through a pipe (googletest's death tests would keep it in
 * a file in /tmp). */
TEST_F(Loop, ListingEndsBeforeAnyWindow)
{
    char a0[] = "kavro", a1[] = "-t", a2[] = "-his";
    char *argv[] = {a0, a1, a2, nullptr};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Empties the buffers before the fork, so that the child does not print inherited text a
    // second time.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::atexit(report_calls);
        kavro_main(3, argv);
        // Skips the exit handlers, so a main that returns gives status 99 and no report.
        _exit(99); /* main returned */
    }
    // While the parent held this end open, the read loop would never see end of file.
    close(fds[1]);
    std::string err;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        err.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_NE(err.find("initialise=0 print=1"), std::string::npos) << err;
}
