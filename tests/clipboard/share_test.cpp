#include "core/src/clipboard/share.h"

#include <gtest/gtest.h>

namespace qv::clipboard {
namespace {

std::span<const std::byte> bytes(const std::string& s) {
    return std::as_bytes(std::span(s.data(), s.size()));
}

// The customer's and the technician's sides, started as a consent starts them; what one sends
// goes to the other.
struct Pair {
    Share customer{Side::customer}, technician{Side::technician};
    std::vector<std::string> set_at_customer, set_at_technician;

    Pair() {
        auto out = customer.start(true);
        EXPECT_EQ(out, std::vector<std::string>{on_message()});
        EXPECT_TRUE(technician.start(true).empty());
    }
    void deliver(const std::vector<std::string>& messages, Share& to,
                 std::vector<std::string>& set) {
        for (const auto& m : messages) {
            auto r = to.receive(bytes(m));
            EXPECT_FALSE(r.refused) << m.substr(0, 30);
            if (r.text) set.push_back(*r.text);
        }
    }
    void copy_at_customer(std::string text) {
        deliver(customer.copied(std::move(text), false), technician, set_at_technician);
    }
    void copy_at_technician(std::string text) {
        deliver(technician.copied(std::move(text), false), customer, set_at_customer);
    }
};

TEST(ClipboardShare, TextsGoBothWays) {
    Pair p;
    p.copy_at_customer("dal cliente · perché");
    p.copy_at_technician(std::string(kMaxText, 'z'));
    EXPECT_EQ(p.set_at_technician, std::vector<std::string>{"dal cliente · perché"});
    ASSERT_EQ(p.set_at_customer.size(), 1u);
    EXPECT_EQ(p.set_at_customer[0].size(), kMaxText);
    EXPECT_EQ(p.customer.note(), Note::shared);
}

TEST(ClipboardShare, ATextSetHereDoesNotGoBack) {
    Pair p;
    p.copy_at_customer("uno");
    // The technician's desktop now holds "uno" and, as the copy of a program there (a clipboard
    // manager), reports it: nothing goes back.
    EXPECT_TRUE(p.technician.copied("uno", false).empty());
    // Nor does the customer's own text come round again.
    EXPECT_TRUE(p.customer.copied("uno", false).empty());
    // A new text does go.
    EXPECT_FALSE(p.technician.copied("due", false).empty());
}

TEST(ClipboardShare, NothingGoesBeforeTheConsentOrAfterTheSwitchOff) {
    Share customer(Side::customer);
    EXPECT_TRUE(customer.copied("segreto", false).empty());
    EXPECT_FALSE(customer.note());
    Pair p;
    EXPECT_EQ(p.customer.stop(), std::vector<std::string>{off_message()});
    EXPECT_EQ(p.customer.note(), Note::stopped);
    EXPECT_TRUE(p.customer.copied("dopo", false).empty());
    EXPECT_TRUE(p.customer.stop().empty());
    // The technician's side stops on the customer's word, and then sends nothing either.
    EXPECT_FALSE(p.technician.receive(bytes(off_message())).refused);
    EXPECT_EQ(p.technician.note(), Note::stopped);
    EXPECT_TRUE(p.technician.copied("dopo", false).empty());
    // And refuses what still comes.
    auto late = p.technician.receive(bytes(text_messages("tardi")[0]));
    EXPECT_TRUE(late.refused);
    EXPECT_FALSE(late.text);
}

TEST(ClipboardShare, AnOverLongCopyIsNotSentAndTold) {
    Pair p;
    EXPECT_TRUE(p.customer.copied("", true).empty());
    EXPECT_EQ(p.customer.note(), Note::too_large);
    EXPECT_TRUE(p.customer.copied(std::string(kMaxText + 1, 'a'), false).empty());
    EXPECT_EQ(p.customer.note(), Note::too_large);
    // The next copy that fits goes, and the note is the usual one again.
    EXPECT_FALSE(p.customer.copied("breve", false).empty());
    EXPECT_EQ(p.customer.note(), Note::shared);
}

TEST(ClipboardShare, BadMessagesAreRefusedAndChangeNothing) {
    const std::string invalid_utf8 = "CLIP TEXT 2 0\n\xC3\x28";
    const auto two_parts = text_messages(std::string(kPart + 10, 'q'));
    struct Case {
        const char* what;
        Side side;
        std::vector<std::string> messages;  // the last one is the one refused
    };
    const Case cases[] = {
        {"not valid UTF-8", Side::technician, {invalid_utf8}},
        {"malformed", Side::technician, {"CLIP TEXT 4 0 ciao"}},
        {"a second part first", Side::technician, {two_parts[1]}},
        {"a part of another text", Side::technician, {two_parts[0], "CLIP TEXT 32011 32000\nx"}},
        {"ON to the customer", Side::customer, {on_message()}},
        {"OFF to the customer", Side::customer, {off_message()}},
        {"ON again to the technician", Side::technician, {on_message()}},
    };
    for (const auto& c : cases) {
        Share share(c.side);
        (void)share.start(true);
        for (size_t i = 0; i + 1 < c.messages.size(); ++i)
            EXPECT_FALSE(share.receive(bytes(c.messages[i])).refused) << c.what;
        auto r = share.receive(bytes(c.messages.back()));
        EXPECT_TRUE(r.refused) << c.what;
        EXPECT_FALSE(r.text) << c.what;
        // Still on, and a good text is taken afterwards.
        EXPECT_TRUE(share.on()) << c.what;
        auto good = share.receive(bytes(text_messages("ok")[0]));
        EXPECT_EQ(good.text, "ok") << c.what;
    }
    // Before the sharing started everything is refused.
    Share idle(Side::technician);
    EXPECT_TRUE(idle.receive(bytes(text_messages("x")[0])).refused);
}

TEST(ClipboardShare, ADesktopThatCannotShareSaysSo) {
    Share customer(Side::customer);
    EXPECT_EQ(customer.start(false), std::vector<std::string>{none_message()});
    EXPECT_EQ(customer.note(), Note::unavailable);
    EXPECT_FALSE(customer.on());
    EXPECT_TRUE(customer.copied("x", false).empty());
    // The technician's side hears it as the first word, and notes it.
    Share technician(Side::technician);
    EXPECT_FALSE(technician.receive(bytes(none_message())).refused);
    EXPECT_EQ(technician.note(), Note::unavailable_there);
    EXPECT_FALSE(technician.on());
    // The technician's desktop cannot: the customer's side is told and stops.
    Pair p;
    EXPECT_FALSE(p.customer.receive(bytes(none_message())).refused);
    EXPECT_EQ(p.customer.note(), Note::unavailable_there);
    EXPECT_TRUE(p.customer.copied("x", false).empty());
}

}  // namespace
}  // namespace qv::clipboard
