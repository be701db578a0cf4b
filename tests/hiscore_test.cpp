/*
 * The score module against real files in a directory of the test's own
 * (KAVRO_SCORE_DIR of this build), with the null X interface recording what
 * the score window would show.  The files are built and checked here byte by
 * byte, so the format is pinned down independently of the module.
 */
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <linux/fuse.h>
#include <sched.h>
#include <sys/mount.h>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <pwd.h>
#include <random>
#include <spawn.h>
#include <string>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
 * effective user, or there is no entry at all when it is null; other users
 * are looked up in the real one.  A lookup of the player is counted, and
 * when slow_lookup is a descriptor it is told of the lookup, which then
 * takes 1.5 s, as a name service on the network may. */
static const char *login = "player";
static int lookups = 0;
static int slow_lookup = -1;

extern "C" struct passwd *getpwuid(uid_t uid)
{
    static struct passwd entry;
    if (uid != geteuid()) {
        auto real = (struct passwd * (*)(uid_t)) dlsym(RTLD_NEXT, "getpwuid");
        return real(uid);
    }
    lookups++;
    if (slow_lookup >= 0) {
        EXPECT_EQ(write(slow_lookup, "l", 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    if (!login)
        return nullptr;
    entry = {};
    entry.pw_name = const_cast<char *>(login);
    entry.pw_uid = uid;
    return &entry;
}

/* The sync of a written table, which takes 1.5 s when slow_sync is a
 * descriptor, as it may on a busy disk; that descriptor is told first. */
static int slow_sync = -1;

extern "C" int fdatasync(int fd)
{
    if (slow_sync >= 0) {
        EXPECT_EQ(write(slow_sync, "s", 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    auto real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return real(fd);
}

/* The calendar clock, which the module reads for the date of a win: at
 * fake_now when that is set, and the real one when it is 0. */
static time_t fake_now = 0;

extern "C" time_t time(time_t *out) noexcept
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time_t t = fake_now ? fake_now : now.tv_sec;
    if (out)
        *out = t;
    return t;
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

/* All that fd gives until its end; fd is closed. */
static std::string read_to_end(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, n);
    close(fd);
    return text;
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
    return read_to_end(p[0]);
}

static double seconds_of(const std::function<void()> &f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* How many descriptors of this process lead to the file at path. */
static int descriptors_of(const std::string &path)
{
    int n = 0;
    for (auto &e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string() == path)
            n++;
    }
    return n;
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
        fake_now = 0;
        lookups = 0;
        slow_lookup = -1;
        grid_type = GRID_SQUARES;
        grid_level = LEVEL_EASY;
    }
};

/* ---- score files ---- */

/* Nobody has won yet with that shape: every load says once that the file
 * cannot be read, and shows empty rows. */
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
            EXPECT_EQ(err.rfind(write_message(squares), 0), 0u) << err;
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
        lookups = 0;
        quietly_add(1000);
        EXPECT_EQ(lookups, 1) << "the name is looked up once for a win";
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

/* Runs f in another copy of the program, a process of its own playing as
 * who, and waits for its end. */
static void another_copy(const char *who, const std::function<void()> &f)
{
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        login = who;
        f();
        _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/* Another copy saves between this copy's save and its display: the display
 * highlights the row that holds this game, or the Lost row once the table
 * no longer holds it, never a row of another player's. */
TEST_F(Scores, TheHighlightFollowsTheGamesEntry)
{
    struct {
        const char *what;
        std::vector<int32_t> before;
        int mine, theirs, row;
    } cases[] = {
        {"moved one row down", {100, 200}, 150, 120, 2},
        {"pushed out of a full table", {100, 200, 300, 400, 500, 600, 700, 800, 900}, 950, 50, 10},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(squares, table(entries(c.before, "old")));
        EXPECT_EQ(quietly_add(c.mine), "");
        another_copy("rival", [&] { AddHighScore(c.theirs); });
        EXPECT_EQ(quietly_show(), "");
        EXPECT_EQ(shown.highlight, c.row);
        if (c.row < 10) {
            EXPECT_EQ(shown.texts[c.row][1], "player");
            EXPECT_EQ(shown.texts[c.row][2], "  0.15");
            EXPECT_EQ(row(10), blank_row);
        } else {
            expect_lost_row(c.mine);
        }
    }
}

/* A file that is not open to all is written only when it is the player's
 * own score table: someone may move another file of the player's onto the
 * path (and root owns every file root made).  That file is read, left as
 * it was, byte for byte and mode for mode, and the win shows in the Lost
 * row, with the cause. */
TEST_F(Scores, AFileNotOpenToAllIsWrittenOnlyWhenItIsThePlayersTable)
{
    const std::string mine = table(entries({100, 200}));
    struct {
        const char *what;
        std::string bytes;
        mode_t mode;
        bool written;
    } cases[] = {
        {"the player's table", mine, 0644, true},
        {"a longer file", mine + "and a secret\n", 0600, false},
        {"840 bytes of text", std::string(840, 'a'), 0600, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(squares, c.bytes, c.mode);
        std::string err = quietly_add(50);
        struct stat st;
        ASSERT_EQ(stat(squares.c_str(), &st), 0);
        if (c.written) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(times_in(read_file(squares), 0), (std::vector<int32_t>{50, 100, 200}));
            EXPECT_EQ(st.st_mode & 07777, 0666u);
            continue;
        }
        char cause[64];
        snprintf(cause, sizeof cause, "' has mode %04o and holds no score table", c.mode);
        EXPECT_EQ(err.rfind(write_message(squares) + "Kavro: '" + squares + cause, 0), 0u) << err;
        EXPECT_EQ(read_file(squares), c.bytes);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        quietly_show();
        expect_lost_row(50);
    }
}

/* cp F F.new && mv F.new F: a copy of mode 0644 takes the score file's
 * place.  Returns whether it did. */
static bool replace_with_a_copy()
{
    const std::string copy = squares + ".new";
    write_file(copy, read_file(squares), 0644);
    return rename(copy.c_str(), squares.c_str()) == 0;
}

/* flock as the module sees it: while replace_at_lock is set, every
 * exclusive lock taken on the score file finds a copy in the file's place,
 * put there just as the lock was granted. */
static bool replace_at_lock = false;

extern "C" int flock(int fd, int operation)
{
    auto real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    int locked = real(fd, operation);
    if (locked == 0 && (operation & LOCK_EX) && replace_at_lock)
        replace_with_a_copy();
    return locked;
}

/* Adds msecs while the test holds the lock of the score file; once the
 * save has the file open, besides the lock's own descriptor, replace puts
 * another in its place and the lock is let go.  What the save said comes
 * back in err. */
static void add_while_replaced(int msecs, const std::function<void()> &replace, std::string *err)
{
    int held = open(squares.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::thread replacer([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (descriptors_of(squares) < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        replace();
        close(held);
    });
    *err = quietly_add(msecs);
    replacer.join();
}

/* The owner of the file, or an administrator clearing the tables, puts a
 * copy in its place (cp F F.new && mv F.new F) while a save has the old
 * file open and waits for its lock: the save goes to the new file, and the
 * display highlights the row that holds the game. */
TEST_F(Scores, AFileReplacedWhileASaveWaitsForTheLockGetsTheTime)
{
    write_file(squares, table(entries({100, 200})));
    bool replaced = false;
    std::string err;
    add_while_replaced(
        150, [&] { replaced = replace_with_a_copy(); }, &err);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(replaced);

    EXPECT_EQ(err, "");
    EXPECT_EQ(times_in(read_file(squares), 0), (std::vector<int32_t>{100, 150, 200}));
    quietly_show();
    EXPECT_EQ(shown.highlight, 1);
    EXPECT_EQ(shown.texts[1][2], "  0.15");
}

/* Every try of a save finds another file in the file's place once it holds
 * its lock: the time is not stored, and the player is told so, by the
 * write message and by the display, which shows the game in the Lost row. */
TEST_F(Scores, ASaveThatFindsTheFileReplacedAtEveryTrySaysTheTimeIsNotStored)
{
    const std::string bytes = table(entries({100, 200}));
    write_file(squares, bytes);
    replace_at_lock = true;
    std::string err = quietly_add(150);
    replace_at_lock = false;

    EXPECT_EQ(err, write_message(squares));
    EXPECT_EQ(read_file(squares), bytes);
    quietly_show();
    expect_lost_row(150);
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
                /* every date of the 32 bits, or one close to 0 */
                uint32_t date = (uint32_t)(any(0, 1) ? any(INT32_MIN, INT32_MAX) : any(0, 2));
                level.push_back({msecs, who, date});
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

/* A date is unsigned, to February 2106: a file's dates past January 2038
 * are listed and shown as they are, those before it as they always were,
 * and a game won in 2040 is stored, listed and shown with its own date. */
TEST_F(Scores, DatesPast2038AreTheirOwn)
{
    const struct {
        const char *pos;
        uint32_t date;
        const char *text;
    } dates[] = {{" Top", D, D_TEXT},
                 {" 2nd", INT32_MAX, "Tue Jan 19 03:14:07 2038\n"},
                 {" 3rd", (uint32_t)INT32_MAX + 1, "Tue Jan 19 03:14:08 2038\n"},
                 {" 4th", 2222164800, "Fri Jun  1 12:00:00 2040\n"},
                 {" 5th", UINT32_MAX, "Sun Feb  7 06:28:15 2106\n"}};
    Level easy;
    std::string want;
    for (auto &d : dates) {
        easy.push_back({1000, "player", d.date});
        want += std::string(d.pos) + " :       player =   1.00 : " + d.text;
    }
    write_file(squares, table(easy));
    std::string out = listing();
    EXPECT_NE(out.find(want + " 6th :       nobody =   SLOW : Never\n"), std::string::npos) << out;
    quietly_show();
    for (size_t r = 0; r < std::size(dates); r++)
        EXPECT_EQ(shown.texts[r][3], std::string(dates[r].text)) << "row " << r;

    fake_now = 2222164800 + 3600;
    std::string err = quietly_add(900);
    EXPECT_EQ(err, "");
    EXPECT_EQ(decode(read_file(squares), 0, 0).date, 2222164800u + 3600);
    quietly_show();
    EXPECT_EQ(shown.highlight, 0);
    EXPECT_EQ(row(0),
              (std::vector<std::string>{"Top", "player", "  0.90", "Fri Jun  1 13:00:00 2040\n"}));
    EXPECT_NE(listing().find(" Top :       player =   0.90 : Fri Jun  1 13:00:00 2040\n"),
              std::string::npos);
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

static const char CLOSED[] = "closed"; /* out_to: standard output closed */

/* The real program, as a user runs it from a terminal with no display: its
 * standard output comes back in out, or goes to the file out_to when that is
 * given, or is closed, and its standard error comes back in err.  Returns
 * the exit status. */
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
    if (out_to == CLOSED)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (out_to)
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
    *out += read_to_end(pipefd[0]);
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

/* Output that cannot be written, into a full device or a standard output
 * closed before the start (kavro -hiscore >&-), is a failed listing, with
 * its cause.  Before it comes the read message when the build's score file
 * is missing, which this test neither makes nor removes. */
TEST(Program, AListingThatCannotBeWrittenSaysWhyAndFails)
{
    struct {
        const char *out_to;
        int error;
    } cases[] = {{"/dev/full", ENOSPC}, {CLOSED, EBADF}};
    for (auto c : cases) {
        SCOPED_TRACE(c.out_to);
        std::string out, err;
        EXPECT_EQ(run_listing({"-hiscore"}, &out, &err, c.out_to), 1);
        size_t cause = err.find("Kavro: Cannot print the high score tables: ");
        ASSERT_NE(cause, std::string::npos) << err;
        const std::string before = err.substr(0, cause), read_end = "' to read.\n";
        EXPECT_TRUE(
            before.empty() ||
            (before.rfind("Kavro: Cannot open high score table '", 0) == 0 &&
             before.size() > read_end.size() &&
             before.compare(before.size() - read_end.size(), read_end.size(), read_end) == 0 &&
             std::count(before.begin(), before.end(), '\n') == 1))
            << err;
        EXPECT_NE(err.find(strerror(c.error)), std::string::npos) << err;
    }
}

/* ---- hostile files ---- */

/* Every name in the score directory with its owner, type, mode and
 * contents, as a user could tell them. */
static std::string snapshot()
{
    std::string all;
    for (auto &e : fs::directory_iterator(KAVRO_SCORE_DIR)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        all += e.path().filename().string() + " " + std::to_string(st.st_uid) + " " +
               std::to_string(st.st_mode) + " ";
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
        std::string err = quietly_add(150);
        if (open_to_all) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, write_message(squares) + "Kavro: '" + squares + "' has mode 0" +
                               (mode == 0644 ? "644" : "600") +
                               " and another name, so it is left as it is.\n");
        }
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

/* ---- mounts over the score file ---- */

/* Runs f in a child process with a mount namespace of its own (and a user
 * namespace, for a plain user), so that its mounts are seen by nobody else
 * and end with it.  f gives back what went wrong, a line each, or a line
 * beginning "skip: ".  A child that stalls is ended after seconds. */
static std::string in_mount_namespace(const std::function<std::string()> &f, unsigned seconds = 20)
{
    int p[2];
    if (pipe(p) != 0)
        return "pipe failed";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        std::string why = std::string("fork failed: ") + strerror(errno) + "\n";
        close(p[0]);
        close(p[1]);
        return why;
    }
    if (pid == 0) {
        close(p[0]);
        alarm(seconds);
        uid_t uid = geteuid();
        gid_t gid = getegid();
        std::string out;
        if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            out = std::string("skip: no mount namespace of its own: ") + strerror(errno);
        } else if (uid != 0) {
            char map[64];
            snprintf(map, sizeof map, "%u %u 1", uid, uid);
            write_file("/proc/self/setgroups", "deny");
            write_file("/proc/self/uid_map", map);
            snprintf(map, sizeof map, "%u %u 1", gid, gid);
            write_file("/proc/self/gid_map", map);
        }
        if (out.empty() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            out = std::string("skip: mounts cannot be made private: ") + strerror(errno);
        if (out.empty())
            out = f();
        if (write(p[1], out.data(), out.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(p[1]);
    std::string out = read_to_end(p[0]);
    int status;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        out += "the game stalled: ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    return out;
}

/* A FUSE file system over the score file (or at target, of the type that
 * rootmode gives) that answers its start and then nothing: whatever is
 * asked of it waits for good, and stays queued on the device, where
 * unanswered() finds it, unless the test serves it.  The mount is made as
 * fusermount3 makes one for a user: owned by mounter, and open to others
 * when allow_other is given. */
struct Fuse {
    int fd = -1;
    std::string problem; /* empty once mounted; "skip: why" where FUSE is missing */

    Fuse(uid_t mounter, bool allow_other) : Fuse(squares, "100666", mounter, allow_other) {}
    Fuse(const std::string &target, const char *rootmode, uid_t mounter, bool allow_other)
    {
        fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            problem = std::string("skip: /dev/fuse cannot be opened: ") + strerror(errno);
            return;
        }
        char options[128];
        snprintf(options, sizeof options, "fd=%d,rootmode=%s,user_id=%u,group_id=%u%s", fd,
                 rootmode, mounter, mounter, allow_other ? ",allow_other" : "");
        if (mount("kavrotest", target.c_str(), "fuse.kavrotest", MS_NOSUID | MS_NODEV, options) !=
            0) {
            problem = std::string("skip: FUSE cannot be mounted here: ") + strerror(errno);
            return;
        }
        static char request[1 << 17];
        ssize_t n = read(fd, request, sizeof request);
        auto in = (const fuse_in_header *)request;
        if (n < (ssize_t)sizeof *in || in->opcode != FUSE_INIT) {
            problem = "no FUSE_INIT from the kernel";
            return;
        }
        struct {
            fuse_out_header head;
            fuse_init_out init;
        } reply = {};
        reply.head.len = sizeof reply;
        reply.head.unique = in->unique;
        reply.init.major = FUSE_KERNEL_VERSION;
        reply.init.minor = FUSE_KERNEL_MINOR_VERSION;
        reply.init.max_write = 4096;
        if (write(fd, &reply, sizeof reply) != (ssize_t)sizeof reply)
            problem = std::string("FUSE_INIT not answered: ") + strerror(errno);
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~Fuse()
    {
        if (fd >= 0)
            close(fd);
    }

    /* what was asked of the file system and waits for an answer */
    std::string unanswered()
    {
        static char request[1 << 17];
        std::string asked;
        while (read(fd, request, sizeof request) > 0)
            asked += " " + std::to_string(((const fuse_in_header *)request)->opcode);
        return asked;
    }
};

/* What the game makes of the score path while something is mounted over
 * it, a line each for what went wrong: the listing and the win each take
 * well under a second and read nothing through the mount, the win shows in
 * the Lost row, and the player is told why. */
static std::string play_over_a_mount()
{
    std::string wrong;
    auto expect = [&](bool ok, const std::string &what) {
        if (!ok)
            wrong += what + "\n";
    };
    std::string out, err;
    double took = seconds_of([&] { out = capture(1, [&] { err = capture(2, PrintHighScores); }); });
    expect(took < 1.0, "the listing took " + std::to_string(took) + " s");
    expect(err == read_message(squares), "the listing said: " + err);
    expect(out.find(" Top :       nobody =   SLOW") != std::string::npos, "it listed:\n" + out);

    took = seconds_of([&] { err = quietly_add(150); });
    expect(took < 1.0, "the win took " + std::to_string(took) + " s");
    expect(err == read_message(squares) + write_message(squares) +
                      "Kavro: A file system is mounted over '" + squares +
                      "'; the administrator can unmount it.\n",
           "the win said: " + err);
    quietly_show();
    expect(shown.highlight == 10 && shown.texts[10][2] == "  0.15",
           "the win is not in the Lost row");
    return wrong;
}

/* Any user may mount a file system over a file they may write, and the
 * score file is open to all.  The game never reads through such a mount,
 * never waits for it, and counts it as a file that cannot be opened: a
 * file bound over the score file, a FUSE file system that answers nothing,
 * and one of another user that this user may not enter. */
TEST_F(Scores, AMountOverTheFileIsNeverReadThroughNorWaitedFor)
{
    const std::string bound = KAVRO_SCORE_DIR "/bound";
    const std::string bytes = table(entries({50, 100}, "mounted"));
    struct {
        const char *what;
        std::function<std::string()> play;
    } cases[] = {
        {"a file bound over it",
         [&] {
             write_file(bound, bytes);
             if (mount(bound.c_str(), squares.c_str(), nullptr, MS_BIND, nullptr) != 0)
                 return std::string("skip: no bind mount: ") + strerror(errno);
             std::string wrong = play_over_a_mount();
             umount(squares.c_str());
             if (read_file(bound) != bytes)
                 wrong += "the bound file was written\n";
             return wrong;
         }},
        {"a FUSE file system open to all that answers nothing",
         [&] {
             Fuse fuse(geteuid() == 0 ? 65534 : geteuid(), true);
             if (!fuse.problem.empty())
                 return fuse.problem;
             std::string wrong = play_over_a_mount();
             std::string asked = fuse.unanswered();
             if (!asked.empty())
                 wrong += "the game asked the mounted file system:" + asked + "\n";
             return wrong;
         }},
        {"a FUSE file system of another user's",
         [&] {
             if (geteuid() != 0)
                 return std::string("skip: another user's mount needs root");
             Fuse fuse(65534, false);
             return fuse.problem.empty() ? play_over_a_mount() : fuse.problem;
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(squares, table(entries({100, 200}, "below")));
        std::string wrong = in_mount_namespace(c.play);
        if (wrong.rfind("skip: ", 0) == 0)
            printf("[ SKIPPED  ] %s: %s\n", c.what, wrong.c_str() + 6);
        else
            EXPECT_EQ(wrong, "");
        EXPECT_EQ(times_in(read_file(squares), 0), (std::vector<int32_t>{100, 200}))
            << "the file under the mount changed";
    }
}

/* An overlay whose layers lie on two file systems, as on a live system or
 * a read-only root that keeps its changes in memory: every file in it
 * shows another device than its directory, yet nothing is mounted over
 * the score file.  A table that came with the lower layer is read, and a
 * win is stored in it as anywhere else. */
TEST_F(Scores, AnOverlayOfTwoFileSystemsIsNoMountOverTheFile)
{
    std::string wrong = in_mount_namespace([] {
        const std::string dir = KAVRO_SCORE_DIR, lower = dir + "/lower", rw = dir + "/rw";
        if (mount("kavrotest", dir.c_str(), "tmpfs", 0, nullptr) != 0 ||
            mkdir(lower.c_str(), 0755) != 0 || mkdir(rw.c_str(), 0755) != 0 ||
            mount("kavrotest", rw.c_str(), "tmpfs", 0, nullptr) != 0 ||
            mkdir((rw + "/upper").c_str(), 0755) != 0 || mkdir((rw + "/work").c_str(), 0755) != 0)
            return std::string("skip: no tmpfs here: ") + strerror(errno);
        write_file(lower + "/kavro4.hi", table(entries({100, 200}, "shipped")));
        const std::string layers =
            "lowerdir=" + lower + ",upperdir=" + rw + "/upper,workdir=" + rw + "/work";
        if (mount("kavrotest", dir.c_str(), "overlay", 0, layers.c_str()) != 0)
            return std::string("skip: no overlay here: ") + strerror(errno);
        std::string wrong, err = quietly_show();
        if (err != "" || shown.texts[1][2] != "  0.20")
            wrong += "the table is not read: " + err + "\n";
        err = quietly_add(150);
        if (err != "" || times_in(read_file(squares), 0) != std::vector<int32_t>{100, 150, 200})
            wrong += "the win is not stored: " + err + "\n";
        return wrong;
    });
    if (wrong.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << wrong.substr(6);
    EXPECT_EQ(wrong, "");
}

/* ---- locks ---- */

static int hold_lock(int kind)
{
    int fd = open(squares.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, kind), 0);
    return fd;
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

/* A copy whose name lookup (a name service on the network) or whose sync
 * of its table (a busy disk) takes 1.5 s must not hold the file from
 * another copy's win made meanwhile: the name is looked up once, before any
 * lock, and the lock is let go once the table is written, before the sync. */
TEST_F(Scores, ASlowCopyCostsNoOtherWin)
{
    const struct {
        const char *step;
        int *told_at; /* the hook that makes the step slow */
    } cases[] = {{"looks its name up", &slow_lookup}, {"syncs its table", &slow_sync}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        write_file(squares, table(entries({100, 200})));
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        fflush(nullptr);
        pid_t slow = fork();
        ASSERT_GE(slow, 0);
        if (slow == 0) {
            close(told[0]);
            *c.told_at = told[1];
            login = "slow";
            lookups = 0;
            AddHighScore(3000);
            _exit(lookups == 1 ? 0 : 1);
        }
        close(told[1]);
        char ch;
        ASSERT_EQ(read(told[0], &ch, 1), 1) << "the slow copy never came to the step";
        std::string err = quietly_add(150); /* while the slow copy takes its time */
        int status;
        ASSERT_EQ(waitpid(slow, &status, 0), slow);
        close(told[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "looked up more than once";

        EXPECT_EQ(err, "");
        std::string bytes = read_file(squares);
        EXPECT_EQ(times_in(bytes, 0), (std::vector<int32_t>{100, 150, 200, 3000}));
        EXPECT_EQ(decode(bytes, 0, 3).name, "slow");
    }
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

/* The score directory lies in the build tree, whose parents another user
 * may not pass (a checkout in root's home, 0700).  In a mount namespace of
 * the calling process's own, the highest such parent is covered by a tmpfs
 * that every user may enter, holding the path down to the directory, which
 * is bound there: the same directory under the same name, and nothing else
 * of the tree.  Says on standard error what it could not do. */
static void reach_score_dir()
{
    const std::string dir = KAVRO_SCORE_DIR;
    std::string top;
    for (size_t i = dir.find('/', 1); i != std::string::npos && top.empty();
         i = dir.find('/', i + 1)) {
        struct stat st;
        if (stat(dir.substr(0, i).c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
            top = dir.substr(0, i);
    }
    if (top.empty())
        return;
    /* The directory is held open across the cover: a bind takes its source
     * from the namespace it is made in, so it is opened there. */
    int fd = -1;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        (fd = open(dir.c_str(), O_PATH | O_DIRECTORY)) < 0 ||
        mount("tmpfs", top.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        perror(("no way past " + top).c_str());
        return;
    }
    for (size_t i = dir.find('/', top.size() + 1);; i = dir.find('/', i + 1)) {
        std::string step = dir.substr(0, i);
        if (mkdir(step.c_str(), 0755) != 0 || chmod(step.c_str(), 0755) != 0)
            perror(step.c_str());
        if (i == std::string::npos)
            break;
    }
    if (mount(("/proc/self/fd/" + std::to_string(fd)).c_str(), dir.c_str(), nullptr, MS_BIND,
              nullptr) != 0)
        perror(("cannot bind " + dir).c_str());
    close(fd);
}

/* Starts f in a process of user u with the usual umask: at once, or when
 * both ends of the pipe go are closed by everyone else.  The process
 * reaches the score directory wherever the build tree lies. */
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
        reach_score_dir();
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
    std::string text = read_to_end(p.err);
    int status = -1;
    EXPECT_EQ(waitpid(p.pid, &status, 0), p.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    return text;
}

static std::string as(const User &u, const std::function<void()> &f)
{
    return end_of(play_as(u, f));
}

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

/* A plain user who wins first, in a score directory not open to them, cannot
 * make the file: the time is not stored, and the player is told so, by the
 * write message and by the display, which shows the game in the Lost row. */
TEST_F(SharedScores, AFileThePlayerCannotMakeSaysTheTimeIsNotStored)
{
    ASSERT_EQ(chmod(KAVRO_SCORE_DIR, 0755), 0);
    std::string err = as(bob, [] {
        AddHighScore(3000);
        quietly_show();
        fprintf(stderr, "shown: row %d, %s %s %s\n", shown.highlight, shown.texts[10][0].c_str(),
                shown.texts[10][1].c_str(), shown.texts[10][2].c_str());
    });
    EXPECT_EQ(err, read_message(squares) + write_message(squares) +
                       "shown: row 10, Lost nobody   3.00\n");
    EXPECT_FALSE(fs::exists(squares));
}

/* Two first saves by two users at the same moment both keep their times.
 * Where the system refuses to create into a file that another user owns in a
 * sticky directory (fs.protected_regular, a setting of the whole machine that
 * the test reads and never changes), the refused create goes on with the file
 * the other made. */
TEST_F(SharedScores, TwoFirstSavesRacedKeepBothTimes)
{
    std::string regular = read_file("/proc/sys/fs/protected_regular");
    RecordProperty("protected_regular", regular.empty() ? "unknown" : regular.substr(0, 1));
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

/* Root's game overrides file permissions, so it must hold back by itself.
 * Another user's file that is not open to all, and a file of root's own
 * that another user moved onto the path from a directory anyone may write,
 * are read and left byte for byte and mode for mode; the win shows in the
 * Lost row, and root is told whose file it is. */
TEST_F(SharedScores, RootsSaveLeavesFilesThatAreNotItsToWrite)
{
    const std::string drop = KAVRO_SCORE_DIR "/drop", secret = drop + "/secret";
    struct {
        const char *what;
        std::function<void()> make;
        std::string cause;
    } cases[] = {
        {"nobody's file of mode 0644",
         [&] {
             EXPECT_EQ(as(bob, [] { write_file(squares, table(entries({100, 200})), 0644); }), "");
         },
         "' belongs to nobody and has mode 0644, so it is not open to all; the administrator "
         "can remove it.\n"},
        {"root's own file moved in by nobody",
         [&] {
             ASSERT_EQ(mkdir(drop.c_str(), 0777), 0);
             ASSERT_EQ(chmod(drop.c_str(), 0777), 0);
             write_file(secret, table(entries({100, 200})) + "root's own\n", 0600);
             EXPECT_EQ(as(bob,
                          [&] {
                              if (rename(secret.c_str(), squares.c_str()) != 0)
                                  perror("rename");
                          }),
                       "");
         },
         "' has mode 0600 and holds no score table of this game's, so it is left as it is.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(squares);
        c.make();
        ASSERT_FALSE(HasFatalFailure());
        std::string before = snapshot();
        EXPECT_EQ(quietly_add(150), write_message(squares) + "Kavro: '" + squares + c.cause);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(quietly_show(), "");
        expect_lost_row(150);
        EXPECT_EQ(shown.texts[1][2], "  0.20") << "the file is read";
    }
}

/* While root's save waits for the lock, nobody, who owns the file, puts a
 * copy in its place: the copy is nobody's, of mode 0644.  Root's save
 * leaves it as it is and shows the game in the Lost row, never in a row
 * that the file does not hold. */
TEST_F(SharedScores, AFileReplacedByItsOwnerDuringRootsSaveIsLeftAlone)
{
    EXPECT_EQ(as(bob, [] { AddHighScore(100); }), read_message(squares));
    std::string after, err;
    add_while_replaced(
        150,
        [&] {
            EXPECT_EQ(as(bob,
                         [] {
                             if (!replace_with_a_copy())
                                 perror("rename");
                         }),
                      "");
            after = snapshot();
        },
        &err);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(err.rfind(write_message(squares) + "Kavro: '" + squares + "' belongs to nobody", 0),
              0u)
        << err;
    EXPECT_EQ(snapshot(), after);
    EXPECT_EQ(times_in(read_file(squares), 0), std::vector<int32_t>{100});
    quietly_show();
    expect_lost_row(150);
}

/* ---- two users, in a score directory of the test's own ---- */

/* Makes the score directory, in the mount namespace of the caller (root), a
 * file system of its own that every user may reach, open to all and sticky
 * as /var/tmp is, whatever the modes of the directories above it: above the
 * first of them that others may not search, a checkout under /root say, an
 * empty one is mounted that leads down to it.  Returns what went wrong. */
static std::string share_score_dir()
{
    const fs::path dir = KAVRO_SCORE_DIR;
    fs::path closed;
    for (fs::path p = dir.parent_path(); p != p.root_path(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0)
            return "cannot stat " + p.string() + "\n";
        if (!(st.st_mode & S_IXOTH))
            closed = p;
    }
    if (!closed.empty()) {
        if (mount("kavrotest", closed.c_str(), "tmpfs", 0, "mode=0755") != 0)
            return std::string("skip: no tmpfs: ") + strerror(errno);
        for (fs::path p = closed; p != dir.parent_path();) {
            p /= dir.lexically_relative(p).begin()->string();
            if (mkdir(p.c_str(), 0755) != 0 || chmod(p.c_str(), 0755) != 0)
                return "cannot make " + p.string() + "\n";
        }
        mkdir(dir.c_str(), 0755);
    }
    if (mount("kavrotest", dir.c_str(), "tmpfs", 0, "mode=1777") != 0)
        return std::string("skip: no tmpfs: ") + strerror(errno);
    return "";
}

/* The user nobody, whom root's tests play against, or a reason to skip. */
static std::string find_nobody(User *u)
{
    if (geteuid() != 0)
        return "playing as two users needs root";
    const struct passwd *pw = getpwnam("nobody");
    if (!pw)
        return "no user nobody";
    *u = {pw->pw_uid, pw->pw_gid, "nobody"};
    return "";
}

/* Runs f in a mount namespace with the score directory shared as above;
 * what went wrong is a failure of the test, a "skip: " line skips it. */
static void with_shared_dir(const std::function<std::string()> &f, unsigned seconds)
{
    std::string wrong = in_mount_namespace(
        [&] {
            std::string why = share_score_dir();
            return why.empty() ? f() : why;
        },
        seconds);
    if (wrong.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << wrong.substr(6);
    EXPECT_EQ(wrong, "");
}

/* How a process of the test ended, where EXPECT cannot reach: "" when it
 * exited 0, else a line; what it wrote on standard error goes to *err. */
static std::string ending(Play p, std::string *err)
{
    *err = p.err >= 0 ? read_to_end(p.err) : "";
    int status = -1;
    if (p.pid < 0 || waitpid(p.pid, &status, 0) != p.pid)
        return "a process could not be started\n";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "a process ended with wait status " + std::to_string(status) + ": " + *err + "\n";
    return "";
}

/* What the last display showed of the won game: the highlighted row's
 * position, name and time ("Lost root 0.15"), and its date when that is
 * not a moment from from to to; "nothing" when no row is highlighted. */
static std::string shown_game(time_t from, time_t to)
{
    int h = shown.highlight;
    if (h < 0 || h > 10)
        return "nothing";
    std::string secs = shown.texts[h][2];
    secs.erase(0, secs.find_first_not_of(' '));
    std::string text = shown.texts[h][0] + " " + shown.texts[h][1] + " " + secs;
    bool dated = false;
    for (time_t t = from; t <= to; t++)
        dated = dated || shown.texts[h][3] == ctime(&t);
    return dated ? text : text + " of " + shown.texts[h][3];
}

/* Root's game overrides file permissions.  nobody's file is open to all
 * until root's save reads it; nobody then takes it private.  Root must
 * never open it to all again, and says that it did not store the time
 * exactly when the file does not hold it.  The round is done again and
 * again, so that nobody's chmod falls at every point of the save. */
TEST_F(Scores, RootNeverOpensAFileItsOwnerMadePrivate)
{
    User bob;
    std::string why = find_nobody(&bob);
    if (!why.empty())
        GTEST_SKIP() << why;
    with_shared_dir(
        [&] {
            constexpr int ROUNDS = 500;
            int ready[2], done[2];
            if (pipe(ready) != 0 || pipe(done) != 0)
                return std::string("pipe failed\n");
            /* nobody: opens the file to all, takes it private on the
             * first read, and once root is done looks at its mode */
            Play guard = play_as(bob, [&] {
                close(ready[0]);
                close(done[1]);
                write_file(squares, table(entries({300000}, "nobody")), 0666);
                int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
                if (in < 0 || inotify_add_watch(in, squares.c_str(), IN_ACCESS) < 0)
                    _exit(4);
                char events[4096], c;
                int during = 0, open_again = 0;
                for (int round = 0; round < ROUNDS; round++) {
                    chmod(squares.c_str(), 0666);
                    while (read(in, events, sizeof events) > 0) {
                    }
                    if (write(ready[1], "r", 1) != 1)
                        _exit(5);
                    bool private_ = false, finished = false;
                    while (!finished) {
                        pollfd fds[2] = {{in, POLLIN, 0}, {done[0], POLLIN, 0}};
                        poll(fds, 2, -1);
                        if (read(in, events, sizeof events) > 0 && !private_) {
                            chmod(squares.c_str(), 0600);
                            private_ = true;
                            during += !(fds[1].revents & POLLIN);
                        }
                        finished = fds[1].revents & POLLIN;
                    }
                    if (read(done[0], &c, 1) != 1)
                        _exit(6);
                    struct stat st;
                    if (private_ &&
                        (stat(squares.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600))
                        open_again++;
                }
                fprintf(stderr, "%d %d", during, open_again);
            });
            close(ready[1]);
            close(done[0]);

            login = "root";
            std::string wrong;
            const std::string refused = write_message(squares) + "Kavro: '" + squares +
                                        "' belongs to nobody and has mode 0600, so it is not "
                                        "open to all; the administrator can remove it.\n";
            char c;
            int stored = 0;
            for (int round = 0; round < ROUNDS && read(ready[0], &c, 1) == 1; round++) {
                int msecs = 200000 - 100 * round;
                std::string err = quietly_add(msecs);
                std::string bytes = read_file(squares);
                std::vector<int32_t> times =
                    bytes.size() == 840 ? times_in(bytes, 0) : std::vector<int32_t>{};
                bool held = !times.empty() && times[0] == msecs;
                stored += held;
                if (held ? err != "" : err != refused)
                    wrong += "round " + std::to_string(round) + ": the file " +
                             (held ? "holds" : "does not hold") +
                             " the time, and root said: " + err + "\n";
                if (write(done[1], "d", 1) != 1)
                    break;
            }
            close(done[1]);
            std::string err;
            wrong += ending(guard, &err);
            int during = 0, open_again = -1;
            sscanf(err.c_str(), "%d %d", &during, &open_again);
            printf("[ INFO     ] %d saves of %d stored; nobody took the file private during %d "
                   "of them\n",
                   stored, ROUNDS, during);
            fflush(stdout);
            if (open_again != 0)
                wrong += "nobody found the file open to all again after " +
                         std::to_string(open_again) + " of " + std::to_string(ROUNDS) + " saves (" +
                         err + ")\n";
            return wrong;
        },
        120);
}

/* What f gives back, run in a process of its own; a line of what went
 * wrong when that process fails. */
static std::string in_process(const std::function<std::string()> &f)
{
    int p[2];
    if (pipe(p) != 0)
        return "pipe failed\n";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::string out = f();
        _exit(write(p[1], out.data(), out.size()) == (ssize_t)out.size() ? 0 : 1);
    }
    close(p[1]);
    std::string out = read_to_end(p[0]);
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0)
        out += "a process of the test failed, wait status " + std::to_string(status) + "\n";
    return out;
}

/* One won game of root's, shown as the game goes on to show it: "" when
 * the display shows this very game, its time, name and date, in the row
 * it highlights, else a line that says what it showed. */
static std::string win_and_show(int msecs)
{
    char secs[16];
    snprintf(secs, sizeof secs, "%.2f", msecs / 1000.0);
    time_t from = time(nullptr);
    std::string err = quietly_add(msecs);
    quietly_show();
    std::string game = shown_game(from, time(nullptr));
    std::string want = std::string(" root ") + secs;
    if (game.size() >= want.size() &&
        game.compare(game.size() - want.size(), want.size(), want) == 0)
        return "";
    return "the win of " + std::string(secs) + " showed " + game + " after: " + err + "\n";
}

/* nobody swaps two tables of their own, both open to all, at the score
 * path as fast as it can, so that root's saves find the file replaced
 * again and again until their tries run out.  However a save ends, the
 * display after it shows that game: in one long process, and in the first
 * game of a process, with /proc and with /proc hidden. */
TEST_F(Scores, EveryWinIsShownWhateverBecameOfItsSave)
{
    User bob;
    std::string why = find_nobody(&bob);
    if (!why.empty())
        GTEST_SKIP() << why;
    with_shared_dir(
        [&] {
            const std::string other = squares + ".other";
            int stop[2], made[2];
            if (pipe(stop) != 0 || pipe(made) != 0)
                return std::string("pipe failed\n");
            Play swapper = play_as(bob, [&] {
                close(stop[1]);
                close(made[0]);
                write_file(squares, table(entries({300000}, "one")), 0666);
                write_file(other, table(entries({400000}, "other")), 0666);
                close(made[1]);
                fcntl(stop[0], F_SETFL, O_NONBLOCK);
                char c;
                while (read(stop[0], &c, 1) < 0 && errno == EAGAIN)
                    for (int i = 0; i < 100; i++)
                        if (renameat2(AT_FDCWD, squares.c_str(), AT_FDCWD, other.c_str(),
                                      RENAME_EXCHANGE) != 0) {
                            perror("renameat2");
                            _exit(4);
                        }
            });
            close(stop[0]);
            close(made[1]);
            char c;
            if (read(made[0], &c, 1) != 0)
                return std::string("nobody made no tables\n");
            close(made[0]);
            login = "root";
            std::string wrong;
            struct {
                const char *what;
                int games, fresh; /* in one process, and first games of processes */
            } rounds[] = {{"with /proc", 1000, 500}, {"with /proc hidden", 300, 300}};
            int msecs = 200000;
            for (auto &r : rounds) {
                if (strcmp(r.what, "with /proc hidden") == 0 &&
                    mount("kavrotest", "/proc", "tmpfs", 0, nullptr) != 0)
                    return std::string("skip: /proc cannot be hidden: ") + strerror(errno);
                /* a count of the wins shown wrong, and the first of them */
                auto tally = [&](const char *how, const std::vector<std::string> &shown_wrong) {
                    size_t bad =
                        shown_wrong.size() - std::count(shown_wrong.begin(), shown_wrong.end(), "");
                    if (bad)
                        wrong += std::string(r.what) + ", " + how + ": " + std::to_string(bad) +
                                 " of " + std::to_string(shown_wrong.size()) +
                                 " wins shown wrong, first " +
                                 *std::find_if(shown_wrong.begin(), shown_wrong.end(),
                                               [](const std::string &w) { return !w.empty(); });
                };
                std::vector<std::string> games;
                std::string all = in_process([&] {
                    std::string lines;
                    for (int i = 0; i < r.games; i++)
                        lines += win_and_show(msecs - 10 * i) + '\0';
                    return lines;
                });
                for (size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos;
                     at = end + 1)
                    games.push_back(all.substr(at, end - at));
                if (games.size() != (size_t)r.games)
                    return wrong + "the long process ended early: " + all;
                msecs -= 10 * r.games;
                tally("one process", games);

                games.clear();
                for (int i = 0; i < r.fresh; i++) {
                    msecs -= 10;
                    games.push_back(in_process([&] { return win_and_show(msecs); }));
                }
                tally("first games of processes", games);
            }
            close(stop[1]);
            std::string err;
            return wrong + ending(swapper, &err) + err;
        },
        240);
}

/* How the score directory's file system of fuse_score_dir fails. */
enum FsFault {
    FAILS_TRUNCATION, /* a change of size fails with EIO; writes are kept at once */
    FAILS_AT_CLOSE,   /* writes are kept until the file is closed, and lost then with
                       * EIO, as a network file system commits them; no sync is offered */
    FAILS_AT_SYNC,    /* writes are kept until a sync or the close, and lost at either */
};

/* Serves the score directory on the FUSE device fd until it is unmounted:
 * one file, kavro4.hi, of owner's, open to all, that holds bytes, with no
 * page cache between it and the game. */
static void serve_score_dir(int fd, FsFault fault, std::string bytes, uid_t owner)
{
    static char request[1 << 17];
    std::map<uint64_t, std::string> pending; /* writes not yet kept, by open file */
    uint64_t opened = 0;
    uint32_t mode = 0666;

    fcntl(fd, F_SETFL, 0);
    for (;;) {
        ssize_t n = read(fd, request, sizeof request);
        if (n < 0 && (errno == EINTR || errno == ENOENT))
            continue;
        if (n < (ssize_t)sizeof(fuse_in_header))
            return;
        auto in = (const fuse_in_header *)request;
        const char *arg = request + sizeof *in;
        union {
            fuse_entry_out entry;
            fuse_attr_out attr;
            fuse_open_out open;
            fuse_write_out write;
        } out = {};
        const char *data = (const char *)&out;
        size_t size = 0;
        int error = 0;
        std::string got;
        auto attr = [&](fuse_attr *a, uint64_t node) {
            a->ino = node;
            a->mode = node == 1 ? S_IFDIR | 0777 : S_IFREG | mode;
            a->nlink = node == 1 ? 2 : 1;
            a->uid = a->gid = node == 1 ? 0 : owner;
            a->size = node == 1 ? 0 : bytes.size();
            a->blksize = 4096;
        };
        switch (in->opcode) {
        case FUSE_LOOKUP:
            if (in->nodeid != 1 || strcmp(arg, "kavro4.hi") != 0) {
                error = ENOENT;
                break;
            }
            out.entry.nodeid = 2;
            out.entry.generation = 1;
            attr(&out.entry.attr, 2);
            size = sizeof out.entry;
            break;
        case FUSE_GETATTR:
            attr(&out.attr.attr, in->nodeid);
            size = sizeof out.attr;
            break;
        case FUSE_SETATTR: {
            auto set = (const fuse_setattr_in *)arg;
            if ((set->valid & FATTR_SIZE) && fault == FAILS_TRUNCATION) {
                error = EIO;
                break;
            }
            if (set->valid & FATTR_SIZE)
                bytes.resize(set->size);
            if (set->valid & FATTR_MODE)
                mode = set->mode & 07777;
            attr(&out.attr.attr, in->nodeid);
            size = sizeof out.attr;
            break;
        }
        case FUSE_OPEN:
            out.open.fh = ++opened;
            out.open.open_flags = FOPEN_DIRECT_IO;
            size = sizeof out.open;
            break;
        case FUSE_READ: {
            auto r = (const fuse_read_in *)arg;
            const std::string &from = pending.count(r->fh) ? pending[r->fh] : bytes;
            got = r->offset < from.size() ? from.substr(r->offset, r->size) : "";
            data = got.data();
            size = got.size();
            break;
        }
        case FUSE_WRITE: {
            auto w = (const fuse_write_in *)arg;
            std::string &to =
                fault == FAILS_TRUNCATION ? bytes : pending.emplace(w->fh, bytes).first->second;
            if (to.size() < w->offset + w->size)
                to.resize(w->offset + w->size);
            to.replace(w->offset, w->size, (const char *)(w + 1), w->size);
            out.write.size = w->size;
            size = sizeof out.write;
            break;
        }
        case FUSE_FSYNC:
        case FUSE_FLUSH: { /* both ask of the open file fh, their first field */
            if (in->opcode == FUSE_FSYNC && fault == FAILS_AT_CLOSE) {
                error = ENOSYS;
                break;
            }
            auto kept = pending.find(*(const uint64_t *)arg);
            if (kept != pending.end()) {
                error = EIO;
                pending.erase(kept);
            }
            break;
        }
        case FUSE_RELEASE:
            pending.erase(((const fuse_release_in *)arg)->fh);
            break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            continue; /* no answer is awaited */
        default:
            error = ENOSYS;
        }
        fuse_out_header head = {};
        head.len = sizeof head + (error ? 0 : size);
        head.error = -error;
        head.unique = in->unique;
        iovec parts[2] = {{&head, sizeof head}, {(void *)data, error ? 0 : size}};
        if (writev(fd, parts, 2) < 0 && errno == ENODEV)
            return;
    }
}

/* The score directory on a file system that fails to change a file's
 * size, or that loses the writes when it commits them at a sync or at the
 * close.  A table written whole is stored, since a file of 840 bytes or
 * more holds it: the game says nothing and shows the row it took.  Writes
 * that were lost are told with the write message, and the game is shown in
 * the Lost row.  For root's game and for nobody's, whose file it is. */
TEST_F(Scores, AFileSystemThatFailsToTruncateOrToCommitIsToldTruly)
{
    User bob;
    std::string why = find_nobody(&bob);
    if (!why.empty())
        GTEST_SKIP() << why;
    const User root{0, 0, "root"};
    struct {
        const char *what;
        FsFault fault;
        size_t size; /* of the file before the save */
        bool stored;
    } cases[] = {
        {"a change of size fails, on a file of 840 bytes", FAILS_TRUNCATION, 840, true},
        {"a change of size fails, on a file of 900 bytes", FAILS_TRUNCATION, 900, true},
        {"the writes are lost at the close", FAILS_AT_CLOSE, 840, false},
        {"the writes are lost at the sync", FAILS_AT_SYNC, 840, false},
    };
    with_shared_dir(
        [&] {
            std::string wrong;
            for (auto &c : cases) {
                for (const User *u : {&root, (const User *)&bob}) {
                    const std::string what = std::string(c.what) + ", " + u->login + "'s game: ";
                    Fuse fuse(KAVRO_SCORE_DIR, "40777", 0, true);
                    if (fuse.problem.rfind("skip: ", 0) == 0)
                        return fuse.problem;
                    if (!fuse.problem.empty())
                        return wrong + what + fuse.problem + "\n";
                    std::string bytes = table(entries({100, 200}, "below"));
                    bytes.resize(c.size, 'x');
                    fflush(nullptr);
                    pid_t server = fork();
                    if (server == 0) {
                        serve_score_dir(fuse.fd, c.fault, bytes, bob.uid);
                        _exit(0);
                    }
                    Play game = play_as(*u, [&] {
                        close(fuse.fd); /* the server's alone, so that its end ends the mount */
                        time_t from = time(nullptr);
                        std::string err = quietly_add(150);
                        quietly_show();
                        fprintf(stderr, "%s%s", err.c_str(),
                                shown_game(from, time(nullptr)).c_str());
                    });
                    std::string said;
                    wrong += ending(game, &said);
                    std::string want =
                        (c.stored ? "2nd " : write_message(squares) + "Lost ") + u->login + " 0.15";
                    if (said != want)
                        wrong += what + "said and showed \"" + said + "\", not \"" + want + "\"\n";
                    std::string now = read_file(squares);
                    std::vector<int32_t> held =
                        now.size() >= 840 ? times_in(now, 0) : std::vector<int32_t>{};
                    std::vector<int32_t> kept = c.stored ? std::vector<int32_t>{100, 150, 200}
                                                         : std::vector<int32_t>{100, 200};
                    if (held != kept)
                        wrong += what + "the file holds " + std::to_string(held.size()) +
                                 " times of " + std::to_string(now.size()) + " bytes\n";
                    umount2(KAVRO_SCORE_DIR, MNT_DETACH);
                    kill(server, SIGTERM);
                    waitpid(server, nullptr, 0);
                }
            }
            return wrong;
        },
        120);
}
