/*
 * Gives qv's own error kinds a category with messages, and lets callers test for a kind whether
 * the error is qv's own or came from the system.
 */
#include "common/result.h"

namespace qv {
namespace {

class Category : public std::error_category {
  public:
    const char* name() const noexcept override { return "quorvane"; }
    std::string message(int value) const override {
        switch (static_cast<errc>(value)) {
            case errc::invalid_data:
                return "invalid data";
            case errc::timed_out:
                return "timed out";
            case errc::unexpected_eof:
                return "unexpected end of file";
            case errc::would_block:
                return "operation would block";
        }
        return "unknown error";
    }
};

}  // namespace

const std::error_category& error_category() {
    // Categories compare by address, so there must be exactly one object for the == in is() to
    // work.
    static const Category category;
    return category;
}

bool is(const std::error_code& ec, errc kind) {
    if (ec.category() == error_category()) return ec.value() == static_cast<int>(kind);
    if (ec.category() != std::system_category()) return false;
    // EAGAIN matches both timed_out and would_block, because errno does not tell an expired socket
    // time-out from a non-blocking call; the caller knows which applies.
    switch (kind) {
        case errc::timed_out:
            return ec.value() == EAGAIN || ec.value() == ETIMEDOUT;
        case errc::would_block:
            return ec.value() == EAGAIN || ec.value() == EWOULDBLOCK;
        default:
            return false;
    }
}

}  // namespace qv
