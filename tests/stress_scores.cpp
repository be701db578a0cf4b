/*
 * stress_scores.cpp: the score files when the system is against them.  A
 * score directory that takes no more writes: no entry already stored is
 * lost.  Standard descriptors closed at start: no score file ever becomes
 * descriptor 0, 1 or 2.  A file mounted over the score file: never read
 * nor written through.
 */
#include "stress_common.h"

#include <X11/keysym.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#ifndef STRESS_KAVRO
#error "STRESS_KAVRO must name the program with a score directory of the stress tests"
#endif
#ifndef STRESS_SCORE_DIR
#error "STRESS_SCORE_DIR must name that score directory"
#endif

namespace
{

using stress::Game;
using stress::Layout;

/* The stress tests' own copy of the program keeps its scores in a directory
 * of their own, which these cases share one at a time. */
class Scores : public Game
{
  protected:
    std::string standard[3]; /* what descriptors 0 to 2 of the last game led to */

    void SetUp() override
    {
        if (system("rm -rf '" STRESS_SCORE_DIR "' && mkdir -p '" STRESS_SCORE_DIR "'") != 0)
            FAIL() << "cannot empty " STRESS_SCORE_DIR;
        serve();
    }

    /* Ten bombs in the two bottom rows of Easy squares: a click at the top
     * left floods every other cell, and marking the ten wins. */
    std::vector<std::pair<int, int>> bombs()
    {
        std::vector<std::pair<int, int>> b;
        for (int c = 0; c < 8; c++)
            b.push_back({c, 7});
        b.push_back({0, 6});
        b.push_back({1, 6});
        return b;
    }

    /* Wins one Easy squares game with the program started as program with
     * args (the program's own arguments and options last). */
    void win(const std::string &program, const std::vector<std::string> &args)
    {
        xh::Launch l;
        l.program = program;
        l.args = args;
        l.xrm = stress::COLOURS;
        l.rand_script = xh::bombs_script(bombs());
        ASSERT_TRUE(xh::launch(child, server, l));
        main_w = xh::find_window(dpy, stress::MAIN_TITLE);
        ASSERT_NE(main_w, 0u) << "no main window";
        ASSERT_TRUE(
            xh::wait_until([&] { return xh::viewable(dpy, main_w); }, xh::DEFAULT_TIMEOUT, dpy));
        scores = xh::find_window(dpy, stress::SCORE_TITLE);
        form = xh::children(dpy, main_w).at(0);
        grid = xh::largest_child(dpy, form);
        Layout g = settle('q', 0);
        for (int fd = 0; fd < 3; fd++) {
            char path[64], target[256] = "";
            snprintf(path, sizeof path, "/proc/%d/fd/%d", int(child.pid), fd);
            ssize_t n = readlink(path, target, sizeof target - 1);
            standard[fd] = n > 0 ? std::string(target, size_t(n)) : std::string("closed");
        }
        auto click = [&](int c, int r, unsigned b) {
            int x, y;
            g.centre(c, r, &x, &y);
            xh::click(dpy, grid, x, y, b);
        };
        click(0, 0, 1);
        ASSERT_TRUE(xh::wait_until(
            [&] { return count_look(read_grid(g), stress::L_HIDDEN, visible_cells(g)) == 10; },
            xh::DEFAULT_TIMEOUT, dpy))
            << "the flood does not open the 54 free cells";
        for (auto [c, r] : bombs())
            click(c, r, 3);
        /* the last mark wins; a program that dies saving the time is seen
         * by its exit status */
        bool ended = false;
        xh::wait_until(
            [&] {
                ended = xh::wait_exit(child, 0.05);
                return ended || count_look(read_grid(g), stress::L_MARKED, visible_cells(g)) == 10;
            },
            xh::DEFAULT_TIMEOUT, dpy);
        if (ended)
            return;
        usleep(300 * 1000);
        xh::pointer_to(dpy, grid, 1, 1);
        xh::key(dpy, XK_q);
        ASSERT_TRUE(xh::wait_exit(child)) << "q does not end the program";
    }

    /* The Easy lines of the squares listing, which names every entry. */
    std::string listing()
    {
        std::string out = STRESS_SCORE_DIR "/listing.txt";
        std::string cmd = "'" STRESS_KAVRO "' -hiscore > '" + out + "' 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0);
        std::string text = xh::read_file(out);
        unlink(out.c_str());
        size_t medium = text.find("High scores for Medium");
        return text.substr(0, medium);
    }

    static long file_size(const char *path)
    {
        struct stat st;
        return stat(path, &st) == 0 ? st.st_size : -1;
    }
};

TEST_F(Scores, AFullDiskLosesNoStoredEntry)
{
    win(STRESS_KAVRO, {"-1"});
    win(STRESS_KAVRO, {"-1"});
    const std::string before = listing();
    ASSERT_NE(before.find("2nd"), std::string::npos) << "two wins are not stored:\n" << before;
    std::ifstream f(STRESS_SCORE_DIR "/kavro4.hi", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});

    /* writes past 600 bytes, or past 839, fail: the table no longer fits */
    for (const char *limit : {"--fsize=600", "--fsize=839"}) {
        SCOPED_TRACE(limit);
        win("/usr/bin/prlimit", {limit, "--", STRESS_KAVRO, "-1"});
        ASSERT_TRUE(WIFEXITED(child.status))
            << "the program ended on signal " << WTERMSIG(child.status);
        EXPECT_EQ(WEXITSTATUS(child.status), 0);
        EXPECT_NE(xh::read_file(child.err_path).find("to write"), std::string::npos)
            << "no word of the failed write";
        EXPECT_EQ(file_size(STRESS_SCORE_DIR "/kavro4.hi"), 840);
        std::ifstream g(STRESS_SCORE_DIR "/kavro4.hi", std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(g)), {}), bytes)
            << "the score file changed although the write failed";
        EXPECT_EQ(listing(), before);
    }
}

TEST_F(Scores, ClosedStandardDescriptorsNeverHoldAScoreFile)
{
    /* a program of ours in between closes 0, 1 and 2 and starts the game;
     * the wins write the score file while the game runs */
    win("/bin/sh", {"-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", STRESS_KAVRO, "-1"});
    ASSERT_TRUE(WIFEXITED(child.status))
        << "the program ended on signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    /* while it ran, 0 to 2 were held by something harmless, so that no file
     * opened later could become one of them */
    for (int fd = 0; fd < 3; fd++)
        EXPECT_EQ(standard[fd], "/dev/null") << "descriptor " << fd;
    win("/bin/sh", {"-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", STRESS_KAVRO, "-1"});
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    /* nothing the program printed went into the file: it holds exactly the
     * two entries */
    EXPECT_EQ(file_size(STRESS_SCORE_DIR "/kavro4.hi"), 840);
    const std::string text = listing();
    EXPECT_NE(text.find("2nd"), std::string::npos) << text;
    EXPECT_EQ(text.find("3rd"), text.rfind("3rd")) << text;
    EXPECT_NE(text.find("3rd : "), std::string::npos) << text;
    EXPECT_NE(text.find("SLOW"), std::string::npos) << "the third row is not the first empty one:\n"
                                                    << text;
}

/* A file bound over the score file, in a mount namespace of the game's own
 * (any user may mount over a file they may write, and the score file is
 * open to all): the game plays on, writes nothing through the mount, and
 * says why its win is not stored; the listing shows empty tables. */
TEST_F(Scores, AFileMountedOverTheScoreFileIsNeitherReadNorWritten)
{
    std::vector<std::string> unshare = {"--mount"};
    if (geteuid() != 0)
        unshare.push_back("--map-root-user");
    std::string probe = "/usr/bin/unshare";
    for (auto &a : unshare)
        probe += " " + a;
    if (system((probe + " true 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no mount namespace of its own here";

    win(STRESS_KAVRO, {"-1"});
    const std::string score = STRESS_SCORE_DIR "/kavro4.hi", bound = STRESS_SCORE_DIR "/bound";
    const std::string bytes = xh::read_file(score);
    ASSERT_EQ(bytes.size(), 840u);
    {
        std::ofstream out(bound, std::ios::binary);
        out << bytes;
    }
    ASSERT_EQ(chmod(bound.c_str(), 0666), 0);
    const std::string bind = "mount --bind '" + bound + "' '" + score + "' && exec \"$0\" \"$@\"";

    std::vector<std::string> args = unshare;
    for (const std::string &a : {std::string("/bin/sh"), std::string("-c"), bind,
                                 std::string(STRESS_KAVRO), std::string("-1")})
        args.push_back(a);
    win("/usr/bin/unshare", args);
    ASSERT_TRUE(WIFEXITED(child.status)) << "ended on signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << xh::read_file(child.err_path);
    EXPECT_NE(xh::read_file(child.err_path).find("Kavro: A file system is mounted over '" + score),
              std::string::npos)
        << xh::read_file(child.err_path);
    EXPECT_EQ(xh::read_file(bound), bytes) << "written through the mount";
    EXPECT_EQ(xh::read_file(score), bytes);

    std::string listing = probe + " /bin/sh -c \"" + "mount --bind '" + bound + "' '" + score +
                          "' && exec '" STRESS_KAVRO "' -hiscore\" 2>/dev/null";
    FILE *p = popen(listing.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(out.find(" Top :       nobody =   SLOW : Never"), std::string::npos) << out;
}

} // namespace
