// Whether a power counter exists, over scratch powercap folders laid out as the kernel lays
// them out.
#include "common/powercap.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace qv::powercap {
namespace {

namespace fs = std::filesystem;

TEST(Powercap, PackageZoneWithACounter) {
    struct Case {
        std::vector<std::string> files;  // relative to the powercap folder
        bool counter;
    };
    const Case cases[] = {
        {{}, false},
        {{"intel-rapl:0/energy_uj"}, true},
        {{"intel-rapl:0/name", "intel-rapl:1/energy_uj"}, true},
        {{"intel-rapl:0:0/energy_uj"}, false},  // a sub-zone alone
        {{"intel-rapl:0/name"}, false},         // a zone without its counter
        {{"intel-rapl:0/energy_uj/x"}, false},  // a folder where the counter should be
        {{"dtpm/energy_uj"}, false},
    };
    for (const auto& c : cases) {
        char tmpl[] = "/tmp/qv-powercap-test.XXXXXX";
        const fs::path root = ::mkdtemp(tmpl);
        for (const auto& f : c.files) {
            fs::create_directories((root / f).parent_path());
            std::ofstream(root / f) << "123\n";
        }
        EXPECT_EQ(has_package_counter(root.string()), c.counter)
            << (c.files.empty() ? "(empty)" : c.files[0]);
        fs::remove_all(root);
    }
    EXPECT_FALSE(has_package_counter("/nonexistent/powercap"));
}

}  // namespace
}  // namespace qv::powercap
