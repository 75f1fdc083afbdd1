// The relay setting: the configuration file's lines, and the order of the environment, the user's
// file and the system's; saving keeps the file's other lines.
#include "core/src/channel/setting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::channel {
namespace {

TEST(Setting, ConfigurationLines) {
    struct Case {
        const char* text;
        // Empty here means that no line of the text sets a relay, which is the expected result for
        // empty input too.
        std::optional<std::string> relay;
    };
    // The near misses matter most. "relays" and "relay_host" begin with the key but are other
    // keys, and a line without "=" sets nothing.
    const Case cases[] = {
        {"relay = relay.example.org:39390\n", "relay.example.org:39390"},
        {"  relay=10.0.0.3:39390  ", "10.0.0.3:39390"},
        {"# relay = 1.2.3.4:5000\nrelay = [2001:db8::7]:39390\n", "[2001:db8::7]:39390"},
        {"relay = a:1\r\nrelay = b.example:2000\r\n", "b.example:2000"},  // the last one counts
        {"relays = x:1\nrelay_host = y:2\n", std::nullopt},
        {"relay 1.2.3.4:5000\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The loop shares one expectation, so a failure names the input text that caused it.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(relay_from_config(c.text), c.relay);
    }
}

// Points the configuration lookup at a directory named after the process id, so the tests neither
// read nor overwrite the real user's file and two test processes don't share one. The environment
// belongs to the whole process, so TearDown clears what SetUp set.
class SettingFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("qv-setting-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ::unsetenv("QUORVANE_RELAY");
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(SettingFiles, EnvironmentOverridesTheUsersFileWhichIsSavedWithItsOtherLines) {
    auto file = dir_ / "quorvane" / "quorvane.conf";
    EXPECT_EQ(user_config(), file);
    // An ofstream doesn't create missing directories, and a failed open would write nothing
    // without a word.
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // relay_setting reads it.
    std::ofstream(file) << "# mine\nrelay = old.example:39390\ntheme = dark\n";
    EXPECT_EQ(relay_setting(), "old.example:39390");

    ASSERT_TRUE(save_user_relay("new.example:40000"));
    EXPECT_EQ(relay_setting(), "new.example:40000");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The old relay line is gone, the others keep their order and the new one comes last.
    EXPECT_EQ(text.str(), "# mine\ntheme = dark\nrelay = new.example:40000\n");

    ::setenv("QUORVANE_RELAY", "10.1.2.3:39390", 1);
    // The file still holds new.example:40000 here, so this answer can only come from the
    // environment.
    EXPECT_EQ(relay_setting(), "10.1.2.3:39390");
    ::unsetenv("QUORVANE_RELAY");
}

}  // namespace
}  // namespace qv::channel
