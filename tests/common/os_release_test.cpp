// os-release texts: fields read as the shell would, and the system's name made of them.
#include "common/os_release.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::os_release {
namespace {

TEST(OsRelease, Field) {
    struct Case {
        const char* text;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\n", "NAME", "Debian GNU/Linux"},
        {"NAME='Fedora Linux'\n", "NAME", "Fedora Linux"},
        {"NAME=Gentoo", "NAME", "Gentoo"},  // no line break at the end
        {"NAME=\"It's\"", "NAME", "It's"},
        {"NAME=\"\"\n", "NAME", ""},
        {"NAME=\n", "NAME", ""},
        {"NAME=\"Debian'\n", "NAME", "\"Debian'"},  // quotes that do not match stay
        {"NAME=\"\n", "NAME", "\""},
        {"NAME=Old\nID=x\nNAME=\"New\"\n", "NAME", "New"},  // a later assignment wins
        {"NAME=Old\nNAME=\n", "NAME", ""},
        {"  NAME=Arch  \n", "NAME", "Arch"},
        {"NAME=\"Debian\"\r\nVERSION_ID=\"12\"\r\n", "VERSION_ID", "12"},
        // other fields whose names hold or start like the one asked for
        {"PRETTY_NAME=\"A\"\nCPE_NAME=b\nNAMES=c\n", "NAME", std::nullopt},
        {"#NAME=x\n", "NAME", std::nullopt},
        {"NAME x\n", "NAME", std::nullopt},
        {"name=x\n", "NAME", std::nullopt},
        {"", "NAME", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(field(c.text, c.name), c.value) << c.text;
    }
}

TEST(OsRelease, SystemName) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nID=debian\n",
         "Debian GNU/Linux 12"},
        {"NAME='Fedora Linux'\nVERSION_ID=39\n", "Fedora Linux 39"},
        {"VERSION_ID=1\nNAME=Old\nVERSION_ID=2\nNAME=New\n", "New 2"},
        // NAME without a version
        {"NAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux"},
        {"NAME=Gentoo\nVERSION_ID=\"\"\n", "Gentoo"},
        // no NAME: the pretty name, whatever the version
        {"PRETTY_NAME=\"My OS 3\"\nVERSION_ID=3\n", "My OS 3"},
        {"NAME=\"\"\nPRETTY_NAME='Other'\n", "Other"},
        // nothing that names a system
        {"", std::nullopt},
        {"ID=debian\nVERSION_ID=12\n", std::nullopt},
        {"NAME=\nPRETTY_NAME=\"\"\n", std::nullopt},
        {"#NAME=x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(system_name_of(c.text), c.name) << c.text;
    }
}

}  // namespace
}  // namespace qv::os_release
