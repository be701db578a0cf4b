/*
 * hiscore.cpp: scores.  The ten best times of every level of one grid shape,
 * their score file, the ranking of a won game, the texts of the score window
 * and the listing on standard output.
 *
 * Every operation reloads the file of the current shape first: the files are
 * shared by every user and every running copy of the game.  They sit in a
 * directory anyone can write to and are themselves world-writable, so they
 * are opened only when they are plain files, never through a symbolic link
 * nor a file system mounted over them, under a lock that is waited for a
 * bounded time, and whatever they hold is shown only through printable
 * characters.  A file is written only when it is open to all or is the
 * player's own table, as it stands once read, and only while it is still the
 * file at the path; its mode is changed only when it is the player's own.  A
 * save is told as stored only once the file system has taken the whole
 * table, at the sync and at the close.  A failed save shuts nobody out,
 * since a file the game makes is open to all from its first moment, and a
 * lock held for good costs a won game one short wait and any other event
 * none to speak of.  Start reading at AddHighScore.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "kavro.h"

#ifndef KAVRO_SCORE_DIR
#error "KAVRO_SCORE_DIR must name the directory of the score files"
#endif

/* constants */

/*
 * A score file holds 30 records of 28 bytes and nothing else: the rows 0 to 9
 * of Easy, then of Medium, then of Difficult.  A record, every byte of it
 * combined by exclusive-or with score_mask:
 *   offset  0, 4 bytes: time in milliseconds, signed, little-endian
 *   offset  4, 20 bytes: user name, ended by a NUL inside the field; zeros after it
 *   offset 24, 4 bytes: date, seconds since 1970 UTC, unsigned, little-endian,
 *                       which lasts to February 2106 (every date written
 *                       before 2038 reads the same as a signed one did);
 *                       0 marks an empty row
 */
constexpr int RANKED_ROWS = 10;
constexpr int LOST_ROW = 10; /* in memory only: a won game that did not enter */
static_assert(SCORE_ROWS == LOST_ROW + 1, "the score window's rows end with the Lost row");
constexpr int NAME_FIELD = 20;
constexpr int RECORD_SIZE = 4 + NAME_FIELD + 4;
constexpr int FILE_SIZE = NLEVELS * RANKED_ROWS * RECORD_SIZE;
constexpr unsigned char score_mask = 0x5C;
static_assert(RECORD_SIZE == 28, "a record is 28 bytes");
static_assert(FILE_SIZE == 840, "a score file is 840 bytes");
static_assert(sizeof(time_t) >= 8, "the dates of the files reach 2106: build with a 64-bit time_t");

constexpr int EMPTY_TIME = 9999999; /* ranks below every real time */
constexpr char EMPTY_NAME[] = "nobody";

/* Anyone who can read a score file can lock it and keep the lock, so no
 * wait is long.  A copy that saves holds its lock while it writes 840
 * bytes, and lets it go before the file system syncs them.  A save waits
 * for its lock up to SAVE_WAIT_MS, once per won game; a reader up to
 * READ_WAIT_MS, and then reads without it.  Once a lock has outlasted a
 * wait, readers of that file try it only once until a lock on it is taken
 * again, so that events queued behind each other do not add their waits
 * up. */
constexpr long SAVE_WAIT_MS = 1000;
constexpr long READ_WAIT_MS = 50;
constexpr long LOCK_PAUSE_NS = 2 * 1000 * 1000;
/* A save or a read that finds another file at the score path once it holds
 * its lock starts again on that file, this many tries in all. */
constexpr int OPEN_ATTEMPTS = 4;

static const char *const filenames[NTYPES] = {
    KAVRO_SCORE_DIR "/kavro6.hi", /* hexagons */
    KAVRO_SCORE_DIR "/kavro4.hi", /* squares */
    KAVRO_SCORE_DIR "/kavro3.hi", /* triangles */
};
static const char *const pos[SCORE_ROWS] = {"Top", "2nd", "3rd", "4th",  "5th", "6th",
                                            "7th", "8th", "9th", "10th", "Lost"};
static const char *const time_formats[NLEVELS] = {"%6.2f", "%6.1f", "%6.0f"};

/* types */
struct Game { /* a won game, as it enters a table */
    int msecs;
    char who[NAME_FIELD]; /* the login name, at most 19 characters */
    time_t when;
};

enum Outcome { STORED, NOT_ENTERED, AGAIN, FAILED }; /* of one try at a save */

struct Save { /* a save under way */
    Game game;
    long long deadline; /* of the wait for the lock, in now_ms time */
    struct stat found;  /* what is at the score path */
    int cause;          /* EBUSY: mounted over; EPERM: not to be written */
    int row;            /* the row the game entered */
    bool said_missing;  /* the read message for a missing file is given */
};

struct Widest { /* the widest character for each kind of place in a text */
    char digit, pad, number, any;
};

/* data: the tables of one shape, [level - LEVEL_EASY][row] */
static int score[NLEVELS][SCORE_ROWS];                 /* milliseconds */
static char name[NLEVELS][SCORE_ROWS][NAME_FIELD + 1]; /* at most 19 characters */
static time_t date[NLEVELS][SCORE_ROWS];               /* 0: empty row */
static int which_hiscore = -1;  /* row for the next display: -1 none, 10 the Lost row */
static bool lock_stuck[NTYPES]; /* a lock on that file outlasted the last wait for it */

/* functions */

static const char *score_path()
{
    return filenames[grid_type - GRID_HEXAGONS];
}

static void report(const char *what)
{
    fprintf(stderr, "Kavro: Cannot open high score table '%s' to %s.\n", score_path(), what);
}

static void encrypt_score(unsigned char *record)
{
    for (int i = 0; i < RECORD_SIZE; i++)
        record[i] ^= score_mask;
}

/* exclusive-or undoes itself */
static void decrypt_score(unsigned char *record)
{
    encrypt_score(record);
}

static uint32_t get32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put32(unsigned char *p, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(value >> (8 * i));
}

static void set_row(int level, int row, int msecs, const char *who, time_t when)
{
    score[level][row] = msecs;
    snprintf(name[level][row], sizeof name[level][row], "%.*s", NAME_FIELD - 1, who);
    date[level][row] = when;
}

static void clear_tables()
{
    for (int l = 0; l < NLEVELS; l++)
        for (int r = 0; r < RANKED_ROWS; r++)
            set_row(l, r, EMPTY_TIME, EMPTY_NAME, 0);
}

/* Whether a file of status st lies on another device than the score
 * directory.  Where the kernel does not tell the root of a mount, a file
 * system mounted over the score file shows so. */
static bool off_the_directory(const struct stat &st)
{
    struct stat dir;

    return stat(KAVRO_SCORE_DIR, &dir) != 0 || st.st_dev != dir.st_dev;
}

/* The status of what path leads to from dir (a descriptor, or AT_FDCWD),
 * as the kernel holds it: the file system is not asked, so a file system
 * mounted over the score file answers at once from what the kernel knows,
 * or refuses, and never keeps the game waiting.  *mount_root tells whether
 * it is the root of a mount: any user may mount a file system over a file
 * they may write, and the score file is open to all, so such a file is
 * never read through.  The kernel's word is taken where it gives one, as
 * the files of an overlay whose layers lie on two file systems show
 * another device than their directory with nothing mounted over them. */
static int status_of(int dir, const char *path, int flags, struct stat *st, bool *mount_root)
{
    struct statx x;

    if (statx(dir, path, flags | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &x) != 0) {
        if (errno == ENOSYS) {
            if (fstatat(dir, path, st, flags) != 0)
                return -1;
            *mount_root = off_the_directory(*st);
            return 0;
        }
        /* a file system that refuses this user the status of a file still
         * tells its device, when nothing else is asked */
        if (errno != EACCES || statx(dir, path, flags | AT_STATX_DONT_SYNC, 0, &x) != 0)
            return -1;
    }
    *st = {};
    st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st->st_ino = x.stx_ino;
    st->st_mode = x.stx_mode;
    st->st_nlink = x.stx_nlink;
    st->st_uid = x.stx_uid;
    st->st_size = (off_t)x.stx_size;
    *mount_root = x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT
                      ? (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                      : off_the_directory(*st);
    return 0;
}

static bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* A file that this copy may write over: one open to all, or the player's
 * own with no other name, so that a name planted at the score path never
 * gets a file rewritten or opened up that its owner kept to themselves.
 * The player's own file must moreover hold a table as the game writes it
 * (as_written): another user may move one of the player's files onto the
 * path, and root owns every file that root made. */
static bool may_write(const struct stat &st, bool as_written)
{
    if ((st.st_mode & 07777) == 0666)
        return true;
    return st.st_uid == geteuid() && st.st_nlink == 1 && st.st_size == FILE_SIZE && as_written;
}

/* The file at the score path, opened for reading or for writing (flags) if
 * it is a regular file, never through a symbolic link nor a mount.  It is
 * first opened for its name only (O_PATH), which asks its file system
 * nothing, and checked; only then is that very file opened through
 * /proc/self/fd.  A file opened for writing must be one that may_write
 * could allow.  Returns -1 with errno set otherwise: ENOENT when there is
 * no file, EBUSY when a file system is mounted over it, EPERM when it is not
 * to be written.  *st is the status of what was found at the path. */
static int open_score_file(int flags, struct stat *st)
{
    int name = open(score_path(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    bool mount_root;

    *st = {};
    if (name < 0)
        return -1;
    int error = status_of(name, "", AT_EMPTY_PATH, st, &mount_root) != 0   ? EACCES
                : mount_root                                               ? EBUSY
                : !S_ISREG(st->st_mode)                                    ? EINVAL
                : (flags & O_ACCMODE) != O_RDONLY && !may_write(*st, true) ? EPERM
                                                                           : 0;
    int fd = -1;
    if (!error) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", name);
        fd = open(self, flags | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) /* no /proc: the path again, checked below */
            fd = open(score_path(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        error = fd < 0 ? errno : 0;
    }
    struct stat opened;
    if (!error && (fstat(fd, &opened) != 0 || !same_file(opened, *st)))
        error = EAGAIN;
    close(name);
    if (error && fd >= 0)
        close(fd);
    errno = error;
    return error ? -1 : fd;
}

/* Whether the file of status mine, as open_score_file found it, is still
 * the file at the score path.  The owner of the file, or an administrator,
 * may put another in its place (a copy renamed over it, or a mount) while
 * this copy waits for its lock; what this copy then read or wrote would be
 * lost with the old file. */
static bool still_at_path(const struct stat &mine)
{
    struct stat now;
    bool mount_root;

    return status_of(AT_FDCWD, score_path(), AT_SYMLINK_NOFOLLOW, &now, &mount_root) == 0 &&
           !mount_root && same_file(now, mine);
}

/* Makes the missing file, open to everybody from its first moment: a save
 * that fails or is cut short after this must not leave a file that only its
 * maker may write.  When another copy made it meanwhile, the create is
 * refused (EEXIST, or EACCES where the system keeps users from creating into
 * another's file in a sticky directory), and the caller starts again. */
static int create_score_file()
{
    mode_t mask = umask(0);
    int fd = open(score_path(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    umask(mask);
    if (fd >= 0)
        fchmod(fd, 0666); /* a default ACL of the directory may have narrowed it */
    return fd;
}

static long long now_ms()
{
    struct timespec t;

    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

/* Tries the lock every LOCK_PAUSE_NS until the deadline, a now_ms time. */
static bool lock_score_file(int fd, int kind, long long deadline)
{
    const struct timespec pause = {0, LOCK_PAUSE_NS};
    bool *stuck = &lock_stuck[grid_type - GRID_HEXAGONS];

    for (;;) {
        if (flock(fd, kind | LOCK_NB) == 0) {
            *stuck = false;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (now_ms() >= deadline) {
            *stuck = true;
            return false;
        }
        nanosleep(&pause, nullptr);
    }
}

/* Rows after the last whole record of a short file stay empty; anything
 * past the 840 bytes is ignored.  Returns whether the file holds a table as
 * the game writes it: 840 bytes, every name ended inside its field. */
static bool read_tables(int fd)
{
    unsigned char bytes[FILE_SIZE];
    ssize_t got = 0;
    bool as_written = true;

    clear_tables();
    while (got < FILE_SIZE) {
        ssize_t n = pread(fd, bytes + got, FILE_SIZE - got, got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }

    for (int i = 0; (i + 1) * RECORD_SIZE <= got; i++) {
        unsigned char *record = bytes + i * RECORD_SIZE;
        int l = i / RANKED_ROWS, r = i % RANKED_ROWS;
        char who[NAME_FIELD];

        decrypt_score(record);
        memcpy(who, record + 4, NAME_FIELD);
        as_written = as_written && memchr(who, '\0', NAME_FIELD);
        who[NAME_FIELD - 1] = '\0'; /* a field without a NUL gives 19 characters */
        set_row(l, r, (int32_t)get32(record), who, get32(record + 24));
    }
    return as_written && got == FILE_SIZE;
}

/* A file that cannot be opened, a missing one included (nobody has won
 * with this shape yet), is reported and gives empty tables. */
static void load_high_scores()
{
    bool stuck = lock_stuck[grid_type - GRID_HEXAGONS];
    long long deadline = now_ms() + (stuck ? 0 : READ_WAIT_MS);

    clear_tables();
    for (int attempt = 1;; attempt++) {
        struct stat st;
        int fd = open_score_file(O_RDONLY, &st);
        if (fd < 0 && errno == EAGAIN && attempt < OPEN_ATTEMPTS)
            continue;
        if (fd < 0) {
            report("read");
            return;
        }
        /* past the wait, read without the lock: at worst the table shows
         * a save half done until the next refresh */
        lock_score_file(fd, LOCK_SH, deadline);
        if (!still_at_path(st) && attempt < OPEN_ATTEMPTS) {
            close(fd);
            continue;
        }
        read_tables(fd);
        close(fd);
        return;
    }
}

/* Writes over the old table of the file of status st, taken once it was
 * read, and only then cuts a longer file to size, so that a failed write
 * leaves the others' scores in place.  The table is stored once its 840
 * bytes are written and then synced (sync_score_file), and the file closed
 * without error: whatever a longer file holds after them is never read, so
 * a cut that fails loses nothing.  The mode of the player's own file is
 * opened to everybody on the descriptor, whatever the umask and the file's
 * past; another user's is left as its owner set it, even by root, whom the
 * system would let change it. */
static bool save_high_scores(int fd, const struct stat &st)
{
    unsigned char bytes[FILE_SIZE] = {};
    ssize_t put = 0;

    for (int i = 0; i < NLEVELS * RANKED_ROWS; i++) {
        unsigned char *record = bytes + i * RECORD_SIZE;
        int l = i / RANKED_ROWS, r = i % RANKED_ROWS;

        put32(record, (uint32_t)score[l][r]);
        memcpy(record + 4, name[l][r], strlen(name[l][r]));
        put32(record + 24, (uint32_t)date[l][r]);
        encrypt_score(record);
    }
    /* Under a limit on the size of files the rewrite would stop part way,
     * tearing the rows after that point, and SIGXFSZ would end the game:
     * such a table is not written at all. */
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < (rlim_t)FILE_SIZE)
        return false;
    while (put < FILE_SIZE) {
        ssize_t n = pwrite(fd, bytes + put, FILE_SIZE - put, put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        put += n;
    }
    if (st.st_size > FILE_SIZE && ftruncate(fd, FILE_SIZE) != 0) {
        /* the table is whole all the same */
    }
    if (st.st_uid == geteuid())
        fchmod(fd, 0666);
    return true;
}

/* Whether the file system holds the table written.  Called once the lock
 * is let go: a sync may take seconds on a busy disk, and other copies
 * waiting to save would lose their wins meanwhile. */
static bool sync_score_file(int fd)
{
    int synced;
    while ((synced = fdatasync(fd)) != 0 && errno == EINTR) {
    }
    /* a file system that offers no sync still holds what was written */
    return synced == 0 || errno == EINVAL || errno == ENOTSUP;
}

/* The login name, which may come from a name service over the network:
 * it is looked up before any lock is taken, never while one is held. */
static void user_name(char who[NAME_FIELD])
{
    const struct passwd *pw = getpwuid(geteuid());

    snprintf(who, NAME_FIELD, "%s", pw && pw->pw_name && pw->pw_name[0] ? pw->pw_name : "unknown");
}

/* Ranks the game into the current level: takes the first row with a
 * longer time, below any equal ones.  Returns the row, or -1 when the time
 * does not enter. */
static int enter_time(const Game &game)
{
    int l = grid_level - LEVEL_EASY, r = 0;

    while (r < RANKED_ROWS && score[l][r] <= game.msecs)
        r++;
    if (r == RANKED_ROWS)
        return -1;

    for (int i = RANKED_ROWS - 1; i > r; i--)
        set_row(l, i, score[l][i - 1], name[l][i - 1], date[l][i - 1]);
    set_row(l, r, game.msecs, game.who, game.when);
    return r;
}

/* One try at the load, the insertion and the save, under one exclusive
 * lock, so that two copies winning at once both keep their entries.  A
 * missing file is reported as any load reports it, once however often the
 * save starts again, and is made only when the time enters.  When the file
 * cannot be written it is still read if it can be, so that a time that
 * would not enter it is not reported as lost.  Whether this copy may write
 * it is judged from its state once read, as late as can be, since its owner
 * may take it private at any moment. */
static Outcome try_save(Save *s)
{
    int fd = open_score_file(O_RDWR, &s->found);

    s->cause = fd < 0 ? errno : 0;
    if (fd < 0 && errno == EAGAIN)
        return AGAIN;
    if (fd < 0 && errno == ENOENT) {
        if (!s->said_missing)
            report("read");
        s->said_missing = true;
        clear_tables();
        if (enter_time(s->game) < 0)
            return NOT_ENTERED;
        fd = create_score_file();
        if (fd < 0)
            return errno == EEXIST || errno == EACCES ? AGAIN : FAILED;
    }
    if (fd < 0) {
        load_high_scores();
        return enter_time(s->game) < 0 ? NOT_ENTERED : FAILED;
    }

    Outcome outcome = FAILED;
    bool locked = lock_score_file(fd, LOCK_EX, s->deadline);
    /* the file as it is once locked: where it lies */
    bool known = fstat(fd, &s->found) == 0;
    if (locked && !(known && still_at_path(s->found))) {
        outcome = AGAIN;
    } else {
        bool as_written = read_tables(fd);
        s->row = enter_time(s->game);
        /* its mode, owner, names and size as they are now */
        known = fstat(fd, &s->found) == 0;
        if (s->row < 0)
            outcome = NOT_ENTERED;
        else if (!locked || !known)
            outcome = FAILED;
        else if (!may_write(s->found, as_written))
            s->cause = EPERM;
        else if (save_high_scores(fd, s->found) && flock(fd, LOCK_UN) == 0)
            outcome = sync_score_file(fd) ? STORED : FAILED;
    }
    if (close(fd) != 0 && outcome == STORED)
        outcome = FAILED;
    return outcome;
}

/* Why a time that entered was not stored, said after the write message
 * when the cause is the file at the score path: a mount over it, or a file
 * that is not this copy's to write.  Either lasts until someone acts on it,
 * and for another user's file only the administrator may. */
static void report_cause(const Save &s)
{
    const char *path = score_path();
    unsigned mode = s.found.st_mode & 07777;

    if (s.cause == EBUSY) {
        fprintf(stderr,
                "Kavro: A file system is mounted over '%s'; the administrator can unmount it.\n",
                path);
    } else if (s.cause != EPERM) {
        return;
    } else if (s.found.st_uid != geteuid()) {
        const struct passwd *pw = getpwuid(s.found.st_uid);
        char owner[64];
        if (pw && pw->pw_name)
            snprintf(owner, sizeof owner, "%s", pw->pw_name);
        else
            snprintf(owner, sizeof owner, "user %u", (unsigned)s.found.st_uid);
        fprintf(stderr,
                "Kavro: '%s' belongs to %s and has mode %04o, so it is not open to all; "
                "the administrator can remove it.\n",
                path, owner, mode);
    } else {
        fprintf(stderr, "Kavro: '%s' has mode %04o and %s, so it is left as it is.\n", path, mode,
                s.found.st_nlink > 1 ? "another name" : "holds no score table of this game's");
    }
}

/* The entry of a won game.  The file is tried again, OPEN_ATTEMPTS times
 * in all, when another file takes its place meanwhile; the lock is waited
 * for SAVE_WAIT_MS in all.  The Lost row holds the game from the start,
 * however the save ends: a time that entered but could not be stored is
 * shown there, not in a row the file does not hold. */
void AddHighScore(int msecs)
{
    Save s = {};
    Outcome outcome = AGAIN;

    s.game.msecs = msecs;
    s.game.when = time(nullptr);
    user_name(s.game.who);
    set_row(grid_level - LEVEL_EASY, LOST_ROW, s.game.msecs, s.game.who, s.game.when);
    s.deadline = now_ms() + SAVE_WAIT_MS;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && outcome == AGAIN; attempt++)
        outcome = try_save(&s);
    which_hiscore = outcome == STORED ? s.row : LOST_ROW;
    if (outcome == AGAIN || outcome == FAILED) {
        report("write");
        report_cause(s);
    }
}

/* A name from the file as the user may see it: a crafted file must not send
 * control sequences to a terminal, so only printable ASCII passes, whatever
 * the locale. */
static void printable_name(char *out, const char *in)
{
    for (; *in; in++)
        *out++ = *in >= 0x20 && *in < 0x7f ? *in : '?';
    *out = '\0';
}

/* ctime's 24 characters and newline, or "?" and the newline */
static void date_text(char *out, size_t size, time_t when)
{
    const char *text = ctime(&when);

    snprintf(out, size, "%s", text ? text : "?\n");
}

/* The row of level l that holds the game in its Lost row, or the Lost row
 * when the table no longer holds it: another copy may have saved since. */
static int row_of_game(int l)
{
    for (int r = 0; r < RANKED_ROWS; r++)
        if (score[l][r] == score[l][LOST_ROW] && strcmp(name[l][r], name[l][LOST_ROW]) == 0 &&
            (uint32_t)date[l][r] == (uint32_t)date[l][LOST_ROW])
            return r;
    return LOST_ROW;
}

void ShowHighScores()
{
    int l = grid_level - LEVEL_EASY;
    const char *texts[SCORE_ROWS][4] = {};
    char names[SCORE_ROWS][NAME_FIELD + 1];
    char times[SCORE_ROWS][12]; /* "-2147483.65", the longest */
    char dates[SCORE_ROWS][26];

    load_high_scores();
    int highlight =
        which_hiscore >= 0 && which_hiscore < RANKED_ROWS ? row_of_game(l) : which_hiscore;
    for (int r = 0; r < SCORE_ROWS; r++) {
        if (r == LOST_ROW && highlight != LOST_ROW) {
            texts[r][0] = texts[r][1] = texts[r][2] = texts[r][3] = "";
            continue;
        }
        printable_name(names[r], name[l][r]);
        if (date[l][r] == 0) {
            snprintf(times[r], sizeof times[r], "SLOW");
            snprintf(dates[r], sizeof dates[r], "Never");
        } else {
            snprintf(times[r], sizeof times[r], time_formats[l], score[l][r] / 1000.0);
            date_text(dates[r], sizeof dates[r], date[l][r]);
        }
        texts[r][0] = pos[r];
        texts[r][1] = names[r];
        texts[r][2] = times[r];
        texts[r][3] = dates[r];
    }
    DisplayHighScores(texts, highlight);
    which_hiscore = -1;
}

/* The widest of the characters of set, as width measures them */
static char widest_char(const char *set, int (*width)(const char *))
{
    char best = set[0];
    int most = -1;

    for (; *set; set++) {
        const char one[2] = {*set, '\0'};
        int w = width(one);
        if (w > most) {
            best = *set;
            most = w;
        }
    }
    return best;
}

static const char *widest_word(const char *const words[], int n, int (*width)(const char *))
{
    const char *best = words[0];

    for (int i = 1; i < n; i++)
        if (width(words[i]) > width(best))
            best = words[i];
    return best;
}

static Widest widest_chars(int (*width)(const char *))
{
    char printable[0x7f - 0x20 + 1];
    for (int c = 0x20; c < 0x7f; c++)
        printable[c - 0x20] = (char)c;
    printable[sizeof printable - 1] = '\0';
    return {widest_char("0123456789", width), widest_char(" 0123456789", width),
            widest_char(" -.0123456789", width), widest_char(printable, width)};
}

/* A text is as wide as its characters together, so the widest text of a
 * form takes the widest character in every place: text is rewritten with
 * every digit the widest digit, '~' the wider of a digit and a space, '?'
 * the widest character of a number and '*' the widest printable one. */
static void widen(char *text, const Widest &w)
{
    for (; *text; text++)
        if (*text >= '0' && *text <= '9')
            *text = w.digit;
        else if (*text == '~')
            *text = w.pad;
        else if (*text == '?')
            *text = w.number;
        else if (*text == '*')
            *text = w.any;
}

/* The candidates of one column: its widest is kept in out. */
static void keep_widest(char *out, const char *text, int (*width)(const char *))
{
    if (width(text) > width(out))
        snprintf(out, WIDEST_TEXT, "%s", text);
}

void WidestScoreTexts(int (*width)(const char *), char widest[4][WIDEST_TEXT])
{
    /* asctime's names, whatever the locale */
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const Widest chars = widest_chars(width);
    char text[WIDEST_TEXT];

    for (int c = 0; c < 4; c++)
        widest[c][0] = '\0';
    for (const char *p : pos)
        keep_widest(widest[0], p, width);

    snprintf(text, sizeof text, "%.*s", NAME_FIELD - 1, "********************");
    widen(text, chars);
    keep_widest(widest[1], text, width);
    keep_widest(widest[1], EMPTY_NAME, width);

    keep_widest(widest[2], "SLOW", width);
    for (const char *format : time_formats) {
        snprintf(text, sizeof text, format, INT32_MIN / 1000.0); /* the most characters */
        widen(text, chars);
        keep_widest(widest[2], text, width);
    }
    snprintf(text, sizeof text, "??????"); /* a short time, padded to six */
    widen(text, chars);
    keep_widest(widest[2], text, width);

    /* Dates from the file lie in 1970 to 2106; the label shows no newline. */
    keep_widest(widest[3], "Never", width);
    snprintf(text, sizeof text, "%s %s ~0 00:00:00 0000", widest_word(days, 7, width),
             widest_word(months, 12, width));
    widen(text, chars);
    keep_widest(widest[3], text, width);
}

void PrintHighScores()
{
    const char *shape = types[grid_type - GRID_HEXAGONS];

    load_high_scores();
    printf("\nHigh score tables for %s\n", shape);
    for (int l = 0; l < NLEVELS; l++) {
        printf("\nHigh scores for %s level (%dx%d grid of %s with %d bombs)\n", levels[l],
               widths[l], heights[l], shape, nbombs[l]);
        for (int r = 0; r < RANKED_ROWS; r++) {
            char who[NAME_FIELD + 1], when[26];

            printable_name(who, name[l][r]);
            printf("%4s : %12s = ", pos[r], who);
            if (date[l][r] == 0) {
                printf("  SLOW : Never\n");
                break;
            }
            printf(time_formats[l], score[l][r] / 1000.0);
            date_text(when, sizeof when, date[l][r]);
            printf(" : %s", when);
        }
        printf("\n");
    }
    /* The listing is all the program was asked for: output lost on the way
     * makes it a failure, with its cause. */
    int failed = fflush(stdout) != 0 ? errno : ferror(stdout) ? EIO : 0;
    if (failed) {
        fprintf(stderr, "Kavro: Cannot print the high score tables: %s.\n", strerror(failed));
        exit(EXIT_FAILURE);
    }
}
