// A whole file read at once. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace qv
