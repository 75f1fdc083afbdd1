// CPace (CPace-RISTR255-SHA512 of draft-irtf-cfrg-cpace-21): two parties who share only a short
// code derive the same 64-byte key over a relay that sees both shares yet cannot test guesses of
// the code offline. Pure functions over ristretto255; any thread, no shared state.
//
// One run: both sides compute generator() from the code and the run's CI and sid, each makes a
// share(), sends share.Y (with its associated data) and feeds the other side's Y to isk(). The two
// keys are equal only when code, CI, sid, both Ys and both ADs are; nothing here tells a wrong code
// from a tampered share, so the first use of the key (the Noise handshake) is the check. Each run
// lets an active party test one guess: callers allow one run per code.
//
// Secrets: the generator and Share::y reveal the code to whoever holds them with the transcript;
// the ISK is the session's key. Share wipes y when dropped; callers wipe generators and ISKs with
// wipe() when done.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "common/result.h"

namespace qv::channel::cpace {

inline constexpr size_t kPointLen = 32;   // ristretto255 encoding
inline constexpr size_t kScalarLen = 32;  // little-endian, below the group order
inline constexpr size_t kIskLen = 64;     // SHA-512

using Point = std::array<std::byte, kPointLen>;
using Scalar = std::array<std::byte, kScalarLen>;
using Isk = std::array<std::byte, kIskLen>;

// Overwrites `secret` with zeros in a way the compiler keeps.
void wipe(std::span<std::byte> secret);

// The run's generator from PRS (the code's bytes), CI (channel identifier, both sides' view of who
// talks to whom, never sent) and sid (the run's public session identifier).
Point generator(std::span<const std::byte> prs, std::span<const std::byte> ci,
                std::span<const std::byte> sid);

// One side's share: the secret scalar y and the public Y = y·g, which is what goes on the wire.
struct Share {
    Scalar y{};
    Point Y{};
    Share() = default;
    Share(const Share&) = default;
    Share& operator=(const Share&) = default;
    ~Share() { wipe(y); }
};

// A fresh share for generator `g`: y random, or `fixed` reduced modulo the group order (tests use
// fixed scalars). Invalid data when `g` is no valid encoding or y·g is the identity (a fixed scalar
// of zero, or a `g` that did not come from generator()).
qv::Result<Share> share(const Point& g, const std::optional<Scalar>& fixed = std::nullopt);

enum class Role { initiator, responder };

// The ISK of a run with fixed roles: K = y·theirs, hashed with sid and the transcript in which the
// initiator's share and `ada` come first, the responder's share and `adb` second. `role` is this
// side's. Invalid data when `theirs` is no valid encoding or K is the identity.
qv::Result<Isk> isk(const Share& mine, const Point& theirs, Role role,
                    std::span<const std::byte> ada, std::span<const std::byte> adb,
                    std::span<const std::byte> sid);

}  // namespace qv::channel::cpace
