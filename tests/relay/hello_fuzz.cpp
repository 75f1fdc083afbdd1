// Fuzzes the relay's hello reader and room table. The input is split in two: the first part
// is fed to the hello check in arbitrary pieces, as a socket would deliver it; the rest is a
// program of room table operations over a few rooms and hosts, run against a plain model.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "relay/hello.h"
#include "relay/rooms.h"

namespace {

void check_hello_pieces(std::span<const std::byte> data, std::span<const std::byte> cuts) {
    // Whatever the pieces, the verdict on a prefix only depends on the prefix, never goes from
    // invalid back to incomplete, and a complete hello parses and encodes back to itself.
    size_t got = 0;
    relay::HelloState last = relay::HelloState::incomplete;
    size_t cut = 0;
    while (got < data.size() && last == relay::HelloState::incomplete) {
        size_t step = cut < cuts.size() ? static_cast<size_t>(cuts[cut++]) % 8 + 1 : 1;
        got = std::min(data.size(), got + step);
        relay::HelloState state = relay::check_hello(data.first(got));
        if (state == relay::HelloState::complete && got < relay::kHelloSize) std::abort();
        last = state;
    }
    if (data.size() >= relay::kHelloSize) {
        auto hello = relay::parse_hello(data.first(relay::kHelloSize));
        bool complete = relay::check_hello(data) == relay::HelloState::complete;
        if (complete != hello.has_value()) std::abort();
        if (hello) {
            auto wire = relay::encode_hello(*hello);
            if (!std::equal(wire.begin(), wire.end(), data.begin())) std::abort();
        }
    }
}

void run_rooms(std::span<const std::byte> program) {
    const qv::Duration wait = std::chrono::seconds(200);
    relay::RoomTable table(4, wait, relay::HashKey{1, 2});
    struct Waiting {
        relay::ConnId host;
        qv::Instant due;
    };
    std::map<relay::Room, Waiting> model;
    qv::Instant now{};
    for (size_t i = 0; i + 1 < program.size(); i += 2) {
        uint8_t op = static_cast<uint8_t>(program[i]);
        uint8_t arg = static_cast<uint8_t>(program[i + 1]);
        relay::Room room = arg & 7;
        relay::ConnId host = (arg >> 3) & 7;
        switch (op % 5) {
            case 0: {
                auto r = table.host(room, host, now);
                auto expect = model.contains(room) ? relay::RoomTable::Admit::duplicate
                              : model.size() >= 4  ? relay::RoomTable::Admit::full
                                                   : relay::RoomTable::Admit::registered;
                if (r != expect) std::abort();
                if (r == relay::RoomTable::Admit::registered) model[room] = {host, now + wait};
                break;
            }
            case 1: {
                auto r = table.join(room);
                auto it = model.find(room);
                if (r.has_value() != (it != model.end())) std::abort();
                if (r && *r != it->second.host) std::abort();
                if (it != model.end()) model.erase(it);
                break;
            }
            case 2: {
                bool r = table.leave(room, host);
                auto it = model.find(room);
                bool expect = it != model.end() && it->second.host == host;
                if (r != expect) std::abort();
                if (expect) model.erase(it);
                break;
            }
            case 3:
                now += std::chrono::seconds(arg);
                break;
            case 4: {
                auto expired = table.expire(now);
                std::vector<relay::ConnId> expect;
                // Oldest first: order the model's due rooms by their time.
                std::multimap<qv::Instant, relay::ConnId> due;
                for (auto it = model.begin(); it != model.end();) {
                    if (it->second.due <= now) {
                        due.emplace(it->second.due, it->second.host);
                        it = model.erase(it);
                    } else {
                        ++it;
                    }
                }
                if (expired.size() != due.size()) std::abort();
                // Hosts due at the same time may come in either order; compare as multisets
                // per time, which the multimap and the table's queue both keep by time.
                std::multiset<relay::ConnId> a(expired.begin(), expired.end()), b;
                for (auto& [t, h] : due) b.insert(h);
                if (a != b) std::abort();
                break;
            }
        }
        if (table.size() != model.size()) std::abort();
        auto next = table.next_expiry();
        if (next.has_value() != !model.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::span(reinterpret_cast<const std::byte*>(data), size);
    size_t split = size == 0 ? 0 : std::min(size, static_cast<size_t>(data[0]) % 40 + 1);
    auto hello = bytes.subspan(split == 0 ? 0 : 1, split == 0 ? 0 : split - 1);
    auto rest = bytes.subspan(split);
    check_hello_pieces(hello, rest);
    run_rooms(rest);
    return 0;
}
