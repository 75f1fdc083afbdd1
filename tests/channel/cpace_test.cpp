// The short code's key exchange against the CPace-RISTR255-SHA512 vectors of
// draft-irtf-cfrg-cpace-21, agreement and disagreement of two sides, and refused shares.
#include "core/src/channel/cpace.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fixtures/bytes.h"

namespace qv::channel::cpace {
namespace {

using qv::test::bytes;
using qv::test::Bytes;

// Appendix "Test vector for CPace using group ristretto255 and hash SHA-512" of
// draft-irtf-cfrg-cpace-21: inputs, the encoded generator, both shares and the initiator-responder
// ISK (which hashes K = 80b69a8a…c8b40f, so K is checked through it).
constexpr std::string_view kPrs = "Password";
constexpr std::string_view kCi = "0b415f696e69746961746f720b425f726573706f6e646572";
constexpr std::string_view kSid = "7e4b4791d6a8ef019b936c79fb7f2c57";
constexpr std::string_view kG = "222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56";
constexpr std::string_view kAda = "ADa";
constexpr std::string_view kYaScalar =
    "da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08";
constexpr std::string_view kYa = "d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157";
constexpr std::string_view kAdb = "ADb";
constexpr std::string_view kYbScalar =
    "d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d";
constexpr std::string_view kYb = "3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258";
// lv_cat(DSI || "_ISK", sid, K) || transcript_ir(Ya, ADa, Yb, ADb), which hashes to kIskIr.
constexpr std::string_view kIskInputIr =
    "15435061636552697374726574746f3235355f49534b107e4b4791d6a8ef019b936c79fb7f2c572080b69a8a"
    "76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f20d6bac480f2c386c394efc7c47adb99"
    "25dcd2630b64f240c50f8d0eec482b915703414461203ea7e0b19560d7c0b0f5734f63b955286dfa8232b5eb"
    "e63324e2d9e7433f725803414462";
constexpr std::string_view kIskIr =
    "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd"
    "2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c3fa2068af7900447";
// The same appendix's invalid encoding Y_i1 (the valid point 2c3c6b8c… with its first byte
// changed).
constexpr std::string_view kInvalidY1 =
    "2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c";

// The same draft's prepend_len(bytes(range(128))): a length of 128 takes two LEB128 bytes.
constexpr std::string_view kLen128 = "8001";

Bytes unhex(std::string_view hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::byte>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return out;
}

template <size_t N>
std::array<std::byte, N> fixed(std::string_view hex) {
    Bytes b = unhex(hex);
    EXPECT_EQ(b.size(), N) << hex;
    std::array<std::byte, N> out{};
    std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
    return out;
}

Share vector_share(const Point& g, std::string_view scalar) {
    auto s = share(g, fixed<kScalarLen>(scalar));
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? *s : Share{};
}

TEST(CpaceVectors, Generator) {
    EXPECT_EQ(generator(bytes(kPrs), unhex(kCi), unhex(kSid)), fixed<kPointLen>(kG));
}

TEST(CpaceVectors, SharesFromTheVectorScalars) {
    const Point g = fixed<kPointLen>(kG);
    EXPECT_EQ(vector_share(g, kYaScalar).Y, fixed<kPointLen>(kYa));
    EXPECT_EQ(vector_share(g, kYbScalar).Y, fixed<kPointLen>(kYb));
}

TEST(CpaceVectors, InitiatorResponderIskOnBothSides) {
    const Point g = fixed<kPointLen>(kG);
    const Share a = vector_share(g, kYaScalar);
    const Share b = vector_share(g, kYbScalar);
    const Bytes ada = bytes(kAda), adb = bytes(kAdb), sid = unhex(kSid);
    auto at_a = isk(a, b.Y, Role::initiator, ada, adb, sid);
    auto at_b = isk(b, a.Y, Role::responder, ada, adb, sid);
    ASSERT_TRUE(at_a.ok()) << at_a.error().message();
    ASSERT_TRUE(at_b.ok()) << at_b.error().message();
    EXPECT_EQ(*at_a, fixed<kIskLen>(kIskIr));
    EXPECT_EQ(*at_b, fixed<kIskLen>(kIskIr));
}

Isk sha512(std::span<const std::byte> in) {
    Isk out{};
    size_t len = 0;
    EXPECT_EQ(EVP_Q_digest(nullptr, "SHA512", nullptr, in.data(), in.size(),
                           reinterpret_cast<unsigned char*>(out.data()), &len),
              1);
    return out;
}

// Associated data of 128 bytes (a long device name) needs the two-byte length, which no vector
// input reaches: the expected key is the vector's hash input with ADb's field swapped for the
// draft's prepend_len(bytes(range(128))).
TEST(CpaceVectors, IskWithAssociatedDataOfTwoByteLength) {
    Bytes input = unhex(kIskInputIr);
    ASSERT_EQ(sha512(input), fixed<kIskLen>(kIskIr));
    Bytes adb(128);
    for (size_t i = 0; i < adb.size(); ++i) adb[i] = static_cast<std::byte>(i);
    input.resize(input.size() - 1 - kAdb.size());
    for (std::byte b : unhex(kLen128)) input.push_back(b);
    input.insert(input.end(), adb.begin(), adb.end());

    const Point g = fixed<kPointLen>(kG);
    const Share a = vector_share(g, kYaScalar);
    const Share b = vector_share(g, kYbScalar);
    auto at_b = isk(b, a.Y, Role::responder, bytes(kAda), adb, unhex(kSid));
    ASSERT_TRUE(at_b.ok()) << at_b.error().message();
    EXPECT_EQ(*at_b, sha512(input));
}

// One side's view of a run: what it was given and which role it takes.
struct View {
    std::string code = "492 817";
    std::string ci = "relay-room-1|customer|helper";
    std::string sid = "0123456789abcdef";
    std::string ada = "customer";
    std::string adb = "helper";
    Role role;
};

// The two sides' ISKs, each side with fresh random shares.
std::pair<Isk, Isk> run(const View& a, const View& b) {
    const Point ga = generator(bytes(a.code), bytes(a.ci), bytes(a.sid));
    const Point gb = generator(bytes(b.code), bytes(b.ci), bytes(b.sid));
    auto sa = share(ga);
    auto sb = share(gb);
    EXPECT_TRUE(sa.ok() && sb.ok());
    if (!sa.ok() || !sb.ok()) return {};
    auto ka = isk(*sa, sb->Y, a.role, bytes(a.ada), bytes(a.adb), bytes(a.sid));
    auto kb = isk(*sb, sa->Y, b.role, bytes(b.ada), bytes(b.adb), bytes(b.sid));
    EXPECT_TRUE(ka.ok() && kb.ok());
    if (!ka.ok() || !kb.ok()) return {};
    return {*ka, *kb};
}

TEST(CpaceRun, SidesAgreeOnlyOnTheSameInputs) {
    const View a{.role = Role::initiator};
    const View b{.role = Role::responder};
    auto [ka, kb] = run(a, b);
    EXPECT_EQ(ka, kb);
    EXPECT_NE(ka, Isk{});
    // A second run with the same code has fresh shares and so a fresh key.
    EXPECT_NE(run(a, b).first, ka);

    struct Case {
        const char* what;
        View b;
    } cases[] = {
        {"another code", {.code = "492 818", .role = Role::responder}},
        {"another channel", {.ci = "relay-room-2|customer|helper", .role = Role::responder}},
        {"another session", {.sid = "0123456789abcdee", .role = Role::responder}},
        {"other associated data", {.ada = "customer2", .role = Role::responder}},
        {"both initiators", {.role = Role::initiator}},
    };
    for (const Case& c : cases) {
        auto [x, y] = run(a, c.b);
        EXPECT_NE(x, y) << c.what;
    }
}

TEST(CpaceRefusals, InvalidOrIdentityPoints) {
    const Point g = generator(bytes("492 817"), {}, {});
    auto mine = share(g);
    ASSERT_TRUE(mine.ok());
    struct Case {
        const char* what;
        Point p;
    } cases[] = {
        {"all 0xff", fixed<kPointLen>(std::string(64, 'f'))},
        {"identity", Point{}},
        {"invalid Y_i1 of the vectors", fixed<kPointLen>(kInvalidY1)},
    };
    for (const Case& c : cases) {
        auto k = isk(*mine, c.p, Role::initiator, {}, {}, {});
        EXPECT_EQ(k.error(), qv::errc::invalid_data) << c.what;
        EXPECT_EQ(share(c.p).error(), qv::errc::invalid_data) << c.what << " as generator";
    }
    // A zero scalar would put the identity on the wire.
    EXPECT_EQ(share(g, Scalar{}).error(), qv::errc::invalid_data);
}

}  // namespace
}  // namespace qv::channel::cpace
