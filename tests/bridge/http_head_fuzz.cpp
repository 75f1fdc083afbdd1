// Fuzzes the request-head reader and the checks made on it, fed from memory as the socket would.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/src/bridge/http.h"

namespace qv {
namespace {

// Borrows the fuzzer's bytes without copying them, so it must not outlive the call.
class Memory : public bridge::LineSource {
  public:
    Memory(const uint8_t* data, size_t size)
        : data_(reinterpret_cast<const char*>(data)), size_(size) {}
    // Returns the bytes through the next LF, at most limit of them, and an empty string once the
    // input is used up: "ab", LF, "cd" with limit 10 gives "ab" with its LF, then "cd", then
    // nothing.
    qv::Result<std::string> line(size_t limit) override {
        size_t left = size_ - pos_;
        size_t n = std::min(left, limit);
        const void* lf = std::memchr(data_ + pos_, '\n', n);
        if (lf) n = static_cast<size_t>(static_cast<const char*>(lf) - (data_ + pos_)) + 1;
        std::string out(data_ + pos_, n);
        pos_ += n;
        return out;
    }

  private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    if (size == 0) return 0;
    // The first byte stays out of the request; its low bit picks the port below.
    Memory source(data + 1, size - 1);
    auto head = bridge::read_head(source);
    if (head.ok() && *head) {
        uint16_t port = (data[0] & 1) ? bridge::kPhonePort : bridge::kPcPort;
        auto d = bridge::decide(**head, port);
        // The trap turns an accepted POST with an oversized declared body into a crash the fuzzer
        // reports.
        if (d.verdict == bridge::Verdict::post && d.content_length > bridge::kMaxBody)
            __builtin_trap();
        if (d.verdict == bridge::Verdict::get) (void)bridge::page(port, (*head)->path);
    }
    return 0;
}
