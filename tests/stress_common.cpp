/*
 * stress_common.cpp: the fixture of the stress tests.  Start reading at
 * play_to_loss_and_check, the check every stress test ends with.
 */
#include "stress_common.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

using xh::rgb;

namespace stress
{

const char *const COUNT_FONT = "6x13";
const std::vector<std::string> COLOURS = xh::grid_resources(COUNT_FONT, "+1000+0");

static const int WIDTHS[3] = {8, 16, 30}, HEIGHTS[3] = {8, 16, 16}, BOMBS[3] = {10, 40, 99};

/* Geometry */

void Layout::box(int c, int r, int *px, int *py, int *pw, int *ph) const
{
    if (shape == 'q') {
        *px = c * sx, *py = r * sy, *pw = sx, *ph = sy;
    } else if (shape == 'h') {
        *px = c * sx + (r % 2 ? sx / 2 : 0), *py = r * sy + sy / 3, *pw = sx, *ph = 2 * sy / 3;
    } else {
        *px = c * sx + sx / 2, *py = (c + r) % 2 == 0 ? (2 * r + 1) * sy : 2 * r * sy;
        *pw = sx, *ph = sy;
    }
}

void Layout::centre(int c, int r, int *x, int *y) const
{
    int px, py, pw, ph;
    box(c, r, &px, &py, &pw, &ph);
    *x = px + pw / 2;
    *y = py + ph / 2;
}

std::vector<std::pair<int, int>> Layout::neighbours(int c, int r) const
{
    std::vector<std::pair<int, int>> out;
    int reach = shape == 't' ? 2 : 1;
    for (int dx = -reach; dx <= reach; dx++)
        for (int dy = -1; dy <= 1; dy++) {
            int x = c + dx, y = r + dy;
            if ((dx == 0 && dy == 0) || x < 0 || x >= gw || y < 0 || y >= gh)
                continue;
            if (shape == 'h' && dy != 0 && dx == (r % 2 == 0 ? 1 : -1))
                continue;
            if (shape == 't' && (dx == -2 || dx == 2) && dy == ((c + r) % 2 == 0 ? -1 : 1))
                continue;
            out.push_back({x, y});
        }
    return out;
}

Layout fit(char shape, int level, int w, int h)
{
    Layout l;
    l.shape = shape;
    l.gw = WIDTHS[level], l.gh = HEIGHTS[level], l.bombs = BOMBS[level];
    int gw = l.gw, gh = l.gh;
    if (shape == 'h') {
        int a = 2 * w / (7 * (2 * gw + 1) / 6), b = 3 * h / (3 * gh + 1);
        l.sy = std::max(30, 6 * ((a + b) / 12));
        l.sx = 7 * l.sy / 6;
        l.W = (2 * gw + 1) * l.sx / 2, l.H = (3 * gh + 1) * l.sy / 3;
    } else if (shape == 'q') {
        l.sx = l.sy = std::max(30, (w / gw + h / gh) / 2);
        l.W = gw * l.sx, l.H = gh * l.sy;
    } else {
        int a = w / (gw + 1), b = h / (14 * gh / 8);
        l.sx = std::max(16, 8 * ((a + b) / 16));
        l.sy = 7 * l.sx / 8;
        l.W = (gw + 1) * l.sx, l.H = 2 * gh * l.sy;
    }
    return l;
}

/* l at the next scale of its shape */
static Layout grown(Layout l)
{
    if (l.shape == 'h')
        l.sy += 6, l.sx = 7 * l.sy / 6;
    else if (l.shape == 'q')
        l.sx = l.sy = l.sx + 1;
    else
        l.sx += 8, l.sy = 7 * l.sx / 8;
    if (l.shape == 'h')
        l.W = (2 * l.gw + 1) * l.sx / 2, l.H = (3 * l.gh + 1) * l.sy / 3;
    else if (l.shape == 'q')
        l.W = l.gw * l.sx, l.H = l.gh * l.sy;
    else
        l.W = (l.gw + 1) * l.sx, l.H = 2 * l.gh * l.sy;
    return l;
}

Layout inside(char shape, int level, int w, int h)
{
    /* the least scale of each shape: hexagons 7 by 6, squares 6, triangles 8 by 7 */
    Layout l = fit(shape, level, 0, 0);
    l.sx = l.sy = shape == 'q' ? 5 : 0;
    l = grown(l);
    for (Layout bigger = grown(l); bigger.W <= w && bigger.H <= h; bigger = grown(bigger))
        l = bigger;
    return l;
}

unsigned long level_key(int level)
{
    return XK_1 + level;
}

unsigned long shape_key(char shape)
{
    return shape == 'h' ? XK_h : shape == 'q' ? XK_s : XK_t;
}

const char *shape_option(char shape)
{
    return shape == 'h' ? "-hexagons" : shape == 'q' ? "-squares" : "-triangles";
}

/* The fixture */

void Game::TearDown()
{
    xh::end_child(child, HasFailure(), "program");
    xh::stop_server(server);
}

void Game::serve(const std::vector<std::string> &extra_args, const std::string &screen)
{
    ASSERT_TRUE(xh::start_server(server, extra_args, screen)) << "no private Xvfb";
    dpy = server.dpy;
}

void Game::start(const std::vector<std::string> &args, const std::vector<std::string> &xrm,
                 const std::string &rand, const std::string &program)
{
    xh::Launch l;
    l.args = args;
    l.xrm = COLOURS;
    l.xrm.insert(l.xrm.end(), xrm.begin(), xrm.end());
    l.rand_script = rand;
    l.program = program;
    l.display = display_name;
    xh::Windows w;
    ASSERT_EQ(xh::launch_and_find(child, server, l, w), "");
    main_w = w.main, form = w.form, grid = w.grid, scores = w.scores;
}

Window Game::control(int i)
{
    return xh::control(dpy, form, i);
}

void Game::barrier()
{
    ASSERT_TRUE(xh::round_trip(dpy, grid, scores)) << "the program does not answer";
}

bool Game::fitted(char shape, int level)
{
    xh::Rect g = xh::geometry(dpy, grid);
    Layout l = inside(shape, level, g.width, g.height);
    /* below the smallest scale only where the window with the smallest
     * grid would not fit on the screen */
    Layout smallest = fit(shape, level, 0, 0);
    xh::Rect m = xh::geometry(dpy, main_w);
    Screen *s = DefaultScreenOfDisplay(dpy);
    bool room = smallest.W + m.width - g.width <= WidthOfScreen(s) &&
                smallest.H + m.height - g.height <= HeightOfScreen(s);
    if (room && l.sx < smallest.sx)
        return false;
    return l.H == g.height &&
           (l.W == g.width || (l.W < g.width && g.width == xh::controls_width(dpy, form, grid)));
}

/* Settled: the grid widget has the same size for half a second, and the
 * cell at the top left shows its fill. */
Layout Game::settle(char shape, int level)
{
    xh::Rect last = xh::geometry(dpy, grid);
    int still = 0;
    xh::wait_until(
        [&] {
            xh::Rect r = xh::geometry(dpy, grid);
            still = r.width == last.width && r.height == last.height ? still + 1 : 0;
            last = r;
            usleep(50 * 1000);
            return still >= 10;
        },
        xh::DEFAULT_TIMEOUT, dpy);
    return inside(shape, level, last.width, last.height);
}

/* The glyph of a count in the count font, as the pixels it inks relative to
 * the start of its baseline. */
struct Glyph {
    std::vector<std::pair<int, int>> ink;
    int left = 0, right = 0, top = 0, bottom = 0; /* its box */
};

/* The glyphs of the counts 1 to 12 and the game's offsets of the font:
 * half the width of "0" and half the ascent. */
struct CountFont {
    Glyph glyphs[13];
    int xoffset = 0, yoffset = 0;
    bool made = false;
};

static const CountFont &count_font(Display *dpy)
{
    static CountFont font;
    if (font.made)
        return font;
    XFontStruct *f = XLoadQueryFont(dpy, COUNT_FONT);
    if (!f)
        return font;
    font.xoffset = XTextWidth(f, "0", 1) / 2;
    font.yoffset = f->ascent / 2;
    Window root = DefaultRootWindow(dpy);
    Pixmap p = XCreatePixmap(dpy, root, 64, 64, DefaultDepth(dpy, DefaultScreen(dpy)));
    GC gc = XCreateGC(dpy, p, 0, nullptr);
    XSetFont(dpy, gc, f->fid);
    for (int k = 1; k <= 12; k++) {
        const char text = "0123456789ABC"[k];
        XSetForeground(dpy, gc, 0);
        XFillRectangle(dpy, p, gc, 0, 0, 64, 64);
        XSetForeground(dpy, gc, 0xffffff);
        XDrawString(dpy, p, gc, 16, 32, &text, 1);
        XImage *im = XGetImage(dpy, p, 0, 0, 64, 64, AllPlanes, ZPixmap);
        Glyph &g = font.glyphs[k];
        g.left = 0, g.right = XTextWidth(f, &text, 1) - 1;
        g.top = -f->ascent, g.bottom = f->descent - 1;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                if (XGetPixel(im, x, y))
                    g.ink.push_back({x - 16, y - 32});
        XDestroyImage(im);
    }
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, p);
    XFreeFont(dpy, f);
    font.made = true;
    return font;
}

static bool shows_glyph(const xh::Image &img, const Glyph &g, int ox, int oy)
{
    if (g.ink.empty())
        return false;
    for (auto [x, y] : g.ink) {
        unsigned long p = img.at(ox + x, oy + y);
        if (p != NUMBER && p != OUTLINE && p != CORRECT)
            return false;
    }
    for (int y = g.top; y <= g.bottom; y++)
        for (int x = g.left; x <= g.right; x++)
            if (img.at(ox + x, oy + y) == NUMBER &&
                std::find(g.ink.begin(), g.ink.end(), std::make_pair(x, y)) == g.ink.end())
                return false;
    return true;
}

Cell Game::read_cell(const xh::Image &img, const Layout &l, int c, int r)
{
    int px, py, pw, ph;
    l.box(c, r, &px, &py, &pw, &ph);
    /* the picture box without its edges, which the outline may cross */
    int hidden = img.count(HIDDEN, px + 2, py + 2, pw - 4, ph - 4);
    int mark = img.count(BOMBMARK, px + 2, py + 2, pw - 4, ph - 4);
    int bomb = img.count(BOMBREAL, px + 2, py + 2, pw - 4, ph - 4);
    int number = img.count(NUMBER, px + 2, py + 2, pw - 4, ph - 4);
    Cell cell;
    if (mark && !bomb && !hidden)
        cell.look = L_MARKED;
    else if (hidden && !mark && !bomb)
        cell.look = L_HIDDEN;
    else if (bomb && !mark && !hidden)
        cell.look = L_BOMB;
    else if (!mark && !bomb && !hidden) {
        cell.look = L_COUNT;
        if (number) {
            cell.look = L_UNREADABLE;
            const CountFont &font = count_font(dpy);
            int ox = px + pw / 2 - font.xoffset, oy = py + ph / 2 + font.yoffset;
            for (int n = 1; n <= 12; n++)
                if (shows_glyph(img, font.glyphs[n], ox, oy)) {
                    cell.look = L_COUNT;
                    cell.count = n;
                    break;
                }
        }
    }
    return cell;
}

/* The part of the grid widget on the screen: a window manager may leave
 * the window larger than the screen, and the X server keeps no pixels of a
 * window beyond its edges. */
xh::Rect Game::sight()
{
    xh::Rect g = xh::geometry(dpy, grid);
    Screen *s = DefaultScreenOfDisplay(dpy);
    g.width = std::max(0, std::min(g.width, WidthOfScreen(s) - std::max(0, g.x)));
    g.height = std::max(0, std::min(g.height, HeightOfScreen(s) - std::max(0, g.y)));
    return g;
}

std::vector<Cell> Game::read_grid(const Layout &l)
{
    xh::Rect g = sight();
    xh::Image img(dpy, grid, 0, 0, g.width, g.height);
    std::vector<Cell> cells;
    for (int c = 0; c < l.gw; c++)
        for (int r = 0; r < l.gh; r++)
            cells.push_back(read_cell(img, l, c, r));
    return cells;
}

/* A fresh grid drawn at the scale of l: the picture box of its last cell
 * all half-tone, and nothing hidden beyond the grid.  A drawing at another
 * scale fails one or the other. */
static bool drawn_at(const xh::Image &img, const Layout &l)
{
    int px, py, pw, ph;
    l.box(l.gw - 1, l.gh - 1, &px, &py, &pw, &ph);
    int inset = (pw - 4) * (ph - 4);
    if (2 * img.count(HIDDEN, px + 2, py + 2, pw - 4, ph - 4) < inset - pw - ph)
        return false;
    return img.count(HIDDEN, l.W, 0, img.width() - l.W, img.height()) == 0 &&
           img.count(HIDDEN, 0, l.H, l.W, img.height() - l.H) == 0;
}

void Game::whole_grid_shows(char shape, int level)
{
    xh::Rect g = xh::geometry(dpy, grid);
    Layout l = inside(shape, level, g.width, g.height);
    ASSERT_TRUE(l.W <= g.width && l.H <= g.height)
        << "the smallest grid, " << l.W << "x" << l.H << ", is larger than the widget";
    ASSERT_TRUE(xh::wait_until(
        [&] {
            xh::Rect in = sight();
            return drawn_at(xh::Image(dpy, grid, 0, 0, in.width, in.height), l);
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "the grid is not drawn whole at " << l.sx << "x" << l.sy << " in " << g.width << "x"
        << g.height;
    int c = l.gw - 1, r = l.gh - 1, x, y;
    auto look = [&] { return read_grid(l)[c * l.gh + r].look; };
    l.centre(c, r, &x, &y);
    xh::click(dpy, grid, x, y, 3);
    EXPECT_TRUE(xh::wait_until([&] { return look() == L_MARKED; }, xh::DEFAULT_TIMEOUT, dpy))
        << "a press at the centre of the last cell does not mark it: at " << x << "," << y
        << " for " << l.sx << "x" << l.sy << " in " << g.width << "x" << g.height << ", now "
        << xh::geometry(dpy, grid).width << "x" << xh::geometry(dpy, grid).height;
    xh::click(dpy, grid, x, y, 3);
    EXPECT_TRUE(xh::wait_until([&] { return look() == L_HIDDEN; }, xh::DEFAULT_TIMEOUT, dpy));
}

Layout Game::fresh_game(char shape, int level)
{
    /* Out of the way with the score window.  After a storm of clicks its
     * shown flag can disagree with the window (a finding of the stress
     * tests, left to the X interface), so h may take two presses. */
    for (int i = 0; i < 2 && xh::viewable(dpy, scores); i++) {
        xh::pointer_to(dpy, scores, 5, 5);
        xh::key(dpy, XK_h);
        /* a second press only once the first has surely been handled */
        xh::wait_until([&] { return !xh::viewable(dpy, scores); }, xh::DEFAULT_TIMEOUT, dpy);
    }
    EXPECT_FALSE(xh::viewable(dpy, scores)) << "h in the score window does not hide it";
    xh::pointer_to(dpy, grid, 1, 1);
    xh::key(dpy, level_key(level));
    xh::key(dpy, shape_key(shape), ControlMask);
    xh::key(dpy, XK_s); /* a new game, whatever the two keys before changed */
    /* a program slowed by a storm may hold still a while before it starts
     * the game: settled means every cell in sight hidden too */
    Layout l;
    xh::wait_until(
        [&] {
            l = settle(shape, level);
            auto in = visible_cells(l);
            int n = int(std::count(in.begin(), in.end(), true));
            return count_look(read_grid(l), L_HIDDEN, in) == n;
        },
        xh::DEFAULT_TIMEOUT, dpy);
    return l;
}

/* The cells whose whole shape lies inside a grid widget of w by h: all of
 * them once the window fits the grid, fewer when a window manager refused. */
std::vector<bool> Game::visible_cells(const Layout &l)
{
    xh::Rect g = sight();
    std::vector<bool> in(l.gw * l.gh);
    for (int c = 0; c < l.gw; c++)
        for (int r = 0; r < l.gh; r++) {
            int right, bottom;
            if (l.shape == 'q')
                right = (c + 1) * l.sx, bottom = (r + 1) * l.sy;
            else if (l.shape == 'h')
                right = (c + 1) * l.sx + (r % 2 ? l.sx / 2 : 0), bottom = (r + 1) * l.sy + l.sy / 3;
            else
                right = (c + 2) * l.sx, bottom = 2 * (r + 1) * l.sy;
            in[c * l.gh + r] = right <= g.width && bottom <= g.height;
        }
    return in;
}

int Game::count_look(const std::vector<Cell> &cells, Look look, const std::vector<bool> &in)
{
    int n = 0;
    for (size_t i = 0; i < cells.size(); i++)
        n += in[i] && cells[i].look == look;
    return n;
}

void Game::play_to_loss_and_check(const Layout &l, int first_c, int first_r)
{
    const std::vector<bool> in = visible_cells(l);
    const int n_in = int(std::count(in.begin(), in.end(), true));
    ASSERT_GE(n_in, l.bombs + 3) << "too few cells in sight";
    auto cells = read_grid(l);
    std::ostringstream shown;
    for (int i = 0, told = 0; i < l.gw * l.gh && told < 8; i++)
        if (in[i] && cells[i].look != L_HIDDEN && ++told)
            shown << " (" << i / l.gh << "," << i % l.gh << ") looks " << cells[i].look << ";";
    xh::Rect g = xh::geometry(dpy, grid);
    ASSERT_EQ(count_look(cells, L_HIDDEN, in), n_in)
        << "a fresh game does not show every cell hidden, at " << l.sx << "x" << l.sy << " in "
        << g.width << "x" << g.height << " at " << g.x << "," << g.y << ":" << shown.str();

    std::mt19937 rng(l.gw * 100 + l.shape);
    std::vector<std::pair<int, int>> order;
    if (first_c >= 0)
        order.push_back({first_c, first_r});
    for (int c = 0; c < l.gw; c++)
        for (int r = 0; r < l.gh; r++)
            if (in[c * l.gh + r] && !(c == first_c && r == first_r))
                order.push_back({c, r});
    std::shuffle(order.begin() + (first_c >= 0), order.end(), rng);
    auto click = [&](int c, int r, unsigned button) {
        int x, y;
        l.centre(c, r, &x, &y);
        xh::click(dpy, grid, x, y, button);
    };

    /* marks stop at the number of bombs, and all come off again.  Each
     * click waits for its answer: a window manager may hold a quick second
     * click back while it deals with the first. */
    auto look_of = [&](int c, int r) { return read_grid(l)[c * l.gh + r].look; };
    for (int i = 0; i < l.bombs; i++) {
        const int c = order[i].first, r = order[i].second;
        click(c, r, 3);
        ASSERT_TRUE(
            xh::wait_until([&] { return look_of(c, r) == L_MARKED; }, xh::DEFAULT_TIMEOUT, dpy))
            << "mark " << i + 1 << ", on (" << c << "," << r << "), does not show";
    }
    for (int i = l.bombs; i < l.bombs + 3; i++)
        click(order[i].first, order[i].second, 3);
    /* the three clicks handled, however slowly: a barrier that puts no
     * window over the grid (the score window may lie on it), and no click
     * (a window manager may drop a quick click after others) */
    ASSERT_TRUE(xh::handled(dpy, scores)) << "the program does not answer";
    cells = read_grid(l);
    EXPECT_EQ(count_look(cells, L_MARKED, in), l.bombs) << "marks go beyond the bombs";
    for (int i = 0; i < l.gw * l.gh; i++)
        if (in[i] && cells[i].look == L_MARKED) {
            click(i / l.gh, i % l.gh, 3);
            ASSERT_TRUE(xh::wait_until([&] { return look_of(i / l.gh, i % l.gh) == L_HIDDEN; },
                                       xh::DEFAULT_TIMEOUT, dpy))
                << "a mark does not come off";
        }

    /* uncover cells until a bomb goes off */
    for (size_t i = 0; i < order.size(); i++) {
        cells = read_grid(l);
        if (count_look(cells, L_BOMB, in))
            break;
        const int c = order[i].first, r = order[i].second;
        if (cells[c * l.gh + r].look != L_HIDDEN)
            continue;
        click(c, r, 1);
        ASSERT_TRUE(xh::wait_until([&] { return read_grid(l)[c * l.gh + r].look != L_HIDDEN; },
                                   xh::DEFAULT_TIMEOUT, dpy))
            << "a click on the hidden cell (" << c << "," << r << ") leaves it hidden";
    }
    ASSERT_TRUE(xh::wait_until(
        [&] {
            cells = read_grid(l);
            return count_look(cells, L_BOMB, in) > 0 && count_look(cells, L_HIDDEN, in) == 0 &&
                   count_look(cells, L_UNREADABLE, in) == 0;
        },
        xh::DEFAULT_TIMEOUT, dpy))
        << "after a bomb went off, " << count_look(cells, L_HIDDEN, in) << " cells stay hidden and "
        << count_look(cells, L_UNREADABLE, in) << " cannot be read";

    /* the reveal: every count is the number of bombs around it */
    if (n_in == l.gw * l.gh) {
        EXPECT_EQ(count_look(cells, L_BOMB, in), l.bombs);
    }
    EXPECT_EQ(count_look(cells, L_MARKED, in), 0);
    int wrong = 0, checked = 0;
    std::ostringstream where;
    for (int c = 0; c < l.gw; c++)
        for (int r = 0; r < l.gh; r++) {
            const Cell &cell = cells[c * l.gh + r];
            auto around_cells = l.neighbours(c, r);
            bool all_in = in[c * l.gh + r];
            for (auto [x, y] : around_cells)
                all_in = all_in && in[x * l.gh + y];
            if (cell.look != L_COUNT || !all_in)
                continue;
            int around = 0;
            for (auto [x, y] : around_cells)
                around += cells[x * l.gh + y].look == L_BOMB;
            checked++;
            if (around != cell.count && wrong++ < 5)
                where << " (" << c << "," << r << ") shows " << cell.count << " with " << around
                      << " bombs around;";
        }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(wrong, 0) << where.str();
}

void Game::quit_cleanly()
{
    xh::pointer_to(dpy, form, 1, 1); /* no layout moves the form's corner */
    xh::key(dpy, XK_q);
    ASSERT_TRUE(xh::wait_exit(child)) << "q does not end the program";
    ASSERT_TRUE(WIFEXITED(child.status))
        << "the program ended on signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    expect_quiet_stderr();
}

/* Only the score-file messages may appear: no X error, no toolkit warning,
 * no sanitizer report. */
void Game::expect_quiet_stderr()
{
    std::istringstream err(xh::read_file(child.err_path));
    std::string line;
    while (std::getline(err, line))
        EXPECT_EQ(line.rfind("Kavro: ", 0), 0u) << "the program said: " << line;
}

} // namespace stress
