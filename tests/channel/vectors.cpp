/*
 * Turns a JSON file of handshake vectors into plain records of bytes. load_vectors reads the whole
 * file into memory, a recursive-descent Reader builds a tree of Value nodes from it, and field()
 * picks hex strings out of that tree and decodes them. Syntax errors, odd-length hex and missing
 * required keys travel as exceptions up to load_vectors, which turns them into an empty result, so
 * a caller gets the complete list or nothing.
 */
#include "tests/channel/vectors.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace qv::channel::test {
namespace {

// One node of the parsed tree. `kind` tells which of the three members is filled; the others stay
// empty.
struct Value {
    std::string text;                     // a string
    std::vector<Value> items;             // an array
    std::map<std::string, Value> fields;  // an object
    enum class Kind { string, array, object } kind = Kind::string;
};

// Walks the text once, with `i_` as the next unread character. It keeps a reference to the text,
// so the string must outlive it.
class Reader {
  public:
    explicit Reader(const std::string& s) : s_(s) {}
    // The first character after white space decides the type. Numbers, true, false and null match
    // none of the three and throw.
    Value value() {
        space();
        if (at('{')) return object();
        if (at('[')) return array();
        if (at('"')) return string();
        throw std::runtime_error("unexpected character");
    }
    void end() {
        space();
        if (i_ != s_.size()) throw std::runtime_error("trailing data");
    }

  private:
    // False at the end of the text, so callers can test for a character without checking the
    // bounds first.
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void expect(char c) {
        space();
        if (!at(c)) throw std::runtime_error(std::string("expected ") + c);
        ++i_;
    }
    void space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    Value string() {
        expect('"');
        Value v;
        while (!at('"')) {
            // An unclosed string ends up here, since at() stays false at the end of the text.
            // Escapes aren't decoded, so a backslash fails the read.
            if (i_ >= s_.size() || s_[i_] == '\\') throw std::runtime_error("unsupported string");
            v.text += s_[i_++];
        }
        ++i_;
        return v;
    }
    Value array() {
        expect('[');
        Value v;
        v.kind = Value::Kind::array;
        space();
        // Steps past the bracket, then returns v. The empty array is handled before the loop
        // because the loop demands a value first; for the same reason a trailing comma, as in
        // ["a",], throws.
        if (at(']')) return ++i_, v;
        for (;;) {
            v.items.push_back(value());
            space();
            if (at(']')) return ++i_, v;
            expect(',');
        }
    }
    Value object() {
        expect('{');
        Value v;
        v.kind = Value::Kind::object;
        space();
        if (at('}')) return ++i_, v;
        for (;;) {
            space();
            std::string key = string().text;
            expect(':');
            // A key that occurs twice keeps its last value.
            v.fields[key] = value();
            space();
            if (at('}')) return ++i_, v;
            expect(',');
        }
    }
    const std::string& s_;
    size_t i_ = 0;
};

// An absent field and an empty array both give no bytes, so optional fields need no check by the
// caller. Of an array only the first item is read, which is how a list of psks becomes a single
// one.
std::vector<std::byte> field(const Value& v, const std::string& name) {
    auto it = v.fields.find(name);
    if (it == v.fields.end()) return {};
    if (it->second.kind == Value::Kind::array) {
        if (it->second.items.empty()) return {};
        return unhex(it->second.items.front().text);
    }
    return unhex(it->second.text);
}

}  // namespace

// Two digits make one byte: "0aff" gives 0x0a, 0xff. Empty text gives no bytes.
std::vector<std::byte> unhex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error("odd hex");
    std::vector<std::byte> out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<std::byte>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const std::vector<std::byte>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::byte b : bytes) {
        // High four bits first: 0xa7 gives digits[10] and digits[7], "a7".
        s += digits[static_cast<unsigned>(b) >> 4];
        s += digits[static_cast<unsigned>(b) & 15];
    }
    return s;
}

std::optional<std::vector<Vector>> load_vectors(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    try {
        Reader r(text);
        Value root = r.value();
        r.end();
        std::vector<Vector> out;
        // at() throws on a missing key, also when the root is not an object, because its `fields`
        // is then empty.
        for (const Value& v : root.fields.at("vectors").items) {
            Vector vec;
            vec.protocol_name = v.fields.at("protocol_name").text;
            vec.init_prologue = field(v, "init_prologue");
            vec.resp_prologue = field(v, "resp_prologue");
            vec.init_psk = field(v, "init_psks");
            vec.resp_psk = field(v, "resp_psks");
            vec.init_ephemeral = field(v, "init_ephemeral");
            vec.resp_ephemeral = field(v, "resp_ephemeral");
            vec.handshake_hash = field(v, "handshake_hash");
            for (const Value& m : v.fields.at("messages").items)
                vec.messages.push_back({field(m, "payload"), field(m, "ciphertext")});
            out.push_back(std::move(vec));
        }
        return out;
    } catch (const std::exception&) {
        // Vectors already built are dropped with the failure.
        return std::nullopt;
    }
}

}  // namespace qv::channel::test
