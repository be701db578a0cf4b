/*
 * The manual page, the app-defaults file and the README against the program:
 * every resource they name is one that the X interface reads, with the
 * default it really has, and every resource it reads is in them; the
 * resource lines they show address the grid's resources as the toolkit
 * matches them; the options and keys of the program are in the manual page
 * and do what it says.
 */
#include <cctype>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resource_table.h"

#include <X11/Xresource.h> /* after gtest: Xlib's macros (None, Bool) clash with it */

bool scan_options(int argc, char **argv, int *level, int *shape);

/* constants */
constexpr int LEVEL_EASY = 12, LEVEL_MEDIUM = 13, LEVEL_DIFFICULT = 14;
constexpr int GRID_HEXAGONS = 20, GRID_SQUARES = 21, GRID_TRIANGLES = 22;
/* The grid reads its resources as sub-resources "grid" of class "Kavro" of
 * the widget kavro.form.grid (classes Kavro, Form, Core). */
static const std::string FULL_NAME = "kavro.form.grid.grid.";
static const std::string FULL_CLASS = "Kavro.Form.Core.Kavro.";

/* functions */
static std::vector<std::string> read_lines(const char *path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_FALSE(lines.empty()) << "cannot read " << path;
    return lines;
}

static std::map<std::string, TableEntry> table()
{
    std::map<std::string, TableEntry> t;
    for (int i = 0; i < table_size(); i++)
        t[table_entry(i).name] = table_entry(i);
    return t;
}

/* The resource of the table that a resource line sets, as the toolkit
 * matches the line against each resource's full name and class; empty when
 * it sets none.  value receives what the line gives it. */
static std::vector<std::string> resources_set_by(const std::string &line, std::string *value)
{
    static bool initialised = (XrmInitialize(), true);
    (void)initialised;
    std::vector<std::string> hits;
    XrmDatabase db = XrmGetStringDatabase(line.c_str());

    for (auto &[name, entry] : table()) {
        std::string full = FULL_NAME + name, klass = FULL_CLASS + entry.klass;
        char *type = nullptr;
        XrmValue v;
        if (XrmGetResource(db, full.c_str(), klass.c_str(), &type, &v) && v.addr) {
            hits.push_back(name);
            *value = std::string(v.addr);
        }
    }
    XrmDestroyDatabase(db);
    return hits;
}

/* A resource line: "path: value", the path with a dot or a star. */
static bool is_resource_line(const std::string &text)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string path = text.substr(0, colon);
    return path.find_first_of(".*") != std::string::npos &&
           path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                  "_-.*?") == std::string::npos;
}

/* roff to plain text: the font changes and escapes of the page removed, and
 * the arguments of a font macro joined as the macro prints them. */
static std::string plain(const std::string &line)
{
    std::string s = line;
    static const std::pair<const char *, const char *> escapes[] = {
        {"\\fB", ""}, {"\\fI", ""},    {"\\fR", ""},    {"\\fP", ""},   {"\\&", ""},
        {"\\-", "-"}, {"\\(lq", "\""}, {"\\(rq", "\""}, {"\\(aq", "'"},
    };
    for (auto &[from, to] : escapes)
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, strlen(from), to);
    if (s.empty() || s[0] != '.')
        return s;

    std::string macro = s.substr(1, s.find(' ') == std::string::npos ? s.npos : s.find(' ') - 1);
    static const std::set<std::string> fonts = {"B", "I", "BR", "RB", "BI", "IB", "IR", "RI"};
    if (!fonts.count(macro))
        return "";
    std::vector<std::string> args;
    std::string rest = s.substr(1 + macro.size());
    for (size_t i = 0; i < rest.size();) {
        if (rest[i] == ' ') {
            i++;
        } else if (rest[i] == '"') {
            size_t end = rest.find('"', i + 1);
            args.push_back(rest.substr(i + 1, end - i - 1));
            i = end == std::string::npos ? rest.size() : end + 1;
        } else {
            size_t end = rest.find(' ', i);
            args.push_back(rest.substr(i, end - i));
            i = end == std::string::npos ? rest.size() : end;
        }
    }
    std::string out;
    for (size_t i = 0; i < args.size(); i++)
        out += (macro.size() == 1 && i ? " " : "") + args[i];
    return out;
}

/* The plain lines of the manual page's section title, up to the next one. */
static std::vector<std::string> section(const std::string &title)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string &line : read_lines(KAVRO_MANPAGE)) {
        if (line.rfind(".SH ", 0) == 0) {
            std::string t = line.substr(4);
            if (t.size() > 1 && t.front() == '"')
                t = t.substr(1, t.size() - 2);
            in = t == title;
            continue;
        }
        if (in)
            out.push_back(plain(line));
    }
    EXPECT_FALSE(out.empty()) << "the manual page has no section " << title;
    return out;
}

static std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + " ";
    return s;
}

/* word appears in text on its own, not as a part of a longer word or option */
static bool mentions(const std::string &text, const std::string &word)
{
    auto part = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        bool starts = at == 0 || !part(text[at - 1]);
        bool ends = at + word.size() == text.size() || !part(text[at + word.size()]);
        if (starts && ends)
            return true;
    }
    return false;
}

/* The lines in force give the controls and the score window their look
 * and set none of the grid's own resources, whose built-in defaults stay in
 * force; each grid resource has its line, commented out, with its default. */
TEST(AppDefaults, SetsTheLookAndListsEveryGridResourceWithItsDefault)
{
    auto t = table();
    std::set<std::string> listed;
    int in_force = 0;

    for (const std::string &line : read_lines(KAVRO_APPDEFAULTS)) {
        bool comment = line.empty() || line[0] == '!';
        std::string text = line.substr(line.empty() || !comment ? 0 : 1);
        if (!is_resource_line(text)) {
            EXPECT_TRUE(comment) << "neither a comment nor a resource line: " << line;
            continue;
        }
        std::string value;
        auto hits = resources_set_by(text, &value);
        if (!comment) {
            EXPECT_TRUE(hits.empty()) << "a line in force overrides the grid's default: " << line;
            in_force++;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u) << "the line sets no resource, or several: " << text;
        ASSERT_TRUE(t[hits[0]].default_value) << hits[0] << " has no default text";
        EXPECT_EQ(value, t[hits[0]].default_value) << "not the built-in default: " << text;
        EXPECT_TRUE(listed.insert(hits[0]).second) << hits[0] << " is listed twice";
    }
    EXPECT_GT(in_force, 0) << "the file sets no look";
    for (auto &[name, entry] : t)
        EXPECT_TRUE(listed.count(name)) << "the app-defaults file lacks " << name;
}

/* Each customisation of the look reads the file Kavro first, then sets
 * resources of its own: every line is a comment or a resource line, and a
 * line for the grid's sub-resources names one that the program reads. */
TEST(AppDefaults, CustomisationsReadKavroFirstAndSetResourcesThatExist)
{
    std::string dir = KAVRO_APPDEFAULTS;
    dir.erase(dir.rfind('/'));
    for (const char *name : {"Kavro-hidpi", "Kavro-dark"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> lines = read_lines((dir + "/" + name).c_str());
        size_t first = 0;
        while (first < lines.size() && (lines[first].empty() || lines[first][0] == '!'))
            first++;
        ASSERT_LT(first, lines.size());
        EXPECT_EQ(lines[first], "#include \"Kavro\"") << "the first line in force";
        for (size_t i = first + 1; i < lines.size(); i++) {
            const std::string &line = lines[i];
            if (line.empty() || line[0] == '!')
                continue;
            EXPECT_TRUE(is_resource_line(line))
                << "neither a comment nor a resource line: " << line;
            std::string value;
            if (line.find("grid.grid.") != std::string::npos) {
                EXPECT_EQ(resources_set_by(line, &value).size(), 1u)
                    << "sets no resource of the grid: " << line;
            }
        }
    }
}

/* APPLICATION RESOURCES names each resource in bold, followed by a line
 * "(class C, default D)". */
TEST(ManPage, DescribesEveryResourceWithItsClassAndDefault)
{
    auto t = table();
    std::vector<std::string> lines = section("APPLICATION RESOURCES");
    std::set<std::string> described;

    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i + 1].rfind("(class ", 0) != 0)
            continue;
        const std::string &name = lines[i];
        ASSERT_TRUE(t.count(name))
            << "the manual page describes " << name << ", which the program does not read";
        std::string want = std::string("(class ") + t[name].klass + ", default " +
                           (t[name].default_value ? t[name].default_value : "?") + ")";
        EXPECT_EQ(lines[i + 1], want) << "for " << name;
        described.insert(name);
    }
    for (auto &[name, entry] : t)
        EXPECT_TRUE(described.count(name)) << "the manual page does not describe " << name;

    std::string text = joined(lines);
    EXPECT_NE(text.find(FULL_NAME), std::string::npos) << "no full resource name";
    EXPECT_NE(text.find(FULL_CLASS), std::string::npos) << "no full resource class";
}

/* The example lines shown to users must change what they say they change. */
TEST(ManPage, ExampleLinesSetTheGridResources)
{
    struct Doc {
        const char *path;
        bool roff;
    };
    int examples = 0;
    for (const Doc &doc : {Doc{KAVRO_MANPAGE, true}, Doc{KAVRO_README, false}}) {
        for (const std::string &raw : read_lines(doc.path)) {
            std::string line = doc.roff ? plain(raw) : raw;
            line.erase(0, line.find_first_not_of(' '));
            if (line.rfind("Kavro*grid.grid.", 0) != 0 || !is_resource_line(line))
                continue;
            std::string value, name = line.substr(16, line.find(':') - 16);
            auto hits = resources_set_by(line, &value);
            EXPECT_EQ(hits, std::vector<std::string>{name}) << doc.path << ": " << line;
            examples++;
        }
    }
    EXPECT_GE(examples, 2) << "the manual page and the README show how to set a colour";
}

TEST(ManPage, NamesEveryOptionAndItDoesWhatThePageSays)
{
    struct Case {
        std::vector<const char *> args;
        int level, shape;
        bool listing;
    };
    static const Case cases[] = {
        {{"-1"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-2"}, LEVEL_MEDIUM, GRID_SQUARES, false},
        {{"-3"}, LEVEL_DIFFICULT, GRID_SQUARES, false},
        {{"-h"}, LEVEL_EASY, GRID_HEXAGONS, false},
        {{"-hex"}, LEVEL_EASY, GRID_HEXAGONS, false},
        {{"-Hexagons"}, LEVEL_EASY, GRID_HEXAGONS, false},
        {{"-sq"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-t"}, LEVEL_EASY, GRID_TRIANGLES, false},
        {{"-squaresx"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-"}, LEVEL_EASY, GRID_TRIANGLES, false},
        {{"-hiscore"}, LEVEL_EASY, GRID_SQUARES, true},
        {{"-hi"}, LEVEL_EASY, GRID_SQUARES, true},
        {{"-his"}, LEVEL_EASY, GRID_SQUARES, true},
        {{"-HI"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-hiscores"}, LEVEL_EASY, GRID_SQUARES, false},
        {{"-3", "-1"}, LEVEL_DIFFICULT, GRID_SQUARES, false},
        {{"-t", "-h"}, LEVEL_EASY, GRID_TRIANGLES, false},
    };
    std::string page = joined(section("OPTIONS")) + joined(section("SYNOPSIS"));

    for (const Case &c : cases) {
        std::vector<char *> argv = {const_cast<char *>("kavro")};
        for (const char *a : c.args) {
            argv.push_back(const_cast<char *>(a));
            EXPECT_TRUE(mentions(page, a)) << "the manual page's options do not mention " << a;
        }
        int level = LEVEL_EASY, shape = GRID_SQUARES;
        bool listing = scan_options(argv.size(), argv.data(), &level, &shape);
        EXPECT_EQ(level, c.level) << c.args[0];
        EXPECT_EQ(shape, c.shape) << c.args[0];
        EXPECT_EQ(listing, c.listing) << c.args[0];
    }
}

TEST(ManPage, NamesEveryKey)
{
    std::set<std::string> keys;
    for (const std::string &line : section("KEYS"))
        if (!line.empty() && line.size() <= 9) /* the tags of the list: "1, 2, 3", "s", ... */
            keys.insert(line);
    for (const char *k : {"1, 2, 3", "s", "h", "t", "q"})
        EXPECT_TRUE(keys.count(k)) << "the manual page's keys lack " << k;
}
