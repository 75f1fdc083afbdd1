// Result<T>: a value or a std::error_code, the one way failures travel between modules.
// The kinds callers act on (invalid-data, timed-out, unexpected-end-of-file, would-block) belong to
// qv::errc's category; system failures keep std::system_category. Any thread may use these types.
#pragma once

#include <cassert>
#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace qv {

enum class errc {
    invalid_data = 1,
    timed_out,
    unexpected_eof,
    would_block,
};

const std::error_category& error_category();

inline std::error_code make_error_code(errc e) {
    return {static_cast<int>(e), error_category()};
}

// The error of the last failed system call.
inline std::error_code last_error() {
    return {errno, std::system_category()};
}

// True when `ec` is the given kind of ours, or a system error of the same meaning
// (a socket time-out reads as EAGAIN, a reset as ECONNRESET is not end of file).
bool is(const std::error_code& ec, errc kind);

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(std::error_code ec) : v_(ec) { assert(ec); }
    Result(errc e) : v_(make_error_code(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    std::error_code error() const { return ok() ? std::error_code{} : std::get<1>(v_); }

  private:
    std::variant<T, std::error_code> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(std::error_code ec) : ec_(ec) {}
    Result(errc e) : ec_(make_error_code(e)) {}

    bool ok() const { return !ec_; }
    explicit operator bool() const { return ok(); }
    std::error_code error() const { return ec_; }

  private:
    std::error_code ec_;
};

}  // namespace qv

namespace std {
template <>
struct is_error_code_enum<qv::errc> : true_type {};
}  // namespace std

// Propagates a failed Result from the enclosing function.
#define QV_TRY(expr)                                  \
    do {                                              \
        if (auto qv_try_r = (expr); !qv_try_r.ok()) { \
            return qv_try_r.error();                  \
        }                                             \
    } while (0)
