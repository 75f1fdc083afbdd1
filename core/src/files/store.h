// files::Incoming and files::Outgoing: a file's bytes at either end of a transfer.
//
// An incoming file is written where no name shows it (an unnamed file in the download folder,
// or, where the file system has none, a hidden temporary name of its own), and takes its own name
// only once every announced byte has come and the digest over the whole file matches the
// sender's: a transfer that is cancelled, fails or is cut off leaves nothing under the final name.
// The final name never replaces a file: when it is taken, " (2)", " (3)"… are tried. The folder
// is opened once and every name is looked up in it, so no offered name reaches outside it.
//
// An outgoing file is read from a descriptor opened once; it must keep the size it had when it
// was offered. One thread per object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/result.h"

namespace qv::files {

// SHA-256 over a whole file, fed piece by piece.
inline constexpr size_t kDigestLen = 32;
using Digest = std::array<std::byte, kDigestLen>;

class Hasher {
  public:
    Hasher();
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    void update(std::span<const std::byte> bytes);
    Digest finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string digest_text(const Digest& digest);                  // 64 lower-case hex digits
std::optional<Digest> digest_from_text(std::string_view text);  // exactly that form

// The largest file a transfer carries.
inline constexpr uint64_t kMaxFileSize = uint64_t{1} << 40;  // 1 TiB

class Incoming {
  public:
    // A file of `size` bytes to be saved as `name` (already made safe) in `folder`, created if
    // missing. The space is reserved at once where the file system can, so a full disk is told
    // before any byte travels (ENOSPC, as the system says it).
    static qv::Result<Incoming> open(const std::filesystem::path& folder, std::string name,
                                     uint64_t size);

    Incoming(Incoming&&) noexcept;
    Incoming& operator=(Incoming&&) noexcept;
    ~Incoming();  // an unfinished file is dropped

    // The next bytes, in order. More than announced: invalid_data, nothing written. A full disk
    // (ENOSPC) and other write errors pass unchanged.
    qv::Result<void> write(std::span<const std::byte> bytes);
    uint64_t received() const { return received_; }
    uint64_t size() const { return size_; }

    // All bytes came and `digest` is theirs: the file takes its name, which is returned (the
    // name offered, or its first free " (n)" form). Fewer bytes than announced, or another
    // digest: invalid_data, and the file is dropped.
    qv::Result<std::string> finish(const Digest& digest);

  private:
    Incoming() = default;
    void drop();

    qv::Fd folder_;
    qv::Fd file_;
    std::string name_;
    std::string temporary_;  // the hidden name when the file system has no unnamed files
    uint64_t size_ = 0, received_ = 0;
    Hasher hasher_;
};

class Outgoing {
  public:
    // The regular file at `path`, opened for reading, with its size and last path part.
    // A directory or other special file: invalid_data; over kMaxFileSize: invalid_data.
    static qv::Result<Outgoing> open(const std::filesystem::path& path);

    const std::string& name() const { return name_; }
    uint64_t size() const { return size_; }
    uint64_t sent() const { return sent_; }

    // The next bytes, at most into.size(), never past the size offered: 0 at the end. A file
    // that is shorter than it was when offered: unexpected_eof.
    qv::Result<size_t> read(std::span<std::byte> into);
    // The digest of what was read, once the end was reached.
    Digest finish() { return hasher_.finish(); }

  private:
    Outgoing() = default;
    qv::Fd file_;
    std::string name_;
    uint64_t size_ = 0, sent_ = 0;
    Hasher hasher_;
};

}  // namespace qv::files
