/*
 * The resources as the real program reads them, on a private Xvfb: the
 * app-defaults file, found by the toolkit under the class name, with its
 * lines put in force, and a line with the full resource name of the manual
 * page, each paint the hidden cells in the colour they give.  The shipped
 * file, found as `make run` finds it, gives its look without a warning, and
 * the user's own resources win over it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "xharness.h"

namespace
{

const char *const MAIN_TITLE = "Kavro V2.1";

/* The shipped file with every resource line in force, "hidden" set to
 * colour; written as <dir>/Kavro, the name the toolkit looks for.  The
 * lines already in force are kept as they are. */
std::string app_defaults_in_force(const std::string &dir, const std::string &colour)
{
    std::ifstream in(KAVRO_APPDEFAULTS);
    std::ofstream out(dir + "/Kavro");
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("*", 0) == 0) {
            out << line << "\n";
            continue;
        }
        if (line.rfind("!*", 0) != 0)
            continue;
        line.erase(0, 1);
        if (line.rfind("*grid.grid.hidden:", 0) == 0)
            line = "*grid.grid.hidden: " + colour;
        out << line << "\n";
        lines++;
    }
    EXPECT_EQ(lines, 7) << "resource lines in " << KAVRO_APPDEFAULTS;
    return dir + "/%N";
}

struct Case {
    const char *what;
    bool app_defaults; /* through the file, else through -xrm */
    unsigned r, g, b;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

class Resources : public ::testing::TestWithParam<Case>
{
  protected:
    xh::Server server;
    xh::Child child;
    char dir[32] = "/tmp/kavro-appdefaults.XXXXXX";

    void TearDown() override
    {
        xh::kill_child(child);
        xh::stop_server(server);
        if (!child.out_path.empty()) {
            unlink(child.out_path.c_str());
            unlink(child.err_path.c_str());
        }
        unlink((std::string(dir) + "/Kavro").c_str());
        rmdir(dir);
    }
};

TEST_P(Resources, PaintHiddenCellsInTheirColour)
{
    const Case &c = GetParam();
    char colour[8];
    snprintf(colour, sizeof colour, "#%02x%02x%02x", c.r, c.g, c.b);

    ASSERT_NE(mkdtemp(dir), nullptr);
    xh::Launch l;
    l.env = {"XUSERFILESEARCHPATH=/nonexistent/%N", "XAPPLRESDIR=/nonexistent",
             "XENVIRONMENT=/nonexistent"};
    if (c.app_defaults)
        l.env.push_back("XFILESEARCHPATH=" + app_defaults_in_force(dir, colour));
    else
        l.xrm = {std::string("kavro.form.grid.grid.hidden: ") + colour};

    ASSERT_TRUE(xh::start_server(server)) << "no private Xvfb";
    ASSERT_TRUE(xh::launch(child, server, l));
    Window w = xh::find_window(server.dpy, MAIN_TITLE);
    ASSERT_NE(w, 0u) << "no main window";
    unsigned long want = xh::rgb(c.r, c.g, c.b);
    bool painted = xh::wait_until(
        [&] {
            xh::Image img(server.dpy, w);
            return img.count(want, 0, 0, img.width(), img.height()) > 1000;
        },
        xh::DEFAULT_TIMEOUT, server.dpy);
    EXPECT_TRUE(painted) << c.what << ": no hidden cell in " << colour << "; program's stderr:\n"
                         << xh::read_file(child.err_path);
}

INSTANTIATE_TEST_SUITE_P(Install, Resources,
                         ::testing::Values(Case{"the app-defaults file", true, 0x12, 0xab, 0x34},
                                           Case{"the full name", false, 0x34, 0x56, 0xcd}),
                         [](const auto &info) {
                             return std::string(info.param.app_defaults ? "AppDefaultsFile"
                                                                        : "FullName");
                         });

/* The first pixel of the main window's form, beside the controls: its
 * background.  0 when the window is not there. */
unsigned long form_background(Display *dpy, Window main_w)
{
    auto kids = xh::children(dpy, main_w);
    if (kids.empty())
        return 0;
    xh::Image img(dpy, kids[0], 1, 1, 1, 1);
    return img.at(0, 0);
}

struct Look {
    const char *what;
    std::vector<std::string> xrm; /* the user's resources */
    unsigned long background;     /* of the controls */
};

void PrintTo(const Look &l, std::ostream *os)
{
    *os << l.what;
}

class ShippedLook : public ::testing::TestWithParam<Look>
{
  protected:
    xh::Server server;
    xh::Child child;

    void TearDown() override
    {
        xh::end_child(child, HasFailure(), "program");
        xh::stop_server(server);
    }
};

/* The shipped file as `make run` puts it on the toolkit's search path: the
 * controls on its grey, the grid on white with its grey checkerboard, every
 * font and colour of the file loaded without a warning; a line of the
 * user's own wins. */
TEST_P(ShippedLook, ComesFromTheTreesFileAndYieldsToTheUser)
{
    std::string file = KAVRO_APPDEFAULTS;
    xh::Launch l;
    l.env = {"XFILESEARCHPATH=" + file.substr(0, file.rfind('/')) + "/%N"};
    l.xrm = GetParam().xrm;
    ASSERT_TRUE(xh::start_server(server)) << "no private Xvfb";
    ASSERT_TRUE(xh::launch(child, server, l));
    Display *dpy = server.dpy;
    Window w = xh::find_window(dpy, MAIN_TITLE);
    ASSERT_NE(w, 0u) << "no main window";
    unsigned long grey50 = xh::rgb(0x7f, 0x7f, 0x7f), white = xh::rgb(255, 255, 255);
    EXPECT_TRUE(xh::wait_until(
        [&] {
            xh::Image img(dpy, w);
            return form_background(dpy, w) == GetParam().background &&
                   img.count(grey50, 0, 0, img.width(), img.height()) > 1000 &&
                   img.count(white, 0, 0, img.width(), img.height()) > 1000;
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "controls on " << std::hex << form_background(dpy, w);
    EXPECT_EQ(xh::read_file(child.err_path).find("Warning"), std::string::npos)
        << xh::read_file(child.err_path);
}

INSTANTIATE_TEST_SUITE_P(
    Install, ShippedLook,
    ::testing::Values(Look{"Shipped", {}, xh::rgb(0xd9, 0xd9, 0xd9)},
                      Look{"UsersOwn", {"Kavro*background: #203040"}, xh::rgb(0x20, 0x30, 0x40)}),
    [](const auto &info) { return std::string(info.param.what); });

} // namespace
