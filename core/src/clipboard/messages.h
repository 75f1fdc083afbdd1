// clipboard::messages: the messages of the shared clipboard of a control session between two
// computers that both announced the CLIPBOARD feature. One channel message each:
//
//   "CLIP ON"      the customer allowed the clipboard to be shared in this control session
//   "CLIP OFF"     the customer stopped sharing it
//   "CLIP NONE"    this computer's desktop cannot share its clipboard
//   "CLIP TEXT <total> <offset>\n<bytes>"   a part of a copied text: the text's whole length in
//                  bytes, where this part begins, then the part itself (1 to kPart bytes); the
//                  parts of one text come in order, the first at offset 0
//
// Only text travels (valid UTF-8 once whole), at most kMaxText bytes. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::clipboard {

inline constexpr std::string_view kClipboardFeature = "CLIPBOARD";
inline constexpr size_t kMaxText = 1024 * 1024;  // bytes of one copied text
inline constexpr size_t kPart = 32000;           // bytes of text in one message

struct Message {
    enum class Kind { on, off, none, text };
    Kind kind = Kind::on;
    uint64_t total = 0;     // text: the whole text's length
    uint64_t offset = 0;    // text: where this part begins
    std::string_view part;  // text: this part's bytes (inside the parsed message)
    bool operator==(const Message&) const = default;
};

// True for a message of the shared clipboard ("CLIP " first).
bool clipboard_message(std::span<const std::byte> message);
// The message as read: nothing for anything malformed (an unknown word, a missing or extra
// field, a number with a sign or past 64 bits, a total of 0 or over kMaxText, an empty part or
// one over kPart bytes, a part that ends past the total).
std::optional<Message> parse(std::span<const std::byte> message);

std::string on_message();
std::string off_message();
std::string none_message();
// The parts of `text` (1 to kMaxText bytes), in order.
std::vector<std::string> text_messages(std::string_view text);

}  // namespace qv::clipboard
