/*
 * Decides, from the side and from whether sharing is on, what leaves this desktop and what is
 * accepted from the other. copied() turns a local copy into messages and receive() joins arriving
 * parts into a whole text; texts pass either way only while on_ is set. Since started_ is never
 * cleared, a sharing that ended cannot start again on the same object.
 */
#include "core/src/clipboard/share.h"

#include "common/utf8.h"

namespace qv::clipboard {

std::vector<std::string> Share::start(bool available) {
    if (started_) return {};
    started_ = true;
    on_ = available;
    note_ = available ? Note::shared : Note::unavailable;
    if (!available) return {none_message()};
    if (side_ == Side::customer) return {on_message()};
    return {};
}

std::vector<std::string> Share::stop() {
    if (!on_) return {};
    end(Note::stopped);
    return {off_message()};
}

std::vector<std::string> Share::copied(std::string text, bool too_large) {
    if (!on_) return {};
    if (too_large || text.size() > kMaxText) {
        note_ = Note::too_large;
        return {};
    }
    if (text.empty() || !qv::utf8::valid(text)) return {};
    note_ = Note::shared;
    // Only the latest text each way is remembered: once A and then B were sent, copying A again
    // sends it.
    if (text == last_received_ || text == last_sent_) return {};
    auto out = text_messages(text);
    last_sent_ = std::move(text);
    return out;
}

Share::Received Share::receive(std::span<const std::byte> message) {
    Received r;
    auto m = parse(message);
    if (!m) {
        r.refused = true;
        return r;
    }
    switch (m->kind) {
        case Message::Kind::on:
            // The technician's computer starts on the customer's word (start), never here.
            r.refused = true;
            return r;
        case Message::Kind::off:
            // Only the customer turns it off.
            if (side_ != Side::technician || !on_) {
                r.refused = true;
                return r;
            }
            end(Note::stopped);
            return r;
        case Message::Kind::none:
            // The other computer cannot share: while sharing, or as the technician's side's
            // first word of it.
            if (started_ ? !on_ : side_ != Side::technician) {
                r.refused = true;
                return r;
            }
            // Uses up the one start, so a later start() returns nothing and leaves this note.
            started_ = true;
            end(Note::unavailable_there);
            return r;
        case Message::Kind::text:
            break;
    }
    if (!on_) {
        r.refused = true;
        return r;
    }
    if (m->offset == 0) {
        incoming_.clear();
        incoming_total_ = m->total;
    } else if (m->total != incoming_total_ || m->offset != incoming_.size()) {
        // A part out of order: the text it belongs to is dropped.
        incoming_.clear();
        // parse() refuses a total of 0, so the remaining parts of the dropped text are refused
        // too, until a part at offset 0 comes.
        incoming_total_ = 0;
        r.refused = true;
        return r;
    }
    incoming_ += m->part;
    // Each part begins at the size so far and parse() keeps it within the total, so the sum can
    // reach the total but not pass it.
    if (incoming_.size() < incoming_total_) return r;
    std::string text = std::move(incoming_);
    incoming_.clear();
    incoming_total_ = 0;
    // Checked only on the whole text, since a part may end inside a character.
    if (!qv::utf8::valid(text)) {
        r.refused = true;
        return r;
    }
    last_received_ = text;
    r.text = std::move(text);
    return r;
}

}  // namespace qv::clipboard
