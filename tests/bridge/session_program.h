// Test harness: a running QVCore session program with its own temporary HOME, driven through its
// standard input and output, plus a raw HTTP client for the loopback bridge.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/child.h"
#include "common/lines.h"
#include "common/net.h"

namespace qvtest {

using namespace std::chrono_literals;

inline std::string core_path() {
    return std::string(QV_BUILD_DIR) + "/Quorvane.app/Contents/MacOS/QVCore";
}

class SessionProgram {
  public:
    // `prefix` runs the program through another one (for example prlimit with its options);
    // `args` follow the program's path.
    explicit SessionProgram(std::vector<std::string> prefix = {},
                            std::vector<std::pair<std::string, std::string>> env = {},
                            const std::vector<std::string>& args = {}) {
        char dir[] = "/tmp/qv-home.XXXXXX";
        home_ = ::mkdtemp(dir);
        qv::ChildOptions opt;
        opt.env = {{"HOME", home_}};
        for (auto& e : env) opt.env.push_back(std::move(e));
        prefix.push_back(core_path());
        prefix.insert(prefix.end(), args.begin(), args.end());
        auto c = qv::spawn(prefix, opt);
        if (c.ok()) child_ = std::move(*c);
        reader_ = std::make_unique<qv::LineReader>(child_.out.get());
        // The first status line proves the listeners are up.
        first_ = line("");
    }
    ~SessionProgram() {
        child_.in.reset();
        if (child_.pid > 0 && !qv::wait_until(child_.pid, qv::now() + 5s).ok())
            qv::kill_and_reap(child_.pid);
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Sends one front-end line and returns the status line (without its newline).
    std::string line(const std::string& text) {
        if (!qv::net::write_all(child_.in.get(), text + "\n").ok()) return "<write failed>";
        auto l = reader_->read_line(1 << 20, qv::now() + 10s);
        return l.ok() ? *l : "<no status line>";
    }
    // The tab-separated fields of a status line.
    static std::vector<std::string> fields(const std::string& status, char sep = '\t') {
        std::vector<std::string> out;
        size_t start = 0;
        for (;;) {
            size_t p = status.find(sep, start);
            out.push_back(status.substr(start, p - start));
            if (p == std::string::npos) return out;
            start = p + 1;
        }
    }
    std::string pin() { return fields(fields(line(""))[0], ' ')[0]; }

    qv::Child& child() { return child_; }
    const std::string& home() const { return home_; }
    const std::string& first_status() const { return first_; }

  private:
    std::string home_;
    qv::Child child_;
    std::unique_ptr<qv::LineReader> reader_;
    std::string first_;
};

struct Answer {
    bool answered = false;  // false: closed without an answer
    int status = 0;
    std::string head, body;
    std::string header(const std::string& name) const {
        auto p = head.find("\r\n" + name + ": ");
        if (p == std::string::npos) return "";
        p += name.size() + 4;
        return head.substr(p, head.find("\r\n", p) - p);
    }
};

inline qv::Fd connect(uint16_t port) {
    auto fd = qv::net::connect_tcp({0x7f000001, port}, 2s);
    return fd.ok() ? std::move(*fd) : qv::Fd();
}

// Reads the whole answer until the server closes.
inline Answer read_answer(int fd) {
    std::string all;
    char buf[65536];
    (void)qv::net::set_read_timeout(fd, 10s);
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    Answer a;
    auto end = all.find("\r\n\r\n");
    if (all.empty() || end == std::string::npos) return a;
    a.answered = true;
    a.head = all.substr(0, end + 2);
    a.body = all.substr(end + 4);
    a.status = std::atoi(all.c_str() + 9);
    return a;
}

inline Answer raw(uint16_t port, const std::string& bytes) {
    qv::Fd fd = connect(port);
    (void)qv::net::write_all(fd.get(), bytes);
    return read_answer(fd.get());
}

inline std::string host(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

inline Answer post(uint16_t port, const std::string& path, const std::string& body,
                   const std::string& key = "") {
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: " + host(port) + "\r\nOrigin: http://" +
                      host(port) + "\r\nX-QV: 1\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n";
    if (!key.empty()) req += "X-Key: " + key + "\r\n";
    return raw(port, req + "\r\n" + body);
}

inline Answer get(uint16_t port, const std::string& path) {
    return raw(port, "GET " + path + " HTTP/1.1\r\nHost: " + host(port) + "\r\n\r\n");
}

}  // namespace qvtest
