/*
 * Checks the text form of transfer messages both ways: messages built by small helpers are encoded
 * and must parse back equal, and a table of malformed lines must not parse at all. The helpers
 * build on make, which sets the answer flag from the kind, and that flag decides whether a line
 * starts with "TA " or "T ".
 */
#include "core/src/files/messages.h"

#include <gtest/gtest.h>

namespace qv::files {
namespace {

using Kind = TransferMessage::Kind;

// Cancel and fail come out as non-answers here; a test that wants them as answers sets the flag
// itself.
TransferMessage make(Kind kind, uint64_t id, uint64_t number = 0, std::string name = {}) {
    TransferMessage m;
    m.kind = kind;
    m.answer =
        kind == Kind::accept || kind == Kind::refuse || kind == Kind::ack || kind == Kind::done;
    m.id = id;
    m.number = number;
    m.name = std::move(name);
    return m;
}
TransferMessage end(uint64_t id, const Digest& digest) {
    TransferMessage m = make(Kind::end, id);
    m.digest = digest;
    return m;
}
TransferMessage fail(uint64_t id, Failure failure) {
    TransferMessage m = make(Kind::fail, id);
    m.failure = failure;
    return m;
}

TEST(TransferMessages, EachKindReadsBackAsWritten) {
    Digest digest{};
    // Steps of 7 give 0, 7, 14 and so on, all different, so swapped or lost bytes would break the
    // comparison.
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = std::byte(i * 7);
    const TransferMessage messages[] = {
        make(Kind::offer, 7, 1048576, "Résumé finale.pdf"),
        make(Kind::offer, 1, 0, "empty file"),
        make(Kind::accept, 7),
        make(Kind::refuse, 7),
        make(Kind::piece, 7, kPieceLen),
        make(Kind::ack, 7, 4194304),
        end(7, digest),
        make(Kind::done, 18446744073709551615u),
        make(Kind::cancel, 7),
        fail(7, Failure::disk_full),
        fail(7, Failure::stalled),
    };
    auto answered = [](TransferMessage m) {
        m.answer = true;
        return m;
    };
    for (const auto& m : messages) {
        const std::string text = encode_transfer(m);
        EXPECT_TRUE(text.starts_with(m.answer ? "TA " : "T ")) << text;
        EXPECT_EQ(parse_transfer(text), m) << text;
    }
    // Cancel and fail may travel either way, so the flag must survive with both prefixes.
    for (const auto& m : {answered(make(Kind::cancel, 7)), answered(fail(7, Failure::disk_full))})
        EXPECT_EQ(parse_transfer(encode_transfer(m)), m);
    // A round trip would still pass if writer and parser changed together; these fixed strings
    // hold the format itself.
    EXPECT_EQ(encode_transfer(make(Kind::ack, 3, 64000)), "TA 3 ACK 64000");
    EXPECT_EQ(encode_transfer(make(Kind::offer, 3, 12, "a b.txt")), "T 3 OFFER 12 a b.txt");
    EXPECT_EQ(encode_transfer(fail(3, Failure::digest)), "T 3 FAIL digest");
}

TEST(TransferMessages, MalformedOnesAreRefused) {
    // Mostly valid lines with one thing wrong. An id has a single spelling, so "07" and "+7" are
    // refused although they equal 7.
    const char* bad[] = {
        "T",
        "T 7",
        "TA x ACCEPT",
        "TA -7 ACCEPT",
        "TA +7 ACCEPT",
        "TA 07 ACCEPT",
        "TA 18446744073709551616 ACCEPT",  // past 64 bits
        "TA 7 ACCEPT now",
        "TA 7 accept",
        "T 7 ACCEPT",  // answers come from the receiver
        "T 7 ACK 12",
        "TA 7 OFFER 12 name",  // files come from the sender
        "TA 7 P 12",
        "TA 7 END 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
        "TB 7 CANCEL",
        "T 7 SEND",
        "T 7 OFFER 12",
        "T 7 OFFER 12 ",
        "T 7 OFFER x name",
        "T 7 OFFER 1099511627777 big",  // past the largest file
        "T 7 P 0",
        "T 7 P 32001",
        "T 7 P 12 more",
        "TA 7 ACK",
        "T 7 END 00",
        "T 7 END 0000000000000000000000000000000000000000000000000000000000000000X",
        "T 7 END 000000000000000000000000000000000000000000000000000000000000000G",
        "T 7 FAIL",
        "T 7 FAIL broken",
        "D 7 END",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_transfer(text)) << text;
}

}  // namespace
}  // namespace qv::files
