#include "support/receive.h"

#include <thread>

#include "support/io.h"

namespace qv::support {

std::shared_ptr<Input> Input::standard() {
    // Released at exit only; an abandoned reader may still hold it then.
    static auto* input = new std::shared_ptr<Input>(std::make_shared<Input>(Fd(0)));
    return *input;
}

std::optional<std::string> receive(const std::shared_ptr<Input>& input, Duration wait) {
    using Line = std::optional<std::string>;
    auto slot = std::make_shared<OneShot<Line>>();
    std::thread([input, slot] {
        std::lock_guard lock(input->lock());
        // The reader itself has no limit: the caller's wait is the limit.
        auto bytes = read_upto_line(input->fd(), kRequestLineMax, now() + std::chrono::hours(24));
        if (!bytes || bytes->empty() || bytes->back() != '\n') {
            slot->send(std::nullopt);
            return;
        }
        std::string& line = *bytes;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        slot->send(std::move(line));
    }).detach();
    auto got = slot->wait_for(wait);
    if (!got) return std::nullopt;
    return *got;
}

}  // namespace qv::support
