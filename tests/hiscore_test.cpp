/*
 * The score module against real files in a directory of the test's own
 * (KAVRO_SCORE_DIR of this build), with the null X interface recording what
 * the score window would show.  The files are built and checked here byte by
 * byte, so the format is pinned down independently of the module.
 */
#include <cerrno>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../src/kavro.h"
#include "hiscore_fakex.h"
#include "hiscore_format.h"

extern char **environ;

namespace fs = std::filesystem;

/* The password database as the module sees it: login is the name of the
 * effective user, or there is no entry at all when it is null. */
static const char *login = "player";

extern "C" struct passwd *getpwuid(uid_t uid)
{
    static struct passwd entry;
    if (!login)
        return nullptr;
    entry = {};
    entry.pw_name = const_cast<char *>(login);
    entry.pw_uid = uid;
    return &entry;
}

static std::string path_of(int shape)
{
    static const char *const files[] = {"/kavro6.hi", "/kavro4.hi", "/kavro3.hi"};
    return std::string(KAVRO_SCORE_DIR) + files[shape - GRID_HEXAGONS];
}
static const std::string squares = path_of(GRID_SQUARES);

static std::string read_message(const std::string &path)
{
    return "Kavro: Cannot open high score table '" + path + "' to read.\n";
}
static std::string write_message(const std::string &path)
{
    return "Kavro: Cannot open high score table '" + path + "' to write.\n";
}

/* What f writes on descriptor fd (1 or 2), through a pipe: a pipe has no
 * file size limit, and what the module writes is far below its capacity. */
static std::string capture(int fd, const std::function<void()> &f)
{
    int p[2];
    if (pipe(p) != 0)
        return "pipe failed";
    fflush(nullptr);
    int saved = dup(fd);
    dup2(p[1], fd);
    close(p[1]);
    f();
    fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, n);
    close(p[0]);
    return out;
}

static std::string quietly_add(int msecs)
{
    return capture(2, [&] { AddHighScore(msecs); });
}

static std::string quietly_show()
{
    return capture(2, ShowHighScores);
}

static std::string listing()
{
    return capture(1, PrintHighScores);
}

static std::vector<std::string> row(int r)
{
    return {shown.texts[r][0], shown.texts[r][1], shown.texts[r][2], shown.texts[r][3]};
}

static const std::vector<std::string> blank_row{"", "", "", ""};

class Scores : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        fs::remove_all(KAVRO_SCORE_DIR);
        fs::create_directories(KAVRO_SCORE_DIR);
        login = "player";
        grid_type = GRID_SQUARES;
        grid_level = LEVEL_EASY;
    }
};

/* ---- score files ---- */

TEST_F(Scores, MissingFileGivesEmptyRowsAndTheReadMessage)
{
    for (int shape : {GRID_HEXAGONS, GRID_SQUARES, GRID_TRIANGLES}) {
        grid_type = shape;
        EXPECT_EQ(quietly_show(), read_message(path_of(shape)));
        const char *labels[] = {"Top", "2nd", "3rd", "4th", "5th",
                                "6th", "7th", "8th", "9th", "10th"};
        for (int r = 0; r < 10; r++)
            EXPECT_EQ(row(r), (std::vector<std::string>{labels[r], "nobody", "SLOW", "Never"}));
        EXPECT_EQ(row(10), blank_row);
        EXPECT_EQ(shown.highlight, -1);
    }
    EXPECT_TRUE(fs::is_empty(KAVRO_SCORE_DIR)) << "reading must create nothing";
}

TEST_F(Scores, SaveWrites840BytesWithMode0666WhateverTheUmaskAndThePast)
{
    struct {
        mode_t umask;
        int before; /* mode of an existing file, -1 for none */
    } cases[] = {{022, -1}, {077, -1}, {0777, -1}, {077, 0600}, {027, 0640}, {0, 0444}};

    for (auto c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "umask " << std::oct << c.umask << " before " << c.before);
        fs::remove(squares);
        if (c.before >= 0)
            write_file(squares, table({}), c.before);
        mode_t old = umask(c.umask);
        time_t start = time(nullptr);
        std::string err = quietly_add(4321);
        time_t end = time(nullptr);
        umask(old);

        if (c.before == 0444 && geteuid() != 0) {
            /* Only root writes a file whose mode forbids it: for anyone
             * else the save fails, and the file is left as it was. */
            EXPECT_EQ(err, write_message(squares));
            struct stat st;
            ASSERT_EQ(stat(squares.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0444u);
            EXPECT_EQ(read_file(squares), table({}));
            continue;
        }
        EXPECT_EQ(err, c.before < 0 ? read_message(squares) : "");
        struct stat st;
        ASSERT_EQ(stat(squares.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        std::string bytes = read_file(squares);
        ASSERT_EQ(bytes.size(), 840u);
        Entry top = decode(bytes, 0, 0);
        EXPECT_EQ(top.msecs, 4321);
        EXPECT_EQ(top.name, "player");
        EXPECT_GE(top.date, start);
        EXPECT_LE(top.date, end);
        /* the rest are empty rows, with zeros after the name's NUL */
        EXPECT_EQ(bytes.substr(28, 252), table({}).substr(0, 252));
        EXPECT_EQ(bytes.substr(280), table({}).substr(280));
    }
}

TEST_F(Scores, ShortFileFillsOnlyTheWholeRecords)
{
    Level easy;
    for (int r = 0; r < 10; r++)
        easy.push_back({1000 * (r + 1), "e" + std::to_string(r), D});
    Level medium{{777, "m", D}};
    write_file(squares, table(easy, medium).substr(0, 300));

    EXPECT_EQ(quietly_show(), "");
    for (int r = 0; r < 10; r++)
        EXPECT_EQ(shown.texts[r][1], "e" + std::to_string(r));
    grid_level = LEVEL_MEDIUM;
    quietly_show();
    EXPECT_EQ(row(0), (std::vector<std::string>{"Top", "nobody", "SLOW", "Never"}));
}

TEST_F(Scores, LongFileReadsItsFirst840BytesAndIsCutBackTo840)
{
    Level difficult(10, {500000, "d", D});
    difficult[9] = {600000, "last", D};
    std::string bytes = table({}, {}, difficult);
    write_file(squares, bytes + std::string(100, '\x5c') + table({{1, "junk", D}}));

    grid_level = LEVEL_DIFFICULT;
    EXPECT_EQ(quietly_show(), "");
    EXPECT_EQ(row(9), (std::vector<std::string>{"10th", "last", "   600", D_TEXT}));

    grid_level = LEVEL_EASY;
    EXPECT_EQ(quietly_add(2000), "");
    std::string after = read_file(squares);
    ASSERT_EQ(after.size(), 840u);
    EXPECT_EQ(after.substr(28), bytes.substr(28));
    EXPECT_EQ(decode(after, 0, 0).msecs, 2000);
}

TEST_F(Scores, NamesFromTheFileAreCutAndShownPrintable)
{
    struct {
        std::string stored, shown;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRS"}, /* no NUL in the field */
        {"\x1b]0;owned\x07", "?]0;owned?"},
        {"caf\xe9 \x9b"
         "2J",
         "caf? ?2J"},
        {"tab\there\r\n", "tab?here??"},
        {"\x7f", "?"},
    };
    Level easy;
    for (auto &c : cases)
        easy.push_back({1000, c.stored, D});
    write_file(squares, table(easy));

    quietly_show();
    std::string out = listing();
    for (size_t r = 0; r < std::size(cases); r++) {
        EXPECT_EQ(shown.texts[r][1], cases[r].shown);
        EXPECT_NE(out.find(cases[r].shown + " = "), std::string::npos) << cases[r].shown;
    }
    for (unsigned char c : out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << (int)c << " in the listing";
}

TEST_F(Scores, AFileWithAnotherMaskGivesOtherRows)
{
    Entry alice{1234, "alice", D};
    write_file(squares, table({alice}));
    quietly_show();
    auto good = row(0);
    EXPECT_EQ(good, (std::vector<std::string>{"Top", "alice", "  1.23", D_TEXT}));

    write_file(squares, table({alice}, {}, {}, MASK ^ 0x21));
    quietly_show();
    EXPECT_NE(shown.texts[0][1], good[1]);
    EXPECT_NE(shown.texts[0][2], good[2]);
    EXPECT_NE(shown.texts[0][3], good[3]);
}

TEST_F(Scores, UserNameIsTheLoginCutTo19OrUnknown)
{
    struct {
        const char *login, *stored;
    } cases[] = {{"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrs"},
                 {nullptr, "unknown"},
                 {"", "unknown"}};
    for (auto c : cases) {
        fs::remove(squares);
        login = c.login;
        quietly_add(1000);
        EXPECT_EQ(decode(read_file(squares), 0, 0).name, c.stored);
        quietly_show();
        EXPECT_EQ(shown.texts[0][1], c.stored);
    }
}

TEST_F(Scores, AFailedWriteKeepsTheOldTableAndSaysSo)
{
    std::string bytes = table(entries({100, 200, 300}));
    write_file(squares, bytes);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit none = old;
    none.rlim_cur = 0; /* no byte of the file can be written */
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &none);
    std::string err = quietly_add(50);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(err, write_message(squares));
    EXPECT_EQ(read_file(squares), bytes);
}

/* ---- ranking ---- */

/* The last display shows the Easy game of msecs by "player", made just now,
 * in the Lost row, and highlights that row only. */
static void expect_lost_row(int msecs)
{
    time_t now = time(nullptr);
    char when[64], secs[16];
    snprintf(secs, sizeof secs, "%6.2f", msecs / 1000.0);
    EXPECT_EQ(shown.highlight, 10);
    EXPECT_EQ(shown.texts[10][0], "Lost");
    EXPECT_EQ(shown.texts[10][1], "player");
    EXPECT_EQ(shown.texts[10][2], secs);
    snprintf(when, sizeof when, "%s", ctime(&now));
    ASSERT_EQ(shown.texts[10][3].size(), 25u);
    EXPECT_EQ(shown.texts[10][3].substr(20), std::string(when).substr(20));
}

TEST_F(Scores, RankingTable)
{
    std::vector<int32_t> full;
    for (int t = 100; t <= 1000; t += 100)
        full.push_back(t);
    struct {
        const char *what;
        std::vector<int32_t> before;
        int msecs;
        int row; /* -1: does not enter */
        std::vector<int32_t> after;
    } cases[] = {
        {"first game of an empty table", {}, 5000, 0, {5000}},
        {"equal to row 0 goes below it", {1000, 2000}, 1000, 1, {1000, 1000, 2000}},
        {"equal to several goes below all",
         {500, 700, 700, 700, 900},
         700,
         4,
         {500, 700, 700, 700, 700, 900}},
        {"a new best pushes row 9 out",
         full,
         50,
         0,
         {50, 100, 200, 300, 400, 500, 600, 700, 800, 900}},
        {"just below row 9 takes its place",
         full,
         999,
         9,
         {100, 200, 300, 400, 500, 600, 700, 800, 900, 999}},
        {"equal to row 9 of a full table stays out", full, 1000, -1, full},
        {"9999999 stays out of an empty table", {}, 9999999, -1, {}},
        {"longer than 9999999 stays out", {}, INT_MAX, -1, {}},
        {"a negative time is the best", {100}, -5, 0, {-5, 100}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(squares);
        if (!c.before.empty()) {
            Level easy;
            for (int32_t t : c.before)
                easy.push_back({t, "old", D});
            write_file(squares, table(easy));
        }
        quietly_add(c.msecs);
        std::string bytes = read_file(squares);
        if (c.before.empty() && c.row < 0) {
            EXPECT_FALSE(fs::exists(squares)) << "nothing entered, so nothing is made";
        } else {
            ASSERT_EQ(bytes.size(), 840u);
            EXPECT_EQ(times_in(bytes, 0), c.after);
        }
        if (c.row >= 0) {
            EXPECT_EQ(decode(bytes, 0, c.row).name, "player");
        }

        quietly_show();
        if (c.row >= 0) {
            EXPECT_EQ(shown.highlight, c.row);
            EXPECT_EQ(row(10), blank_row);
        } else {
            expect_lost_row(c.msecs);
        }

        quietly_show(); /* the next display is the plain table */
        EXPECT_EQ(shown.highlight, -1);
        EXPECT_EQ(row(10), blank_row);
    }
}

TEST_F(Scores, ARankingInAnotherLevelLeavesTheOthersAlone)
{
    std::string before = table({{1, "e", D}}, {}, {{3, "d", D}});
    write_file(squares, before);
    grid_level = LEVEL_MEDIUM;
    quietly_add(2);
    std::string after = read_file(squares);
    EXPECT_EQ(after.substr(0, 280), before.substr(0, 280));
    EXPECT_EQ(after.substr(560), before.substr(560));
    EXPECT_EQ(times_in(after, 1), std::vector<int32_t>{2});
}

/* ---- window texts and listing ---- */

TEST_F(Scores, TimeTextsDependOnTheLevelOnly)
{
    struct {
        int level;
        int32_t msecs;
        const char *text;
    } cases[] = {
        {LEVEL_EASY, 987, "  0.99"},           {LEVEL_MEDIUM, 987, "   1.0"},
        {LEVEL_DIFFICULT, 987, "     1"},      {LEVEL_EASY, 123456, "123.46"},
        {LEVEL_DIFFICULT, 1234567, "  1235"},  {LEVEL_EASY, INT_MIN, "-2147483.65"},
        {LEVEL_DIFFICULT, INT_MAX, "2147484"}, {LEVEL_MEDIUM, 0, "   0.0"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        Level one{{c.msecs, "p", D}};
        write_file(squares, table(one, one, one));
        grid_level = c.level;
        quietly_show();
        EXPECT_EQ(shown.texts[0][2], c.text);
        EXPECT_EQ(shown.texts[1][2], "SLOW");
    }
}

/* A measure of texts in which every character has a width of its own and a
 * space is wider than any digit, as in no usual font: no form of text may
 * rely on the widths a font happens to have. */
static int uneven_width(const char *text)
{
    int w = 0;
    for (; *text; text++)
        w += *text == ' ' ? 60 : 1 + (unsigned char)*text * 7 % 23;
    return w;
}

TEST_F(Scores, NoShownTextIsWiderThanTheWidestOfItsColumn)
{
    char widest[4][WIDEST_TEXT];
    WidestScoreTexts(uneven_width, widest);
    std::mt19937 random(10);
    auto any = [&](int32_t from, int32_t to) {
        return std::uniform_int_distribution<int32_t>(from, to)(random);
    };

    for (int file = 0; file < 200; file++) {
        Level levels[3];
        for (Level &level : levels)
            for (int r = 0; r < 10; r++) {
                std::string who(any(0, 19), ' ');
                for (char &c : who)
                    c = (char)any(1, 255);
                int32_t msecs = r % 2 ? any(INT32_MIN, INT32_MAX) : any(-2000, 20000);
                level.push_back({msecs, who, any(0, 1) ? any(INT32_MIN, INT32_MAX) : any(0, 2)});
            }
        write_file(squares, table(levels[0], levels[1], levels[2]));
        for (int l = 0; l < 3; l++) {
            grid_level = LEVEL_EASY + l;
            quietly_show();
            for (int r = 0; r < 10; r++)
                for (int c = 0; c < 4; c++) {
                    std::string text = shown.texts[r][c];
                    if (!text.empty() && text.back() == '\n')
                        text.pop_back(); /* the label shows lines */
                    ASSERT_LE(uneven_width(text.c_str()), uneven_width(widest[c]))
                        << "'" << text << "' against '" << widest[c] << "'";
                }
        }
    }
    for (const char *lost : {"Lost", "10th"})
        EXPECT_LE(uneven_width(lost), uneven_width(widest[0]));
}

TEST_F(Scores, ListingOfMissingFile)
{
    grid_type = GRID_HEXAGONS;
    std::string err;
    std::string out = capture(1, [&] { err = capture(2, PrintHighScores); });
    EXPECT_EQ(err, read_message(path_of(GRID_HEXAGONS)));
    EXPECT_EQ(out, "\nHigh score tables for Hexagons\n"
                   "\nHigh scores for Easy level (8x8 grid of Hexagons with 10 bombs)\n"
                   " Top :       nobody =   SLOW : Never\n"
                   "\n"
                   "\nHigh scores for Medium level (16x16 grid of Hexagons with 40 bombs)\n"
                   " Top :       nobody =   SLOW : Never\n"
                   "\n"
                   "\nHigh scores for Difficult level (30x16 grid of Hexagons with 99 bombs)\n"
                   " Top :       nobody =   SLOW : Never\n"
                   "\n");
}

TEST_F(Scores, ListingOfFullPartlyFilledAndEmptyLevels)
{
    Level easy = entries({987, 1000, 1004, 9999, 10000, 59994, 60000, 99999, 123456, 999999});
    easy[1].name = "averyverylongname";
    easy[2].name = "";
    Level medium = entries({987, 1960, 20049});
    write_file(squares, table(easy, medium, {}));

    EXPECT_EQ(listing(),
              "\nHigh score tables for Squares\n"
              "\nHigh scores for Easy level (8x8 grid of Squares with 10 bombs)\n"
              " Top :       player =   0.99 : " D_TEXT " 2nd : averyverylongname =   1.00 : " D_TEXT
              " 3rd :              =   1.00 : " D_TEXT " 4th :       player =  10.00 : " D_TEXT
              " 5th :       player =  10.00 : " D_TEXT " 6th :       player =  59.99 : " D_TEXT
              " 7th :       player =  60.00 : " D_TEXT " 8th :       player = 100.00 : " D_TEXT
              " 9th :       player = 123.46 : " D_TEXT "10th :       player = 1000.00 : " D_TEXT
              "\n"
              "\nHigh scores for Medium level (16x16 grid of Squares with 40 bombs)\n"
              " Top :       player =    1.0 : " D_TEXT " 2nd :       player =    2.0 : " D_TEXT
              " 3rd :       player =   20.0 : " D_TEXT " 4th :       nobody =   SLOW : Never\n"
              "\n"
              "\nHigh scores for Difficult level (30x16 grid of Squares with 99 bombs)\n"
              " Top :       nobody =   SLOW : Never\n"
              "\n");

    grid_type = GRID_TRIANGLES;
    write_file(path_of(GRID_TRIANGLES),
               table(entries({5000}), entries({987, 2, 3, 4, 5, 6, 7, 8, 9, 99999}, "m"),
                     entries({987, 1499, 1500, 2500, 59999, 60000, 61000, 600000, 3599999, 9999998},
                             "d")));
    EXPECT_EQ(listing(),
              "\nHigh score tables for Triangles\n"
              "\nHigh scores for Easy level (8x8 grid of Triangles with 10 bombs)\n"
              " Top :       player =   5.00 : " D_TEXT " 2nd :       nobody =   SLOW : Never\n"
              "\n"
              "\nHigh scores for Medium level (16x16 grid of Triangles with 40 bombs)\n"
              " Top :            m =    1.0 : " D_TEXT " 2nd :            m =    0.0 : " D_TEXT
              " 3rd :            m =    0.0 : " D_TEXT " 4th :            m =    0.0 : " D_TEXT
              " 5th :            m =    0.0 : " D_TEXT " 6th :            m =    0.0 : " D_TEXT
              " 7th :            m =    0.0 : " D_TEXT " 8th :            m =    0.0 : " D_TEXT
              " 9th :            m =    0.0 : " D_TEXT "10th :            m =  100.0 : " D_TEXT "\n"
              "\nHigh scores for Difficult level (30x16 grid of Triangles with 99 bombs)\n"
              " Top :            d =      1 : " D_TEXT " 2nd :            d =      1 : " D_TEXT
              " 3rd :            d =      2 : " D_TEXT " 4th :            d =      2 : " D_TEXT
              " 5th :            d =     60 : " D_TEXT " 6th :            d =     60 : " D_TEXT
              " 7th :            d =     61 : " D_TEXT " 8th :            d =    600 : " D_TEXT
              " 9th :            d =   3600 : " D_TEXT "10th :            d =  10000 : " D_TEXT
              "\n");
}

TEST_F(Scores, ListingNeverShowsTheLostRowNorTakesTheHighlight)
{
    write_file(squares, table(entries({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
    quietly_add(5000);
    std::string out = listing();
    EXPECT_EQ(out.find("Lost"), std::string::npos);
    EXPECT_EQ(out.find("5.00"), std::string::npos);
    quietly_show();
    EXPECT_EQ(shown.highlight, 10);
    EXPECT_EQ(shown.texts[10][0], "Lost");
}

/* The real program, as a user runs it from a terminal with no display: its
 * standard output comes back in out, or goes to the file out_to when that is
 * given, and its standard error comes back in err.  Returns the exit status. */
static int run_listing(std::vector<const char *> args, std::string *out, std::string *err = nullptr,
                       const char *out_to = nullptr)
{
    std::vector<char *> argv{const_cast<char *>(KAVRO_BINARY)};
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    std::vector<char *> env;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "DISPLAY=", 8) != 0)
            env.push_back(*e);
    env.push_back(nullptr);

    const std::string err_path = KAVRO_SCORE_DIR "/../hiscore_listing_err";
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_to)
        posix_spawn_file_actions_addopen(&actions, 1, out_to, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid;
    int rc = posix_spawn(&pid, KAVRO_BINARY, &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        out->append(buf, n);
    close(pipefd[0]);
    int status;
    waitpid(pid, &status, 0);
    if (err)
        *err = read_file(err_path);
    fs::remove(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Program, ListingRunsWithoutADisplayAndExitsZero)
{
    struct {
        std::vector<const char *> args;
        const char *shape;
    } cases[] = {
        {{"-hiscore"}, "Squares"}, {{"-hi", "-t"}, "Triangles"}, {{"-h", "-his"}, "Hexagons"}};
    for (auto &c : cases) {
        std::string out;
        EXPECT_EQ(run_listing(c.args, &out), 0) << c.shape;
        EXPECT_NE(out.find(std::string("\nHigh score tables for ") + c.shape + "\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string("(30x16 grid of ") + c.shape + " with 99 bombs)\n"),
                  std::string::npos);
    }
}

/* Output that cannot be written is a failed listing, with its cause. */
TEST(Program, AListingThatCannotBeWrittenSaysWhyAndFails)
{
    std::string out, err;
    EXPECT_EQ(run_listing({"-hiscore"}, &out, &err, "/dev/full"), 1);
    EXPECT_NE(err.find("Kavro: "), std::string::npos) << err;
    EXPECT_NE(err.find(strerror(ENOSPC)), std::string::npos) << err;
}

/* ---- hostile files ---- */

/* Every name in the score directory with its type, mode and contents. */
static std::string snapshot()
{
    std::string all;
    for (auto &e : fs::directory_iterator(KAVRO_SCORE_DIR)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        all += e.path().filename().string() + " " + std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode))
            all += fs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode))
            all += read_file(e.path());
        all += "\n";
    }
    return all;
}

TEST_F(Scores, HostileFilesAreNeitherFollowedNorWritten)
{
    std::string dir = KAVRO_SCORE_DIR;
    struct {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"symbolic link to a file",
         [&] {
             write_file(dir + "/precious", "keep me\n", 0600);
             ASSERT_EQ(symlink("precious", squares.c_str()), 0);
         }},
        {"dangling symbolic link", [&] { ASSERT_EQ(symlink("made", squares.c_str()), 0); }},
        {"symbolic link to a score table",
         [&] {
             write_file(dir + "/real.hi", table(entries({5})), 0644);
             ASSERT_EQ(symlink("real.hi", squares.c_str()), 0);
         }},
        {"directory", [&] { ASSERT_EQ(mkdir(squares.c_str(), 0777), 0); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(squares.c_str(), 0666), 0); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.make();
        std::string before = snapshot();

        alarm(20); /* a FIFO that hung the open would end the test here */
        EXPECT_EQ(quietly_add(1000), read_message(squares) + write_message(squares));
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(quietly_show(), read_message(squares));
        expect_lost_row(1000);
        EXPECT_EQ(row(0), (std::vector<std::string>{"Top", "nobody", "SLOW", "Never"}));
        EXPECT_EQ(listing().find("0.05"), std::string::npos);
        alarm(0);
    }
}

/* The score file with a second name.  Anyone may link a file that is open
 * to everybody: such a link changes nothing, and the file is read and saved
 * as ever.  A link planted at the score path to a file that is not open to
 * everybody (the player's own, say) is read but never written, nor its mode
 * raised. */
TEST_F(Scores, ASecondNameShutsNoTableAndOpensNoFile)
{
    const std::string other = std::string(KAVRO_SCORE_DIR) + "/other";
    for (mode_t mode : {0666, 0644, 0600}) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
        fs::remove_all(KAVRO_SCORE_DIR);
        fs::create_directories(KAVRO_SCORE_DIR);
        std::string bytes = table(entries({100, 200}, "old"));
        write_file(squares, bytes, mode);
        ASSERT_EQ(link(squares.c_str(), other.c_str()), 0);

        EXPECT_EQ(quietly_show(), "");
        EXPECT_EQ(shown.texts[1][2], "  0.20");
        bool open_to_all = mode == 0666;
        EXPECT_EQ(quietly_add(150), open_to_all ? "" : write_message(squares));
        if (open_to_all) {
            EXPECT_EQ(times_in(read_file(other), 0), (std::vector<int32_t>{100, 150, 200}));
        } else {
            EXPECT_EQ(read_file(other), bytes) << "a file not open to all was written";
        }
        struct stat st;
        ASSERT_EQ(stat(other.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_EQ(quietly_show(), "");
        if (open_to_all) {
            EXPECT_EQ(shown.highlight, 1);
        } else {
            expect_lost_row(150);
        }
        EXPECT_NE(listing().find("   0.20 : "), std::string::npos);
    }
}

/* ---- locks ---- */

static int hold_lock(int kind)
{
    int fd = open(squares.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, kind), 0);
    return fd;
}

static double seconds_of(const std::function<void()> &f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Scores, AWriterWaitsForALockThatIsSoonReleased)
{
    write_file(squares, table(entries({100, 200})));
    int fd = hold_lock(LOCK_SH);
    std::atomic<bool> released{false};
    std::thread releaser([fd, &released] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        released = true;
        close(fd);
    });
    std::string err = quietly_add(150);
    EXPECT_TRUE(released) << "the add did not wait for the lock";
    releaser.join();
    EXPECT_EQ(err, "");
    EXPECT_EQ(times_in(read_file(squares), 0), (std::vector<int32_t>{100, 150, 200}));
}

/* Anyone who can read the file can lock it for good.  Refreshing the table
 * (a new game) must not wait for that lock: five refreshes together wait
 * less than a quarter of a second, and read the file without it.  A win
 * waits for its save about a second, once, and then shows the game in the
 * Lost row, since it was not stored. */
TEST_F(Scores, ALockHeldForeverHoldsNothingUpLong)
{
    std::string bytes = table(entries({100, 200}));
    write_file(squares, bytes);
    int fd = hold_lock(LOCK_EX);

    std::string err;
    double took = seconds_of([&] {
        for (int i = 0; i < 5; i++)
            err += quietly_show();
    });
    EXPECT_EQ(err, "");
    EXPECT_LT(took, 0.25);
    EXPECT_EQ(shown.texts[0][2], "  0.10") << "a reader reads without the lock";

    took = seconds_of([&] { err = quietly_add(50); });
    EXPECT_EQ(err, write_message(squares)) << "a writer stores nothing";
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(read_file(squares), bytes);

    took = seconds_of([&] { err = quietly_show(); });
    EXPECT_EQ(err, "");
    EXPECT_LT(took, 0.25);
    expect_lost_row(50);
    EXPECT_EQ(shown.texts[0][2], "  0.10");
    close(fd);
}

/* Two copies adding 50 times each, both from a missing file and at the same
 * moment.  Every time is a new best, so each addition saves the file. */
static void race_two_copies()
{
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::string errs[2] = {KAVRO_SCORE_DIR "/../hiscore_err0", KAVRO_SCORE_DIR "/../hiscore_err1"};
    pid_t children[2];
    fflush(nullptr);
    for (int k = 0; k < 2; k++) {
        children[k] = fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            int err = open(errs[k].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            char c;
            close(go[1]);
            if (read(go[0], &c, 1) != 0)
                _exit(2);
            for (int i = 0; i < 50; i++)
                AddHighScore(200000 - 2000 * i - 1000 * k);
            _exit(0);
        }
    }
    close(go[0]);
    close(go[1]); /* both start now */
    for (pid_t child : children) {
        int status;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string bytes = read_file(squares);
    ASSERT_EQ(bytes.size(), 840u);
    std::vector<int32_t> best;
    for (int t = 200000 - 2000 * 49 - 1000; best.size() < 10; t += 1000)
        best.push_back(t);
    EXPECT_EQ(times_in(bytes, 0), best);
    for (int r = 0; r < 10; r++)
        EXPECT_EQ(decode(bytes, 0, r).name, "player");
    EXPECT_EQ(bytes.substr(280), table({}).substr(280));
    for (auto &e : errs) {
        std::string text = read_file(e);
        EXPECT_TRUE(text == "" || text == read_message(squares)) << text;
        fs::remove(e);
    }
}

TEST_F(Scores, TwoProcessesAdding50EachKeepTheTenBestOfAll)
{
    for (int round = 0; round < 10 && !HasFailure(); round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        fs::remove(squares);
        race_two_copies();
    }
}

/* ---- two users of one machine ---- */

/* A Unix user the tests play as, in a process of its own. */
struct User {
    uid_t uid;
    gid_t gid;
    std::string login;
};

/* A process playing as a user; its standard error comes back through err. */
struct Play {
    pid_t pid = -1;
    int err = -1;
};

/* Starts f in a process of user u with the usual umask: at once, or when
 * both ends of the pipe go are closed by everyone else. */
static Play play_as(const User &u, const std::function<void()> &f, const int *go = nullptr)
{
    Play p;
    int e[2];
    if (pipe(e) != 0)
        return p;
    fflush(nullptr);
    p.pid = fork();
    if (p.pid == 0) {
        dup2(e[1], 2);
        close(e[0]);
        close(e[1]);
        if (setgroups(0, nullptr) != 0 || setresgid(u.gid, u.gid, u.gid) != 0 ||
            setresuid(u.uid, u.uid, u.uid) != 0)
            _exit(3);
        if (go) {
            char c;
            close(go[1]);
            if (read(go[0], &c, 1) != 0)
                _exit(2);
        }
        umask(022);
        login = u.login.c_str();
        f();
        _exit(0);
    }
    close(e[1]);
    p.err = e[0];
    return p;
}

/* What the process wrote on standard error, once it has ended well. */
static std::string end_of(Play p)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(p.err, buf, sizeof buf)) > 0)
        text.append(buf, n);
    close(p.err);
    int status = -1;
    EXPECT_EQ(waitpid(p.pid, &status, 0), p.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    return text;
}

static std::string as(const User &u, const std::function<void()> &f)
{
    return end_of(play_as(u, f));
}

/* A kernel setting under /proc/sys, changed for the life of the object and
 * put back when it ends, however the test ends. */
struct Sysctl {
    std::string path, old;
    bool set = false;

    Sysctl(const std::string &p, const std::string &value) : path(p), old(read_file(p))
    {
        set = !old.empty() && put(value) && read_file(p) == value + "\n";
    }
    ~Sysctl()
    {
        if (!old.empty())
            put(old);
    }
    bool put(const std::string &value)
    {
        FILE *f = fopen(path.c_str(), "w");
        if (!f)
            return false;
        bool ok = fputs(value.c_str(), f) >= 0;
        return fclose(f) == 0 && ok;
    }
};

/* Two users of the machine, games and nobody, sharing a score directory that
 * is world-writable and sticky, as /var/tmp is.  Being them needs root. */
class SharedScores : public Scores
{
  protected:
    User alice, bob;

    void SetUp() override
    {
        Scores::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "playing as two users needs root";
        for (auto [user, name] : {std::pair{&alice, "games"}, std::pair{&bob, "nobody"}}) {
            const struct passwd *pw = getpwnam(name);
            if (!pw)
                GTEST_SKIP() << "no user " << name;
            *user = {pw->pw_uid, pw->pw_gid, name};
        }
        ASSERT_EQ(chmod(KAVRO_SCORE_DIR, 01777), 0);
        std::string reach = as(bob, [] {
            if (access(KAVRO_SCORE_DIR, W_OK | X_OK) != 0)
                perror(KAVRO_SCORE_DIR);
        });
        if (!reach.empty())
            GTEST_SKIP() << "the users cannot reach the score directory: " << reach;
    }
};

/* A first save that fails, here under a limit on the size of files, leaves
 * no file, or one that every user can write: the next user's win is stored. */
TEST_F(SharedScores, AFailedFirstSaveShutsNobodyOut)
{
    std::string err = as(alice, [] {
        struct rlimit none = {0, 0};
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &none);
        AddHighScore(3000);
    });
    EXPECT_EQ(err, read_message(squares) + write_message(squares));
    struct stat st;
    bool made = stat(squares.c_str(), &st) == 0;
    if (made) {
        EXPECT_EQ(st.st_mode & 07777, 0666u) << "a file that only its maker may write";
    }

    EXPECT_EQ(as(bob, [] { AddHighScore(2000); }), made ? "" : read_message(squares));
    std::string bytes = read_file(squares);
    ASSERT_EQ(bytes.size(), 840u);
    EXPECT_EQ(times_in(bytes, 0), std::vector<int32_t>{2000});
    EXPECT_EQ(decode(bytes, 0, 0).name, "nobody");
}

/* Two first saves by two users at the same moment, where the system refuses
 * to create into a file that another user owns in a sticky directory
 * (fs.protected_regular): the refused create goes on with the file the other
 * made, and both times are kept. */
TEST_F(SharedScores, TwoFirstSavesRacedUnderProtectedRegularKeepBothTimes)
{
    Sysctl protect("/proc/sys/fs/protected_regular", "1");
    if (!protect.set)
        GTEST_SKIP() << "fs.protected_regular cannot be set to 1 here";
    for (int round = 0; round < 100 && !HasFailure(); round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        fs::remove(squares);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        Play a = play_as(
            alice, [] { AddHighScore(1000); }, go);
        Play b = play_as(
            bob, [] { AddHighScore(2000); }, go);
        close(go[0]);
        close(go[1]); /* both start now */
        std::string errs = end_of(a) + end_of(b);
        EXPECT_EQ(errs.find("to write"), std::string::npos) << errs;
        std::string bytes = read_file(squares);
        ASSERT_EQ(bytes.size(), 840u);
        EXPECT_EQ(times_in(bytes, 0), (std::vector<int32_t>{1000, 2000}));
        EXPECT_EQ(decode(bytes, 0, 0).name, "games");
        EXPECT_EQ(decode(bytes, 0, 1).name, "nobody");
    }
}

/* The system lets any user link a file that is open to everybody, even with
 * fs.protected_hardlinks: another user's link leaves the tables as they were. */
TEST_F(SharedScores, AnotherUsersLinkShutsNoTable)
{
    EXPECT_EQ(as(alice, [] { AddHighScore(3000); }), read_message(squares));
    const std::string mine = std::string(KAVRO_SCORE_DIR) + "/mine";
    EXPECT_EQ(as(bob,
                 [&] {
                     if (link(squares.c_str(), mine.c_str()) != 0)
                         perror("link");
                 }),
              "");
    EXPECT_EQ(as(alice, [] { AddHighScore(2000); }), "");
    EXPECT_EQ(times_in(read_file(mine), 0), (std::vector<int32_t>{2000, 3000}));
    EXPECT_EQ(quietly_show(), "");
    EXPECT_EQ(shown.texts[1][2], "  3.00");
}
