// Load client for the web bridge benchmark; one request per connection, as the pages do.
//   bridge_load get PORT PATH SECONDS CONNECTIONS   — plain GETs (the nginx baseline)
//   bridge_load status SECONDS CONNECTIONS          — POST /status to a running QVCore
//   bridge_load relay SECONDS KEY TOKEN             — PC posts 750000-byte frames to /frame while
//                                                     4 phone connections poll /next and confirm
//                                                     with /seen
// Prints "requests_per_s=… bytes_per_s=… frames_per_s=…".
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/net.h"

namespace {

using namespace std::chrono_literals;

struct Answer {
    int status = 0;
    std::string head, body;
};

Answer roundtrip(uint16_t port, const std::string& request) {
    Answer a;
    auto fd = qv::net::connect_tcp({0x7f000001, port}, 2s);
    if (!fd) return a;
    if (!qv::net::write_all(fd->get(), request).ok()) return a;
    std::string all;
    all.reserve(800000);
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    auto end = all.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    a.status = std::atoi(all.c_str() + 9);
    a.head = all.substr(0, end + 2);
    a.body = all.substr(end + 4);
    return a;
}

std::string post(uint16_t port, const std::string& path, const std::string& key,
                 const std::string& body) {
    std::string host = "127.0.0.1:" + std::to_string(port);
    return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nX-QV: 1\r\nX-Key: " + key + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string header(const std::string& head, const std::string& name) {
    auto p = head.find("\r\n" + name + ": ");
    if (p == std::string::npos) return "";
    p += name.size() + 4;
    return head.substr(p, head.find("\r\n", p) - p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    std::atomic<uint64_t> requests{0}, bytes{0}, frames{0}, first_frame{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    double seconds = 0;
    // Everything the threads read lives until they are joined.
    uint16_t port = 39380;
    std::string request, key, token, frame, frame_request;

    if (mode == "get" || mode == "status") {
        port = mode == "get" ? static_cast<uint16_t>(std::atoi(argv[2])) : 39380;
        request = mode == "get" ? "GET " + std::string(argv[3]) +
                                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                      "\r\nConnection: close\r\n\r\n"
                                : post(39380, "/status", "", "");
        seconds = std::atof(argv[mode == "get" ? 4 : 2]);
        int conns = std::atoi(argv[mode == "get" ? 5 : 3]);
        for (int i = 0; i < conns; ++i) {
            threads.emplace_back([&] {
                while (!stop) {
                    auto a = roundtrip(port, request);
                    if (a.status == 200) {
                        ++requests;
                        bytes += a.body.size();
                    }
                }
            });
        }
    } else if (mode == "relay") {
        seconds = std::atof(argv[2]);
        key = argv[3];
        token = argv[4];
        frame.assign(750000, 'j');
        frame[0] = '\xff', frame[1] = '\xd8', frame[749998] = '\xff', frame[749999] = '\xd9';
        frame_request = post(39380, "/frame", key, frame);
        threads.emplace_back([&] {
            while (!stop) (void)roundtrip(39380, frame_request);
        });
        for (int phone = 0; phone < 4; ++phone)
            threads.emplace_back([&] {
                std::string shown = "0";
                while (!stop) {
                    auto a = roundtrip(39381, post(39381, "/next", token, shown));
                    ++requests;
                    if (a.status == 200 && a.body.size() == 750000) {
                        bytes += a.body.size();
                        shown = header(a.head, "X-Frame");
                        // Frames end to end: distinct frames that reached a phone.
                        uint64_t n = std::strtoull(shown.c_str(), nullptr, 10), seen = frames;
                        if (first_frame == 0) first_frame = n;
                        while (n > seen && !frames.compare_exchange_weak(seen, n)) {
                        }
                        (void)roundtrip(39381, post(39381, "/seen", token, shown));
                    }
                }
            });
    } else {
        return 2;
    }
    auto start = qv::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(qv::now() - start).count();
    double distinct = frames > first_frame ? static_cast<double>(frames - first_frame + 1) : 0.0;
    std::printf("requests_per_s=%.1f bytes_per_s=%.0f frames_per_s=%.1f\n", requests / elapsed,
                bytes / elapsed, distinct / elapsed);
    return 0;
}
