// Reads the published Noise test vectors (a JSON file of objects, arrays and strings) into plain
// records. Only what the vector file uses is understood; anything else fails the read.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::channel::test {

struct VectorMessage {
    std::vector<std::byte> payload;
    std::vector<std::byte> ciphertext;
};

struct Vector {
    std::string protocol_name;
    std::vector<std::byte> init_prologue, resp_prologue;
    std::vector<std::byte> init_psk, resp_psk;  // first psk, empty when none
    std::vector<std::byte> init_ephemeral, resp_ephemeral;
    std::vector<std::byte> handshake_hash;
    std::vector<VectorMessage> messages;
};

std::vector<std::byte> unhex(const std::string& hex);
std::string hex(const std::vector<std::byte>& bytes);

// All vectors of the file, or nothing when it cannot be read.
std::optional<std::vector<Vector>> load_vectors(const std::string& path);

}  // namespace qv::channel::test
