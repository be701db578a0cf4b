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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <ctime>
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

const std::vector<std::string> colours = {
    "*Label.foreground: black",   "*Label.background: white",     "*grid.background: #ffffff",
    "*grid.grid.hidden: #808080", "*grid.grid.bombreal: #ff0000", "*grid.grid.bombmark: #ffa000",
    "*hiscores.geometry: +900+0",
};

/* the colours, with the labels' font when one is given */
std::vector<std::string> with_label_font(const char *font)
{
    std::vector<std::string> xrm = colours;
    if (font)
        xrm.push_back(std::string("*Label.font: ") + font);
    return xrm;
}

const std::vector<std::string> resources = with_label_font(FONT);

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
    Window main_form = 0, grid = 0, scores = 0;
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
    void start(const std::vector<std::string> &xrm = resources)
    {
        xh::Launch l;
        l.xrm = xrm;
        l.env = {"TZ=UTC"};
        l.rand_script = xh::bombs_script(bombs);
        l.program = KAVRO_UNDER_TEST;
        ASSERT_TRUE(xh::launch(child, server, l));
        Window main_w = xh::find_window(dpy, "Kavro V2.1");
        ASSERT_NE(main_w, 0u) << "no main window";
        ASSERT_TRUE(xh::wait_until([&] { return xh::viewable(dpy, main_w); }, 30, dpy));
        auto kids = xh::children(dpy, main_w);
        ASSERT_EQ(kids.size(), 1u);
        main_form = kids[0];
        grid = xh::largest_child(dpy, kids[0]);
        /* 50-pixel squares, at the left of a widget wider than the grid
         * when a large font makes the row of controls wider */
        ASSERT_TRUE(xh::wait_until(
            [&] {
                xh::Rect r = xh::geometry(dpy, grid);
                return r.width == std::max(400, xh::controls_width(dpy, main_form, grid)) &&
                       r.height == 400 && hidden(7, 7);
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
        for (const auto &bomb : bombs) {
            const int c = bomb.first, r = bomb.second;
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
        /* the labels redraw their texts on the exposure that follows the
         * new colours, so wait for the text as well as the ground */
        auto lost = [&] {
            return row_in(11, BLACK) && shows(11, 0, "Lost", WHITE) && shows(11, 1, login(), WHITE);
        };
        ASSERT_TRUE(xh::wait_until(lost, 30, dpy)) << "the game is not shown in the Lost row";
        expect_normal_except({11});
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

/* The stopped clock shows the game's time to the millisecond, the time the
 * score file stores, in seconds with three decimals. */
TEST_F(ScoreWindow, TheStoppedClockShowsTheTimeStoredToTheMillisecond)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    win();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(xh::wait_until([&] { return row_in(1, BLACK); }, 30, dpy)) << "no time stored";
    const int32_t msecs = decode(read_file(squares), 0, 0).msecs;
    char text[32];
    snprintf(text, sizeof text, "Time : %8.3f", msecs / 1000.0);
    Window clock = xh::control(dpy, main_form, 6);
    EXPECT_TRUE(
        xh::wait_until([&] { return xh::shows_text(dpy, clock, text, FONT, BLACK); }, 30, dpy))
        << "the clock does not show \"" << text << "\"";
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

/* A file at the score path that is not the player's to write: another
 * user's of mode 0644 where the player is root, whose game the system would
 * let write anything, else a file of the player's own that is no score
 * table.  The game reads it, leaves it as it was, shows the win in the Lost
 * row and says why on standard error. */
TEST_F(ScoreWindow, AFileNotItsToWriteIsLeftAloneAndTheWinShowsInTheLostRow)
{
    const bool root = geteuid() == 0;
    const std::string bytes = table(entries({1, 2, 3})) + (root ? "" : "and more");
    write_file(squares, bytes, root ? 0644 : 0600);
    if (root) {
        ASSERT_EQ(chown(squares.c_str(), 65534, 65534), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(squares.c_str(), &before), 0);
    start();
    ASSERT_FALSE(HasFatalFailure());

    win_into_lost_row();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(shows(3, 1, "player", BLACK)) << "the file is read";
    EXPECT_TRUE(shows(4, 1, "nobody", BLACK));
    const std::string err = xh::read_file(child.err_path);
    EXPECT_NE(err.find("Kavro: Cannot open high score table '" + squares + "' to write.\nKavro: '" +
                       squares +
                       (root ? "' belongs to nobody and has mode 0644" : "' has mode 0600")),
              std::string::npos)
        << err;
    EXPECT_EQ(read_file(squares), bytes);
    struct stat after;
    ASSERT_EQ(stat(squares.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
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

/* The widest texts a file can give: 19 wide letters, the extreme times, the
 * latest date (February 2106), and one past 2038. */
const Level wide_table = {{INT32_MIN, std::string(19, 'W'), UINT32_MAX},
                          {INT32_MAX, std::string(19, 'M'), 2140000000},
                          {1234567, std::string(19, '@'), 1000000000},
                          {987, std::string(19, 'm'), 2222164800},
                          {-1, std::string(19, 'w'), 1},
                          {1, "%%%%%%%%%%%%%%%%%%%", 11000000},
                          {999999, "###################", 12300000},
                          {59999, "&&&&&&&&&&&&&&&&&&&", 23000000},
                          {10, "QQQQQQQQQQQQQQQQQQQ", 1300000000},
                          {2000000, "OOOOOOOOOOOOOOOOOOO", 1700000000}};

/* One row of labels in a large proportional font, the others in the
 * toolkit's fixed-width one, where the widest character of each kind is
 * another than in the large font: that row shows its widest texts whole, and
 * every label of a column is as wide as the large font needs, so that the
 * columns stay straight. */
TEST_F(ScoreWindow, ARowInALargerFontWidensEveryLabelOfItsColumns)
{
    const char *large = "-adobe-helvetica-bold-r-normal--34-*-100-100-p-*-iso8859-1";
    std::vector<std::string> xrm = with_label_font(nullptr);
    for (const char *name : {"hs1a", "hs1b", "hs1s", "hs1d"})
        xrm.push_back(std::string("*hiscores*") + name + ".font: " + large);
    xrm.push_back("*hiscores.geometry: +0+560");
    write_file(squares, table(wide_table));
    start(xrm);
    ASSERT_FALSE(HasFatalFailure());

    time_t when = wide_table[0].date;
    std::string date = ctime(&when);
    date.pop_back(); /* the newline */
    const std::string texts[4] = {"Top", wide_table[0].name, "-2147483.65", date};
    for (int c = 0; c < 4; c++) {
        EXPECT_TRUE(xh::shows_text(dpy, labels[1][c], texts[c], large, BLACK))
            << "label row 1 does not show '" << texts[c] << "' whole";
        for (int r = 0; r < 12; r++)
            EXPECT_EQ(xh::geometry(dpy, labels[r][c]).width, xh::geometry(dpy, labels[1][c]).width)
                << "label row " << r << ", column " << c;
    }
}

/* Every label of the score window as wide as its text, whatever the font:
 * the toolkit's default font, which is fixed-width, a larger fixed-width one
 * and a large proportional one, with the widest texts a file can give. */
struct FontCase {
    const char *what;
    const char *resource; /* the labels' font, or none */
    const char *font;     /* the font the labels then draw with */
};

void PrintTo(const FontCase &c, std::ostream *os)
{
    *os << c.what;
}

class LabelWidths : public ScoreWindow, public ::testing::WithParamInterface<FontCase>
{
  protected:
    XFontStruct *font = nullptr;

    void TearDown() override
    {
        if (font)
            XFreeFont(dpy, font);
        ScoreWindow::TearDown();
    }

    /* the score window below the main window, all of it on the screen */
    static std::vector<std::string> in_sight(const char *font)
    {
        std::vector<std::string> xrm = with_label_font(font);
        xrm.push_back("*hiscores.geometry: +0+560");
        return xrm;
    }

    int text_width(const std::string &text)
    {
        return XTextWidth(font, text.data(), text.size());
    }

    /* as wide as the text, and the whole text drawn inside */
    void expect_whole(Window w, const std::string &text, const char *where)
    {
        int width = xh::geometry(dpy, w).width;
        EXPECT_GE(width, text_width(text)) << where << " '" << text << "'";
        std::string ink = text.substr(text.find_first_not_of(' '));
        EXPECT_TRUE(xh::shows_text(dpy, w, ink, GetParam().font, BLACK))
            << where << " does not show '" << ink << "' whole, " << width << " pixels wide";
    }
};

TEST_P(LabelWidths, EveryTextOfAFullTableIsShownWhole)
{
    const Level &wide = wide_table;
    write_file(squares, table(wide));
    start(in_sight(GetParam().resource));
    ASSERT_FALSE(HasFatalFailure());
    font = XLoadQueryFont(dpy, GetParam().font);
    ASSERT_NE(font, nullptr) << GetParam().font;

    const char *const header[4] = {"Pos", "Name", "Time", "Date"};
    for (int c = 0; c < 4; c++)
        expect_whole(labels[0][c], header[c], "header");
    const char *const pos[10] = {"Top", "2nd", "3rd", "4th", "5th",
                                 "6th", "7th", "8th", "9th", "10th"};
    for (int r = 0; r < 10; r++) {
        char time[16];
        snprintf(time, sizeof time, "%6.2f", wide[r].msecs / 1000.0);
        time_t when = wide[r].date;
        std::string date = ctime(&when);
        date.pop_back(); /* the newline */
        const std::string texts[4] = {pos[r], wide[r].name, time, date};
        for (int c = 0; c < 4; c++)
            expect_whole(labels[r + 1][c], texts[c],
                         ("label row " + std::to_string(r + 1)).c_str());
    }
    /* the Lost row, blank until a won game does not enter, has room for it */
    EXPECT_GE(xh::geometry(dpy, labels[11][0]).width, text_width("Lost"));
    for (int c = 1; c < 4; c++)
        EXPECT_GE(xh::geometry(dpy, labels[11][c]).width, xh::geometry(dpy, labels[1][c]).width);
}

/* The clock and the counter, below the grid, in the same font: wide enough
 * for the longest time a score can hold, stopped, and a full counter. */
TEST_P(LabelWidths, ClockAndCounterHoldTheirWidestTexts)
{
    start(in_sight(GetParam().resource));
    ASSERT_FALSE(HasFatalFailure());
    font = XLoadQueryFont(dpy, GetParam().font);
    ASSERT_NE(font, nullptr) << GetParam().font;

    /* the two lowest controls, clock on the left */
    auto kids = xh::children(dpy, main_form);
    std::sort(kids.begin(), kids.end(), [&](Window a, Window b) {
        xh::Rect ra = xh::geometry(dpy, a), rb = xh::geometry(dpy, b);
        return std::make_pair(-ra.y, ra.x) < std::make_pair(-rb.y, rb.x);
    });
    ASSERT_GE(kids.size(), 2u);
    EXPECT_TRUE(xh::shows_text(dpy, kids[0], "Time :", GetParam().font, BLACK));
    EXPECT_GE(xh::geometry(dpy, kids[0]).width, text_width("Time : 2147483.647"));
    EXPECT_GE(xh::geometry(dpy, kids[0]).width, text_width("Time : 100000.000"));
    EXPECT_TRUE(xh::shows_text(dpy, kids[1], "UXB :  10", GetParam().font, BLACK));
    EXPECT_GE(xh::geometry(dpy, kids[1]).width, text_width("UXB :  99"));
}

/* The toolkit's default font: what XtDefaultFont gives with no resource. */
INSTANTIATE_TEST_SUITE_P(
    Fonts, LabelWidths,
    ::testing::Values(FontCase{"DefaultFont", nullptr, "-*-*-*-R-*-*-*-120-*-*-*-*-ISO8859-*"},
                      FontCase{"FixedWidth", "10x20", "10x20"},
                      FontCase{"LargeProportional",
                               "-adobe-helvetica-bold-r-normal--34-*-100-100-p-*-iso8859-1",
                               "-adobe-helvetica-bold-r-normal--34-*-100-100-p-*-iso8859-1"}),
    [](const auto &info) { return std::string(info.param.what); });

} // namespace
