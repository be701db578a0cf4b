/*
 * Fuzz target for the score module.  The input is the score file of the
 * current shape, as any user may have written it; the module loads it for the
 * window texts of every level and for the listing, then ranks a time into it
 * and shows it again.  Whatever the file holds, nothing may crash, and every
 * text bound for the window or the terminal is printable, with a time text
 * of at most 11 characters.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../src/kavro.h"
#include "hiscore_fakex.h"

static const char score_file[] = KAVRO_SCORE_DIR "/kavro4.hi";

static void check(bool ok)
{
    if (!ok)
        abort();
}

static bool printable(const std::string &text, bool newline_ends)
{
    size_t n = text.size();
    if (newline_ends) {
        if (n == 0 || text[n - 1] != '\n')
            return false;
        n--;
    }
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)text[i] < 0x20 || (unsigned char)text[i] >= 0x7f)
            return false;
    return true;
}

static void check_shown()
{
    check(shown.highlight >= -1 && shown.highlight <= 10);
    for (int r = 0; r < 11; r++) {
        const std::string &date = shown.texts[r][3];
        check(printable(shown.texts[r][0], false) && printable(shown.texts[r][1], false));
        check(printable(shown.texts[r][2], false) && shown.texts[r][2].size() <= 11);
        check(date.empty() || date == "Never" || (printable(date, true) && date.size() <= 25));
        check(shown.texts[r][1].size() <= 19);
    }
}

static void check_listing()
{
    std::string out;
    char buf[4096];
    ssize_t n;

    fflush(stdout);
    for (off_t at = 0; (n = pread(fileno(stdout), buf, sizeof buf, at)) > 0; at += n)
        out.append(buf, n);
    check(out.rfind("\nHigh score tables for Squares\n", 0) == 0);
    for (unsigned char c : out)
        check(c == '\n' || (c >= 0x20 && c < 0x7f));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mkdir(KAVRO_SCORE_DIR, 0777);
    if (!freopen(KAVRO_SCORE_DIR "/listing", "w+", stdout))
        abort();
    grid_type = GRID_SQUARES;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = open(score_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    check(fd >= 0 && write(fd, data, size) == (ssize_t)size);
    close(fd);

    for (int level = LEVEL_EASY; level <= LEVEL_DIFFICULT; level++) {
        grid_level = level;
        ShowHighScores();
        check_shown();
        check(shown.highlight == -1);
    }

    fflush(stdout);
    check(ftruncate(fileno(stdout), 0) == 0);
    rewind(stdout);
    PrintHighScores();
    check_listing();

    /* a time taken from the input, ranked into the level its size picks */
    int32_t msecs = 1000;
    if (size >= 4)
        msecs = (int32_t)((uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                          (uint32_t)data[3] << 24);
    grid_level = LEVEL_EASY + (int)(size % 3);
    AddHighScore(msecs);
    ShowHighScores();
    check_shown();
    if (shown.highlight >= 0 && shown.highlight < 10) {
        struct stat st;
        check(stat(score_file, &st) == 0 && st.st_size == 840 && (st.st_mode & 0777) == 0666);
    }
    return 0;
}
