/*
 * xwindow.cpp: the X interface.  The main window with its controls, the
 * score window, the colours and graphics contexts of the grid, the pixel
 * geometry of the three grid shapes and the fitting of the window to the
 * grid, the drawing of one cell, pointer and keyboard input, the clock and
 * the bombs-left counter.
 *
 * Start reading at InitialiseX, which builds everything, and ScaleWindow,
 * which keeps the grid widget as large as the grid: no larger than the
 * monitor the window is on allows, no narrower than the controls, and fitted
 * inside a size the window manager imposes, the grid always drawn from the
 * widget's top-left corner.
 */
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include <strings.h>
#include <unistd.h>

#include <X11/Intrinsic.h>
#include <X11/Xatom.h>
#include <X11/StringDefs.h>
#include <X11/Shell.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xinerama.h>
#include <X11/Xaw3d/Command.h>
#include <X11/Xaw3d/Form.h>
#include <X11/Xaw3d/Label.h>
#include <X11/Xaw3d/MenuButton.h>
#include <X11/Xaw3d/SimpleMenu.h>
#include <X11/Xaw3d/SmeBSB.h>
#include <X11/Xaw3d/Toggle.h>

#include "kavro.h"
#include "kavro.xbm"

/* constants */
static const char *const grid_numbers[13] = {" ", "1", "2", "3", "4", "5", "6",
                                             "7", "8", "9", "A", "B", "C"};
static const char *const score_header[4] = {"Pos", "Name", "Time", "Date"};

/* The clock shows no more than a score can hold: 2147483.647 s, 24 days. */
constexpr long long CLOCK_LIMIT_MS = INT_MAX;
constexpr int CLOCK_DIGITS = 7; /* whole seconds at the limit */

/* the graphics contexts, by the resource whose colour they carry */
enum { GC_BOMB, GC_BOMBREAL, GC_BOMBMARK, GC_NUMBER, GC_HIDDEN, GC_CORRECT, GC_GROUND, NGC };
enum { PIX_BOMB, PIX_MARK };

/* types */
constexpr int GRID_COLOURS = 6;
struct GridResources {
    Pixel colour[GRID_COLOURS]; /* bomb, bombreal, bombmark, number, hidden, correct */
    XFontStruct *font;
};

/* The six colours and the font of the grid, read as sub-resources of the
 * grid widget under the name "grid" and the class "Kavro". */
#define RES(name, type, field, dflt)                                                               \
    {                                                                                              \
        (char *)name, (char *)"Kavro", (char *)type, sizeof(GridResources::field),                 \
            offsetof(GridResources, field), (char *)XtRString, (XtPointer)dflt                     \
    }
static XtResource xresources[] = {
    RES("bomb", XtRPixel, colour[GC_BOMB], "black"),
    RES("bombreal", XtRPixel, colour[GC_BOMBREAL], "red"),
    RES("bombmark", XtRPixel, colour[GC_BOMBMARK], "orange"),
    RES("number", XtRPixel, colour[GC_NUMBER], "blue"),
    RES("hidden", XtRPixel, colour[GC_HIDDEN], "grey50"),
    RES("correct", XtRPixel, colour[GC_CORRECT], "green"),
    RES("font", XtRFontStruct, font, "lucidasans-24"),
};
#undef RES

/* data */
static XtAppContext app_context;
static Widget toplevel;
static Display *display;
static Widget play_area;   /* the grid */
static Window play_window; /* its window, once realised */
static bool grid_mapped;   /* its MapNotify has come: nothing drawn before shows */
static Widget clock_w, uxb_w;
static Widget hiscore;   /* the Hi-Scores toggle */
static Widget highscore; /* the score window's shell */
static Widget highscoresform;
static Widget highscores[SCORE_ROWS + 1][4]; /* [label row][column]: the header, then the rows */
static Pixmap icon_p;
static int status; /* the pending command code, not the game's status */

static GridResources resources;
static XFontStruct *own_font; /* loaded here when the font resource gave none */
static GC gc[NGC];
static int xoffset, yoffset; /* half the width of "0" and half the ascent */

/* The count font.  The font resource draws the counts wherever they lie
 * inside their cells; a scale too small for it takes the largest font of its
 * family that fits, and "fixed" where none does.  The family is listed once,
 * at the first scale that needs it, and each size is loaded once. */
constexpr int XLFD_FIELDS = 14;
constexpr size_t XLFD_MOST = 256; /* an XLFD name has at most 255 characters */
constexpr int MOST_SIZES = 32;    /* sizes of the family kept; more are left out */
constexpr int MOST_LOADED = 48;   /* fonts loaded for the counts */
static XFontStruct *count_font;   /* the font of GC_NUMBER */
static bool family_listed;
static int resource_pixels; /* the font resource's size; 0 when its name does not say */
static int family_count;
static struct {
    int size;    /* in pixels */
    bool scaled; /* a bitmap scaled by the server, kept only where no real one is */
    char name[XLFD_MOST];
} family[MOST_SIZES];            /* largest first */
static char scalable[XLFD_MOST]; /* the family's scalable name; empty: none */
static struct {
    int size;
    XFontStruct *font; /* null: the server has none of that size */
} loaded[MOST_LOADED];
static int nloaded;
static XFontStruct *fixed_font; /* loaded here as the last choice */

static unsigned int scalex, scaley; /* column pitch; row pitch, half a row on triangles */
static int pixw, pixh;              /* the picture box of a cell */
static Pixmap bombpix[2];
static XPoint outline[8]; /* relative moves; 0 and 4 are the starts DrawSquare writes */

/* The grid and scale the outline and pictures were made for: a cell is
 * never drawn with pieces of another scale, nor before they exist. */
static int made_type;
static unsigned int made_sx, made_sy;

/* The last fit asked for.  A hexagon fit at a large scale does not settle
 * (the next scale asks for a larger window again), and a grid narrower than
 * the controls lies in a wider widget, so a widget that has the size asked
 * for keeps the scale it was asked for. */
static int asked_type, asked_columns, asked_rows;
static unsigned int asked_sx, asked_sy;
static long asked_w = -1, asked_h = -1;

/* The main window's size asked for and not yet answered (-1: none), its
 * size at its last ConfigureNotify, and its border as the frame's measure
 * gives it (a window manager's own ConfigureNotify may tell another).  A
 * window manager that answers with another size (tiled, or maximised by one
 * that says nothing of it) imposes it: the grid then takes the largest scale
 * that fits inside, until the window next changes size on its own. */
static long asked_top_w = -1, asked_top_h = -1;
static long top_w, top_h, top_border;
static bool imposed;

/* While _NET_WM_STATE has the window maximised both ways or full screen, its
 * size is the window manager's, whatever a request of ours would be granted:
 * the grid fits inside it, and the window is fitted to the grid again as soon
 * as the state is left.  The size the window manager gave last (given_w by
 * given_h) is asked for again when the state comes just after a request
 * that answered that size (left_given): some set the state after the size.
 * Leaving the state, the window asks for the size of its last fit. */
static bool held;
static long given_w, given_h;
static bool left_given;
/* A window manager that can hold the state may tell of it only after the
 * size, and one of them (ctwm) forgets the state at a request that comes
 * between: a size it gives that fills the room is taken as held until it
 * gives another (given_fills).  given_new: the last change of size was the
 * window manager's, not yet fitted to. */
static bool given_fills, given_new;
static int wm_states = -1;           /* _NET_SUPPORTED has the states; -1: not read yet */
static Dimension fitted_w, fitted_h; /* the window's size at the last fit of its own */

/* The room for the main window: the work area the window manager publishes
 * for the current desktop, or the screen, kept up to date from
 * PropertyNotify; and the monitors of the screen, read at start and when the
 * screen changes size. */
struct Area {
    long x, y, w, h;
};
static Area work_area;
static Atom desktop_atom, workarea_atom, frame_atom, state_atom, supported_atom;
static Atom maximised_atoms[2], fullscreen_atom; /* vertically, horizontally */
static Area monitors[16];
static int nmonitors; /* 0: the screen is one monitor */

/* The room is asked for in one go and its answers taken when the first fit
 * is near: at the start they come in while the widgets are made, and no
 * question waits for the one before. */
static xcb_connection_t *xcb;      /* the display's, for requests answered later */
constexpr long WORK_VALUES = 4096; /* x, y, width, height of each desktop */
static struct {
    xcb_get_property_cookie_t work, desktop;
    xcb_xinerama_query_screens_cookie_t monitors;
    bool monitors_asked; /* false: the server has no Xinerama */
} room_asked;

/* Colours asked for together before the toolkit converts them, each a name
 * or an RGB value: the toolkit's own converter waits for the answer to one
 * colour before it asks for the next.  Asked with the start's atoms: every
 * colour the resources give the controls and the grid, and the grid's
 * defaults; then any other colour of the grid's.
 * Anything else (a name of the toolkit's, another form of colour, a name
 * the server does not know) goes to the toolkit's converter as before. */
constexpr int MOST_COLOURS = 24;
constexpr size_t COLOUR_NAME_MOST = 64;
static struct {
    char name[COLOUR_NAME_MOST];
    Colormap map;
    bool rgb;              /* allocated by its value, read here */
    unsigned int sequence; /* of the request */
    bool waiting;          /* asked, its answer not yet taken */
    bool allocated;
    Pixel pixel;
} colour_asked[MOST_COLOURS];
static int ncolours_asked;
static bool own_colour_database; /* Xlib's, which may give a name another value */

/* The frame around the main window: how far it reaches beyond the window,
 * border included (left, right, top, bottom), and where its corner lies.
 * On the root, the window has the frame the window manager publishes for
 * it; reparented (parent_w), it lies in the root's child frame_w, which is
 * measured on the server at the next fit after a reparenting, a change of
 * the frame's size that the window's own does not explain, or a change of
 * _NET_FRAME_EXTENTS, and at no other time. */
static long frame[4];
static Window parent_w, frame_w;
static long frame_x, frame_y;
static bool frame_unmeasured;

/* The last move of the main window asked for: the place asked, the outer
 * corner of the frame it is for, and where that corner lay when it was
 * asked.  twm and ctwm put a frame that is asked to move with the corner
 * inside its border on the place asked and the border beyond it (asked for
 * 0,0, the frame lies at -2,-2), so the same place asked again leaves it
 * there.  A move answered short of its corner, by no more than the frame's
 * own reach, is asked once more, that much further on: when the frame's
 * move is told, or at the next fit (TwmPlaces PastTheTopLeft; SmallScreen
 * under ctwm 4.1, which publishes the frame before it frames the window). */
static struct {
    long x = LONG_MIN, y; /* LONG_MIN: no move out */
    long aim_x, aim_y;
    long from_x, from_y;
    bool again; /* asked further on already */
} moved;

/* the clock */
static timespec start_time;     /* monotonic, so a system clock set back cannot matter */
static long long ticks;         /* running: the whole seconds shown; stopped: milliseconds */
static XtIntervalId tick_timer; /* the next tick of a running clock; 0: none */

/* functions */
static void hiscore_proc(Widget w, XtPointer client, XtPointer call);
static void fit_count_font();

/* A close request or q hides the score window and never shows it: a window
 * manager may repeat its request, and keys typed quickly may arrive after
 * the window went.  The toggle is in step with the window. */
static void hide_scores()
{
    Boolean shown = False;

    XtVaGetValues(hiscore, XtNstate, &shown, nullptr);
    if (shown)
        hiscore_proc(nullptr, nullptr, nullptr);
}

static void change_status_proc(Widget, XtPointer client, XtPointer)
{
    status = (int)(intptr_t)client;
}

static void close_proc(Widget w, XtPointer, XEvent *event, Boolean *)
{
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

    if (event->type != ClientMessage)
        return;
    XClientMessageEvent *cm = &event->xclient;
    if (cm->message_type != protocols || cm->format != 32 || (Atom)cm->data.l[0] != delete_window)
        return;
    if (w == toplevel)
        status = CMD_QUIT;
    else
        hide_scores();
}

/* The score window is a dialog of the main window, so that a tiling window
 * manager floats it instead of taking room from the game for it.  Window
 * managers read this when the window is mapped: it is set before the first
 * map, not at start. */
static void mark_as_dialog()
{
    static const char *const names[] = {"_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG"};
    static bool marked;
    Atom atoms[2];

    if (marked)
        return;
    marked = true;
    XInternAtoms(display, const_cast<char **>(names), 2, False, atoms);
    XSetTransientForHint(display, XtWindow(highscore), XtWindow(toplevel));
    XChangeProperty(display, XtWindow(highscore), atoms[0], XA_ATOM, 32, PropModeReplace,
                    (unsigned char *)&atoms[1], 1);
}

static void hiscore_proc(Widget w, XtPointer, XtPointer)
{
    static bool state; /* the score window is up */

    state = !state;
    if (!w)
        XtVaSetValues(hiscore, XtNstate, (XtArgVal)state, nullptr);
    if (state) {
        mark_as_dialog();
        XtPopup(highscore, XtGrabNone);
    } else {
        XtPopdown(highscore);
    }
}

/* Geometry */

/* Where a cell lies at the scale in force: the top-left corner of its
 * picture box, from which drawing, the outline and the hit test all take
 * their places. */
struct CellPlace {
    int x, y;     /* the picture box's top-left corner */
    int first;    /* the outline's start in outline[]: 0, or 4 pointing down */
    XPoint start; /* where the outline starts, from the box's corner */
    int cx, cy;   /* the centre that a press is measured from */
};

/* The geometry of a shape: how its scale follows from the grid widget's
 * size and its grid's size from the scale, where each cell lies, and which
 * cell a press is on. */
struct Shape {
    void (*fit)(long w, long h);      /* the scale of a grid widget of w by h */
    void (*inside)(long w, long h);   /* the largest scale whose grid lies in w by h */
    void (*extent)(long *W, long *H); /* the grid at the scale in force */
    CellPlace (*place)(int c, int r);
    void (*moves)(); /* the relative moves of outline[]; none for a rectangle */
    void (*hit)(int x, int y, int *c, int *r); /* the cell a press at x, y is on */
    int points;     /* of the closed outline from its start; 0: a rectangle */
    int kinds;      /* of outline, one on each of the cells (0, 0) to (kinds - 1, 0) */
    int box_thirds; /* the picture box is box_thirds * scaley / 3 high */
    int most;       /* the largest count: the neighbours of a cell */
};

/* Squares: sx by sy, in columns and rows. */
static void square_fit(long w, long h)
{
    long s = (w / grid_width + h / grid_height) / 2;
    scalex = scaley = s < 30 ? 30 : s;
}

static void square_inside(long w, long h)
{
    long s = std::min(w / grid_width, h / grid_height);
    scalex = scaley = std::max(s, 6L);
}

static void square_extent(long *W, long *H)
{
    *W = (long)grid_width * scalex;
    *H = (long)grid_height * scaley;
}

static CellPlace square_place(int c, int r)
{
    int sx = scalex, sy = scaley, x = c * sx, y = r * sy;
    return {x, y, 0, {0, 0}, x + sx / 2, y + sy / 2};
}

/* Hexagons: pointed at the top and the bottom, the odd rows half a column
 * to the right, each row's top corners sy / 3 into the band of the row
 * above.  scaley is always a multiple of 6 and scalex 7 * scaley / 6. */
static void hexagon_fit(long w, long h)
{
    long gw = grid_width, gh = grid_height;
    long a = 2 * w / (7 * (2 * gw + 1) / 6);
    long b = 3 * h / (3 * gh + 1);
    long s = 6 * ((a + b) / 12);
    scaley = s < 30 ? 30 : s;
    scalex = 7 * scaley / 6;
}

static void hexagon_inside(long w, long h)
{
    long gw = grid_width, gh = grid_height;
    /* scaley 6k and scalex 7k: the grid is (2gw + 1) * 7k / 2 by (3gh + 1) * 2k */
    long k = std::min((2 * w + 1) / (7 * (2 * gw + 1)), h / (2 * (3 * gh + 1)));
    scaley = 6 * std::max(k, 1L);
    scalex = 7 * scaley / 6;
}

static void hexagon_extent(long *W, long *H)
{
    *W = (2L * grid_width + 1) * scalex / 2;
    *H = (3L * grid_height + 1) * scaley / 3;
}

/* The box lies between the two sides, from the upper end of the left one,
 * where the outline starts.  The centre is half a column right of the box:
 * rounded down on even rows, up on odd ones, where it is thus a pixel right
 * of the drawn middle when scalex is odd. */
static CellPlace hexagon_place(int c, int r)
{
    int sx = scalex, sy = scaley, half = r % 2 ? sx - sx / 2 : sx / 2;
    int x = c * sx + (r % 2 ? sx / 2 : 0), y = r * sy + sy / 3;
    return {x, y, 0, {0, 0}, x + half, y + sy / 3};
}

/* Triangles: rows 2 * sy high, cell (c, r) pointing up when c + r is even,
 * neighbours of a row interlocking with their axes sx apart.  scalex is
 * always a multiple of 8 and scaley 7 * scalex / 8. */
static void triangle_fit(long w, long h)
{
    long gw = grid_width, gh = grid_height;
    long s = 8 * ((w / (gw + 1) + h / (14 * gh / 8)) / 16);
    scalex = s < 16 ? 16 : s;
    scaley = 7 * scalex / 8;
}

static void triangle_inside(long w, long h)
{
    long gw = grid_width, gh = grid_height;
    /* scalex 8m and scaley 7m: the grid is (gw + 1) * 8m by 2gh * 7m */
    long m = std::min(w / (8 * (gw + 1)), h / (14 * gh));
    scalex = 8 * std::max(m, 1L);
    scaley = 7 * scalex / 8;
}

static void triangle_extent(long *W, long *H)
{
    *W = (grid_width + 1L) * scalex;
    *H = 2L * grid_height * scaley;
}

/* The box is the half of the triangle's bounding box on the side of its
 * base; the outline starts at the apex, on the axis half a box right of
 * the box's corner; the centre lies on the axis, a third of the height from
 * the base. */
static CellPlace triangle_place(int c, int r)
{
    int sx = scalex, sy = scaley, x = c * sx + sx / 2;

    if ((c + r) % 2 == 0) {
        int y = (2 * r + 1) * sy;
        return {x, y, 0, {(short)(sx / 2), (short)-sy}, x + sx / 2, y + sy / 3};
    }
    int y = 2 * r * sy;
    return {x, y, 4, {(short)(sx / 2), (short)(2 * sy)}, x + sx / 2, y + 2 * sy / 3};
}

static void hexagon_moves();
static void triangle_moves();
static void square_hit(int x, int y, int *c, int *r);
static void hexagon_hit(int x, int y, int *c, int *r);
static void triangle_hit(int x, int y, int *c, int *r);

/* The shapes, by shape code - GRID_HEXAGONS:
 * fit, inside, extent, place, moves, hit; points, kinds, box_thirds, most. */
static const Shape shapes[NTYPES] = {
    {hexagon_fit, hexagon_inside, hexagon_extent, hexagon_place, hexagon_moves, hexagon_hit, 7, 1,
     2, 6},
    {square_fit, square_inside, square_extent, square_place, nullptr, square_hit, 0, 1, 3, 8},
    {triangle_fit, triangle_inside, triangle_extent, triangle_place, triangle_moves, triangle_hit,
     4, 2, 3, 12},
};
static_assert(GRID_TRIANGLES - GRID_HEXAGONS + 1 == NTYPES, "a shape for each shape code");

static const Shape &shape()
{
    return shapes[grid_type - GRID_HEXAGONS];
}

/* The size of the grid at the scale in force. */
static void grid_extent(long *W, long *H)
{
    shape().extent(W, H);
}

/* The scale of a grid widget of w by h: the mean of a guess from each side. */
static void fit_scale(long w, long h)
{
    shape().fit(w, h);
}

/* The largest scale whose whole grid lies inside w by h.  A room smaller
 * than the smallest grid (a small screen, a tile) takes a scale below the
 * smallest, down to the shape's least step, so that every cell stays in
 * sight. */
static void inside_scale(long w, long h)
{
    shape().inside(w, h);
}

/* Holds the scale of the last fit when the widget has the size that fit asked
 * for and the room still holds it (a frame measured only once the window is
 * on the screen may leave less); below the scales where hexagon fits stop
 * settling, and for grids as wide as their widget, this changes nothing,
 * since the formulas then give that scale again. */
static void hold_settled_fit(long w, long h, long room_w, long room_h, long *W, long *H)
{
    if (asked_type == grid_type && asked_columns == grid_width && asked_rows == grid_height &&
        asked_w == w && asked_h == h && (w <= room_w || w == *W) && h <= room_h) {
        scalex = asked_sx;
        scaley = asked_sy;
        *W = w;
        *H = h;
        return;
    }
    asked_type = grid_type;
    asked_columns = grid_width;
    asked_rows = grid_height;
    asked_sx = scalex;
    asked_sy = scaley;
    asked_w = *W;
    asked_h = *H;
}

/* Up to most 32-bit values of a CARDINAL property, asked for now and taken
 * later with take_cardinals. */
static xcb_get_property_cookie_t ask_cardinals(Window w, Atom property, long most)
{
    return xcb_get_property(xcb, 0, w, property, XA_CARDINAL, 0, (uint32_t)most);
}

/* The values asked for, from the property's start; how many were read, 0
 * when it has none.  The window manager's values are not ours to trust:
 * each is cut to 65535, more than any size of a window, so that sums of
 * them hold in a 32-bit long. */
static long take_cardinals(xcb_get_property_cookie_t asked, long most, long *out)
{
    constexpr uint32_t LARGEST = 65535; /* a value kept at the most */
    xcb_generic_error_t *error = nullptr;
    xcb_get_property_reply_t *r = xcb_get_property_reply(xcb, asked, &error);
    long got = 0;

    free(error);
    if (r && r->format == 32 && r->type == XA_CARDINAL) {
        got = std::min((long)xcb_get_property_value_length(r) / 4, most);
        const uint32_t *value = (const uint32_t *)xcb_get_property_value(r);
        for (long i = 0; i < got; i++)
            out[i] = (long)std::min(value[i], LARGEST);
    }
    free(r);
    return got;
}

static long read_cardinals(Window w, Atom property, long most, long *out)
{
    return take_cardinals(ask_cardinals(w, property, most), most, out);
}

/* All the work areas, and the current desktop, asked for together: with no
 * window manager there are neither. */
static void ask_work_area()
{
    Window root = RootWindowOfScreen(XtScreen(toplevel));

    room_asked.work = ask_cardinals(root, workarea_atom, WORK_VALUES);
    room_asked.desktop = ask_cardinals(root, desktop_atom, 1);
}

static void take_work_area()
{
    static long work[WORK_VALUES];
    Screen *screen = XtScreen(toplevel);
    long desktop = 0;

    work_area = {0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    long n = take_cardinals(room_asked.work, std::size(work), work);
    take_cardinals(room_asked.desktop, 1, &desktop);
    if (n >= 4 && 4 * desktop + 4 <= n)
        work_area = {work[4 * desktop], work[4 * desktop + 1], work[4 * desktop + 2],
                     work[4 * desktop + 3]};
}

/* Xinerama's list of monitors, which servers with RandR give as well.  The
 * extension was asked about with the start's atoms. */
static void ask_monitors()
{
    const xcb_query_extension_reply_t *x = xcb_get_extension_data(xcb, &xcb_xinerama_id);

    room_asked.monitors_asked = x && x->present;
    if (room_asked.monitors_asked)
        room_asked.monitors = xcb_xinerama_query_screens(xcb);
}

static void take_monitors()
{
    xcb_generic_error_t *error = nullptr;

    if (!room_asked.monitors_asked)
        return;
    room_asked.monitors_asked = false;
    xcb_xinerama_query_screens_reply_t *r =
        xcb_xinerama_query_screens_reply(xcb, room_asked.monitors, &error);
    free(error);
    nmonitors = 0;
    if (!r)
        return;
    const xcb_xinerama_screen_info_t *s = xcb_xinerama_query_screens_screen_info(r);
    int n = xcb_xinerama_query_screens_screen_info_length(r);
    for (int i = 0; i < n && nmonitors < (int)std::size(monitors); i++)
        monitors[nmonitors++] = {s[i].x_org, s[i].y_org, s[i].width, s[i].height};
    free(r);
}

static void ask_room()
{
    ask_work_area();
    ask_monitors();
}

static void take_room()
{
    take_work_area();
    take_monitors();
}

/* The frame the window manager publishes for a window it has not framed yet */
static void read_frame()
{
    if (read_cardinals(XtWindow(toplevel), frame_atom, 4, frame) < 4)
        frame[0] = frame[1] = frame[2] = frame[3] = 0;
}

/* A window of the window manager's may go at any moment (a frame as the
 * manager ends): an error about it while the frame is measured is no error
 * of the program's, and every other one goes where it would have gone. */
static XErrorHandler other_errors;

static int frame_error_proc(Display *d, XErrorEvent *e)
{
    if (e->error_code == BadWindow || e->error_code == BadDrawable)
        return 0;
    return other_errors(d, e);
}

/* The root's child above the window's parent, its box border included and
 * its border; false when a window on the way has gone. */
static bool frame_box(Window *top, Area *box, long *edge)
{
    Window root = RootWindowOfScreen(XtScreen(toplevel)), r, up, *kids;
    unsigned int n, width, height, border, depth;
    int x, y;

    for (*top = parent_w;; *top = up) {
        if (!XQueryTree(display, *top, &r, &up, &kids, &n))
            return false;
        if (kids)
            XFree(kids);
        if (up == root || up == None)
            break;
    }
    /* selected before it is measured, so that no change of it goes unseen */
    if (*top != frame_w)
        XSelectInput(display, *top, StructureNotifyMask);
    if (!XGetGeometry(display, *top, &r, &x, &y, &width, &height, &border, &depth))
        return false;
    *box = {x, y, (long)width + 2 * (long)border, (long)height + 2 * (long)border};
    *edge = border;
    return true;
}

/* The frame the window lies in, measured with the window at the same
 * moment, so that its reach holds whatever size the toolkit has heard of so
 * far.  Left unmeasured when a window went meanwhile (the reparenting that
 * follows measures again), or when the frame is caught between two changes
 * of size and does not hold the window. */
static void measure_frame()
{
    Window w = XtWindow(toplevel), r, top, child;
    Area box;
    long edge;
    unsigned int width, height, border, depth;
    int x, y; /* the window's corner, border included, inside the frame's border */

    other_errors = XSetErrorHandler(frame_error_proc);
    bool ok = frame_box(&top, &box, &edge) &&
              XGetGeometry(display, w, &r, &x, &y, &width, &height, &border, &depth);
    if (ok && top != parent_w) {
        ok = XTranslateCoordinates(display, w, top, 0, 0, &x, &y, &child);
        x -= border;
        y -= border;
    }
    XSetErrorHandler(other_errors);
    if (!ok)
        return;
    frame_w = top;
    top_border = border;
    frame_x = box.x;
    frame_y = box.y;
    frame[0] = edge + x;
    frame[2] = edge + y;
    frame[1] = box.w - (width + 2L * border) - frame[0];
    frame[3] = box.h - (height + 2L * border) - frame[2];
    frame_unmeasured = std::min({frame[0], frame[1], frame[2], frame[3]}) < 0;
}

/* The main window on the screen: its frame, border and decoration included
 * (outer), and the main window itself, its border included (inner). */
struct Place {
    Area outer, inner;
};

/* Where the toolkit has the window, in the frame it lies in; before the
 * window manager frames it, where the window manager will put the frame it
 * publishes. */
static Place window_place()
{
    Position x, y;
    Dimension sw, sh, border;
    Place p = {};

    if (parent_w && frame_unmeasured)
        measure_frame();
    XtVaGetValues(toplevel, XtNx, &x, XtNy, &y, XtNwidth, &sw, XtNheight, &sh, XtNborderWidth,
                  &border, nullptr);
    p.inner = {x, y, sw + 2L * border, sh + 2L * border};
    if (parent_w && frame_w) {
        p.inner.x = frame_x + frame[0];
        p.inner.y = frame_y + frame[2];
    }
    p.outer = {p.inner.x - frame[0], p.inner.y - frame[2], p.inner.w + frame[0] + frame[1],
               p.inner.h + frame[2] + frame[3]};
    return p;
}

/* The room of a window at p: the work area on the monitor that holds the
 * middle of its frame, or that most of the frame lies on. */
static Area room_at(const Place &p)
{
    Area best = {0, 0, WidthOfScreen(XtScreen(toplevel)), HeightOfScreen(XtScreen(toplevel))};
    long cx = p.outer.x + p.outer.w / 2, cy = p.outer.y + p.outer.h / 2, most = -1;

    for (int i = 0; i < nmonitors; i++) {
        const Area &m = monitors[i];
        long across = std::min(p.outer.x + p.outer.w, m.x + m.w) - std::max(p.outer.x, m.x);
        long down = std::min(p.outer.y + p.outer.h, m.y + m.h) - std::max(p.outer.y, m.y);
        long overlap = std::max(0L, across) * std::max(0L, down);
        if (cx >= m.x && cx < m.x + m.w && cy >= m.y && cy < m.y + m.h)
            overlap = LONG_MAX;
        if (overlap > most) {
            most = overlap;
            best = m;
        }
    }
    long x0 = std::max(best.x, work_area.x), y0 = std::max(best.y, work_area.y);
    long x1 = std::min(best.x + best.w, work_area.x + work_area.w);
    long y1 = std::min(best.y + best.h, work_area.y + work_area.h);
    if (x1 > x0 && y1 > y0) /* a work area beside the monitor does not bound it */
        best = {x0, y0, x1 - x0, y1 - y0};
    return best;
}

/* The largest grid widget, given the widget's present w by h, that leaves
 * the whole main window, border and frame, in the room. */
static void grid_room(const Place &p, const Area &room, long w, long h, long *room_w, long *room_h)
{
    *room_w = room.w - (p.outer.w - w);
    *room_h = room.h - (p.outer.h - h);
}

/* How far the move out was answered short of the frame's corner it was for,
 * the frame's corner now at x, y; false when it was not, when it is not
 * answered yet, when it was asked further on already, or when the frame lies
 * further off than its own reach, across and down. */
static bool answered_short(long x, long y, long across, long down, long *dx, long *dy)
{
    *dx = moved.aim_x - x;
    *dy = moved.aim_y - y;
    return moved.x != LONG_MIN && !moved.again && (x != moved.from_x || y != moved.from_y) &&
           (*dx || *dy) && std::labs(*dx) <= across && std::labs(*dy) <= down;
}

/* A window whose frame, grown by dw and dh, would leave the room is moved
 * back in, as far as the room holds it (LONG_MIN: it stays).  The place
 * asked for is the window's, which the window manager puts in its frame by
 * the window's gravity: the frame's corner, middle or side on the same
 * point as the window's would be without a frame.  A move for the same
 * corner as the one out asks for the same place, or further on where the
 * window manager answered short of the corner. */
static void keep_in_room(const Place &p, const Area &room, long dw, long dh, long *x, long *y)
{
    long ow = p.outer.w + dw, oh = p.outer.h + dh;
    long fx = std::max(room.x, std::min(p.outer.x, room.x + room.w - ow));
    long fy = std::max(room.y, std::min(p.outer.y, room.y + room.h - oh));
    long across = p.outer.w - p.inner.w, down = p.outer.h - p.inner.h;
    int gravity = NorthWestGravity;

    *x = *y = LONG_MIN;
    if (fx == p.outer.x && fy == p.outer.y) {
        moved.x = LONG_MIN;
        return;
    }
    const long aim_x = fx, aim_y = fy;
    XtVaGetValues(toplevel, XtNwinGravity, &gravity, nullptr);
    switch (gravity) {
    case NorthGravity:
    case CenterGravity:
    case SouthGravity:
        fx += across / 2;
        break;
    case NorthEastGravity:
    case EastGravity:
    case SouthEastGravity:
        fx += across;
        break;
    case StaticGravity:
        fx += p.inner.x - p.outer.x;
        break;
    }
    switch (gravity) {
    case WestGravity:
    case CenterGravity:
    case EastGravity:
        fy += down / 2;
        break;
    case SouthWestGravity:
    case SouthGravity:
    case SouthEastGravity:
        fy += down;
        break;
    case StaticGravity:
        fy += p.inner.y - p.outer.y;
        break;
    }
    *x = fx;
    *y = fy;
    long dx, dy;
    bool same = moved.x != LONG_MIN && moved.aim_x == aim_x && moved.aim_y == aim_y;
    if (same && moved.again) {
        *x = moved.x;
        *y = moved.y;
    } else if (same && answered_short(p.outer.x, p.outer.y, across, down, &dx, &dy)) {
        *x += dx;
        *y += dy;
        if (grid_mapped)
            moved = {*x, *y, aim_x, aim_y, p.outer.x, p.outer.y, true};
    } else if (!same && grid_mapped) {
        moved = {*x, *y, aim_x, aim_y, p.outer.x, p.outer.y, false};
    }
}

/* The narrowest grid widget that keeps the row of controls, the clock and
 * the counter inside the main window.  A narrower grid lies at the left of
 * a widget this wide. */
static long controls_width()
{
    WidgetList kids;
    Cardinal n;
    Position gx;
    Dimension gb;
    long right = 0;

    XtVaGetValues(XtParent(play_area), XtNchildren, &kids, XtNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i < n; i++) {
        Position x;
        Dimension width, border;
        if (kids[i] == play_area || !XtIsManaged(kids[i]))
            continue;
        XtVaGetValues(kids[i], XtNx, &x, XtNwidth, &width, XtNborderWidth, &border, nullptr);
        right = std::max(right, x + width + 2L * border);
    }
    XtVaGetValues(play_area, XtNx, &gx, XtNborderWidth, &gb, nullptr);
    return right - gx - 2L * gb;
}

/* The relative moves of a hexagon's outline from the upper end of its left
 * side, clockwise on the screen; the last one closes it. */
static void hexagon_moves()
{
    int sx = scalex, sy = scaley, hx = sx / 2, t = sy / 3;
    const XPoint moves[6] = {{(short)hx, (short)-t}, {(short)hx, (short)t},   {0, (short)(sy - t)},
                             {(short)-hx, (short)t}, {(short)-hx, (short)-t}, {0, (short)(t - sy)}};

    for (int i = 0; i < 6; i++)
        outline[i + 1] = moves[i];
}

/* From the apex of a triangle pointing up (outline[0]) or down (outline[4])
 * round its base or its top and back. */
static void triangle_moves()
{
    int sx = scalex, sy = scaley;

    outline[1] = {(short)(1 - sx), (short)(2 * sy - 1)};
    outline[2] = {(short)(2 * sx - 2), 0};
    outline[3] = {(short)(1 - sx), (short)(1 - 2 * sy)};
    outline[5] = {(short)(1 - sx), (short)(-2 * sy)};
    outline[6] = {(short)(2 * sx - 2), 0};
    outline[7] = {(short)(1 - sx), (short)(2 * sy)};
}

static void draw_bomb_picture(Drawable d)
{
    GC g = gc[GC_BOMB];

    XFillArc(display, d, g, pixw / 4, pixh / 2 - 2, pixw / 2, pixh / 2, 0, 360 * 64);
    XFillRectangle(display, d, g, 3 * pixw / 8, 3 * pixh / 8, pixw / 4, pixh / 4);
    XDrawLine(display, d, g, pixw / 2, pixh / 2, pixw / 2, pixh / 4);
    XDrawArc(display, d, g, pixw / 2, 2, pixw / 2, pixh / 2, 70 * 64, 110 * 64);
}

static void draw_mark_picture(Drawable d)
{
    GC g = gc[GC_BOMB];
    XPoint pennant[3] = {{(short)(pixw / 2), (short)(pixh / 8)},
                         {(short)(4 * pixw / 5), (short)(pixh / 4)},
                         {(short)(pixw / 2), (short)(3 * pixh / 8)}};

    XFillArc(display, d, g, pixw / 4, 3 * pixh / 4 - 2, pixw / 2, pixh / 2, 0, 180 * 64);
    XDrawLine(display, d, g, pixw / 2, 3 * pixh / 4, pixw / 2, pixh / 4);
    XFillPolygon(display, d, g, pennant, 3, Convex, CoordModeOrigin);
}

/* The outline, the picture box and both pictures, for the scale in force. */
static void make_cell_pieces()
{
    unsigned int depth = DefaultDepthOfScreen(XtScreen(play_area));

    if (shape().moves)
        shape().moves();
    pixw = scalex;
    pixh = shape().box_thirds * scaley / 3;
    for (int i = PIX_BOMB; i <= PIX_MARK; i++) {
        if (bombpix[i])
            XFreePixmap(display, bombpix[i]);
        bombpix[i] = XCreatePixmap(display, play_window, pixw, pixh, depth);
        XFillRectangle(display, bombpix[i], gc[i == PIX_BOMB ? GC_BOMBREAL : GC_BOMBMARK], 0, 0,
                       pixw, pixh);
        if (i == PIX_BOMB)
            draw_bomb_picture(bombpix[i]);
        else
            draw_mark_picture(bombpix[i]);
    }
    fit_count_font();
    made_type = grid_type;
    made_sx = scalex;
    made_sy = scaley;
}

static void draw_fit()
{
    make_cell_pieces();
    XClearWindow(display, play_window);
    DrawGrid();
}

/* The largest grid that fits the widget's present w by h, over a cleared
 * window; drawn unless the game draws it next. */
static void draw_inside(long w, long h, bool draw)
{
    inside_scale(w, h);
    XClearWindow(display, play_window);
    if (draw)
        DrawGrid();
}

/* Which of the n atoms wanted a list of atoms of the window holds: bit k
 * for wanted[k].  A list is read no further than its 4096th atom. */
static unsigned has_atoms(Window w, Atom property, const Atom *wanted, int n)
{
    Atom type, *atoms = nullptr;
    int format;
    unsigned long got = 0, after;
    unsigned found = 0;

    if (XGetWindowProperty(display, w, property, 0, 4096, False, XA_ATOM, &type, &format, &got,
                           &after, (unsigned char **)&atoms) == Success &&
        atoms && format == 32)
        for (unsigned long i = 0; i < got; i++)
            for (int k = 0; k < n; k++)
                found |= (atoms[i] == wanted[k]) << k;
    if (atoms)
        XFree(atoms);
    return found;
}

/* Whether the window manager says it can hold a window maximised or full
 * screen; asked once, at its first change of the window's size. */
static bool states_supported()
{
    if (wm_states < 0) {
        const Atom states[] = {fullscreen_atom, maximised_atoms[0]};
        wm_states = has_atoms(RootWindowOfScreen(XtScreen(toplevel)), supported_atom, states,
                              std::size(states)) != 0;
    }
    return wm_states;
}

/* What a fit is for: a new grid, which asks for its own size; the grid
 * widget's new size or map, which fits the grid to it and draws; or a
 * change of the frame or the window's state, which draws nothing unless the
 * grid changes. */
enum Fit { FIT_GRID, FIT_SIZE, FIT_FRAME };
static bool catch_up_state();

/* The wanted widget is the grid of the formulas' scale, at most the largest
 * that leaves the window on the screen, and at least as wide as the
 * controls; a size imposed is only fitted inside, but a new grid asks for
 * its own size again, since the window manager may have imposed the last
 * size on the last request alone.  A size held by the window's state is
 * only fitted inside, new grid or not.  While a request is out, the grid is
 * the largest that fits the widget's present size, drawn over a cleared
 * window: a window manager may refuse a request without a word (metacity and
 * marco of a maximised window), and the size then stays. */
static void fit_widget(Fit why)
{
    Dimension w, h;
    long W, H, room_w, room_h;

    if (why != FIT_GRID && catch_up_state())
        return; /* the state was left, which brings a fit of its own */
    XtVaGetValues(play_area, XtNwidth, &w, XtNheight, &h, nullptr);
    if (held || given_fills || (imposed && why != FIT_GRID)) {
        if (why != FIT_FRAME)
            draw_inside(w, h, why == FIT_SIZE);
        return;
    }
    Place p = window_place();
    Area room = room_at(p);
    long x, y;

    if (why == FIT_SIZE && given_new) {
        given_new = false;
        if (p.outer.w >= room.w && p.outer.h >= room.h && states_supported()) {
            given_fills = true;
            draw_inside(w, h, true);
            return;
        }
    }

    fit_scale(w, h);
    grid_room(p, room, w, h, &room_w, &room_h);
    grid_extent(&W, &H);
    if (W > room_w || H > room_h) {
        inside_scale(room_w, room_h);
        grid_extent(&W, &H);
    }
    W = std::max(W, controls_width());
    hold_settled_fit(w, h, room_w, room_h, &W, &H);

    if (W != w || H != h) {
        Dimension sw, sh;
        XtVaGetValues(toplevel, XtNwidth, &sw, XtNheight, &sh, nullptr);
        long nw = std::clamp(sw + (W - w), 1L, 32767L), nh = std::clamp(sh + (H - h), 1L, 32767L);
        /* the size the window has brings no answer: a later change is
         * the window's own */
        if (nw != sw || nh != sh) {
            left_given = given_w == sw && given_h == sh;
            asked_top_w = nw;
            asked_top_h = nh;
        }
        keep_in_room(p, room, nw - sw, nh - sh, &x, &y);
        if (x != LONG_MIN && grid_mapped)
            XMoveResizeWindow(display, XtWindow(toplevel), x, y, nw, nh);
        else
            XResizeWindow(display, XtWindow(toplevel), nw, nh);
        draw_inside(w, h, why != FIT_GRID);
        return;
    }
    keep_in_room(p, room, 0, 0, &x, &y);
    if (x != LONG_MIN && grid_mapped)
        XMoveWindow(display, XtWindow(toplevel), x, y);
    XtVaGetValues(toplevel, XtNwidth, &fitted_w, XtNheight, &fitted_h, nullptr);
    if (why != FIT_FRAME)
        draw_fit();
}

void ScaleWindow()
{
    fit_widget(FIT_GRID);
}

/* Whether _NET_WM_STATE holds the window maximised both ways or full
 * screen. */
static bool read_held()
{
    const Atom states[] = {maximised_atoms[0], maximised_atoms[1], fullscreen_atom};
    unsigned found = has_atoms(XtWindow(toplevel), state_atom, states, std::size(states));
    return (found & 3) == 3 || (found & 4);
}

static void ask_size(long w, long h)
{
    asked_top_w = w;
    asked_top_h = h;
    XResizeWindow(display, XtWindow(toplevel), w, h);
}

/* Entering the state just after asking away from the size the window
 * manager gave, the window asks for that size back.  Leaving it, the window
 * asks for the size it had fitted before, which is what window managers
 * give back, so that neither undoes the other, and is fitted to its grid at
 * once.  True when the state was left. */
static bool state_changed()
{
    bool was = held;
    Dimension sw, sh;

    held = read_held();
    XtVaGetValues(toplevel, XtNwidth, &sw, XtNheight, &sh, nullptr);
    if (held && !was && left_given && asked_top_w >= 0) {
        ask_size(given_w, given_h);
    } else if (!held && was) {
        imposed = given_fills = false;
        if (fitted_w > 0 && (fitted_w != sw || fitted_h != sh))
            ask_size(fitted_w, fitted_h);
        else
            fit_widget(FIT_SIZE);
        return true;
    }
    return false;
}

/* A PropertyNotify of the main window's state among the events read */
static Bool state_waiting_proc(Display *, XEvent *e, XPointer)
{
    return e->type == PropertyNotify && e->xproperty.window == XtWindow(toplevel) &&
           e->xproperty.atom == state_atom;
}

/* Notes a ConfigureNotify of the main window with another size among the
 * events read, and leaves every event where it is. */
static Bool resize_waiting_proc(Display *, XEvent *e, XPointer found)
{
    const XConfigureEvent &c = e->xconfigure;
    if (e->type == ConfigureNotify && c.window == XtWindow(toplevel) &&
        (c.width != top_w || c.height != top_h))
        *(bool *)found = true;
    return False;
}

/* A change of the window's state that waits among the events read is taken
 * before the change of size it follows: a window manager may tell of the
 * state just after the size.  True when the state was left. */
static bool catch_up_state()
{
    XEvent ahead;
    bool found = false;

    while (XCheckIfEvent(display, &ahead, state_waiting_proc, nullptr))
        found = true;
    return found && state_changed();
}

/* A change of size of the window's own that waits among the events read,
 * which brings a fit of its own */
static bool resize_waiting()
{
    XEvent ahead;
    bool found = false;

    XCheckIfEvent(display, &ahead, resize_waiting_proc, (XPointer)&found);
    return found;
}

/* A frame changed while the window kept its size: fitted again where the
 * window no longer fits.  A request out or a size imposed brings a fit of
 * its own; before the map, the map's fit measures the frame. */
static void refit()
{
    if (grid_mapped && asked_top_w < 0 && !resize_waiting())
        fit_widget(FIT_FRAME);
}

/* The main window's answer to a resize asked for, or a change of its own,
 * and its reparenting into a frame of the window manager's. */
static void shell_configure_proc(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (event->type == ReparentNotify) {
        Window root = RootWindowOfScreen(XtScreen(toplevel));
        parent_w = event->xreparent.parent == root ? None : event->xreparent.parent;
        frame_w = None;
        frame_unmeasured = parent_w != None;
        if (!parent_w)
            read_frame();
        refit();
        return;
    }
    if (event->type != ConfigureNotify)
        return;
    const XConfigureEvent &c = event->xconfigure;
    long w = c.width, h = c.height;
    bool changed = w != top_w || h != top_h;

    top_w = w;
    top_h = h;
    if (asked_top_w >= 0) {
        imposed = c.width != asked_top_w || c.height != asked_top_h;
        asked_top_w = asked_top_h = -1;
        left_given = false;
        if (imposed)
            fit_widget(FIT_SIZE);
    } else if (changed) {
        imposed = false;
        given_w = c.width;
        given_h = c.height;
        given_fills = false;
        given_new = true;
        catch_up_state();
    }
}

/* The frame's own ConfigureNotify: a move of the frame is where the window
 * lies; a change of size that the window's last size does not explain is a
 * change of the frame. */
static void frame_configure(const XConfigureEvent &c)
{
    frame_x = c.x;
    frame_y = c.y;
    long across = c.width + 2L * c.border_width, down = c.height + 2L * c.border_width;
    long own = top_border * 2;
    if (across == top_w + own + frame[0] + frame[1] && down == top_h + own + frame[2] + frame[3]) {
        long dx, dy;
        if (answered_short(c.x, c.y, frame[0] + frame[1], frame[2] + frame[3], &dx, &dy)) {
            moved.x += dx;
            moved.y += dy;
            moved.from_x = c.x;
            moved.from_y = c.y;
            moved.again = true;
            XMoveWindow(display, XtWindow(toplevel), moved.x, moved.y);
        } else if (c.x == moved.aim_x && c.y == moved.aim_y) {
            moved.x = LONG_MIN;
        }
        return;
    }
    frame_unmeasured = true;
    refit();
}

static void property_proc(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (event->type != PropertyNotify)
        return;
    Atom a = event->xproperty.atom;
    if (a == desktop_atom || a == workarea_atom) {
        ask_work_area();
        take_work_area();
    } else if (a == supported_atom) {
        wm_states = -1; /* a window manager started or changed */
    } else if (a == frame_atom && event->xproperty.window == XtWindow(toplevel)) {
        if (parent_w)
            frame_unmeasured = true;
        else
            read_frame();
        refit();
    } else if (a == state_atom && event->xproperty.window == XtWindow(toplevel)) {
        state_changed();
    }
}

static void size_expose_proc(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (event->type == ConfigureNotify)
        fit_widget(FIT_SIZE);
    else if (event->type == MapNotify) {
        /* now in its frame and on the screen: fitted to where it lies,
         * which draws every cell */
        grid_mapped = true;
        fit_widget(FIT_SIZE);
    } else if (event->type == Expose && event->xexpose.count == 0)
        DrawGrid();
}

/* Cell drawing */

/* The corners of the outline of the kind of cell given (cell (kind, 0);
 * triangles have two kinds, pointing up and down), relative to the top-left
 * corner of its picture box.  Returns their number. */
static int cell_corners(int kind, XPoint corner[6])
{
    short sx = scalex, sy = scaley;
    const Shape &s = shape();

    if (!s.points) {
        corner[0] = {0, 0};
        corner[1] = {(short)(sx - 1), 0};
        corner[2] = {(short)(sx - 1), (short)(sy - 1)};
        corner[3] = {0, (short)(sy - 1)};
        return 4;
    }
    CellPlace p = s.place(kind, 0);
    int n = s.points - 1;
    corner[0] = p.start;
    for (int i = 1; i < n; i++)
        corner[i] = {(short)(corner[i - 1].x + outline[p.first + i].x),
                     (short)(corner[i - 1].y + outline[p.first + i].y)};
    return n;
}

/* A pixel inside the convex polygon and more than half a pixel from each
 * of its sides, so that no line along a side draws over it. */
static bool inside_outline(const XPoint corner[], int n, long x, long y)
{
    long area = 0;

    for (int i = 0; i < n; i++) {
        const XPoint &a = corner[i], &b = corner[(i + 1) % n];
        area += (long)a.x * b.y - (long)b.x * a.y;
    }
    for (int i = 0; i < n; i++) {
        const XPoint &a = corner[i], &b = corner[(i + 1) % n];
        long dx = b.x - a.x, dy = b.y - a.y;
        long cross = (dx * (y - a.y) - dy * (x - a.x)) * (area < 0 ? -1 : 1);
        if (cross <= 0 || 4 * cross * cross <= dx * dx + dy * dy)
            return false;
    }
    return true;
}

static const XCharStruct *char_metrics(const XFontStruct *f, unsigned char c)
{
    if (!f->per_char || c < f->min_char_or_byte2 || c > f->max_char_or_byte2)
        return &f->max_bounds;
    return &f->per_char[c - f->min_char_or_byte2];
}

/* The box of every count a cell of the grid can have (up to its number of
 * neighbours), drawn in font f where DrawSquare draws it, inside each kind
 * of cell at the scale in force. */
static bool count_fits(XFontStruct *f)
{
    int ox = pixw / 2 - XTextWidth(f, "0", 1) / 2, oy = pixh / 2 + f->ascent / 2;
    const Shape &s = shape();

    for (int kind = 0; kind < s.kinds; kind++) {
        XPoint corner[6];
        int n = cell_corners(kind, corner);
        for (int count = 1; count <= s.most; count++) {
            const XCharStruct *m = char_metrics(f, grid_numbers[count][0]);
            if (m->lbearing >= m->rbearing || -m->ascent >= m->descent)
                continue; /* no ink */
            for (int x : {ox + m->lbearing, ox + m->rbearing - 1})
                for (int y : {oy - m->ascent, oy + m->descent - 1})
                    if (!inside_outline(corner, n, x, y))
                        return false;
        }
    }
    return true;
}

/* Splits an XLFD name into its fields, in buf; false when it is none. */
static bool split_xlfd(const char *name, char buf[XLFD_MOST], char *field[XLFD_FIELDS])
{
    if (!name || name[0] != '-' || strlen(name) >= XLFD_MOST)
        return false;
    strcpy(buf, name + 1);
    int n = 0;
    field[n++] = buf;
    for (char *p = buf; *p; p++)
        if (*p == '-') {
            if (n == XLFD_FIELDS)
                return false;
            *p = '\0';
            field[n++] = p + 1;
        }
    return n == XLFD_FIELDS;
}

/* The name of fields with the pixel size given (0: any), and the point size,
 * the resolutions and the average width left to the server. */
static void sized_xlfd(char *const field[XLFD_FIELDS], int size, char out[XLFD_MOST])
{
    char pixels[16] = "*";

    if (size > 0)
        snprintf(pixels, sizeof pixels, "%d", size);
    snprintf(out, XLFD_MOST, "-%s-%s-%s-%s-%s-%s-%s-*-*-*-%s-*-%s-%s", field[0], field[1], field[2],
             field[3], field[4], field[5], pixels, field[10], field[12], field[13]);
}

/* The name of the font resource, as the server has it: an alias names no
 * family, the font it stands for does. */
static bool resource_xlfd(char buf[XLFD_MOST], char *field[XLFD_FIELDS])
{
    unsigned long atom;

    if (!resources.font || !XGetFontProperty(resources.font, XA_FONT, &atom))
        return false;
    char *name = XGetAtomName(display, atom);
    bool ok = split_xlfd(name, buf, field);
    if (name)
        XFree(name);
    return ok;
}

/* An average width of 0 names a scaled instance of another size. */
static void keep_size(int size, const char *name, const char *average)
{
    bool scaled = strcmp(average, "0") == 0;
    int i = 0;

    while (i < family_count && family[i].size > size)
        i++;
    if (i < family_count && family[i].size == size) {
        if (family[i].scaled && !scaled) {
            family[i].scaled = false;
            snprintf(family[i].name, XLFD_MOST, "%s", name);
        }
        return;
    }
    if (family_count == MOST_SIZES)
        return;
    memmove(&family[i + 1], &family[i], (family_count - i) * sizeof family[0]);
    family[i].size = size;
    family[i].scaled = scaled;
    snprintf(family[i].name, XLFD_MOST, "%s", name);
    family_count++;
}

/* The sizes of the font resource's family that the server has, and its
 * scalable name, once. */
static void list_family()
{
    char buf[XLFD_MOST], pattern[XLFD_MOST], *field[XLFD_FIELDS];
    int n = 0;

    if (family_listed)
        return;
    family_listed = true;
    if (!resource_xlfd(buf, field))
        return;
    resource_pixels = atoi(field[6]);
    sized_xlfd(field, 0, pattern);
    char **names = XListFonts(display, pattern, 1000, &n);
    for (int i = 0; i < n; i++) {
        char part[XLFD_MOST], *f[XLFD_FIELDS];
        if (!split_xlfd(names[i], part, f))
            continue;
        int size = atoi(f[6]);
        if (size > 0)
            keep_size(size, names[i], f[11]);
        else if (!scalable[0])
            sized_xlfd(f, 0, scalable);
    }
    if (names)
        XFreeFontNames(names);
}

/* The font of a size, loaded at its first use: by name for a size the
 * family has, from the scalable name otherwise. */
static XFontStruct *font_of_size(int size, const char *name)
{
    char scaled[XLFD_MOST], buf[XLFD_MOST], *field[XLFD_FIELDS];

    for (int i = 0; i < nloaded; i++)
        if (loaded[i].size == size)
            return loaded[i].font;
    if (nloaded == MOST_LOADED)
        return nullptr;
    if (!name) {
        if (!split_xlfd(scalable, buf, field))
            return nullptr;
        sized_xlfd(field, size, scaled);
        name = scaled;
    }
    loaded[nloaded] = {size, XLoadQueryFont(display, name)};
    return loaded[nloaded++].font;
}

/* The largest size below limit of those the family has that fits.  The fit
 * of a size is taken to hold for every smaller one, so that a few sizes are
 * loaded to find it. */
static XFontStruct *largest_real(int limit)
{
    XFontStruct *best = nullptr;
    int low = 0, high = family_count - 1;

    while (low < family_count && family[low].size >= limit)
        low++;
    while (low <= high) {
        int mid = (low + high) / 2;
        XFontStruct *f = font_of_size(family[mid].size, family[mid].name);
        if (f && count_fits(f)) {
            best = f;
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    return best;
}

/* The largest size below limit that the family's scalable name gives and
 * that fits. */
static XFontStruct *largest_scaled(int limit)
{
    XFontStruct *best = nullptr;
    int low = 1, high = limit - 1;

    if (!scalable[0])
        return nullptr;
    while (low <= high) {
        int mid = (low + high) / 2;
        XFontStruct *f = font_of_size(mid, nullptr);
        if (f && count_fits(f)) {
            best = f;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return best;
}

static XFontStruct *fitting_font()
{
    if (!resources.font || count_fits(resources.font))
        return resources.font;
    list_family();
    int limit = resource_pixels > 0 ? resource_pixels : 256; /* 256: a scalable font of any size */
    if (XFontStruct *f = largest_real(limit))
        return f;
    if (family_count > 0)
        limit = std::min(limit, family[family_count - 1].size);
    if (XFontStruct *f = largest_scaled(limit))
        return f;
    if (!fixed_font && !own_font)
        fixed_font = XLoadQueryFont(display, "fixed");
    XFontStruct *last = own_font ? own_font : fixed_font;
    return last ? last : resources.font;
}

/* The counts of the scale in force in the font that fits it. */
static void fit_count_font()
{
    XFontStruct *f = fitting_font();

    if (!f || f == count_font)
        return;
    count_font = f;
    XSetFont(display, gc[GC_NUMBER], f->fid);
    xoffset = XTextWidth(f, "0", 1) / 2;
    yoffset = f->ascent / 2;
}

void DrawSquare(int x, int y, unsigned char cell)
{
    int sx = scalex, sy = scaley;

    if (!grid_mapped) /* the map draws every cell */
        return;
    if (!bombpix[PIX_BOMB] || made_type != grid_type || made_sx != scalex || made_sy != scaley)
        make_cell_pieces();

    const Shape &s = shape();
    CellPlace p = s.place(x, y);
    int px = p.x, py = p.y, first = p.first;
    if (s.points)
        outline[first] = {(short)(px + p.start.x), (short)(py + p.start.y)};

    GC fill;
    if (cell & CELL_HIDDEN)
        fill = gc[(cell & CELL_MARKED) ? GC_BOMBMARK : GC_HIDDEN];
    else
        fill = gc[(cell & CELL_BOMB) ? GC_BOMBREAL : GC_GROUND];
    if (!s.points)
        XFillRectangle(display, play_window, fill, px, py, sx, sy);
    else
        XFillPolygon(display, play_window, fill, &outline[first], s.points, Convex,
                     CoordModePrevious);

    if (cell & CELL_HIDDEN) { /* a hidden bomb looks like any hidden cell */
        if (cell & CELL_MARKED)
            XCopyArea(display, bombpix[PIX_MARK], play_window, gc[GC_BOMBMARK], 0, 0, pixw, pixh,
                      px, py);
    } else if (cell & CELL_BOMB) {
        XCopyArea(display, bombpix[PIX_BOMB], play_window, gc[GC_BOMBREAL], 0, 0, pixw, pixh, px,
                  py);
    } else {
        int n = cell & ~CELL_HIGHLIGHT;
        if (n >= 1 && n <= 12)
            XDrawString(display, play_window, gc[GC_NUMBER], px + pixw / 2 - xoffset,
                        py + pixh / 2 + yoffset, grid_numbers[n], 1);
    }

    GC line = gc[(cell & CELL_HIGHLIGHT) ? GC_CORRECT : GC_BOMB];
    if (!s.points)
        XDrawRectangle(display, play_window, line, px, py, sx - 1, sy - 1);
    else
        XDrawLines(display, play_window, line, &outline[first], s.points, CoordModePrevious);
}

/* Pointer input */

static long squared_distance(int x, int y, long cx, long cy)
{
    return (x - cx) * (x - cx) + (y - cy) * (y - cy);
}

/* The cell of the columns around c0 and the rows from r0 - rows to r0 +
 * rows whose centre is nearest to x, y; on a tie the earlier, by column
 * then row.  None 1000 pixels away or more is taken. */
static void nearest_cell(int x, int y, int c0, int r0, int rows, int *c, int *r)
{
    long best = 1000000;

    for (int i = c0 - 1; i <= c0 + 1; i++)
        for (int j = r0 - rows; j <= r0 + rows; j++) {
            if (i < 0 || i >= grid_width || j < 0 || j >= grid_height)
                continue;
            CellPlace p = shape().place(i, j);
            long d = squared_distance(x, y, p.cx, p.cy);
            if (d < best) {
                *c = i;
                *r = j;
                best = d;
            }
        }
}

/* the candidates of hexagons and triangles reach the widget's border, left
 * of and above the grid; squares have none there */
static void square_hit(int x, int y, int *c, int *r)
{
    if (x >= 0 && y >= 0) {
        *c = x / (int)scalex;
        *r = y / (int)scaley;
    }
}

/* Around the column of the row's band; left of the first hexagon of a
 * shifted row, the division toward zero gives column 0. */
static void hexagon_hit(int x, int y, int *c, int *r)
{
    int r0 = y / (int)scaley;
    nearest_cell(x, y, (x - hexagon_place(0, r0).x) / (int)scalex, r0, 1, c, r);
}

/* The row's band is the row; the columns around the pitch's. */
static void triangle_hit(int x, int y, int *c, int *r)
{
    nearest_cell(x, y, x / (int)scalex, y / (2 * (int)scaley), 0, c, r);
}

static void mouse_press_proc(Widget, XtPointer, XEvent *event, Boolean *)
{
    int x = event->xbutton.x, y = event->xbutton.y, c = -1, r = -1;

    shape().hit(x, y, &c, &r);
    if (c < 0 || c >= grid_width || r < 0 || r >= grid_height) {
        XBell(display, 0);
        return;
    }
    switch (event->xbutton.button) {
    case Button1:
        SelectSquare(c, r);
        break;
    case Button2:
        SelectAdjacent(c, r);
        break;
    case Button3:
        MarkBomb(c, r);
        break;
    }
}

/* Keyboard */

/*
 * A key stands for a shortcut by its symbols in the layout (XKB group) the
 * player types in, as the printed key says: a letter key for its letter
 * without Shift; a key showing 1, 2 or 3 at any shift level (AZERTY gives
 * them with Shift only) for that level; the keypad's digits are keys of
 * their own and choose nothing.  A key without a
 * Latin letter in that group (Cyrillic, Greek) takes the letter of the
 * first group that has one, as shortcuts in other programs do; where no
 * group has one (Greek or Hebrew alone), the letter of its place on a US
 * keyboard.
 */
constexpr unsigned int GROUP_BITS = 0x6000; /* the XKB group in an event's state: no modifier */

/* The Latin letters that some key gives in each group, bit n for the
 * letter a + n, with LETTERS_FOUND once looked for: the whole keyboard is
 * looked through once a keyboard map, not at every key. */
constexpr unsigned int LETTERS_FOUND = 1u << 31;
static_assert(XK_z - XK_a < 31, "a bit for each letter below LETTERS_FOUND");
static unsigned int group_letters[XkbNumKbdGroups];

/* The letters of a US keyboard along its rows, by the XKB names of the
 * places: AD01 is q, AC02 s, AB07 m.  The names are read only for a group
 * without Latin letters, once a keyboard map, into the letter of each key
 * code (0 for none). */
static const struct {
    char row[3];
    const char *letters;
} us_rows[] = {{"AD", "qwertyuiop"}, {"AC", "asdfghjkl"}, {"AB", "zxcvbnm"}};
static char place_letters[256];
static bool places_read;

/* The symbol of a key at a level of a group, from XKB, or from the core
 * list (two levels a group) on a server or library without it. */
static KeySym symbol(Display *d, KeyCode code, int group, int level)
{
    if (XkbUseExtension(d, nullptr, nullptr))
        return XkbKeycodeToKeysym(d, code, group, level);
    XKeyEvent core = {};
    core.display = d;
    core.keycode = code;
    return level < 2 ? XLookupKeysym(&core, 2 * group + level) : NoSymbol;
}

/* The key's group that the state selects: a key with fewer groups wraps
 * the number round, as the server does by default. */
static int key_group(Display *d, KeyCode code, unsigned int state)
{
    int groups = 0;
    for (int g = 0; g < XkbNumKbdGroups; g++)
        if (symbol(d, code, g, 0) != NoSymbol || symbol(d, code, g, 1) != NoSymbol)
            groups = g + 1;
    return groups ? (int)XkbGroupForCoreState(state) % groups : 0;
}

/* the lower-case Latin letter of the key in the group, or NoSymbol */
static KeySym latin_letter(Display *d, KeyCode code, int group)
{
    KeySym lower, upper;
    XConvertCase(symbol(d, code, group, 0), &lower, &upper);
    return lower >= XK_a && lower <= XK_z ? lower : NoSymbol;
}

/* 1, 2 or 3 of the main keyboard at any level of the group */
static KeySym level_digit(Display *d, KeyCode code, int group)
{
    for (int level = 0; level <= XkbMaxShiftLevel; level++) {
        KeySym digit = symbol(d, code, group, level);
        if (digit >= XK_1 && digit <= XK_3)
            return digit;
    }
    return NoSymbol;
}

/* The toolkit's dispatcher of MappingNotify: a new keyboard map forgets
 * the letters found for it. */
static XtEventDispatchProc dispatch_mapping;

static Boolean mapping_proc(XEvent *event)
{
    std::fill(std::begin(group_letters), std::end(group_letters), 0u);
    places_read = false;
    return dispatch_mapping(event);
}

/* the Latin letters that the keys of the keyboard give in the state's group */
static unsigned int letters_typed(Display *d, unsigned int state)
{
    unsigned int &letters = group_letters[XkbGroupForCoreState(state)];
    if (!letters) {
        if (!dispatch_mapping)
            dispatch_mapping = XtSetEventDispatcher(d, MappingNotify, mapping_proc);
        letters = LETTERS_FOUND;
        int min, max;
        XDisplayKeycodes(d, &min, &max);
        for (int code = min; code <= max; code++) {
            KeySym l = latin_letter(d, code, key_group(d, code, state));
            if (l != NoSymbol)
                letters |= 1u << (l - XK_a);
        }
    }
    return letters;
}

/* the US letter of a place by its XKB name (four bytes, not terminated) */
static char us_letter(const char *name)
{
    if (!isdigit((unsigned char)name[2]) || !isdigit((unsigned char)name[3]))
        return 0;
    size_t column = (name[2] - '0') * 10 + (name[3] - '0');
    for (const auto &r : us_rows)
        if (strncmp(name, r.row, 2) == 0 && column >= 1 && column <= strlen(r.letters))
            return r.letters[column - 1];
    return 0;
}

/* the letter a US keyboard has at the key's place, or NoSymbol */
static KeySym place_letter(Display *d, KeyCode code)
{
    if (!places_read) {
        places_read = true;
        std::fill(std::begin(place_letters), std::end(place_letters), 0);
        XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
        if (xkb && XkbGetNames(d, XkbKeyNamesMask, xkb) == Success)
            for (int k = xkb->min_key_code; k <= xkb->max_key_code; k++)
                place_letters[k] = us_letter(xkb->names->keys[k].name);
        if (xkb)
            XkbFreeKeyboard(xkb, 0, True);
    }
    return place_letters[code] ? XK_a + (place_letters[code] - 'a') : NoSymbol;
}

/* The Latin letter of the first group that has one on the key, or, in a
 * group without Latin letters, of the key's place; unless the player's
 * group has that letter on a key of its own (the apostrophe key of Dvorak
 * is q in QWERTY, but Dvorak has its q). */
static KeySym borrowed_letter(Display *d, KeyCode code, unsigned int state)
{
    KeySym letter = NoSymbol;
    for (int g = 0; g < XkbNumKbdGroups && letter == NoSymbol; g++)
        letter = latin_letter(d, code, g);
    unsigned int own = letters_typed(d, state);
    if (letter == NoSymbol && own == LETTERS_FOUND)
        letter = place_letter(d, code);
    return letter == NoSymbol || own & 1u << (letter - XK_a) ? NoSymbol : letter;
}

/* what the key stands for: XK_1 to XK_3, a lower-case letter, or NoSymbol */
static KeySym shortcut(Display *d, KeyCode code, unsigned int state)
{
    int group = key_group(d, code, state);
    KeySym key = latin_letter(d, code, group);
    if (key == NoSymbol)
        key = level_digit(d, code, group);
    if (key == NoSymbol)
        key = borrowed_letter(d, code, state);
    return key;
}

/* q quits from the main window and hides the score window from that one */
static void walk_q(Widget w)
{
    for (; w; w = XtParent(w)) {
        if (w == toplevel) {
            status = CMD_QUIT;
            return;
        }
        if (w == highscore) {
            hide_scores();
            return;
        }
    }
}

/* Keys act on release, with the modifiers held as they are let go. */
static void key_press_proc(Widget w, XtPointer, XEvent *event, Boolean *)
{
    XKeyEvent *e = &event->xkey;
    unsigned int state = e->state;
    unsigned int mods = state & ~GROUP_BITS;
    bool modified = mods == ShiftMask || mods == ControlMask;

    switch (shortcut(e->display, e->keycode, state)) {
    case XK_1:
        status = LEVEL_EASY;
        break;
    case XK_2:
        status = LEVEL_MEDIUM;
        break;
    case XK_3:
        status = LEVEL_DIFFICULT;
        break;
    case XK_h:
        if (modified)
            status = GRID_HEXAGONS;
        else
            hiscore_proc(nullptr, nullptr, nullptr);
        break;
    case XK_s:
        status = modified ? GRID_SQUARES : CMD_START;
        break;
    case XK_t:
        if (modified)
            status = GRID_TRIANGLES;
        break;
    case XK_q:
        walk_q(w);
        break;
    }
}

/* Clock and counter */

/* milliseconds since start_time: the seconds and the microseconds are
 * subtracted apart, and the microseconds' difference keeps its sign */
static long long msecs()
{
    timespec now;

    clock_gettime(CLOCK_MONOTONIC, &now);
    long long usecs = now.tv_nsec / 1000 - start_time.tv_nsec / 1000;
    return (long long)(now.tv_sec - start_time.tv_sec) * 1000 + usecs / 1000;
}

static void set_label(Widget w, const char *text)
{
    XtVaSetValues(w, XtNlabel, text, nullptr);
}

static void display_clock(XtPointer, XtIntervalId *)
{
    char text[32]; /* "Time : " and any 64-bit number */
    long long t = msecs();

    ticks = std::min(t, CLOCK_LIMIT_MS) / 1000;
    tick_timer = XtAppAddTimeOut(app_context, 1000 - t % 1000, display_clock, nullptr);
    snprintf(text, sizeof text, "Time : %4lld", ticks);
    set_label(clock_w, text);
}

void StartClock(int run)
{
    if (!run) {
        set_label(clock_w, "Time :    0");
        return;
    }
    clock_gettime(CLOCK_MONOTONIC, &start_time);
    display_clock(nullptr, nullptr);
}

int StopClock()
{
    char text[48]; /* "Time : " and any 64-bit count of milliseconds in seconds */

    if (tick_timer)
        XtRemoveTimeOut(tick_timer);
    tick_timer = 0;
    ticks = std::min(msecs(), CLOCK_LIMIT_MS);
    snprintf(text, sizeof text, "Time : %8.3f", ticks / 1000.0);
    set_label(clock_w, text);
    return (int)ticks;
}

void SetUXB(int n)
{
    char text[24]; /* "UXB : " and any int */

    snprintf(text, sizeof text, "UXB : %3d", n);
    set_label(uxb_w, text);
}

/* Score window */

void DisplayHighScores(const char *const texts[SCORE_ROWS][4], int highlight)
{
    Pixel fg, bg;

    XtVaGetValues(highscores[0][0], XtNbackground, &bg, XtNforeground, &fg, nullptr);
    for (int c = 0; c < 4; c++)
        XtVaSetValues(highscores[0][c], XtNforeground, fg, XtNbackground, bg, XtNlabel,
                      score_header[c], nullptr);
    for (int r = 0; r < SCORE_ROWS; r++)
        for (int c = 0; c < 4; c++) {
            bool lit = r == highlight;
            XtVaSetValues(highscores[r + 1][c], XtNforeground, lit ? bg : fg, XtNbackground,
                          lit ? fg : bg, XtNlabel, texts[r][c], nullptr);
        }
}

/* Label widths.  The form never lets a label grow once it is managed, so
 * each label is made as wide as the widest text it can show, in the font it
 * draws with, before it is managed; the text it is made with stays the least
 * width. */

static XFontStruct *measured_font;
static XFontSet measured_set; /* instead of the font, in an international label */

static int measured_width(const char *text)
{
    int n = strlen(text);

    if (measured_set)
        return XmbTextEscapement(measured_set, text, n);
    return measured_font ? XTextWidth(measured_font, text, n) : 0;
}

/* Measures in the font of label w from now on; returns the room the label
 * keeps beside its text, and its present width in now. */
static int measure_in(Widget w, Dimension *now)
{
    Boolean international = False;
    XFontSet set = nullptr;
    Dimension internal = 0;

    measured_font = nullptr;
    *now = 0;
    XtVaGetValues(w, XtNfont, &measured_font, XtNinternational, &international, XtNfontSet, &set,
                  XtNinternalWidth, &internal, XtNwidth, now, nullptr);
    measured_set = international ? set : nullptr;
    return 2 * internal;
}

/* The width for the widest of texts in the measured font, at least now. */
static Dimension width_needed(Dimension now, int room, const char *const texts[], int n)
{
    int most = now;

    for (int i = 0; i < n; i++)
        most = std::max(most, measured_width(texts[i]) + room);
    return (Dimension)std::min(most, 32767);
}

/* The width label w needs for the widest of texts, at least its own. */
static Dimension width_for(Widget w, const char *const texts[], int n)
{
    Dimension now;
    int room = measure_in(w, &now);

    return width_needed(now, room, texts, n);
}

static void set_width(Widget w, Dimension width)
{
    XtVaSetValues(w, XtNwidth, (XtArgVal)width, nullptr);
}

/* A text of prefix and count times c */
static void repeated(char *out, size_t size, const char *prefix, char c, int count)
{
    int n = snprintf(out, size, "%s", prefix);

    for (; count > 0 && n + 1 < (int)size; count--)
        out[n++] = c;
    out[n] = '\0';
}

/* A text is as wide as its characters together, so one character repeated
 * over every place, for each character that can stand there, gives a text
 * at least as wide as every text of that form: for the clock, a stopped
 * time of seven digits and three decimals, and any shorter time padded to
 * eight places (the running clock's texts are shorter still); for the
 * counter, three places. */
static void fit_clock_and_counter()
{
    static const char places[] = " .0123456789";
    char texts[2 * sizeof places][32];
    const char *shown[2 * sizeof places];
    int n = 0;

    for (const char *c = places; *c; c++) {
        repeated(texts[n], sizeof texts[n], "Time : ", *c, 8);
        shown[n] = texts[n];
        n++;
        if (*c < '0')
            continue;
        repeated(texts[n], sizeof texts[n], "Time : ", *c, CLOCK_DIGITS + 4);
        texts[n][strlen(texts[n]) - 4] = '.';
        shown[n] = texts[n];
        n++;
    }
    set_width(clock_w, width_for(clock_w, shown, n));

    n = 0;
    for (const char *c = places; *c; c++)
        if (*c != '.') {
            repeated(texts[n], sizeof texts[n], "UXB : ", *c, 3);
            shown[n] = texts[n];
            n++;
        }
    set_width(uxb_w, width_for(uxb_w, shown, n));
}

/* Every label of a column as wide as the widest that any of them needs, so
 * that the columns stay straight whatever font each label has.  The widest
 * texts depend on the font alone, and most labels share one: each font is
 * measured once. */
static void fit_score_columns()
{
    static struct {
        XFontStruct *font;
        XFontSet set;
        char widest[4][WIDEST_TEXT];
    } fonts[std::size(highscores) * 4];
    int nfonts = 0;
    Dimension most[4] = {};

    for (int r = 0; r < SCORE_ROWS + 1; r++)
        for (int c = 0; c < 4; c++) {
            Dimension now;
            int room = measure_in(highscores[r][c], &now), k = 0;
            while (k < nfonts && (fonts[k].font != measured_font || fonts[k].set != measured_set))
                k++;
            if (k == nfonts) {
                fonts[k].font = measured_font;
                fonts[k].set = measured_set;
                WidestScoreTexts(measured_width, fonts[k].widest);
                nfonts++;
            }
            const char *texts[2] = {fonts[k].widest[c], score_header[c]};
            most[c] = std::max(most[c], width_needed(now, room, texts, 2));
        }
    for (int r = 0; r < SCORE_ROWS + 1; r++)
        for (int c = 0; c < 4; c++)
            set_width(highscores[r][c], most[c]);
}

/* Building the windows */

/* A menu button's menu is named at creation (without a menu the name ends
 * the list): a button shaped by its shapeStyle reshapes its window on any
 * change, which before the window exists is an error that would end the
 * program. */
static Widget make_control(const char *name, WidgetClass cls, Widget form, const char *label,
                           Widget left, const char *menu = nullptr)
{
    return XtVaCreateManagedWidget(name, cls, form, XtNlabel, label, XtNfromHoriz, left, XtNtop,
                                   XawChainTop, XtNbottom, XawChainTop, XtNleft, XawChainLeft,
                                   XtNright, XawChainLeft, menu ? XtNmenuName : nullptr, menu,
                                   nullptr);
}

static Widget make_menu(Widget form, const char *label, Widget left, const char *shell_name,
                        const char *const names[], int first_code)
{
    Widget button = make_control("menu", menuButtonWidgetClass, form, label, left, shell_name);
    Widget shell = XtCreatePopupShell(shell_name, simpleMenuWidgetClass, button, nullptr, 0);
    for (int i = 0; i < 3; i++) {
        Widget entry = XtVaCreateManagedWidget(names[i], smeBSBObjectClass, shell, XtNlabel,
                                               names[i], nullptr);
        XtAddCallback(entry, XtNcallback, change_status_proc,
                      (XtPointer)(intptr_t)(first_code + i));
    }
    return button;
}

static void make_main_window()
{
    Widget form = XtVaCreateManagedWidget("form", formWidgetClass, toplevel, XtNwidth,
                                          (XtArgVal)100, XtNheight, (XtArgVal)100, nullptr);
    XtAddEventHandler(form, KeyReleaseMask, False, key_press_proc, nullptr);

    Widget start = make_control("start", commandWidgetClass, form, "Start", nullptr);
    XtAddCallback(start, XtNcallback, change_status_proc, (XtPointer)(intptr_t)CMD_START);
    Widget level = make_menu(form, "Level", start, "levelmenushell", levels, LEVEL_EASY);
    Widget type = make_menu(form, "Game Type", level, "typemenushell", types, GRID_HEXAGONS);
    hiscore = make_control("hiscore", toggleWidgetClass, form, "Hi-Scores", type);
    XtAddCallback(hiscore, XtNcallback, hiscore_proc, nullptr);
    Widget quit = make_control("quit", commandWidgetClass, form, "Quit", hiscore);
    XtAddCallback(quit, XtNcallback, change_status_proc, (XtPointer)(intptr_t)CMD_QUIT);

    play_area = XtVaCreateWidget("grid", coreWidgetClass, form, XtNfromVert, start, XtNtop,
                                 XawChainTop, XtNbottom, XawChainBottom, XtNleft, XawChainLeft,
                                 XtNright, XawChainRight, XtNresizable, (XtArgVal)True, nullptr);
    /* 400 by 400 unless the user's resources give a size */
    Dimension w, h;
    XtVaGetValues(play_area, XtNwidth, &w, XtNheight, &h, nullptr);
    XtVaSetValues(play_area, XtNwidth, (XtArgVal)(w ? w : 400), XtNheight, (XtArgVal)(h ? h : 400),
                  nullptr);
    XtManageChild(play_area);
    XtAddEventHandler(play_area, ButtonPressMask, False, mouse_press_proc, nullptr);
    XtAddEventHandler(play_area, ExposureMask | StructureNotifyMask, False, size_expose_proc,
                      nullptr);
    XtAddEventHandler(toplevel, StructureNotifyMask, False, shell_configure_proc, nullptr);
    /* from its creation on, so that no state or frame the window manager
     * gives it goes unseen */
    XtAddEventHandler(toplevel, PropertyChangeMask, False, property_proc, nullptr);

    clock_w =
        XtVaCreateWidget("clock", labelWidgetClass, form, XtNlabel, "Time : MMMM.MMM", XtNfromVert,
                         play_area, XtNtop, XawChainBottom, XtNbottom, XawChainBottom, XtNleft,
                         XawChainLeft, XtNright, XawChainLeft, nullptr);
    uxb_w =
        XtVaCreateWidget("uxb", labelWidgetClass, form, XtNlabel, "UXB : MMM", XtNfromHoriz,
                         clock_w, XtNfromVert, play_area, XtNtop, XawChainBottom, XtNbottom,
                         XawChainBottom, XtNleft, XawChainLeft, XtNright, XawChainLeft, nullptr);
    fit_clock_and_counter();
    XtManageChild(clock_w);
    XtManageChild(uxb_w);
}

/* A colour that cannot be converted falls back to the default through the
 * toolkit; a font that cannot be loaded, default included, to "fixed" and
 * at the last to the server's own font. */
static Font grid_font()
{
    if (!resources.font)
        resources.font = own_font = XLoadQueryFont(display, "fixed");
    return resources.font ? resources.font->fid : None;
}

static GC make_gc(unsigned long mask, XGCValues *values, Font font)
{
    if (font != None) {
        values->font = font;
        mask |= GCFont;
    }
    return XCreateGC(display, RootWindowOfScreen(XtScreen(toplevel)), mask, values);
}

/* an 8 by 8 checkerboard: 1 where column plus row is odd */
static Pixmap make_checkerboard()
{
    Window root = RootWindowOfScreen(XtScreen(toplevel));
    Pixmap board = XCreatePixmap(display, root, 8, 8, 1);
    XGCValues v;

    v.foreground = v.background = 0;
    GC scratch = XCreateGC(display, board, GCForeground | GCBackground, &v);
    XFillRectangle(display, board, scratch, 0, 0, 8, 8);
    XSetForeground(display, scratch, ~0UL);
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++)
            if ((x + y) % 2)
                XDrawPoint(display, board, scratch, x, y);
    XFreeGC(display, scratch);
    return board;
}

/* A colour asked for as the toolkit's converter would: by name where the
 * name is the server's to look up, by value where it is "#" and hex digits,
 * which Xlib reads itself. */
static void ask_colour(const char *name, Colormap map)
{
    XColor value;

    if (!name || !name[0] || strchr(name, ':') || strncasecmp(name, "XtDefault", 9) == 0 ||
        strlen(name) >= COLOUR_NAME_MOST || ncolours_asked == MOST_COLOURS || own_colour_database)
        return;
    for (int i = 0; i < ncolours_asked; i++)
        if (colour_asked[i].map == map && strcmp(colour_asked[i].name, name) == 0)
            return;
    bool rgb = name[0] == '#';
    if (rgb && !XParseColor(display, map, name, &value))
        return;
    auto &c = colour_asked[ncolours_asked++];
    snprintf(c.name, sizeof c.name, "%s", name);
    c.map = map;
    c.rgb = rgb;
    c.sequence = rgb ? xcb_alloc_color(xcb, map, value.red, value.green, value.blue).sequence
                     : xcb_alloc_named_color(xcb, map, (uint16_t)strlen(name), name).sequence;
    c.waiting = true;
}

static void take_colour(int i)
{
    auto &c = colour_asked[i];
    xcb_generic_error_t *error = nullptr;

    if (!c.waiting)
        return;
    c.waiting = false;
    if (c.rgb) {
        xcb_alloc_color_reply_t *r = xcb_alloc_color_reply(xcb, {c.sequence}, &error);
        c.allocated = r != nullptr;
        c.pixel = r ? r->pixel : 0;
        free(r);
    } else {
        xcb_alloc_named_color_reply_t *r = xcb_alloc_named_color_reply(xcb, {c.sequence}, &error);
        c.allocated = r != nullptr;
        c.pixel = r ? r->pixel : 0;
        free(r);
    }
    free(error);
}

/* The colours that the toolkit's widgets read, by name and by class */
static const char *const colour_resources[] = {
    "background", "foreground", "borderColor", "topShadowPixel", "bottomShadowPixel",
    "Background", "Foreground", "BorderColor", "TopShadowPixel", "BottomShadowPixel"};

static Bool colour_entry_proc(XrmDatabase *, XrmBindingList, XrmQuarkList key,
                              XrmRepresentation *type, XrmValue *value, XPointer map)
{
    int last = 0;

    while (key[last + 1] != NULLQUARK)
        last++;
    const char *resource = XrmQuarkToString(key[last]);
    auto named = [&](const char *r) { return strcmp(r, resource) == 0; };
    bool grid = false;
    for (int i = 0; i < GRID_COLOURS; i++)
        grid |= named(xresources[i].resource_name);
    if (*type == XrmPermStringToQuark(XtRString) &&
        (grid || std::any_of(std::begin(colour_resources), std::end(colour_resources), named)))
        ask_colour((const char *)value->addr, *(Colormap *)map);
    return False;
}

/* Every colour that the resources of this program give a control or the
 * grid, wherever it applies, and the grid's own defaults.  Some of them
 * may go unused (a line for a widget the program does not have, a default
 * that a line replaces): that costs nothing where the colormap only reads
 * colours, but takes a cell where it hands them out, so there none is
 * asked for ahead. */
static void ask_resource_colours()
{
    Screen *screen = XtScreen(toplevel);
    Colormap map = DefaultColormapOfScreen(screen);
    XrmDatabase db = XtScreenDatabase(screen);
    String name, cls;

    own_colour_database = getenv("XCMSDB") || access("/usr/share/X11/Xcms.txt", F_OK) == 0;
    int kind = DefaultVisualOfScreen(screen)->c_class;
    if (kind == PseudoColor || kind == GrayScale || kind == DirectColor)
        return;
    XtGetApplicationNameAndClass(display, &name, &cls);
    XrmQuark names[2] = {XrmStringToQuark(name), NULLQUARK};
    XrmQuark classes[2] = {XrmStringToQuark(cls), NULLQUARK};
    if (db)
        XrmEnumerateDatabase(db, names, classes, XrmEnumAllLevels, colour_entry_proc,
                             (XPointer)&map);
    for (int i = 0; i < GRID_COLOURS; i++)
        ask_colour((const char *)xresources[i].default_addr, map);
}

/* The grid's colours as its resources give them: any that the start did
 * not ask for already (one given by class, say) is asked for now. */
static void ask_grid_colours()
{
    XtResource names[GRID_COLOURS];
    String value[GRID_COLOURS] = {};
    Colormap map;

    for (int i = 0; i < GRID_COLOURS; i++) {
        names[i] = xresources[i];
        names[i].resource_type = (char *)XtRString;
        names[i].resource_size = sizeof(String);
        names[i].resource_offset = i * sizeof(String);
    }
    XtGetSubresources(play_area, value, "grid", "Kavro", names, GRID_COLOURS, nullptr, 0);
    XtVaGetValues(play_area, XtNcolormap, &map, nullptr);
    for (String name : value)
        ask_colour(name, map);
}

/* Colours asked for that no resource took: the toolkit had them already */
static void forget_colours()
{
    for (int i = 0; i < ncolours_asked; i++)
        if (colour_asked[i].waiting) {
            xcb_discard_reply(xcb, colour_asked[i].sequence);
            colour_asked[i].waiting = false;
        }
}

static Boolean store_pixel(XrmValue *to, Pixel pixel)
{
    static Pixel stored;

    if (!to->addr) {
        stored = pixel;
        to->addr = (XPointer)&stored;
    } else if (to->size < sizeof(Pixel)) {
        to->size = sizeof(Pixel);
        return False;
    } else {
        *(Pixel *)to->addr = pixel;
    }
    to->size = sizeof(Pixel);
    return True;
}

/* The toolkit's String to Pixel conversion, answered from the colours
 * asked for together where one of them is the one wanted. */
static Boolean string_to_pixel(Display *d, XrmValue *args, Cardinal *nargs, XrmValue *from,
                               XrmValue *to, XtPointer *)
{
    const char *name = (const char *)from->addr;

    for (int i = 0; *nargs == 2 && i < ncolours_asked; i++) {
        auto &c = colour_asked[i];
        if (c.map != *(Colormap *)args[1].addr || strcmp(c.name, name) != 0)
            continue;
        take_colour(i);
        if (c.allocated)
            return store_pixel(to, c.pixel);
        break;
    }
    return XtCallConverter(d, XtCvtStringToPixel, args, *nargs, from, to, nullptr);
}

static void make_graphics_contexts()
{
    Screen *screen = XtScreen(toplevel);
    XGCValues v;
    Pixel ground;

    for (Pixel &p : resources.colour)
        p = BlackPixelOfScreen(screen);
    resources.font = nullptr;
    XtGetSubresources(play_area, &resources, "grid", "Kavro", xresources, std::size(xresources),
                      nullptr, 0);
    Font font = grid_font();

    for (int i = GC_BOMB; i <= GC_CORRECT; i++) {
        v.foreground = resources.colour[i];
        if (i != GC_HIDDEN) {
            gc[i] = make_gc(GCForeground, &v, font);
            continue;
        }
        Pixmap board = make_checkerboard();
        XtVaGetValues(play_area, XtNbackground, &ground, nullptr);
        v.background = ground;
        v.fill_style = FillOpaqueStippled;
        v.stipple = board;
        gc[i] = make_gc(GCForeground | GCBackground | GCFillStyle | GCStipple, &v, font);
        XFreePixmap(display, board);
        /* The same two colours as a tile: the same pixels, which the X
         * server fills several times faster than the stipple. */
        Pixmap tile =
            XCreatePixmap(display, RootWindowOfScreen(screen), 8, 8, DefaultDepthOfScreen(screen));
        XFillRectangle(display, tile, gc[i], 0, 0, 8, 8);
        XSetTile(display, gc[i], tile);
        XSetFillStyle(display, gc[i], FillTiled);
        XFreePixmap(display, tile);
    }
    XtVaGetValues(play_area, XtNbackground, &ground, nullptr);
    v.foreground = ground;
    gc[GC_GROUND] = XCreateGC(display, RootWindowOfScreen(screen), GCForeground, &v);
}

static void make_score_window()
{
    static const char *const sizing[4] = {"MMM", "MMMMMMM", "MMMM", "MMMMMMMMMMMMMM"};
    static const char columns[4] = {'a', 'b', 's', 'd'};

    highscore = XtVaCreatePopupShell("hiscores", topLevelShellWidgetClass, toplevel, XtNtitle,
                                     "Kavro V2.1 High Scores", XtNiconName, "Kavro Hi-scores",
                                     XtNmappedWhenManaged, (XtArgVal)False, nullptr);
    highscoresform = XtVaCreateManagedWidget("form", formWidgetClass, highscore, XtNwidth,
                                             (XtArgVal)200, XtNheight, (XtArgVal)100, nullptr);
    XtAddEventHandler(highscoresform, KeyReleaseMask, False, key_press_proc, nullptr);

    for (int r = 0; r < SCORE_ROWS + 1; r++)
        for (int c = 0; c < 4; c++) {
            char name[8]; /* "hs11d" */
            snprintf(name, sizeof name, "hs%d%c", r, columns[c]);
            Widget above = r > 0 ? highscores[r - 1][0] : nullptr;
            Widget left = c > 0 ? highscores[r][c - 1] : nullptr;
            highscores[r][c] = XtVaCreateWidget(
                name, labelWidgetClass, highscoresform, XtNborderWidth, (XtArgVal)0, XtNlabel,
                sizing[c], XtNfromHoriz, left, XtNfromVert, above, c == 3 ? XtNjustify : nullptr,
                (XtArgVal)XtJustifyLeft, nullptr);
        }
    fit_score_columns();
    XtManageChildren(&highscores[0][0], std::size(highscores) * 4);
}

/* The font of the counts was loaded with its measures; only the server's
 * own font, when no other could be loaded, is asked for. */
static void measure_font()
{
    XFontStruct *f = resources.font;

    if (!f)
        f = XQueryFont(display, XGContextFromGC(gc[GC_NUMBER]));
    if (!f)
        return;
    xoffset = XTextWidth(f, "0", 1) / 2;
    yoffset = f->ascent / 2;
    if (f != resources.font)
        XFreeFontInfo(nullptr, f, 1);
    count_font = resources.font;
}

static void take_close_requests(Widget shell)
{
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

    XSetWMProtocols(display, XtWindow(shell), &delete_window, 1);
    XtAddEventHandler(shell, NoEventMask, True, close_proc, nullptr);
}

/* The work area on the root window, now and at every change, the monitors,
 * and the atoms of the main window's frame and state.  Done first, before
 * any widget: the main window is made with PropertyChangeMask, so every
 * frame or state the window manager puts on it is reported and none is
 * there to be read yet; every atom of the start comes in one round trip,
 * with the answer whether there is Xinerama; and the work area and the
 * monitors are asked for then and taken after the widgets are made, so
 * that their answers come in while Xlib waits for the toolkit's.  Nothing
 * else of the program takes events on the root window. */
static void watch_room()
{
    Window root = RootWindowOfScreen(XtScreen(toplevel));
    /* Xlib keeps the last four, for the close requests and for the toolkit's
     * realize of the shells, which then wait for none */
    static const char *const names[] = {"_NET_CURRENT_DESKTOP",
                                        "_NET_WORKAREA",
                                        "_NET_FRAME_EXTENTS",
                                        "_NET_WM_STATE",
                                        "_NET_WM_STATE_MAXIMIZED_VERT",
                                        "_NET_WM_STATE_MAXIMIZED_HORZ",
                                        "_NET_WM_STATE_FULLSCREEN",
                                        "_NET_SUPPORTED",
                                        "WM_PROTOCOLS",
                                        "WM_DELETE_WINDOW",
                                        "WM_LOCALE_NAME",
                                        "WM_CLIENT_LEADER"};
    Atom atoms[std::size(names)];

    xcb_prefetch_extension_data(xcb, &xcb_xinerama_id);
    XInternAtoms(display, const_cast<char **>(names), std::size(names), False, atoms);
    desktop_atom = atoms[0];
    workarea_atom = atoms[1];
    frame_atom = atoms[2];
    state_atom = atoms[3];
    maximised_atoms[0] = atoms[4];
    maximised_atoms[1] = atoms[5];
    fullscreen_atom = atoms[6];
    supported_atom = atoms[7];
    XSelectInput(display, root, PropertyChangeMask | StructureNotifyMask);
    ask_room();
}

void InitialiseX(int *argc, char **argv)
{
    toplevel = XtVaAppInitialize(&app_context, "Kavro", nullptr, 0, argc, argv, nullptr, XtNtitle,
                                 "Kavro V2.1", XtNiconName, "Kavro", nullptr);
    display = XtDisplay(toplevel);
    xcb = XGetXCBConnection(display);
    XtAppSetTypeConverter(app_context, XtRString, XtRPixel, string_to_pixel,
                          (XtConvertArgList)colorConvertArgs, 2, XtCacheByDisplay, nullptr);
    ask_resource_colours();
    watch_room();

    make_main_window();
    /* Sent before the grid's font is waited for: Xlib, sending hundreds of
     * requests while it waits for a reply, does several times the work. */
    XFlush(display);
    ask_grid_colours();
    make_graphics_contexts();
    make_score_window();
    take_room();

    icon_p = XCreateBitmapFromData(display, RootWindowOfScreen(XtScreen(toplevel)),
                                   (const char *)icon_bits, icon_width, icon_height);
    XtVaSetValues(toplevel, XtNiconPixmap, icon_p, nullptr);
    XtVaSetValues(highscore, XtNiconPixmap, icon_p, nullptr);

    XtRealizeWidget(toplevel);
    XtManageChild(highscore);
    XFlush(display);
    play_window = XtWindow(play_area);
    forget_colours();

    measure_font();
    take_close_requests(toplevel);
    take_close_requests(highscore);
}

int ProcessXEvents()
{
    XEvent event;

    status = CMD_NONE;
    XtAppNextEvent(app_context, &event);
    Window root = RootWindowOfScreen(XtScreen(toplevel));
    if (event.type == PropertyNotify && event.xproperty.window == root)
        property_proc(nullptr, nullptr, &event, nullptr); /* no widget has the root */
    /* the screen changed size: its monitors too */
    if (event.type == ConfigureNotify && event.xconfigure.window == root) {
        ask_room();
        take_room();
    }
    if (frame_w && event.xany.window == frame_w) { /* no widget has the frame either */
        if (event.type == ConfigureNotify)
            frame_configure(event.xconfigure);
        else if (event.type == DestroyNotify)
            frame_w = None;
        return status;
    }
    /* No window is 0 wide or high: such a ConfigureNotify is sent by another
     * client, and the toolkit would pass its size on to the server, an error
     * that would end the program. */
    if (event.type == ConfigureNotify &&
        (event.xconfigure.width <= 0 || event.xconfigure.height <= 0))
        return status;
    XtDispatchEvent(&event);
    return status;
}

void FinishUpX()
{
    for (GC g : gc)
        XFreeGC(display, g);
    for (Pixmap p : bombpix)
        if (p)
            XFreePixmap(display, p);
    XFreePixmap(display, icon_p);
    if (own_font)
        XFreeFont(display, own_font);
    for (int i = 0; i < nloaded; i++)
        if (loaded[i].font)
            XFreeFont(display, loaded[i].font);
    if (fixed_font)
        XFreeFont(display, fixed_font);
    XCloseDisplay(display);
}
