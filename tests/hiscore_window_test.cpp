/*
 * The score window of the real program on a private Xvfb, played as a user
 * plays it: which label row is in reverse colours after a won game that
 * entered the table, after one that did not, and after a lost game, and what
 * the Lost row shows.  The program is a build of its own whose score
 * directory belongs to these tests alone.
 */
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>

#include "hiscore_format.h"
#include "xharness.h"

namespace
{

using xh::rgb;

const unsigned long WHITE = rgb(255, 255, 255);
const unsigned long BLACK = rgb(0, 0, 0);
const unsigned long HIDDEN = rgb(128, 128, 128);
const unsigned long BOMBREAL = rgb(255, 0, 0);
const unsigned long BOMBMARK = rgb(255, 160, 0);
/* a font whose M is wider than any other letter: the position labels are
 * sized for "MMM" and must hold "10th" and "Lost" */
#define FONT "-adobe-helvetica-medium-r-normal--12-*-75-75-p-*-iso8859-1"

const std::vector<std::string> resources = {
    "*Label.font: " FONT,           "*Label.foreground: black",   "*Label.background: white",
    "*grid.background: #ffffff",    "*grid.grid.hidden: #808080", "*grid.grid.bombreal: #ff0000",
    "*grid.grid.bombmark: #ffa000", "*hiscores.geometry: +900+0",
};

/* Easy squares at 50 pixels with the bombs along the bottom: the first click
 * at the top left uncovers every cell without a bomb at once. */
const std::vector<std::pair<int, int>> bombs = {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7},
                                                {5, 7}, {6, 7}, {7, 7}, {6, 6}, {7, 6}};

const std::string squares = std::string(KAVRO_SCORE_DIR) + "/kavro4.hi";

std::string login()
{
    const struct passwd *pw = getpwuid(geteuid());
    return std::string(pw ? pw->pw_name : "unknown").substr(0, 19);
}

class ScoreWindow : public ::testing::Test
{
  protected:
    xh::Server server;
    xh::Child child;
    Display *dpy = nullptr;
    Window grid = 0, scores = 0;
    Window labels[12][4] = {}; /* [label row][column]; row 0 is the header */

    void SetUp() override
    {
        std::filesystem::remove_all(KAVRO_SCORE_DIR);
        std::filesystem::create_directories(KAVRO_SCORE_DIR);
        ASSERT_TRUE(xh::start_server(server)) << "no private Xvfb";
        dpy = server.dpy;
    }

    void TearDown() override
    {
        xh::end_child(child, HasFailure(), "program");
        xh::stop_server(server);
    }

    /* Starts the program, waits for its grid and brings the score window up. */
    void start()
    {
        xh::Launch l;
        l.xrm = resources;
        l.rand_script = xh::bombs_script(bombs);
        l.program = KAVRO_UNDER_TEST;
        ASSERT_TRUE(xh::launch(child, server, l));
        Window main_w = xh::find_window(dpy, "Kavro V2.1");
        ASSERT_NE(main_w, 0u) << "no main window";
        ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, main_w); }, 30, dpy));
        auto kids = xh::children(dpy, main_w);
        ASSERT_EQ(kids.size(), 1u);
        grid = xh::largest_child(dpy, kids[0]);
        ASSERT_TRUE(xh::wait_until(
            [&] {
                xh::Rect r = xh::geometry(dpy, grid);
                return r.width == 400 && r.height == 400 && hidden(7, 7);
            },
            30, dpy));

        scores = xh::find_window(dpy, "Kavro V2.1 High Scores");
        ASSERT_NE(scores, 0u) << "no score window";
        xh::pointer_to(dpy, grid, 200, 200);
        xh::key(dpy, XK_h);
        ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));

        auto forms = xh::children(dpy, scores);
        ASSERT_EQ(forms.size(), 1u);
        auto all = xh::children(dpy, forms[0]);
        ASSERT_EQ(all.size(), 48u);
        std::sort(all.begin(), all.end(), [&](Window a, Window b) {
            xh::Rect ra = xh::geometry(dpy, a), rb = xh::geometry(dpy, b);
            return std::make_pair(ra.y, ra.x) < std::make_pair(rb.y, rb.x);
        });
        for (int i = 0; i < 48; i++)
            labels[i / 4][i % 4] = all[i];
        xh::pointer_to(dpy, grid, 200, 200);
    }

    unsigned long fill(int c, int r)
    {
        xh::Image img(dpy, grid, c * 50 + 2, r * 50 + 25, 1, 1);
        return img.at(0, 0);
    }

    /* a hidden cell is a half-tone of the hidden colour on the ground */
    bool hidden(int c, int r)
    {
        xh::Image img(dpy, grid, c * 50 + 2, r * 50 + 25, 2, 1);
        return (img.at(0, 0) == HIDDEN && img.at(1, 0) == WHITE) ||
               (img.at(0, 0) == WHITE && img.at(1, 0) == HIDDEN);
    }

    void press(int c, int r, unsigned b)
    {
        xh::click(dpy, grid, c * 50 + 25, r * 50 + 25, b);
    }

    void win()
    {
        press(0, 0, 1);
        ASSERT_TRUE(xh::wait_until([&] { return fill(5, 6) == WHITE; }, 30, dpy));
        /* XTest plays fast: the game must outlast the few milliseconds that
         * the seeded tables hold */
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (auto [c, r] : bombs) {
            press(c, r, 3);
            ASSERT_TRUE(xh::wait_until([&] { return fill(c, r) == BOMBMARK; }, 30, dpy))
                << "mark on " << c << "," << r;
        }
    }

    /* the background of every label of a label row */
    bool row_in(int row, unsigned long background)
    {
        for (Window w : labels[row]) {
            xh::Image img(dpy, w, 0, 0, 1, 1);
            if (img.at(0, 0) != background)
                return false;
        }
        return true;
    }

    bool blank(int row)
    {
        for (Window w : labels[row]) {
            xh::Image img(dpy, w);
            if (img.count(WHITE, 0, 0, img.width(), img.height()) != img.width() * img.height())
                return false;
        }
        return true;
    }

    bool shows(int row, int column, const std::string &text, unsigned long fg)
    {
        return xh::shows_text(dpy, labels[row][column], text, FONT, fg);
    }

    /* label rows other than these are in the normal colours */
    void expect_normal_except(std::vector<int> lit)
    {
        for (int row = 0; row < 12; row++)
            if (std::find(lit.begin(), lit.end(), row) == lit.end()) {
                EXPECT_TRUE(row_in(row, WHITE)) << "label row " << row;
            }
    }

    void start_new_game()
    {
        xh::pointer_to(dpy, grid, 200, 200);
        xh::key(dpy, XK_s);
    }

    /* Wins a game that ends in the Lost row, the last label row: reversed,
     * with the player's name, and every other row normal. */
    void win_into_lost_row()
    {
        win();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(xh::wait_until([&] { return row_in(11, BLACK); }, 30, dpy))
            << "the game is not shown in the Lost row";
        expect_normal_except({11});
        EXPECT_TRUE(shows(11, 0, "Lost", WHITE));
        EXPECT_TRUE(shows(11, 1, login(), WHITE));
    }

    /* Seconds from five new games and h, typed at once with the score window
     * hidden, to the window's showing; hidden again afterwards. */
    double five_games_then_h()
    {
        xh::pointer_to(dpy, grid, 200, 200);
        auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; i++)
            xh::key(dpy, XK_s);
        xh::key(dpy, XK_h);
        EXPECT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        xh::key(dpy, XK_h);
        EXPECT_TRUE(xh::wait_until([&] { return !xh::viewable(dpy, scores); }, 30, dpy));
        return took.count();
    }
};

TEST_F(ScoreWindow, WonGameThatEntersIsShownReversedUntilTheNextGame)
{
    write_file(squares, table(entries({1, 2, 3})));
    start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(row_in(4, WHITE));
    EXPECT_TRUE(shows(4, 1, "nobody", BLACK));

    win();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(xh::wait_until([&] { return row_in(4, BLACK); }, 30, dpy))
        << "the new entry, 4th, is label row 4";
    expect_normal_except({4});
    EXPECT_TRUE(blank(11));
    EXPECT_TRUE(shows(4, 0, "4th", WHITE));
    EXPECT_TRUE(shows(4, 1, login(), WHITE));
    EXPECT_TRUE(shows(3, 1, "player", BLACK));

    start_new_game();
    ASSERT_TRUE(xh::wait_until([&] { return row_in(4, WHITE); }, 30, dpy));
    expect_normal_except({});
    EXPECT_TRUE(blank(11));
    EXPECT_TRUE(shows(4, 1, login(), BLACK));
}

TEST_F(ScoreWindow, WonGameThatDoesNotEnterShowsTheLostRowOnce)
{
    write_file(squares, table(entries({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
    start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(blank(11));

    win_into_lost_row();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(shows(10, 0, "10th", BLACK));
    EXPECT_EQ(times_in(read_file(squares), 0),
              (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    start_new_game();
    ASSERT_TRUE(xh::wait_until([&] { return row_in(11, WHITE) && blank(11); }, 30, dpy));
    expect_normal_except({});
}

TEST_F(ScoreWindow, LostGameHighlightsNothing)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(shows(1, 0, "Top", BLACK));
    EXPECT_TRUE(shows(1, 1, "nobody", BLACK));
    EXPECT_TRUE(shows(1, 2, "SLOW", BLACK));
    EXPECT_TRUE(shows(1, 3, "Never", BLACK));

    /* another copy saves meanwhile: the refresh after the loss shows it */
    write_file(squares, table(entries({1500}, "late")));
    press(0, 0, 1);
    ASSERT_TRUE(xh::wait_until([&] { return fill(5, 6) == WHITE; }, 30, dpy));
    press(0, 7, 1);
    ASSERT_TRUE(xh::wait_until([&] { return fill(7, 7) == BOMBREAL; }, 30, dpy));
    ASSERT_TRUE(xh::wait_until([&] { return shows(1, 1, "late", BLACK); }, 30, dpy));
    expect_normal_except({});
    EXPECT_TRUE(blank(11));
}

/* Anyone who can read the score file can lock it and keep the lock. The game
 * must answer as it does without the lock, and a win that cannot be stored
 * shows the player's game in the Lost row, not a row of the file. */
TEST_F(ScoreWindow, ALockHeldForeverNeitherFreezesTheGameNorClaimsTheWin)
{
    const std::string bytes = table(entries({1, 2, 3}));
    write_file(squares, bytes);
    start();
    ASSERT_FALSE(HasFatalFailure());
    xh::key(dpy, XK_h);
    ASSERT_TRUE(xh::wait_until([&] { return !xh::viewable(dpy, scores); }, 30, dpy));

    /* the best of three rounds each way, so that a busy machine's pauses
     * do not count as waits for the lock */
    double free_best = 1e9, held_best = 1e9;
    for (int i = 0; i < 3; i++)
        free_best = std::min(free_best, five_games_then_h());
    int fd = open(squares.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    for (int i = 0; i < 3; i++)
        held_best = std::min(held_best, five_games_then_h());
    printf("five new games and h: %.3f s, under a lock held forever %.3f s\n", free_best,
           held_best);
    EXPECT_LT(held_best - free_best, 0.25);

    xh::key(dpy, XK_h);
    ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
    win_into_lost_row();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(shows(4, 1, "nobody", BLACK));
    EXPECT_NE(xh::read_file(child.err_path)
                  .find("Kavro: Cannot open high score table '" + squares + "' to write.\n"),
              std::string::npos)
        << xh::read_file(child.err_path);
    EXPECT_EQ(read_file(squares), bytes);
    close(fd);
}

/* A window manager may repeat its close request, or the player press the
 * close button twice: the window stays hidden, and h brings it back. */
TEST_F(ScoreWindow, TwoCloseRequestsLeaveItHidden)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    xh::send_close_request(dpy, scores);
    xh::send_close_request(dpy, scores);
    /* a change of level after them: once its grid is drawn, both requests
     * have been handled */
    xh::pointer_to(dpy, grid, 200, 200);
    xh::key(dpy, XK_2);
    ASSERT_TRUE(xh::wait_until([&] { return xh::geometry(dpy, grid).width > 400; }, 30, dpy));
    EXPECT_FALSE(xh::viewable(dpy, scores));
    xh::key(dpy, XK_h);
    EXPECT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, scores); }, 30, dpy));
}

} // namespace
