// The relay's parts on their own: the PROXY v2 reader, the new options, a Flow on socket pairs,
// the timer heap and hello order under churn, the log that never blocks, the metrics text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/net.h"
#include "core/src/peer/extension.h"
#include "core/src/peer/state.h"
#include "relay/conn_table.h"
#include "relay/flow.h"
#include "relay/metrics.h"
#include "relay/options.h"
#include "relay/proxy.h"
#include "relay/session_log.h"

namespace {

using namespace std::chrono_literals;

// A view, not a copy: the string must outlive its use. A temporary lasts until the end of the full
// expression, so it may be passed straight into a call.
std::span<const std::byte> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// --- PROXY v2

std::string header(uint8_t ver_cmd, uint8_t family, const std::string& body) {
    // The signature has a zero byte in its middle, so its length of 12 is given; a plain literal
    // would stop after four bytes.
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += static_cast<char>(ver_cmd);
    h += static_cast<char>(family);
    // The body length goes most significant byte first: 600 becomes 02 58. With the signature and
    // the two bytes before it, this makes 16 bytes ahead of the body.
    h += static_cast<char>(body.size() >> 8);
    h += static_cast<char>(body.size() & 0xff);
    return h + body;
}

// Source 192.0.2.7:443 to 198.51.100.1:39390.
const std::string kIpv4Body = std::string("\xc0\x00\x02\x07", 4) + "\xc6\x33\x64\x01" +
                              std::string("\x01\xbb", 2) + "\x99\xde";

// Source [2001:db8::7]:443 to [2001:db8::1]:39390.
const std::string kIpv6Body = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x07" +
                              std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01" +
                              std::string("\x01\xbb", 2) + "\x99\xde";

TEST(Proxy, ReadsTheClientAddressOnceTheWholeHeaderIsThere) {
    std::string tlv = std::string("\x04\x00\x03", 3) + "abc";  // a TLV the relay skips
    struct Case {
        uint8_t family;
        std::string body;
        const char* client;
    };
    const Case cases[] = {
        {0x11, kIpv4Body, "192.0.2.7"},        // TCP over IPv4
        {0x11, kIpv4Body + tlv, "192.0.2.7"},  //
        {0x21, kIpv6Body, "2001:db8::7"},      // TCP over IPv6
        {0x21, kIpv6Body + tlv, "2001:db8::7"},
    };
    for (const auto& [family, body, client] : cases) {
        // The start of a hello follows the header, as on a real connection, to show that it is not
        // counted into the header's size.
        std::string h = header(0x21, family, body) + "QV11H";
        relay::ProxyHeader got;
        // Tries each proper prefix. With the 12-byte IPv4 body the header is 28 bytes long, so
        // lengths 1 to 27 must all be incomplete, even those that already hold the source address.
        for (size_t n = 1; n < 16 + body.size(); ++n) {
            EXPECT_EQ(relay::check_proxy(bytes_of(h.substr(0, n)), &got),
                      relay::ProxyState::incomplete)
                << n;
        }
        ASSERT_EQ(relay::check_proxy(bytes_of(h), &got), relay::ProxyState::complete);
        EXPECT_EQ(got.size, 16 + body.size());  // what follows is the client's own
        ASSERT_TRUE(got.source_ip);
        EXPECT_EQ(relay::format_ip(*got.source_ip), client);
        EXPECT_EQ(got.source_port, 443);
    }
    // LOCAL: the front end speaks for itself (a health check), no address.
    relay::ProxyHeader local;
    // 0x20 is version 2 with the LOCAL command; 0x21 above is version 2 with PROXY. With an empty
    // body the size is just the fixed 16 bytes.
    ASSERT_EQ(relay::check_proxy(bytes_of(header(0x20, 0x00, "")), &local),
              relay::ProxyState::complete);
    EXPECT_FALSE(local.source_ip);
    EXPECT_EQ(local.size, 16u);
}

TEST(Proxy, RefusesWhatIsNotAVersionTwoHeaderOfATcpClient) {
    // The cut IPv4 body declares its 8 bytes honestly, so waiting would not bring the 12 that two
    // addresses and two ports need: it is invalid, not incomplete.
    const std::string cases[] = {
        "QV11H",                                     // a hello, not a header
        std::string("\r\n\r\n\0\r\nQUIX", 11),       // signature broken at its end
        "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r\n",        // version 1 (text)
        header(0x11, 0x11, kIpv4Body),               // version 1 in binary
        header(0x23, 0x11, kIpv4Body),               // unknown command
        header(0x21, 0x21, kIpv4Body),               // TCP over IPv6 with IPv4's addresses
        header(0x21, 0x31, kIpv6Body),               // a Unix socket's client
        header(0x21, 0x11, kIpv4Body.substr(0, 8)),  // addresses cut short
        header(0x21, 0x11, std::string(600, 'x')),   // longer than taken
    };
    for (const auto& c : cases) {
        // No result is wanted for refused input, so the out pointer is null here.
        EXPECT_EQ(relay::check_proxy(bytes_of(c), nullptr), relay::ProxyState::invalid) << c;
    }
    // Five bytes are enough to tell: the signature's fifth byte is zero, where the last case has
    // another carriage return.
    EXPECT_TRUE(relay::looks_like_proxy(bytes_of(std::string("\r\n\r\n\0", 5))));
    EXPECT_FALSE(relay::looks_like_proxy(bytes_of("QV11")));
    EXPECT_FALSE(relay::looks_like_proxy(bytes_of("\r\n\r\n\r")));
}

// --- options

TEST(Options, UnknownOptionsAreNamedAsUnknownEvenWithoutAValue) {
    // The name is judged before the value, so a lone `--bogus` is reported as unknown and not as
    // lacking a value. In the last form the part from "=" on is left out of the message.
    for (std::vector<std::string_view> args :
         {std::vector<std::string_view>{"--bogus"}, {"--bogus", "1"}, {"--bogus=1"}}) {
        auto parsed = relay::parse_options(args);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), "unknown option --bogus");
    }
    auto parsed = relay::parse_options({"--metrics"});
    EXPECT_EQ(std::get<std::string>(parsed), "option --metrics needs a value");
}

TEST(Options, HardeningOptions) {
    auto d = std::get<relay::Config>(relay::parse_options({}));
    EXPECT_EQ(d.max_per_prefix, 1024u);
    EXPECT_EQ(d.prefix_length, 24);
    EXPECT_EQ(d.prefix_length_v6, 64);
    EXPECT_EQ(d.max_pair_rate, 0u);
    // A little over the longest session, so the relay never cuts one: 15 minutes and its
    // extensions.
    EXPECT_EQ(d.max_session, qv::seconds(3660));
    // Ties the default to the peer's own constants, so lengthening sessions there without raising
    // the relay's limit fails here.
    EXPECT_GT(d.max_session,
              qv::peer::kSessionLimit + qv::peer::kMaxExtensions * qv::peer::kExtension);
    auto rates = relay::parse_options({"--max-pair-rate", "3m", "--max-session", "20s"});
    ASSERT_TRUE(std::holds_alternative<relay::Config>(rates));
    // The suffix is binary: 3m is 3 × 1048576 = 3145728.
    EXPECT_EQ(std::get<relay::Config>(rates).max_pair_rate, 3u << 20);
    EXPECT_EQ(std::get<relay::Config>(rates).max_session, qv::seconds(20));
    EXPECT_EQ(d.drain_timeout, qv::seconds(30));
    EXPECT_EQ(d.buffer, 512u * 1024);
    EXPECT_FALSE(d.metrics);
    EXPECT_TRUE(d.proxy_from.empty());
    // `--proxy-from` may be repeated, in both spellings; its networks add up in the order given
    // instead of the last one winning.
    auto set =
        relay::parse_options({"--metrics", "127.0.0.1:9391", "--proxy-from", "10.1.0.0/16",
                              "--proxy-from=127.0.0.1", "--max-per-prefix", "7", "--prefix-length",
                              "20", "--drain-timeout", "2s", "--buffer", "1m"});
    ASSERT_TRUE(std::holds_alternative<relay::Config>(set)) << std::get<std::string>(set);
    auto c = std::get<relay::Config>(set);
    EXPECT_EQ(relay::format_socket_address(*c.metrics), "127.0.0.1:9391");
    ASSERT_EQ(c.proxy_from.size(), 2u);
    EXPECT_EQ(c.proxy_from[0], (relay::Cidr{relay::mapped_ipv4(0x0a010000), 96 + 16}));
    EXPECT_EQ(c.proxy_from[1], (relay::Cidr{relay::mapped_ipv4(0x7f000001), 128}));
    EXPECT_EQ(c.max_per_prefix, 7u);
    EXPECT_EQ(c.prefix_length, 20);
    EXPECT_EQ(c.drain_timeout, qv::seconds(2));
    EXPECT_EQ(c.buffer, 1u << 20);
    // Zero is accepted as a buffer size although other values under a page, such as 1000 below,
    // are refused.
    EXPECT_EQ(std::get<relay::Config>(relay::parse_options({"--buffer", "0"})).buffer, 0u);
    for (std::vector<std::string_view> bad : {
             std::vector<std::string_view>{"--proxy-from", "10.1.0.1/16"},  // host bits set
             {"--proxy-from", "10.1.0.0/33"},
             {"--proxy-from", "10.1.0.0/"},
             {"--proxy-from", "example.org"},
             {"--prefix-length", "7"},
             {"--prefix-length", "33"},
             {"--prefix-length-v6", "15"},
             {"--max-pair-rate", "512k"},  // under 1 MiB a second
             {"--max-pair-rate", "2t"},
             {"--max-pair-rate", "1025g"},
             {"--prefix-length-v6", "129"},
             {"--buffer", "1000"},  // under a page
             {"--buffer", "65m"},
             {"--metrics", "localhost:9391"},
         }) {
        auto r = relay::parse_options(bad);
        // Prints the value at fault, so each case in the list needs two elements.
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << bad[1];
        EXPECT_NE(std::get<std::string>(r).find(bad[0]), std::string::npos);
    }
}

TEST(Address, NetworksOfBothFamilies) {
    struct Case {
        const char* cidr;
        const char* inside;
        // Null where no address lies outside the network.
        const char* outside;
    };
    const Case cases[] = {
        {"10.1.0.0/16", "10.1.255.255", "10.2.0.0"},
        {"127.0.0.1", "127.0.0.1", "127.0.0.2"},
        {"0.0.0.0/0", "255.255.255.255", "2001:db8::1"},  // every IPv4 client, no IPv6 one
        {"2001:db8::/32", "2001:db8:ffff::1", "2001:db9::"},
        {"::/0", "2001:db8::1", nullptr},  // everyone, IPv4 clients too
        {"::1", "::1", "::2"},
    };
    for (const auto& c : cases) {
        auto net = relay::parse_cidr(c.cidr);
        ASSERT_TRUE(net) << c.cidr;
        EXPECT_TRUE(net->contains(*relay::parse_ip(c.inside))) << c.cidr;
        if (c.outside) {
            EXPECT_FALSE(net->contains(*relay::parse_ip(c.outside))) << c.cidr;
        }
    }
    EXPECT_TRUE(relay::parse_cidr("::/0")->contains(relay::mapped_ipv4(0x01020304)));
    // Host bits set past the prefix, prefixes over 128 or 32, a slash with no number, a leading
    // zero, brackets, a name, and an address of three parts.
    for (const char* bad : {"10.1.0.1/16", "2001:db8::1/32", "::/129", "10.0.0.0/33", "::/",
                            "10.0.0.0/08", "[::1]", "example.org", "1.2.3"}) {
        EXPECT_FALSE(relay::parse_cidr(bad)) << bad;
    }
    // Addresses read back as written, IPv4 clients in dotted decimal.
    for (const char* text : {"192.0.2.7", "2001:db8::7", "::1", "fe80::1:2"}) {
        EXPECT_EQ(relay::format_ip(*relay::parse_ip(text)), text);
    }
    // A mapped address prints in dotted form, so an IPv4 client has one text even when it was
    // written the IPv6 way.
    EXPECT_EQ(relay::format_ip(*relay::parse_ip("::ffff:10.0.0.1")), "10.0.0.1");
    // Listening addresses.
    for (const char* text : {"0.0.0.0:39390", "[::]:39390", "[2001:db8::1]:0", "127.0.0.1:1"}) {
        auto a = relay::parse_socket_address(text);
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(relay::format_socket_address(*a), text);
    }
    // Without brackets the port of ::1:39390 cannot be told from one more group of the address.
    // Brackets around IPv4, port 65536 and a port with a leading zero are refused as well.
    for (const char* bad : {"::1:39390", "[::1]", "[::1]:", "[::1]:65536", "[1.2.3.4]:1",
                            "[::1]:01", "localhost:1", "[::1]x:1"}) {
        EXPECT_FALSE(relay::parse_socket_address(bad)) << bad;
    }
}

// --- a Flow on socket pairs

struct Pipe {  // a -> relay side src, relay side dst -> b
    qv::Fd a, src, dst, b;
    // All four ends are non-blocking, so one thread can play both peers and the relay without
    // getting stuck on a full or empty socket.
    Pipe() {
        int one[2], two[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, one), 0);
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, two), 0);
        a.reset(one[0]);
        src.reset(one[1]);
        dst.reset(two[0]);
        b.reset(two[1]);
    }
};

// Stops at the first read that gives nothing, be it an empty socket, the end of the stream or an
// error; the result does not say which. On a blocking descriptor it would hang once the data ran
// out.
std::string drain_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);  // sockets here are non-blocking, pipes too
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

TEST(Flow, PassesBytesAndThenTheEndOfTheStreamAlone) {
    Pipe p;
    // 300000 bytes are more than four times this bound, so the data cannot pass in one go.
    relay::Flow f(64 * 1024);
    qv::Instant t = qv::now();
    std::string data(300000, '\0');
    // `i * 7` alone repeats every 256 bytes; adding `i / 251` shifts the pattern along, so blocks
    // that are swapped or lost show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    size_t sent = 0;
    std::string got;
    bool shut = false;
    // The cap on rounds turns a flow that stalls into a failed test instead of an endless one.
    for (int round = 0; round < 100000 && !f.done(); ++round) {
        if (sent < data.size()) {
            ssize_t n = ::send(p.a.get(), data.data() + sent, data.size() - sent, MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
        } else if (!shut) {
            // Closes only the sending half, once all data is written, so the way back stays usable
            // for the check at the end.
            ASSERT_EQ(::shutdown(p.a.get(), SHUT_WR), 0);
            shut = true;
        }
        auto status = f.pump(p.src.get(), p.dst.get(), t);
        ASSERT_TRUE(status == relay::Flow::Status::open || status == relay::Flow::Status::done);
        got += drain_all(p.b.get());
        // The source's end reaches the destination as an end of stream, and only then.
        EXPECT_TRUE(!f.done() || got.size() == data.size()) << got.size();
    }
    got += drain_all(p.b.get());
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size();
    ASSERT_TRUE(f.done());
    EXPECT_FALSE(f.holds_pipe());
    char c;
    // A return of 0 is the end of the stream. Had the flow finished without passing it on, the
    // result would be -1, with nothing to read.
    EXPECT_EQ(::recv(p.b.get(), &c, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(f.delivered(), data.size());
    // The other direction of the same sockets is untouched: b can still send to dst.
    EXPECT_EQ(::send(p.b.get(), "back", 4, MSG_DONTWAIT), 4);
    EXPECT_EQ(drain_all(p.dst.get()), "back");
}

TEST(Flow, DestinationThatDoesNotDrainHoldsBackItsSourceWithinTheBound) {
    Pipe p;
    constexpr size_t kPipe = 64 * 1024;
    relay::Flow f(kPipe);
    qv::Instant t0 = qv::now();
    std::string chunk(65536, 'x');
    size_t sent = 0;
    // Offers up to 200 × 64 KiB, about 12.5 MiB, far more than the sockets and the pipe take.
    // `sent` counts what was really accepted.
    for (int round = 0; round < 200; ++round) {
        ssize_t n = ::send(p.a.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) sent += static_cast<size_t>(n);
        if (f.wants_input() || f.wants_output()) {
            // Time is an argument of `pump`, so the test moves the clock on without sleeping. A
            // blocked destination is no failure: the status stays open.
            ASSERT_EQ(f.pump(p.src.get(), p.dst.get(), t0 + 1s), relay::Flow::Status::open);
        }
    }
    // b reads nothing: the flow stops reading, holds at most a pipe, and says since when.
    EXPECT_FALSE(f.wants_input());
    EXPECT_TRUE(f.wants_output());
    EXPECT_LE(f.pending(), kPipe);
    EXPECT_GT(f.pending(), 0u);
    ASSERT_TRUE(f.waiting_since());
    EXPECT_LE(*f.waiting_since(), t0 + 1s);
    // The difference is still on its way, in the source's socket or in the flow, and must not be
    // counted as delivered.
    EXPECT_LT(f.delivered(), sent);
    // Once b reads, the wait is over and everything arrives.
    size_t got = drain_all(p.b.get()).size();
    ASSERT_EQ(f.pump(p.src.get(), p.dst.get(), t0 + 2s), relay::Flow::Status::open);
    // Reading and pumping alternate, because each drain of b makes room for the next part. The
    // loop ends when as many bytes have come out as went in.
    for (int round = 0; round < 10000 && got < sent; ++round) {
        got += drain_all(p.b.get()).size();
        (void)f.pump(p.src.get(), p.dst.get(), t0 + 2s);
    }
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(f.waiting_since());
    EXPECT_EQ(f.delivered(), sent);
}

TEST(Flow, FailuresOfEitherSideAreTold) {
    {
        Pipe p;
        relay::Flow f(64 * 1024);
        ASSERT_EQ(::send(p.a.get(), "hello", 5, 0), 5);
        // The source's bytes are already waiting, so the pump has something to write and meets the
        // closed peer in the same call.
        p.b.reset();  // the destination has gone
        EXPECT_EQ(f.pump(p.src.get(), p.dst.get(), qv::now()), relay::Flow::Status::dst_failed);
    }
    {
        // A TCP reset of the source.
        auto l = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::yes);
        ASSERT_TRUE(l.ok());
        auto c = qv::net::connect_tcp(*qv::net::local_address(l->get()), 2000ms);
        ASSERT_TRUE(c.ok());
        qv::Fd s(::accept4(l->get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // Lingering for zero seconds makes the close send a reset instead of an orderly end, which
        // the flow would take for a finished stream.
        linger hard{1, 0};
        ::setsockopt(c->get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        c->reset();
        // Gives the reset time to arrive. There is a single pump below, and before the reset it
        // would find merely an idle source.
        std::this_thread::sleep_for(50ms);
        Pipe p;
        relay::Flow f(64 * 1024);
        EXPECT_EQ(f.pump(s.get(), p.dst.get(), qv::now()), relay::Flow::Status::src_failed);
    }
}

// --- timers and the hello order under churn

TEST(TimerHeap, EndedObjectsTimersDoNotPileUp) {
    relay::TimerHeap heap;
    std::set<uint64_t> live;
    qv::Instant t0 = qv::now();
    for (uint64_t id = 1; id <= 100000; ++id) {
        // The timers are all an hour away, so none leaves by falling due; those of ended sessions
        // can go only through `compact`.
        heap.push({t0 + 3600s, id, relay::TimerHeap::Kind::idle});
        live.insert(id);
        if (id > 10) live.erase(id - 10);  // ten sessions at a time, each ending soon
        heap.compact(live.size(),
                     [&](const relay::TimerHeap::Timer& t) { return live.contains(t.id); });
        // At most ten ids are live at a time, so the heap may hold no more than 2 × 10 + 65 = 85
        // timers while 100000 are pushed. The fixed part allows a small heap to keep some dead
        // ones.
        ASSERT_LE(heap.size(), 2 * live.size() + 65) << id;
    }
    // What is left is what is live, soonest first.
    std::set<uint64_t> left;
    // Dead timers within the bound may still be there, so they are filtered out. The comparison
    // then shows that compacting lost no live one.
    while (!heap.empty()) {
        if (live.contains(heap.top().id)) left.insert(heap.top().id);
        heap.pop();
    }
    EXPECT_EQ(left, live);
}

TEST(ConnTable, OldestInHelloSkipsThoseThatMovedOnAndStaysBounded) {
    relay::ConnTable table;
    std::vector<relay::ConnId> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(relay::ConnTable::id_of(table.add(qv::Fd(), 1, relay::Phase::hello)));
    }
    // Of five connections the first moves on and the second closes, so the third is now the oldest
    // in hello. Three in hello and one waiting make four open.
    table.set_phase(*table.find(ids[0]), relay::Phase::waiting);
    table.remove(*table.find(ids[1]));
    ASSERT_TRUE(table.oldest_in_hello());
    EXPECT_EQ(relay::ConnTable::id_of(*table.oldest_in_hello()), ids[2]);
    EXPECT_EQ(table.in_phase(relay::Phase::hello), 3u);
    EXPECT_EQ(table.in_phase(relay::Phase::waiting), 1u);
    EXPECT_EQ(table.open(), 4u);
    EXPECT_FALSE(table.find(ids[1]));  // a closed id finds nothing, even once its slot is reused
    relay::ConnId reused = relay::ConnTable::id_of(table.add(qv::Fd(), 1, relay::Phase::hello));
    EXPECT_NE(reused, ids[1]);
    EXPECT_FALSE(table.find(ids[1]));
    // Churn: connections that come and move on leave the order bounded.
    for (int i = 0; i < 10000; ++i) {
        // Each round leaves the hello phase before closing, so its entry in the order goes stale.
        relay::Conn& c = table.add(qv::Fd(), 2, relay::Phase::hello);
        table.set_phase(c, relay::Phase::paired);
        table.remove(c);
    }
    // Four connections are still in hello here, the three old ones and the one added after the
    // removal, so the bound is 2 × 4 + 65 = 73, not something near 10000.
    EXPECT_LE(table.hello_order_size(), 2 * table.in_phase(relay::Phase::hello) + 65);
}

// --- the log

TEST(Log, PipeNobodyReadsDropsAndCountsLinesInsteadOfBlocking) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);  // blocking, like an inherited standard error
    qv::Fd rd(p[0]), wr(p[1]);
    relay::Log log(wr.get(), 4096);
    qv::Instant start = qv::now();
    // The text alone comes to some 880 KB, far beyond a default pipe of 64 KiB plus the log's
    // 4096. This same thread reads the pipe only later, so a write that blocked would never
    // return.
    for (int i = 0; i < 20000; ++i) log.line("session end room=0123abcd reason=host-closed");
    EXPECT_LT(qv::now() - start, 5s);
    EXPECT_GT(log.dropped(), 0u);
    // Once read, the waiting lines go out whole.
    ASSERT_EQ(::fcntl(rd.get(), F_SETFL, O_NONBLOCK), 0);
    // Emptying the pipe first makes the room that `flush` needs for the lines still waiting in the
    // log.
    std::string first = drain_all(rd.get());
    log.flush();
    std::string rest = drain_all(rd.get());
    EXPECT_GE(first.size(), 60000u);  // the pipe's own room
    // Ending in a newline shows that the last line was not cut when the pipe filled up.
    EXPECT_EQ((first + rest).back(), '\n');
    // The inherited descriptor itself stays blocking for whoever else holds it.
    EXPECT_EQ(::fcntl(wr.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Log, RepeatedLinesOfOneKindAreLimited) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    qv::Fd rd(p[0]), wr(p[1]);
    relay::Log log(wr.get());
    qv::Instant t0 = qv::now();
    // A hundred lines within 99 ms: five are written and 95 held back.
    for (int i = 0; i < 100; ++i) log.limited(1, "refused reason=garbage", t0 + i * 1ms);
    log.limited(2, "refused reason=rooms-full", t0 + 100ms);  // another kind has its own share
    log.limited(1, "refused reason=garbage", t0 + 3s);        // later, with the count left out
    std::string text = drain_all(rd.get());
    size_t lines = std::count(text.begin(), text.end(), '\n');
    // Five from the burst, one of the other kind, and the later one that carries the count: 5 + 1
    // + 1.
    EXPECT_EQ(lines, 7u) << text;
    EXPECT_NE(text.find("rooms-full"), std::string::npos);
    EXPECT_NE(text.find("(95 more like it not shown)"), std::string::npos) << text;
    // Still 95 after the count was printed, so this is a running total that reporting does not
    // reset.
    EXPECT_EQ(log.suppressed(), 95u);
}

// --- metrics text

TEST(Metrics, PrometheusTextNamesEveryReasonAndPhase) {
    relay::Stats s;
    s.refusals[static_cast<size_t>(relay::Refusal::per_prefix)] = 3;
    s.ends[static_cast<size_t>(relay::End::stalled)] = 2;
    s.connections[static_cast<size_t>(relay::Phase::waiting)] = 4;
    // Larger than 32 bits can hold, so a narrowed counter or a rounded float would show in the
    // text.
    s.host_to_joiner = 123456789012;
    std::string text = relay::render_metrics(s);
    // The newlines on both sides pin the whole line; without the last one, a value of 30 would
    // match too.
    EXPECT_NE(text.find("\nqv_relay_refusals_total{reason=\"per-prefix\"} 3\n"), std::string::npos);
    EXPECT_NE(text.find("\nqv_relay_session_ends_total{reason=\"stalled\"} 2\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nqv_relay_connections{phase=\"waiting\"} 4\n"), std::string::npos);
    EXPECT_NE(text.find("\nqv_relay_bytes_total{direction=\"host_to_joiner\"} 123456789012\n"),
              std::string::npos);
    // The phase of an unused slot is not a connection and must not be exported.
    EXPECT_EQ(text.find("phase=\"free\""), std::string::npos);
    // Reasons that never occurred must be listed as well; all but one of these counts are zero
    // here.
    for (size_t r = 0; r < relay::kRefusals; ++r) {
        EXPECT_NE(text.find(std::string("reason=\"") +
                            relay::refusal_text(static_cast<relay::Refusal>(r)) + "\""),
                  std::string::npos);
    }
    // Every sample line belongs to a family declared before it (a histogram's through its
    // _bucket, _sum and _count).
    std::set<std::string> declared;
    size_t at = 0;
    while (at < text.size()) {
        // Takes one line without its newline; the extra 1 in the next step skips that newline, so
        // the walk moves forward even on an empty line.
        std::string l = text.substr(at, text.find('\n', at) - at);
        at += l.size() + 1;
        // The name starts at character 7, right after "# TYPE ", and runs to the next blank.
        if (l.rfind("# TYPE ", 0) == 0) declared.insert(l.substr(7, l.find(' ', 7) - 7));
        if (l[0] == '#') continue;
        // A sample's name ends at its labels or, without labels, at the blank before the value.
        std::string name = l.substr(0, l.find_first_of("{ "));
        for (std::string suffix : {"_bucket", "_sum", "_count"}) {
            // A suffix is cut only if the full name is not declared, so a plain family whose own
            // name ends in _count is left alone. For a histogram,
            // qv_relay_time_to_meet_seconds_bucket becomes qv_relay_time_to_meet_seconds.
            if (!declared.contains(name) && name.ends_with(suffix)) {
                name.resize(name.size() - suffix.size());
            }
        }
        EXPECT_TRUE(declared.contains(name)) << l;
    }
    // The Prometheus text format requires the last line to end with a newline.
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
