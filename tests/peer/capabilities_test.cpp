// Capability announcements: the message this computer sends and its round trip, what a reader
// skips, refuses or drops, and the system name cut to its limit at a character boundary.
#include "core/src/peer/capabilities.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/os_release.h"

namespace qv::peer {
namespace {

TEST(Capabilities, OwnRoundTrip) {
    const Capabilities own = own_capabilities();
    EXPECT_EQ(own.version, kProtocol2);
    EXPECT_FALSE(own.os.empty());
    EXPECT_EQ(own.os, os_release::system_name().substr(0, own.os.size()));
    EXPECT_EQ(own.send, (std::vector<std::string>{"h264", "jpeg"}));
    EXPECT_EQ(own.show, (std::vector<std::string>{"h264", "jpeg"}));
    for (const char* word : {"CHECK", "SUMMARY", "PRINT", "VIEW", "CONTROL"}) {
        EXPECT_TRUE(own.offers(word)) << word;
    }
    EXPECT_EQ(own.offers("POWER"), powercap::has_package_counter());
    const std::string m = encode_capabilities(own);
    EXPECT_TRUE(capabilities_message(m));
    EXPECT_EQ(parse_capabilities(m), own) << m;
}

// A power reading is offered only by a computer that has a counter to read: without one the
// technician is told it is not offered instead of being asked to try again later.
TEST(Capabilities, PowerOnlyWithACounter) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/qv-powercap.XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    EXPECT_FALSE(own_capabilities(root.string()).offers("POWER"));
    fs::create_directories(root / "intel-rapl:0");
    std::ofstream(root / "intel-rapl:0" / "energy_uj") << "12345\n";
    EXPECT_TRUE(own_capabilities(root.string()).offers("POWER"));
    fs::remove_all(root);
}

TEST(Capabilities, DesktopCodec) {
    using List = std::vector<std::string>;
    struct Case {
        List sends, shows;
        std::string_view codec;
    } cases[] = {
        {{"h264", "jpeg"}, {"h264", "jpeg"}, "h264"},
        {{"jpeg", "h264"}, {"h264"}, "h264"},
        {{"h264", "jpeg"}, {"jpeg"}, "jpeg"},  // a viewer that shows only JPEG
        {{"jpeg"}, {"h264", "jpeg"}, "jpeg"},  // a host that sends only JPEG
        {{}, {}, "jpeg"},                      // a peer that named no codec at all
        {{"av1"}, {"av1"}, "jpeg"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_codec(c.sends, c.shows), c.codec);
}

TEST(Capabilities, Encode) {
    Capabilities caps;
    caps.os = "Debian GNU/Linux 12";
    caps.send = {"jpeg"};
    caps.show = {"jpeg", "png"};
    caps.features = {"CHECK", "SUMMARY"};
    EXPECT_EQ(encode_capabilities(caps),
              "CAP 2\nos Debian GNU/Linux 12\nsend jpeg\nshow jpeg png\nfeatures CHECK SUMMARY");
    caps.os.clear();
    caps.send.clear();
    EXPECT_EQ(encode_capabilities(caps), "CAP 2\nsend\nshow jpeg png\nfeatures CHECK SUMMARY");
}

TEST(Capabilities, Parse) {
    struct Case {
        const char* message;
        int version;
        const char* os;
        std::vector<std::string> send, features;
    } cases[] = {
        {"CAP 2", 2, "", {}, {}},
        {"CAP 2\nos Debian GNU/Linux 12\nsend jpeg\nfeatures CHECK VIEW",
         2,
         "Debian GNU/Linux 12",
         {"jpeg"},
         {"CHECK", "VIEW"}},
        // what this computer does not know is skipped, whatever a newer peer adds
        {"CAP 7\nclipboard text\n\nsend jpeg av1\nosname X\nos Fedora Linux 39\nfeatures CHECK  "
         "PRINT\n= =\n",
         7,
         "Fedora Linux 39",
         {"jpeg", "av1"},
         {"CHECK", "PRINT"}},
        {"CAP 2\nos   Arch Linux  \nos", 2, "", {}, {}},  // a later line wins, even an empty one
        {"CAP 2\nos   Arch Linux  ", 2, "Arch Linux", {}, {}},
        {"CAP 2\nos Ubuntu 24.04 \xE2\x80\x94 Noble", 2, "Ubuntu 24.04 \xE2\x80\x94 Noble", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto caps = parse_capabilities(c.message);
        ASSERT_TRUE(caps.has_value());
        EXPECT_EQ(caps->version, c.version);
        EXPECT_EQ(caps->os, c.os);
        EXPECT_EQ(caps->send, c.send);
        EXPECT_TRUE(caps->show.empty());
        EXPECT_EQ(caps->features, c.features);
    }
    EXPECT_TRUE(parse_capabilities("CAP 2\nfeatures CHECK VIEW")->offers("VIEW"));
    EXPECT_FALSE(parse_capabilities("CAP 2\nfeatures CHECK VIEW")->offers("CONTROL"));
}

TEST(Capabilities, RefusesOtherVersionsAndMessages) {
    for (const char* m : {"CAP 1", "CAP 0", "CAP x", "CAP ", "CAP 2 3", "CAP -2", "CAP 2.0",
                          "CAP 99999999999999999999999", "CAP 1\nos Debian", "CAP \nos Debian",
                          "CAP", "CAPS 2", "cap 2", " CAP 2", "", "Q CHECK", "R READY"}) {
        EXPECT_EQ(parse_capabilities(m), std::nullopt) << '"' << m << '"';
    }
    EXPECT_FALSE(capabilities_message("CAP"));
    EXPECT_FALSE(capabilities_message("CAPS 2"));
    EXPECT_TRUE(capabilities_message("CAP 1"));  // an announcement, if not one to read
}

TEST(Capabilities, UnfitSystemNamesAreDropped) {
    const std::string fits = std::string(kMaxSystemName - 2, 'a') + "\xC3\xA9";  // 120 bytes
    struct Case {
        std::string name;
        std::string kept;
    } cases[] = {
        {fits, fits},
        {std::string(kMaxSystemName + 1, 'a'), ""},
        {"Debian\x01", ""},
        {"Debian\tGNU/Linux", ""},
        {"Debian\r", ""},
        {"Debian\x7f", ""},
        {"Debian\xC2\x85", ""},  // NEXT LINE
        {"\xC2\x9B"
         "31mDebian",
         ""},                         // the 8-bit control sequence introducer
        {"Debian\xC3", ""},           // not UTF-8
        {"Debian \xED\xA0\x80", ""},  // a surrogate
        {"Debian\xC2\xA0"
         "12",
         "Debian\xC2\xA0"
         "12"},  // a no-break space is printable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto caps = parse_capabilities("CAP 2\nos " + c.name + "\nsend jpeg\nfeatures CHECK");
        ASSERT_TRUE(caps.has_value());  // the rest of the announcement stands
        EXPECT_EQ(caps->os, c.kept);
        EXPECT_EQ(caps->send, std::vector<std::string>{"jpeg"});
        EXPECT_EQ(caps->features, std::vector<std::string>{"CHECK"});
    }
}

TEST(Capabilities, EncodeFitsTheSystemName) {
    const std::string a119(kMaxSystemName - 1, 'a'), a118(kMaxSystemName - 2, 'a');
    std::string euro40, euro41;
    for (int i = 0; i < 40; ++i) euro40 += "\xE2\x82\xAC";
    euro41 = euro40 + "\xE2\x82\xAC";
    struct Case {
        std::string name;
        std::string sent;
    } cases[] = {
        {a118 + "\xC3\xA9", a118 + "\xC3\xA9"},  // 120 bytes: whole
        {a119 + "\xC3\xA9", a119},               // 121: the character that does not fit goes
        {a119 + "\xE2\x82\xAC", a119},
        {std::string(kMaxSystemName - 3, 'a') + "\xF0\x9F\x98\x80", std::string(117, 'a')},
        {euro40, euro40},
        {euro41, euro40},
        {std::string(500, 'a'), std::string(kMaxSystemName, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        Capabilities caps;
        caps.os = c.name;
        const std::string m = encode_capabilities(caps);
        auto back = parse_capabilities(m);
        ASSERT_TRUE(back.has_value()) << m;
        EXPECT_EQ(back->os, c.sent);
    }
}

TEST(Capabilities, EncodeLeavesOutAnUnprintableName) {
    // A name with a line break must not add lines of its own to the announcement.
    Capabilities caps;
    caps.os = "Debian\nfeatures CONTROL";
    caps.features = {"CHECK"};
    const std::string m = encode_capabilities(caps);
    EXPECT_EQ(m, "CAP 2\nsend\nshow\nfeatures CHECK");
    for (const char* bad : {"Debian\xC3", "Debian\xC2\x85"}) {
        caps.os = bad;
        EXPECT_EQ(encode_capabilities(caps), m) << bad;
    }
}

}  // namespace
}  // namespace qv::peer
