/*
 * Stores a received file and reads a file being sent, each with a running SHA-256 digest. Incoming
 * goes through open(), write() in file order and finish(), which checks count and digest, flushes
 * the data and only then links the file to a visible name; each other way out goes through drop().
 * Outgoing goes through open() and repeated read() until it returns 0, after which its digest is
 * complete. In both classes the byte counter and the hasher advance together, and only for bytes
 * that were really written or read.
 */
#include "core/src/files/store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/random.h"
#include "core/src/files/names.h"

namespace qv::files {

struct Hasher::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

// Running out of memory or a missing SHA-256 ends the process here, so the other methods need not
// check the context. A Hasher that was moved from holds no State and must not be used until it is
// assigned again.
Hasher::Hasher() : state_(std::make_unique<State>()) {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}
// The destructor and the moves are defined here because unique_ptr needs the complete State to
// delete it.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

// Finalizing closes the context, so this is called once, with no update() after it.
Digest Hasher::finish() {
    Digest d{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, reinterpret_cast<unsigned char*>(d.data()), &len);
    return d;
}

std::string digest_text(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::byte b : digest) {
        text += kHex[std::to_integer<unsigned>(b) >> 4];
        text += kHex[std::to_integer<unsigned>(b) & 15];
    }
    return text;
}

// Upper-case digits are refused, so one digest has exactly one text form. Each pair is joined high
// digit first: "a7" gives 10 << 4 | 7 = 0xA7.
std::optional<Digest> digest_from_text(std::string_view text) {
    if (text.size() != 2 * kDigestLen) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    Digest d{};
    for (size_t i = 0; i < kDigestLen; ++i) {
        const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        d[i] = std::byte(hi << 4 | lo);
    }
    return d;
}

namespace {

// One write() may take only part of the bytes, so the rest is offered again until none is left. On
// an error, an earlier round may already have put some bytes in the file.
qv::Result<void> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return qv::last_error();
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

// Sixteen hex digits from the low 64 bits of a random number, lowest digit first. The name alone
// promises no uniqueness; the exclusive create in Incoming::open does.
std::string hidden_name() {
    const qv::u128 r = qv::random();
    std::string text = ".quorvane-";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) text += kHex[static_cast<unsigned>(r >> (4 * i)) & 15];
    return text + ".part";
}

}  // namespace

Incoming::Incoming(Incoming&&) noexcept = default;
Incoming& Incoming::operator=(Incoming&& other) noexcept {
    // The file held so far must be dropped before the members are overwritten, or its hidden name
    // would be forgotten and stay in the folder. Without the self check an object assigned to
    // itself would drop its own file.
    if (this != &other) {
        drop();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        name_ = std::move(other.name_);
        temporary_ = std::move(other.temporary_);
        size_ = other.size_;
        received_ = other.received_;
        hasher_ = std::move(other.hasher_);
    }
    return *this;
}
Incoming::~Incoming() {
    drop();
}

// An unnamed file disappears when its descriptor closes, so only a hidden name has to be removed.
// The unlink comes first because it needs the folder and the name. Calling this again does
// nothing, which lets finish() and the destructor both use it.
void Incoming::drop() {
    if (file_.valid() && !temporary_.empty() && folder_.valid())
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
    file_.reset();
    temporary_.clear();
}

qv::Result<Incoming> Incoming::open(const std::filesystem::path& folder, std::string name,
                                    uint64_t size) {
    if (size > kMaxFileSize || name.empty() || name.find('/') != std::string::npos || name == "." ||
        name == "..")
        return qv::errc::invalid_data;
    std::error_code made;
    // An error here is not looked at: if the folder is still missing or is no folder, the open
    // below fails and reports why.
    std::filesystem::create_directories(folder, made);
    Incoming in;
    in.folder_ = qv::Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!in.folder_.valid()) return qv::last_error();
    // O_TMPFILE is used without O_EXCL, as that flag would forbid giving the file a name later
    // with linkat(). The mode 0666 is narrowed by the user's umask, as for an ordinary new file.
    in.file_ = qv::Fd(::openat(in.folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!in.file_.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a hidden name of our own, made exclusively.
        in.temporary_ = hidden_name();
        in.file_ = qv::Fd(::openat(in.folder_.get(), in.temporary_.c_str(),
                                   O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!in.file_.valid()) in.temporary_.clear();
    }
    if (!in.file_.valid()) return qv::last_error();
    in.name_ = std::move(name);
    in.size_ = size;
    // posix_fallocate() refuses a length of 0, so an empty file skips it. It returns the error
    // number and does not set errno. Other errors than a full disk or a too large file are passed
    // over: the reservation is an early warning, and write() still reports real trouble. After it
    // the file already has its full length, so progress is known from received_ alone.
    if (size > 0) {
        const int r = ::posix_fallocate(in.file_.get(), 0, static_cast<off_t>(size));
        if (r == ENOSPC || r == EFBIG) return std::error_code(r, std::system_category());
    }
    return in;
}

qv::Result<void> Incoming::write(std::span<const std::byte> bytes) {
    if (!file_.valid()) return qv::errc::invalid_data;
    // received_ never exceeds size_, so the subtraction cannot wrap, whereas adding the new length
    // to received_ could.
    if (bytes.size() > size_ - received_) return qv::errc::invalid_data;
    // If this fails, part of the bytes may be in the file while neither the hasher nor received_
    // counts them. The object cannot be continued then and has to be dropped.
    QV_TRY(write_all(file_.get(), bytes));
    hasher_.update(bytes);
    received_ += bytes.size();
    return {};
}

// Past the first check each outcome ends in drop(), so a second call gives invalid_data. After
// success the drop removes just the hidden name or the descriptor: the new link keeps the data.
qv::Result<std::string> Incoming::finish(const Digest& digest) {
    if (!file_.valid()) return qv::errc::invalid_data;
    if (received_ != size_ || hasher_.finish() != digest) {
        drop();
        return qv::errc::invalid_data;
    }
    // The data is flushed before the file gets its name, so a write error that shows up late still
    // leaves nothing under that name.
    if (::fsync(file_.get()) != 0) {
        auto error = qv::last_error();
        drop();
        return error;
    }
    // An unnamed file is reached through its link in /proc, which linkat() must follow, hence
    // AT_SYMLINK_FOLLOW. That path is absolute, so the source folder does not matter. A hidden
    // file is linked from within the opened folder.
    const std::string source =
        temporary_.empty() ? "/proc/self/fd/" + std::to_string(file_.get()) : temporary_;
    const int source_dir = temporary_.empty() ? AT_FDCWD : folder_.get();
    const int flags = temporary_.empty() ? AT_SYMLINK_FOLLOW : 0;
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = numbered(name_, n);
        // linkat() checks for the name and takes it in one step and fails with EEXIST when it is
        // there, so no other program can slip a file in between. Only that error leads to the next
        // number; after 9999 tries it is the error returned.
        if (::linkat(source_dir, source.c_str(), folder_.get(), candidate.c_str(), flags) == 0) {
            drop();
            return candidate;
        }
        if (errno != EEXIST) break;
    }
    // The error is taken before drop(), whose own system calls may change errno.
    auto error = qv::last_error();
    drop();
    return error;
}

qv::Result<Outgoing> Outgoing::open(const std::filesystem::path& path) {
    Outgoing out;
    // A special file is refused before it is opened: opening a fifo waits for a writer, and
    // opening a device can act on it. The open cannot wait either, should the name change
    // in between; what it opened must still be that regular file.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return qv::last_error();
    if (!S_ISREG(named.st_mode)) return qv::errc::invalid_data;
    out.file_ = qv::Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!out.file_.valid()) return qv::last_error();
    struct stat st {};
    if (::fstat(out.file_.get(), &st) != 0) return qv::last_error();
    // Device and inode together identify a file, so a path that was swapped between stat() and
    // open() is noticed here.
    if (!S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino ||
        static_cast<uint64_t>(st.st_size) > kMaxFileSize)
        return qv::errc::invalid_data;
    const int flags = ::fcntl(out.file_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(out.file_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return qv::last_error();
    out.size_ = static_cast<uint64_t>(st.st_size);
    out.name_ = path.filename().string();
    return out;
}

// `into` must not be empty before the end: read() would return 0 for it, and that counts as a file
// that became shorter. A file that has grown is read only up to the size taken at open(). One call
// may give fewer bytes than asked for.
qv::Result<size_t> Outgoing::read(std::span<std::byte> into) {
    const uint64_t left = size_ - sent_;
    if (left == 0) return size_t{0};
    if (into.size() > left) into = into.first(static_cast<size_t>(left));
    for (;;) {
        const ssize_t n = ::read(file_.get(), into.data(), into.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return qv::last_error();
        if (n == 0) return qv::errc::unexpected_eof;
        hasher_.update(into.first(static_cast<size_t>(n)));
        sent_ += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
    }
}

}  // namespace qv::files
