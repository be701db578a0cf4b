/*
 * xwire.h: what passes between a client and the X server.  A link that
 * delays it as a slow network would (DelayedLink), and a count of the
 * requests and replies of one client, taken with the X Record extension
 * (ReplyCounter).  The test harness and the benchmark both build from this
 * one source.
 */
#ifndef XWIRE_H
#define XWIRE_H

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xh
{

struct Server;

/* A display over a slow network: a TCP display on 127.0.0.1 ("127.0.0.1:N",
 * in display) that hands every byte on to the server named server (":N")
 * and back, each way after the delay given, as a network with that latency
 * and no limit of its own on bandwidth would.  It runs on a thread of its
 * own while it exists. */
struct DelayedLink {
    DelayedLink(const std::string &server, double delay_seconds);
    DelayedLink(const Server &s, double delay_seconds); /* in xharness.cpp */
    ~DelayedLink();
    DelayedLink(const DelayedLink &) = delete;
    DelayedLink &operator=(const DelayedLink &) = delete;
    bool running() const;
    std::string display;
    struct Impl;
    Impl *impl;
};

/* What the X Record extension reported of one client since its count
 * started.  Requests are numbered as the server numbers them, a request of
 * the BIG-REQUESTS form (which comes with no data and has no reply)
 * included.  The map is the client's first MapWindow of a window it made
 * on the root. */
struct WireCounts {
    int requests = 0, replies = 0;
    int requests_at_map = -1, replies_at_map = -1; /* before the map; -1 until it */
    double first_request = 0, last_request = 0;    /* ms of CLOCK_MONOTONIC as taken in; 0: none */
    int opcodes[256] = {};                         /* requests by major opcode */
    int replies_to[256] = {};                      /* replies by the major opcode they answer */
    int opcodes_at_map[256] = {}, replies_to_at_map[256] = {}; /* the same before the map */
    std::vector<int> answered_after_map; /* the major opcode of each reply after it, in order */
    std::vector<uint32_t> tops;          /* the client's windows made on the root */
    unsigned char opcode_of[65536] = {}; /* the major opcode of each request, by sequence */
};

/* Counts, on two connections of its own to the display named, the requests
 * of one client and the replies the server sends it: of the client that
 * owns the resource given to start, or with 0 of the first client that
 * connects after it.  The data comes in on fd(), and is counted into
 * counts by take(); the server sends it out only along with other output,
 * such as the answer to a round trip on another connection. */
struct ReplyCounter {
    explicit ReplyCounter(const std::string &display);
    ~ReplyCounter();
    ReplyCounter(const ReplyCounter &) = delete;
    ReplyCounter &operator=(const ReplyCounter &) = delete;
    bool available() const; /* the connections are open and the server records */
    bool start(XID client = 0);
    void stop(); /* once the server has sent all it recorded, within 5 s */
    bool recording() const;
    int fd() const;
    void take();
    void sync_and_take(); /* after a round trip that brings in what the server has taken */
    WireCounts counts;
    struct Impl;
    Impl *impl;
};

} // namespace xh

#endif
