/*
 * The score file format as the tests build and check it, byte by byte and
 * independently of the module: 30 records of 28 bytes, each scrambled with
 * the one mask.
 */
#ifndef HISCORE_FORMAT_H
#define HISCORE_FORMAT_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

/* The file format's fixed scrambling byte. */
constexpr unsigned char MASK = 0x5C;
/* A date and its ctime text in UTC, which every test runs in. */
constexpr uint32_t D = 1000000000;
#define D_TEXT "Sun Sep  9 01:46:40 2001\n"

struct Entry {
    int32_t msecs;
    std::string name;
    uint32_t date; /* unsigned: to 2106 */
};
using Level = std::vector<Entry>;
const Entry EMPTY{9999999, "nobody", 0};

inline std::string record(const Entry &e, unsigned char mask = MASK)
{
    std::string r(28, '\0');
    for (int i = 0; i < 4; i++) {
        r[i] = (char)((uint32_t)e.msecs >> (8 * i));
        r[24 + i] = (char)(e.date >> (8 * i));
    }
    memcpy(&r[4], e.name.data(), std::min<size_t>(e.name.size(), 20));
    for (char &c : r)
        c ^= mask;
    return r;
}

/* A whole file: each level's entries, then empty rows up to ten. */
inline std::string table(const Level &easy, const Level &medium = {}, const Level &difficult = {},
                         unsigned char mask = MASK)
{
    std::string bytes;
    for (const Level *level : {&easy, &medium, &difficult})
        for (size_t r = 0; r < 10; r++)
            bytes += record(r < level->size() ? (*level)[r] : EMPTY, mask);
    return bytes;
}

inline Entry decode(const std::string &bytes, int level, int row)
{
    std::string r = bytes.substr(280 * level + 28 * row, 28);
    for (char &c : r)
        c ^= MASK;
    auto get32 = [&](int at) {
        uint32_t u = 0;
        for (int i = 0; i < 4; i++)
            u |= (uint32_t)(unsigned char)r[at + i] << (8 * i);
        return u;
    };
    return {(int32_t)get32(0), std::string(r.c_str() + 4, strnlen(r.c_str() + 4, 20)), get32(24)};
}

inline std::vector<int32_t> times_in(const std::string &bytes, int level)
{
    std::vector<int32_t> times;
    for (int r = 0; r < 10; r++)
        if (decode(bytes, level, r).date != 0)
            times.push_back(decode(bytes, level, r).msecs);
    return times;
}

inline Level entries(std::vector<int32_t> times, const char *who = "player")
{
    Level level;
    for (int32_t t : times)
        level.push_back({t, who, D});
    return level;
}

inline void write_file(const std::string &path, const std::string &bytes, mode_t mode = 0666)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    fclose(f);
    return bytes;
}

#endif
