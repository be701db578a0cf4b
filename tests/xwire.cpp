/*
 * xwire.cpp: the delayed link and the reply counter.  See xwire.h.
 */
#include "xwire.h"

#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <thread>

namespace xh
{

/* seconds of CLOCK_MONOTONIC */
static double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* A delayed link */

/* Bytes read at a time, each due on the other side at its time. */
struct Chunk {
    double due;
    std::string bytes;
};

/* One connection through the link: the client's socket and the server's,
 * and what each has sent that the other has not yet been given. */
struct Pipe {
    int fd[2] = {-1, -1};       /* client, server */
    std::deque<Chunk> queue[2]; /* read from fd[i], for fd[1 - i] */
    bool closed[2] = {false, false};
};

struct DelayedLink::Impl {
    int listener = -1, wake[2] = {-1, -1};
    double delay = 0;
    std::string socket_path; /* the server's own */
    std::list<Pipe> pipes;
    std::thread thread;
};

static int connect_to_server(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (fd >= 0 && connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

/* Reads what fd i of p has for the other side; false once it has closed. */
static bool take_in(Pipe &p, int i, double delay)
{
    char buf[65536];
    ssize_t n = read(p.fd[i], buf, sizeof buf);
    if (n <= 0)
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    p.queue[i].push_back({now() + delay, std::string(buf, n)});
    return true;
}

/* Hands on what has come due; false when the other side is gone. */
static bool hand_on(Pipe &p, int i)
{
    auto &q = p.queue[i];
    while (!q.empty() && q.front().due <= now()) {
        std::string &b = q.front().bytes;
        ssize_t n = send(p.fd[1 - i], b.data(), b.size(), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if ((size_t)n < b.size()) {
            b.erase(0, n);
            return true;
        }
        q.pop_front();
    }
    return true;
}

static void run_link(DelayedLink::Impl *me)
{
    for (;;) {
        std::vector<pollfd> fds = {{me->wake[0], POLLIN, 0}, {me->listener, POLLIN, 0}};
        double next = now() + 1;
        for (auto &p : me->pipes)
            for (int i = 0; i < 2; i++) {
                fds.push_back({p.fd[i], short(p.closed[i] ? 0 : POLLIN), 0});
                if (!p.queue[i].empty())
                    next = std::min(next, p.queue[i].front().due);
            }
        int wait_ms = std::max(0, int((next - now()) * 1000 + 0.999));
        if (poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        size_t k = 2;
        for (auto it = me->pipes.begin(); it != me->pipes.end(); k += 2) {
            Pipe &p = *it;
            bool alive = true;
            for (int i = 0; i < 2; i++) {
                if (!p.closed[i] && (fds[k + i].revents & (POLLIN | POLLHUP | POLLERR)))
                    p.closed[i] = p.closed[i] || !take_in(p, i, me->delay);
                alive = hand_on(p, i) && alive;
            }
            /* a side that has closed ends the connection once all it sent
             * has been handed on */
            for (int i = 0; i < 2; i++)
                alive = alive && !(p.closed[i] && p.queue[i].empty());
            if (alive) {
                ++it;
                continue;
            }
            close(p.fd[0]);
            close(p.fd[1]);
            it = me->pipes.erase(it);
        }
        /* after the connections polled, which have their places in fds */
        if (fds[1].revents & POLLIN) {
            int c = accept4(me->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            int sfd = c >= 0 ? connect_to_server(me->socket_path) : -1;
            if (sfd >= 0) {
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fcntl(sfd, F_SETFL, O_NONBLOCK);
                me->pipes.emplace_back();
                me->pipes.back().fd[0] = c;
                me->pipes.back().fd[1] = sfd;
            } else if (c >= 0) {
                close(c);
            }
        }
    }
}

DelayedLink::DelayedLink(const std::string &server, double delay_seconds) : impl(new Impl)
{
    impl->delay = delay_seconds;
    impl->socket_path = "/tmp/.X11-unix/X" + server.substr(1);
    /* the first display number free on 127.0.0.1 from 100 on */
    for (int n = 100; n < 200 && impl->listener < 0; n++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(6000 + n);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, (sockaddr *)&a, sizeof a) == 0 && listen(fd, 16) == 0) {
            impl->listener = fd;
            display = "127.0.0.1:" + std::to_string(n);
        } else if (fd >= 0) {
            close(fd);
        }
    }
    if (impl->listener < 0 || pipe2(impl->wake, O_CLOEXEC) != 0)
        return;
    Impl *me = impl;
    impl->thread = std::thread([me] { run_link(me); });
}

DelayedLink::~DelayedLink()
{
    if (impl->thread.joinable()) {
        char c = 0;
        if (write(impl->wake[1], &c, 1) != 1)
            perror("DelayedLink");
        impl->thread.join();
    }
    for (auto &p : impl->pipes) {
        close(p.fd[0]);
        close(p.fd[1]);
    }
    for (int fd : {impl->listener, impl->wake[0], impl->wake[1]})
        if (fd >= 0)
            close(fd);
    delete impl;
}

bool DelayedLink::running() const
{
    return impl->thread.joinable();
}

/* The reply counter */

struct ReplyCounter::Impl {
    Display *ctl = nullptr, *data = nullptr; /* Record asks for two */
    bool records = false;
    XRecordContext context = 0;
    XID client = 0; /* the resource base of the client counted; 0: not seen yet */
    bool ended = false;
    Window root = 0;
};

static uint32_t word_at(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static void count_data(XPointer closure, XRecordInterceptData *d)
{
    auto *me = reinterpret_cast<ReplyCounter *>(closure);
    ReplyCounter::Impl *in = me->impl;
    WireCounts &n = me->counts;
    const unsigned char *p = d->data;
    bool traffic = d->category == XRecordFromClient || d->category == XRecordFromServer;

    if (d->category == XRecordEndOfData)
        in->ended = true;
    if (traffic && !in->client)
        in->client = d->id_base;
    if (!traffic || d->id_base != in->client) {
        XRecordFreeData(d);
        return;
    }
    if (d->category == XRecordFromClient) {
        n.requests++;
        n.last_request = now() * 1000;
        n.opcode_of[n.requests & 0xFFFF] = d->data_len ? p[0] : 0;
    }
    if (d->data_len < 1) {
        XRecordFreeData(d);
        return;
    }
    if (d->category == XRecordFromClient) {
        if (!n.first_request)
            n.first_request = n.last_request;
        n.opcodes[p[0]]++;
        if (p[0] == X_CreateWindow && d->data_len >= 3 && word_at(p + 8) == in->root)
            n.tops.push_back(word_at(p + 4));
        if (p[0] == X_MapWindow && d->data_len >= 2 && n.requests_at_map < 0 &&
            std::find(n.tops.begin(), n.tops.end(), word_at(p + 4)) != n.tops.end()) {
            n.requests_at_map = n.requests - 1;
            n.replies_at_map = n.replies;
            memcpy(n.opcodes_at_map, n.opcodes, sizeof n.opcodes);
            memcpy(n.replies_to_at_map, n.replies_to, sizeof n.replies_to);
        }
    } else if (p[0] == X_Reply) {
        int op = n.opcode_of[(p[2] | p[3] << 8) & 0xFFFF];
        n.replies++;
        n.replies_to[op]++;
        if (n.requests_at_map >= 0)
            n.answered_after_map.push_back(op);
    }
    XRecordFreeData(d);
}

ReplyCounter::ReplyCounter(const std::string &display) : impl(new Impl)
{
    int major, minor;

    impl->ctl = XOpenDisplay(display.c_str());
    impl->data = XOpenDisplay(display.c_str());
    impl->records = impl->ctl && impl->data && XRecordQueryVersion(impl->ctl, &major, &minor) != 0;
    if (impl->ctl)
        impl->root = DefaultRootWindow(impl->ctl);
}

ReplyCounter::~ReplyCounter()
{
    stop();
    if (impl->ctl)
        XCloseDisplay(impl->ctl);
    if (impl->data)
        XCloseDisplay(impl->data);
    delete impl;
}

bool ReplyCounter::available() const
{
    return impl->records;
}

bool ReplyCounter::start(XID client)
{
    if (!impl->records || impl->context)
        return false;
    XRecordRange *range = XRecordAllocRange();
    XRecordClientSpec spec = client ? client : XRecordFutureClients;
    if (!range)
        return false;
    range->core_requests.first = X_CreateWindow;
    range->core_requests.last = X_NoOperation;
    range->core_replies = range->core_requests;
    range->ext_requests.ext_major.first = 128;
    range->ext_requests.ext_major.last = 255;
    range->ext_requests.ext_minor.first = 0;
    range->ext_requests.ext_minor.last = 65535;
    range->ext_replies = range->ext_requests;
    impl->context = XRecordCreateContext(impl->ctl, 0, &spec, 1, &range, 1);
    XFree(range);
    if (!impl->context)
        return false;
    XSync(impl->ctl, False);
    counts = WireCounts{};
    impl->client = 0;
    impl->ended = false;
    if (!XRecordEnableContextAsync(impl->data, impl->context, count_data,
                                   reinterpret_cast<XPointer>(this))) {
        XRecordFreeContext(impl->ctl, impl->context);
        impl->context = 0;
        return false;
    }
    return true;
}

void ReplyCounter::stop()
{
    if (!impl->context)
        return;
    XRecordDisableContext(impl->ctl, impl->context);
    XSync(impl->ctl, False);
    for (double deadline = now() + 5; !impl->ended && now() < deadline;) {
        pollfd p = {ConnectionNumber(impl->data), POLLIN, 0};
        XSync(impl->ctl, False);
        if (!XPending(impl->data))
            poll(&p, 1, 50);
        take();
    }
    XRecordFreeContext(impl->ctl, impl->context);
    XSync(impl->ctl, False);
    impl->context = 0;
}

bool ReplyCounter::recording() const
{
    return impl->context != 0;
}

int ReplyCounter::fd() const
{
    return impl->data ? ConnectionNumber(impl->data) : -1;
}

void ReplyCounter::take()
{
    XRecordProcessReplies(impl->data);
}

void ReplyCounter::sync_and_take()
{
    XSync(impl->ctl, False);
    take();
}

} // namespace xh
