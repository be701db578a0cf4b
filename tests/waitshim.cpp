/*
 * waitshim.cpp: preloaded into a program by the X tests, to count the times
 * it stops for an answer of the server before it maps its first top-level
 * window: each costs a full round trip on a display across a network.  At
 * that map it writes the count, then the request each wait was for (a
 * major opcode, or an extension's name and minor opcode), one a line, to
 * the file KAVRO_WAITS_FILE.
 *
 * Xlib and XCB alike end in libxcb's xcb_wait_for_reply64 and
 * xcb_wait_for_reply, which are taken here.  Whether the answer has come
 * in by the time a program asks for it depends on how fast the server and
 * the link are, so the count is that of a link whose round trip outlasts
 * everything the program does: the answers to every request written before
 * a wait come in during it, and a later wait for one of them costs
 * nothing.  The requests written are followed through libxcb's sends and
 * flushes and through Xlib's writes to a socket it has taken, so the count
 * depends on the requests alone and is the same on every run.
 */
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

/* The request of each recent sequence number, for the report */
struct Request {
    const char *ext; /* an extension's name, or null for a core request */
    unsigned opcode;
};
constexpr unsigned RING = 8192;
constexpr int MOST_WAITS = 256;
constexpr int MOST_TOP = 16;

Request requests[RING];
uint64_t issued;  /* the last request handed to libxcb */
uint64_t written; /* the last one on its way to the server */
uint64_t covered; /* the last one whose answer the last wait brought */
int waits;
Request waited[MOST_WAITS];
bool reported;
Window top[MOST_TOP]; /* windows made as children of a root */
int ntop;

/* Xlib's requests as they are written: a stream of whole requests in the
 * machine's byte order, each with its length in its header (or, with
 * BIG-REQUESTS, after it). */
unsigned char head[8];
size_t headlen;
uint64_t rest; /* bytes of the current request still to come */

/* The function of that name that this one stands in front of, looked up
 * once into next (a plain pointer: no guard of the C++ runtime library,
 * which the program may not load) */
template <typename F>
F real(F &next, const char *name)
{
    if (!next)
        next = (F)dlsym(RTLD_NEXT, name);
    return next;
}

/* a 32-bit sequence number as the 64-bit one nearest the last issued */
uint64_t widen(unsigned int request)
{
    const uint64_t wrap = (uint64_t)1 << 32;
    uint64_t r = (issued & ~(wrap - 1)) | request;
    if (r > issued + wrap / 2 && r >= wrap)
        r -= wrap;
    else if (r + wrap / 2 < issued)
        r += wrap;
    return r;
}

void note(uint64_t seq, const char *ext, unsigned opcode)
{
    requests[seq % RING] = {ext, opcode};
}

void xlib_bytes(const unsigned char *p, size_t n)
{
    while (n) {
        if (rest) {
            size_t k = rest < n ? (size_t)rest : n;
            rest -= k, p += k, n -= k;
            continue;
        }
        head[headlen++] = *p++, n--;
        if (headlen < 4)
            continue;
        uint16_t shortlength;
        uint32_t length;
        memcpy(&shortlength, head + 2, 2);
        length = shortlength;
        if (!length && headlen < 8)
            continue;
        if (!length)
            memcpy(&length, head + 4, 4);
        note(++issued, nullptr, head[0]);
        rest = (uint64_t)length * 4 > headlen ? (uint64_t)length * 4 - headlen : 0;
        headlen = 0;
    }
}

void sent(uint64_t seq, const xcb_protocol_request_t *req)
{
    issued = seq;
    note(seq, req->ext ? req->ext->name : nullptr, req->opcode);
}

void report()
{
    const char *path = getenv("KAVRO_WAITS_FILE");
    reported = true;
    if (!path)
        return;
    char part[4096];
    snprintf(part, sizeof part, "%s.part", path);
    FILE *f = fopen(part, "w");
    if (!f)
        return;
    fprintf(f, "%d\n", waits);
    for (int i = 0; i < waits && i < MOST_WAITS; i++)
        if (waited[i].ext)
            fprintf(f, "%s %u\n", waited[i].ext, waited[i].opcode);
        else
            fprintf(f, "%u\n", waited[i].opcode);
    if (fclose(f) == 0)
        rename(part, path);
}

/* The wait for the answer to request: the requests still in libxcb's
 * queue go out with it; it costs a round trip unless an earlier one brought
 * that answer. */
void wait_for(uint64_t request)
{
    if (reported)
        return;
    if (request > written)
        written = issued;
    if (request <= covered)
        return;
    if (waits < MOST_WAITS)
        waited[waits] = requests[request % RING];
    waits++;
    covered = written;
}

bool top_level(Display *dpy, Window parent)
{
    for (int i = 0; i < ScreenCount(dpy); i++)
        if (parent == RootWindow(dpy, i))
            return true;
    return false;
}

void mapped(Window w)
{
    for (int i = 0; i < ntop && !reported; i++)
        if (top[i] == w)
            report();
}

void made(Display *dpy, Window parent, Window w)
{
    if (w && ntop < MOST_TOP && top_level(dpy, parent))
        top[ntop++] = w;
}

} // namespace

extern "C" {

void *xcb_wait_for_reply(xcb_connection_t *c, unsigned int request, xcb_generic_error_t **e)
{
    static decltype(&xcb_wait_for_reply) next;
    wait_for(widen(request));
    return real(next, "xcb_wait_for_reply")(c, request, e);
}

void *xcb_wait_for_reply64(xcb_connection_t *c, uint64_t request, xcb_generic_error_t **e)
{
    static decltype(&xcb_wait_for_reply64) next;
    wait_for(request);
    return real(next, "xcb_wait_for_reply64")(c, request, e);
}

unsigned int xcb_send_request(xcb_connection_t *c, int flags, struct iovec *vector,
                              const xcb_protocol_request_t *req)
{
    static decltype(&xcb_send_request) next;
    unsigned int seq = real(next, "xcb_send_request")(c, flags, vector, req);
    if (seq)
        sent(widen(seq), req);
    return seq;
}

uint64_t xcb_send_request64(xcb_connection_t *c, int flags, struct iovec *vector,
                            const xcb_protocol_request_t *req)
{
    static decltype(&xcb_send_request64) next;
    uint64_t seq = real(next, "xcb_send_request64")(c, flags, vector, req);
    if (seq)
        sent(seq, req);
    return seq;
}

unsigned int xcb_send_request_with_fds(xcb_connection_t *c, int flags, struct iovec *vector,
                                       const xcb_protocol_request_t *req, unsigned int num_fds,
                                       int *fds)
{
    static decltype(&xcb_send_request_with_fds) next;
    unsigned int seq = real(next, "xcb_send_request_with_fds")(c, flags, vector, req, num_fds, fds);
    if (seq)
        sent(widen(seq), req);
    return seq;
}

uint64_t xcb_send_request_with_fds64(xcb_connection_t *c, int flags, struct iovec *vector,
                                     const xcb_protocol_request_t *req, unsigned int num_fds,
                                     int *fds)
{
    static decltype(&xcb_send_request_with_fds64) next;
    uint64_t seq = real(next, "xcb_send_request_with_fds64")(c, flags, vector, req, num_fds, fds);
    if (seq)
        sent(seq, req);
    return seq;
}

/* Xlib takes the socket to write its own requests, after libxcb has
 * written all of its queue. */
int xcb_take_socket(xcb_connection_t *c, void (*return_socket)(void *closure), void *closure,
                    int flags, uint64_t *sent_seq)
{
    static decltype(&xcb_take_socket) next;
    int ok = real(next, "xcb_take_socket")(c, return_socket, closure, flags, sent_seq);
    if (ok) {
        issued = written = *sent_seq;
        headlen = 0, rest = 0;
    }
    return ok;
}

int xcb_writev(xcb_connection_t *c, struct iovec *vector, int count, uint64_t requests)
{
    static decltype(&xcb_writev) next;
    uint64_t before = issued;
    for (int i = 0; i < count; i++)
        xlib_bytes((const unsigned char *)vector[i].iov_base, vector[i].iov_len);
    issued = before + requests; /* whatever the bytes said */
    written = issued;
    return real(next, "xcb_writev")(c, vector, count, requests);
}

int xcb_flush(xcb_connection_t *c)
{
    static decltype(&xcb_flush) next;
    written = issued;
    return real(next, "xcb_flush")(c);
}

Window XCreateWindow(Display *dpy, Window parent, int x, int y, unsigned int width,
                     unsigned int height, unsigned int border_width, int depth, unsigned int klass,
                     Visual *visual, unsigned long valuemask, XSetWindowAttributes *attributes)
{
    static decltype(&XCreateWindow) next;
    Window w = real(next, "XCreateWindow")(dpy, parent, x, y, width, height, border_width, depth,
                                           klass, visual, valuemask, attributes);
    made(dpy, parent, w);
    return w;
}

Window XCreateSimpleWindow(Display *dpy, Window parent, int x, int y, unsigned int width,
                           unsigned int height, unsigned int border_width, unsigned long border,
                           unsigned long background)
{
    static decltype(&XCreateSimpleWindow) next;
    Window w = real(next, "XCreateSimpleWindow")(dpy, parent, x, y, width, height, border_width,
                                                 border, background);
    made(dpy, parent, w);
    return w;
}

int XMapWindow(Display *dpy, Window w)
{
    static decltype(&XMapWindow) next;
    mapped(w);
    return real(next, "XMapWindow")(dpy, w);
}

int XMapRaised(Display *dpy, Window w)
{
    static decltype(&XMapRaised) next;
    mapped(w);
    return real(next, "XMapRaised")(dpy, w);
}
}
