/*
 * Checks how a received file gets its name and folder: safe_name reduces an offered name to a bare
 * file name or refuses it, numbered gives the next name to try when one is taken, and
 * download_folder picks the folder from the text of the user's settings. The tests pass plain
 * strings and create no files.
 */
#include "core/src/files/names.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::files {
namespace {

// What follows the last slash or backslash is kept, then dots and spaces at the front and end go:
// "../../etc/passwd" gives "passwd", while "logs/" leaves nothing and is refused. Control
// characters become one underscore each, but broken UTF-8 refuses the whole name.
TEST(SafeName, OfferedNamesTable) {
    const std::string longest(kMaxName, 'a');
    struct Case {
        std::string offered;
        std::optional<std::string> saved;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"Résumé 2026 · finale.pdf", "Résumé 2026 · finale.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/etc/shadow", "shadow"},
        {"C:\\Users\\Anna\\driver.zip", "driver.zip"},
        {"logs/", std::nullopt},
        {"..", std::nullopt},
        {"...", std::nullopt},
        {" . ", std::nullopt},
        {"", std::nullopt},
        {".bashrc", "bashrc"},
        {"name. ", "name"},
        {"line\nbreak\t.txt", "line_break_.txt"},
        {"bell\x07\x7f", "bell__"},
        {"report\u202Etxt.exe", "report_txt.exe"},  // a right-to-left override
        {"\xff\xfe.txt", std::nullopt},             // not UTF-8
        {"a\xc0\xaf.txt", std::nullopt},            // an overlong "/"
        {longest, longest},
        {std::string(kMaxOfferedName + 1, 'a'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_name(c.offered), c.saved) << c.offered;
}

TEST(SafeName, AnOverLongNameIsCutAtACharacterBoundaryKeepingItsExtension) {
    // Each "è" takes two bytes, so the stem is 300 bytes long and a cut at an odd byte would split
    // a character.
    std::string stem;
    while (stem.size() < 300) stem += "è";
    auto saved = safe_name(stem + ".tar.gz");
    ASSERT_TRUE(saved);
    EXPECT_LE(saved->size(), kMaxName);
    EXPECT_TRUE(saved->ends_with("è.tar.gz") || saved->ends_with("è.gz")) << *saved;
    EXPECT_TRUE(saved->ends_with(".gz"));
    EXPECT_EQ(safe_name(*saved), saved);  // already safe
}

// Number 1 means the name as it is. Only the last dot starts an extension, and a dot at the very
// end starts none.
TEST(Numbered, TakenNamesGetANumberBeforeTheExtension) {
    EXPECT_EQ(numbered("report.txt", 1), "report.txt");
    EXPECT_EQ(numbered("report.txt", 2), "report (2).txt");
    EXPECT_EQ(numbered("archive.tar.gz", 3), "archive.tar (3).gz");
    EXPECT_EQ(numbered("README", 2), "README (2)");
    EXPECT_EQ(numbered("version.", 2), "version. (2)");
}

// Only a quoted, absolute value counts, after $HOME is replaced and ".." resolved; otherwise the
// folder is Downloads under home.
TEST(DownloadFolder, FromUserDirsElseDownloads) {
    const std::filesystem::path home = "/home/anna";
    struct Case {
        std::string user_dirs;
        std::filesystem::path folder;
    } cases[] = {
        {"", "/home/anna/Downloads"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Scrivania\"\nXDG_DOWNLOAD_DIR=\"$HOME/Scaricati\"\n",
         "/home/anna/Scaricati"},
        {"  XDG_DOWNLOAD_DIR=\"/srv/incoming\"", "/srv/incoming"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/anna/Downloads"},  // home itself: ignored
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/anna/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", "/home/anna/Downloads"},
        {"XDG_DOWNLOAD_DIR=$HOME/Unquoted\n", "/home/anna/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a/../Scaricati\"", "/home/anna/Scaricati"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download_folder(c.user_dirs, home), c.folder) << c.user_dirs;
}

}  // namespace
}  // namespace qv::files
