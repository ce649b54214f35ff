/*
 * Tests passphrase-to-key derivation at three depths: the bare Argon2id function, the service that
 * runs it off the main thread, and the JSON bridge in front of that service. Hex helpers turn the
 * known answers into bytes and back. The service tests go through one helper that starts a
 * derivation and turns the main loop until the reply callback has run, so replies are read only
 * afterwards. Derived keys are checked by handing them to libsodium's verifier, and refusals by
 * looking for a phrase in the error text.
 */
#include "services/key_derivation.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/bridge.h"
#include "test_support.h"

namespace velune {
namespace {

// Two hex digits make one byte, so "4a85" gives two bytes. The result may hold zero bytes, which
// is why its length travels in the string and not as a terminator.
std::string fromHex(const std::string& hex) {
    std::string out(hex.size() / 2, '\0');
    sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr, nullptr,
                   nullptr);
    return out;
}

// Only the first kSaltBytes * 2 digits are decoded, so the copy cannot run past the array. A
// shorter text would leave the remaining bytes zero.
std::array<std::uint8_t, kSaltBytes> saltFromHex(const std::string& hex) {
    std::array<std::uint8_t, kSaltBytes> salt{};
    const auto bytes = fromHex(hex.substr(0, kSaltBytes * 2));
    std::copy(bytes.begin(), bytes.end(), salt.begin());
    return salt;
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    // sodium_bin2hex also writes a terminating NUL and needs room for it: 155 bytes take 311
    // characters here, and pop_back then leaves the 310 digits that are compared.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.pop_back();
    return out;
}

// Known answers from libsodium's own Argon2id tests (test/default/
// pwhash_argon2id.c and its .exp): the first sixteen bytes of each salt.
TEST(Argon2id, GivesLibsodiumsKnownAnswers) {
    const std::string passwordA =
        "a347ae92bce9f80f6f595a4480fc9c2fe7e7d7148d371e9487d75f5c23008ffae065577a928febd9b1973a5a95073acdbeb6a030cfc0"
        "d79caa2dc5cd011cef02c08da232d76d52dfbca38ca8dcbd665b17d1665f7cf5fe59772ec909733b24de97d6f58d220b20c60d7c07ec1f"
        "d93c52c31020300c6c1facd77937a597c7a6";
    const struct {
        // Password, salt and expected hash are hex text; outLength counts bytes, so it is half the
        // number of digits in expected.
        std::string password, salt;
        std::size_t outLength;
        std::uint64_t ops, mem;
        std::string expected;
    } cases[] = {
        {passwordA, "55a5103bb9d37caac58a54add63d232b", 155, 5, 7256678,
         "18acec5d6507739f203d1f5d9f1d862f7c2cdac4f19d2bdff64487e60d969e3ced615337b9eec6ac4461c6ca07f0939741e57c24d000"
         "5c7ea171a0ee1e7348249d135b38f222e4dad7b9a033ed83f5ca27277393e316582033c74affe2566a2bea47f91f0fd9fe49ece7e1f79f"
         "3ad6e9b23e0277c8ecc4b313225748dd2a80f5679534a0700e246a79a49b3f74eb89ec6205fe1eeb941c73b1fcf1"},
        {"4a857e2ee8aa9b6056f2424e84d24a72473378906ee04a46cb05311502d5250b82ad86b83c8f20a23dbb74f6da60b0b6ecffd67134d45"
         "946ac8ebfb3064294bc097d43ced68642bfb8bbbdd0f50b30118f5e",
         "39d82eef32010b8b79cc5ba88ed539fb", 190, 3, 1432947,
         "08d8cd330c57e1b4643241d05bb468ba4ee4e932cd0858816be9ef15360b27bbd06a87130ee92222be267a29b81f5ae8fe8613324cfc48"
         "32dc49387fd0602f1c57b4d0f3855db94fb7e12eb05f9a484aed4a4307abf586cd3d55c809bc081541e00b682772fb2066504ff935b8eb"
         "c551a2083882f874bc0fae68e56848ae34c91097c3bf0cca8e75c0797eef3efde3f75e005815018db3cf7c109a812264c4de69dcb22322"
         "dbbcfa447f5b00ecd1b04a7be1569c8e556adb7bba48adf81d"},
        {"e125cee61c8cb7778d9e5ad0a6f5d978ce9f84de213a8556d9ffe202020ab4a6ed9074a4eb3416f9b168f137510f3a30b70b96cbfa219ff"
         "99f6c6eaffb15c06b60e00cc2890277f0fd3c622115772f7048adaebed86e",
         "f1192dd5dc2368b9cd421338b2243345", 250, 4, 7849083,
         "26bab5f101560e48c711da4f05e81f5a3802b7a93d5155b9cab153069cc42b8e9f910bfead747652a0708d70e4de0bada37218bd203a12"
         "01c36b42f9a269b675b1f30cfc36f35a3030e9c7f57dfba0d341a974c1886f708c3e8297efbfe411bb9d51375264bd7c70d57a8a56fc9d"
         "e2c1c97c08776803ec2cd0140bba8e61dc0f4ad3d3d1a89b4b710af81bfe35a0eea193e18a6da0f5ec05542c9eefc4584458e1da715611"
         "ba09617384748bd43b9bf1f3a6df4ecd091d0875e08d6e2fd8a5c7ce08904b5160cd38167b76ec76ef2d310049055a564da23d4ebd2b87"
         "e421cc33c401e12d5cd8d936c9baf75ebdfb557d342d2858fc781da31860"},
    };
    for (const auto& c : cases) {
        // The wanted hash length is passed through the vector's size, so it has to be set before
        // the call.
        std::vector<std::uint8_t> out(c.outLength);
        // A failed derivation ends the test here, since there would be no hash to compare. The
        // first sixteen digits of the expected hash tell which row it was.
        ASSERT_TRUE(argon2id(out, fromHex(c.password), saltFromHex(c.salt), c.ops, c.mem)) << c.expected.substr(0, 16);
        EXPECT_EQ(hexOf(out), c.expected);
    }
}

// Runs deriveKey through the main loop; counts the loop's turns meanwhile,
// which stop when the derivation holds the thread that runs them.
struct Derived {
    BridgeReply reply;
    int ticks = 0;
    // Measured from just before deriveKey is called until the loop has seen the reply; stays 0
    // when the reply comes at once.
    double seconds = 0;
};

// Each call builds its own KeyService, so whatever two calls share must live outside the instance.
// The callback writes to locals by reference, so the function has to wait for it before returning.
Derived derive(KeyRequest request) {
    KeyService service;
    Derived d;
    bool done = false;
    const auto t0 = std::chrono::steady_clock::now();
    service.deriveKey(std::move(request), [&](BridgeReply r) {
        d.reply = std::move(r);
        done = true;
    });
    // A reply given inside deriveKey needs no waiting: no timer is started, and ticks stays 0.
    if (done) return d;  // refused at once
    // The timer fires about every 5 ms, but only while the main loop turns. It is given a bare
    // pointer to d.ticks, as a GLib callback cannot carry captures.
    const guint tick = g_timeout_add(5, [](gpointer p) -> gboolean { ++*static_cast<int*>(p); return G_SOURCE_CONTINUE; },
                                     &d.ticks);
    // ASSERT_TRUE cannot be used in a function that returns a value; with EXPECT_TRUE a timeout is
    // recorded and the timer below is still removed.
    EXPECT_TRUE(test::runLoopUntil([&] { return done; }, 120000));
    // Must come before the return: a timer left running would go on writing to the counter of a
    // local that is gone.
    g_source_remove(tick);
    d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return d;
}

// Whatever is left out stays nullopt, which is different from an empty salt or a limit of 0: those
// are passed on as given and refused.
KeyRequest request(std::string passphrase, std::optional<std::string> salt = std::nullopt,
                   std::optional<std::uint64_t> ops = std::nullopt, std::optional<std::uint64_t> mem = std::nullopt) {
    KeyRequest r;
    r.passphrase = std::move(passphrase);
    r.salt = std::move(salt);
    r.opsLimit = ops;
    r.memLimit = mem;
    return r;
}

// The encoded Argon2 form carries Base64 without padding: a 16-byte salt goes from 24 characters
// to 22, a 32-byte key from 44 to 43.
std::string stripPadding(std::string b64) {
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return b64;
}

// The key answered is the Argon2id hash of the passphrase with exactly the
// salt and limits answered beside it: libsodium's own verifier says so.
bool verifiesAsArgon2id(const nlohmann::json& answer, const std::string& passphrase) {
    // The encoded form counts memory in KiB while the answer gives bytes, so 16777216 becomes
    // m=16384. Salt and limits are taken from the answer itself, so a wrong value reported there
    // fails the check just as a wrong key does.
    const std::string encoded = "$argon2id$v=19$m=" + std::to_string(answer["memLimit"].get<std::uint64_t>() / 1024) +
                                ",t=" + std::to_string(answer["opsLimit"].get<std::uint64_t>()) + ",p=1$" +
                                stripPadding(answer["salt"]) + "$" + stripPadding(answer["key"]);
    // The verifier returns 0 on a match.
    return crypto_pwhash_str_verify(encoded.c_str(), passphrase.data(), passphrase.size()) == 0;
}

TEST(KeyService, DerivesTheSameKeyFromTheSameSaltAndLimitsOffTheMainThread) {
    const std::string salt = "c2FsIGRlIGx1bmEgYXp1bA==";  // "sal de luna azul": sixteen bytes
    // Two passes over 16 MiB (16u << 20 is 16777216 bytes), given explicitly so that no
    // calibration enters into the result.
    const auto first = derive(request("contraseña de prueba ✦", salt, 2, 16u << 20));
    ASSERT_TRUE(first.reply.ok) << first.reply.error;
    EXPECT_TRUE(first.reply.secret);
    const auto answer = nlohmann::json::parse(first.reply.json);
    EXPECT_EQ(answer["salt"], salt);
    EXPECT_EQ(answer["opsLimit"], 2);
    EXPECT_EQ(answer["memLimit"], 16u << 20);
    EXPECT_EQ(answer["alg"], "argon2id13");
    // Base64 turns each three bytes, or a last part of them, into four characters: 32 bytes make
    // 11 groups.
    EXPECT_EQ(answer["key"].get<std::string>().size(), 44u);  // 32 bytes
    EXPECT_TRUE(verifiesAsArgon2id(answer, "contraseña de prueba ✦"));
    // Leaving out only the last characters must fail, which shows that the non-ASCII end of the
    // passphrase is hashed too.
    EXPECT_FALSE(verifiesAsArgon2id(answer, "contraseña de prueba"));

    const auto again = derive(request("contraseña de prueba ✦", salt, 2, 16u << 20));
    EXPECT_EQ(nlohmann::json::parse(again.reply.json)["key"], answer["key"]);
    // Only the salt differs from the first call, so a different key can come from nothing else.
    const auto otherSalt = derive(request("contraseña de prueba ✦", "AAAAAAAAAAAAAAAAAAAAAA==", 2, 16u << 20));
    EXPECT_NE(nlohmann::json::parse(otherSalt.reply.json)["key"], answer["key"]);
}

TEST(KeyService, MakesASaltAndUsesLimitsCalibratedForHalfASecond) {
    const auto a = derive(request("frase"));
    ASSERT_TRUE(a.reply.ok) << a.reply.error;
    const auto answer = nlohmann::json::parse(a.reply.json);
    EXPECT_GE(answer["memLimit"].get<std::uint64_t>(), kCalibratedMemLimit);
    EXPECT_LE(answer["memLimit"].get<std::uint64_t>(), kMaxMemLimit);
    EXPECT_GE(answer["opsLimit"].get<std::uint64_t>(), kMinOpsLimit);
    EXPECT_LE(answer["opsLimit"].get<std::uint64_t>(), kMaxOpsLimit);
    EXPECT_TRUE(verifiesAsArgon2id(answer, "frase"));
    // The main loop kept turning while the worker derived.
    EXPECT_GT(a.ticks, 10) << "the main loop stood still for " << a.seconds << " s";

    const auto b = derive(request("frase"));
    const auto second = nlohmann::json::parse(b.reply.json);
    EXPECT_NE(second["salt"], answer["salt"]) << "a new random salt each time";
    // The two calls used separate KeyService objects, so equal limits mean the calibration is kept
    // beyond one instance.
    EXPECT_EQ(second["opsLimit"], answer["opsLimit"]) << "calibrated once per run";
    EXPECT_EQ(second["memLimit"], answer["memLimit"]);
    std::printf("calibrated: opsLimit %llu, memLimit %llu MiB; one derivation took %.3f s\n",
                static_cast<unsigned long long>(second["opsLimit"].get<std::uint64_t>()),
                static_cast<unsigned long long>(second["memLimit"].get<std::uint64_t>() >> 20), b.seconds);
}

TEST(KeyService, RefusesAbsurdParametersWithoutEverQuotingThePassphrase) {
    const std::string secret = "NoLoDigasNunca-7731";
    // Each reason is a phrase that the error must contain, not the whole text. Several rows sit
    // one step outside a limit: 1025 bytes, 33 passes, one byte under 8 MiB, one byte over 1 GiB.
    const struct {
        KeyRequest req;
        const char* reason;
    } cases[] = {
        {request(""), "an empty passphrase"},
        {request(std::string(1025, 'x')), "over 1024 bytes"},
        {request(secret, std::nullopt, 3, std::nullopt), "go together"},
        {request(secret, std::nullopt, std::nullopt, 64u << 20), "go together"},
        {request(secret, std::nullopt, 0, 64u << 20), "opsLimit must be from 1 to 32"},
        {request(secret, std::nullopt, 33, 64u << 20), "opsLimit must be from 1 to 32"},
        {request(secret, std::nullopt, 1000000000, 64u << 20), "opsLimit"},
        {request(secret, std::nullopt, 3, (8u << 20) - 1), "memLimit must be from 8 MiB to 1 GiB"},
        {request(secret, std::nullopt, 3, (1ull << 30) + 1), "memLimit"},
        {request(secret, std::nullopt, 3, 1ull << 50), "memLimit"},
        {request(secret, "c2Fs", 3, 64u << 20), "salt must be 16 bytes"},
        {request(secret, "AAAAAAAAAAAAAAAAAAAA", 3, 64u << 20), "salt must be 16 bytes"},   // 15 bytes
        {request(secret, "AAAAAAAAAAAAAAAAAAAAAAA=", 3, 64u << 20), "salt must be 16 bytes"},  // 17 bytes
        {request(secret, "-_-_-_-_-_-_-_-_-_-_-w==", 3, 64u << 20), "standard Base64"},
        {request(secret, "AAAAAAAAAAAA AAAAAAAAA==", 3, 64u << 20), "standard Base64"},
        {request(secret, "", 3, 64u << 20), "salt must be 16 bytes"},
        {request(secret, std::string(4096, 'A'), 3, 64u << 20), "salt must be 16 bytes"},
    };
    for (const auto& c : cases) {
        KdfParams params;
        bool calibrate = false;
        std::string error;
        // The check is called directly, so even the rows with huge limits cost no derivation.
        EXPECT_FALSE(checkKeyRequest(c.req, params, calibrate, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
    // The edges themselves are allowed.
    for (auto [ops, mem] : {std::pair<std::uint64_t, std::uint64_t>{1, 8u << 20}, {32, 1ull << 30}}) {
        KdfParams params;
        // Starts as true so that the expectation below proves the check cleared it: with both
        // limits given there is nothing to calibrate.
        bool calibrate = true;
        std::string error;
        EXPECT_TRUE(checkKeyRequest(request(secret, "AAAAAAAAAAAAAAAAAAAAAA==", ops, mem), params, calibrate, error))
            << error;
        EXPECT_FALSE(calibrate);
        EXPECT_EQ(params.opsLimit, ops);
    }
}

// Through the bridge: wrong shapes are refused, and no answer or error text
// ever holds the passphrase.
TEST(KeyService, TheBridgeNeverEchoesThePassphrase) {
    const std::string secret = "NoLoDigasNunca-7731";
    NativeServices services;
    services.keys = std::make_shared<KeyService>();
    // The rows put the passphrase in its proper place and also where options or an object are
    // wrongly given, so an error that quoted the offending value would be caught.
    const struct {
        std::string args;
        const char* reason;  // empty: derived
    } cases[] = {
        {"[\"" + secret + "\",{\"opsLimit\":1,\"memLimit\":8388608,\"salt\":\"AAAAAAAAAAAAAAAAAAAAAA==\"}]", ""},
        {"[\"" + secret + "\",{\"opsLimit\":1.5,\"memLimit\":8388608}]", "opsLimit must be a whole number"},
        {"[\"" + secret + "\",{\"opsLimit\":-1,\"memLimit\":8388608}]", "opsLimit must be a whole number"},
        {"[\"" + secret + "\",{\"opsLimit\":\"2\",\"memLimit\":8388608}]", "opsLimit must be a whole number"},
        {"[\"" + secret + "\",{\"opsLimit\":2,\"memLimit\":1e300}]", "memLimit must be a whole number"},
        {"[\"" + secret + "\",{\"salt\":7}]", "salt must be a text"},
        {"[\"" + secret + "\",\"" + secret + "\"]", "options must be an object"},
        {"[\"" + secret + "\",{},3]", "wrong number of arguments"},
        {"[{\"passphrase\":\"" + secret + "\"}]", "expected a passphrase"},
        {"[]", "expected a passphrase"},
        {"[\"" + secret + "\",{\"opsLimit\":99,\"memLimit\":8388608}]", "opsLimit must be from 1 to 32"},
    };
    for (const auto& c : cases) {
        // Declared before the call because the reply may arrive during it or later from the loop;
        // the callback holds a reference to it.
        std::vector<BridgeReply> got;
        // The row's text is pasted in unquoted as the args array, so "[]" gives
        // {"op":"crypto.deriveKey","args":[]}.
        handleBridgeMessage(R"({"op":"crypto.deriveKey","args":)" + c.args + "}", "velune://localhost/",
                            PermissionSet::forMainWindow(), services,
                            [&got](BridgeReply r) { got.push_back(std::move(r)); });
        ASSERT_TRUE(test::runLoopUntil([&] { return !got.empty(); }, 60000)) << c.args;
        // Success is expected exactly when the reason is empty. The search on the next line finds
        // an empty reason in any text, so it only bears on the refused rows.
        EXPECT_EQ(got[0].ok, *c.reason == '\0') << c.args << " -> " << got[0].error;
        EXPECT_NE(got[0].error.find(c.reason), std::string::npos) << got[0].error;
        EXPECT_EQ(got[0].error.find(secret), std::string::npos) << got[0].error;
        EXPECT_EQ(got[0].json.find(secret), std::string::npos) << got[0].json;
    }
}

}  // namespace
}  // namespace velune
