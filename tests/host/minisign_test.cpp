/*
 * Checks the minisign reader against keys and signatures that the minisign tool makes during the
 * run. For each test the fixture prepares two signers, writes one file and signs it in both
 * signature kinds. The tests split the key or signature text into lines, change the text or the
 * decoded bytes, encode them again, and expect a refusal with a reason. In the verification table
 * the tool judges the same key, signature and message, so a wrong expectation shows up as well as
 * a wrong verdict.
 */
#include "services/minisign.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

namespace velune {
namespace {

using test::home;

// GLib allocates the encoded text, so it is copied into a string and then released with g_free.
std::string base64(const std::string& bytes) {
    gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(b);
    g_free(b);
    return out;
}

// The length comes from the decoder because key and signature bytes may include zeros, which would
// end a C string early.
std::string unbase64(const std::string& text) {
    gsize len = 0;
    guchar* raw = g_base64_decode(text.c_str(), &len);
    std::string out(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    return out;
}

// Lines count from 0, and the text needs at least n newlines: a failed find gives npos, and npos +
// 1 wraps to 0, back at the start. The newline itself is not returned.
std::string line(const std::string& text, std::size_t n) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Line n must end in a newline. The tail is taken from that newline on, so the replacement is
// passed without one and the line count stays the same.
std::string replaceLine(const std::string& text, std::size_t n, const std::string& with) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(0, start) + with + text.substr(text.find('\n', start));
}

// Signatures made now by Debian's minisign, then read back by ours.
class Minisign : public testing::Test {
protected:
    // The file must be written before the tool signs it. A failed ASSERT here makes GoogleTest
    // skip the test body, so no test goes on with empty signatures.
    void SetUp() override {
        ASSERT_TRUE(signer.ok());
        ASSERT_TRUE(stranger.ok());
        test::writeFile(file, "Velune 1.0.4 para Linux\n");
        prehashed = signer.sign(file, home() + "/ph.minisig", "timestamp:1 file:velune.deb");
        legacy = signer.sign(file, home() + "/legacy.minisig", "timestamp:1 file:velune.deb", true);
    }

    test::Minisign signer{home() + "/signer"};
    test::Minisign stranger{home() + "/stranger"};
    const std::string file = home() + "/velune.deb";
    std::string prehashed, legacy;
};

// The first two decoded bytes name the kind: "ED" for prehashed, "Ed" for legacy. Were both the
// same, the legacy cases below would only repeat the prehashed ones.
TEST_F(Minisign, TheToolMakesBothSignatureKinds) {
    EXPECT_EQ(unbase64(line(prehashed, 1)).substr(0, 2), "ED");
    EXPECT_EQ(unbase64(line(legacy, 1)).substr(0, 2), "Ed");
}

TEST_F(Minisign, VerifiesWhatTheToolSignedAndNothingAltered) {
    const std::string key = signer.publicKeyText();
    const std::string message = test::readFile(file);
    // The stranger's key line with the signer's id: only the signature check can tell.
    std::string forged = unbase64(line(stranger.publicKeyText(), 1));
    // A decoded key is 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key. Replacing
    // bytes 2 to 9 therefore changes the id and leaves the stranger's key in place.
    const std::string ours = unbase64(line(key, 1));
    forged.replace(2, 8, ours.substr(2, 8));
    const std::string forgedKey = line(key, 0) + "\n" + base64(forged) + "\n";
    std::string flipped = unbase64(line(prehashed, 1));
    // In the 74 decoded bytes the signature proper starts at byte 10, after the algorithm and the
    // key id. Byte 20 lies inside it, so the id still matches and the refusal has to come from the
    // signature check.
    flipped[20] = static_cast<char>(flipped[20] ^ 1);

    // The last field is a piece of the expected error text, so a case passes only when it is
    // refused for the right reason. An altered trusted comment leaves the file's signature valid
    // and breaks only the global signature, which covers that comment too, down to one added
    // space.
    const struct {
        const char* name;
        std::string key, signature, message;
        bool valid;
        const char* why;
    } cases[] = {
        {"prehashed", key, prehashed, message, true, ""},
        {"legacy", key, legacy, message, true, ""},
        {"prehashed, CRLF line ends", key, [&] {
             std::string s;
             for (char c : prehashed) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }(), message, true, ""},
        {"tampered file, prehashed", key, prehashed, message + " ", false, "file's signature"},
        {"tampered file, legacy", key, legacy, [&] {
             std::string s = message;
             s.at(0) = 'v';
             return s;
         }(), false, "file's signature"},
        {"empty file", key, prehashed, "", false, "file's signature"},
        {"tampered trusted comment", key, replaceLine(prehashed, 2, "trusted comment: timestamp:2 file:velune.deb"),
         message, false, "trusted comment"},
        {"trusted comment with a space added", key,
         replaceLine(prehashed, 2, "trusted comment: timestamp:1 file:velune.deb "), message, false, "trusted comment"},
        {"flipped signature bit", key, replaceLine(prehashed, 1, base64(flipped)), message, false, "file's signature"},
        {"another key", stranger.publicKeyText(), prehashed, message, false, "another key"},
        {"another key with the same id", forgedKey, prehashed, message, false, "file's signature"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(verifyMinisign(c.key, c.signature, c.message, error), c.valid) << c.name << ": " << error;
        if (!c.valid) {
            EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
        }
        // The tool agrees.
        test::writeFile(home() + "/case.key", c.key);
        test::writeFile(home() + "/case.sig", c.signature);
        test::writeFile(home() + "/case.msg", c.message);
        EXPECT_EQ(test::Minisign::verifies(home() + "/case.key", home() + "/case.sig", home() + "/case.msg"), c.valid)
            << c.name;
    }
}

TEST_F(Minisign, RefusesMalformedKeysCleanly) {
    const std::string key = signer.publicKeyText();
    const std::string comment = line(key, 0), body = line(key, 1);
    const std::string raw = unbase64(body);
    // Each entry breaks one rule of the key text: the comment prefix, the number of lines, the
    // base64 alphabet, the "Ed" mark or the 42-byte length. Cutting four base64 characters removes
    // three bytes, leaving 39, and adding "AAAA" makes 45.
    const std::string cases[] = {
        "",
        "\n\n\n",
        comment + "\n",
        comment + "\n" + body + "\n" + body + "\n",
        "comment: " + body + "\n" + body + "\n",
        comment + "\n" + body.substr(0, body.size() - 4) + "\n",
        comment + "\n" + body + "AAAA\n",
        comment + "\n" + body.substr(0, 10) + "*" + body.substr(11) + "\n",
        comment + "\n" + base64("Xd" + raw.substr(2)) + "\n",
        comment + "\n" + base64(raw + "x") + "\n",
        comment + "\n" + base64(raw.substr(0, 41)) + "\n",
        comment + "\n " + body + "\n",
        std::string(100000, 'A'),
        std::string("\0\0\0", 3),
    };
    for (const auto& text : cases) {
        std::string error;
        EXPECT_FALSE(parseMinisignPublicKey(text, error)) << text;
        EXPECT_FALSE(error.empty());
        // The signature and the file are good here, so the malformed key is the one cause for
        // refusal.
        EXPECT_FALSE(verifyMinisign(text, prehashed, test::readFile(file), error));
    }
    std::string error;
    EXPECT_TRUE(parseMinisignPublicKey(body, error)) << "the key line alone, as minisign -P takes it: " << error;
}

TEST_F(Minisign, RefusesMalformedSignaturesCleanly) {
    const std::string sig = prehashed;
    const std::string raw = unbase64(line(sig, 1));
    const std::string global = line(sig, 3);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The decoded signature must be 74 bytes, so both 73 and 75 are tried. The rfind
    // starts before the final newline and finds the end of the third line, which cuts off the
    // fourth.
    const std::string cases[] = {
        "",
        line(sig, 0),
        sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1),  // no global signature
        sig + "extra line\n",
        replaceLine(sig, 0, "comment: x"),
        replaceLine(sig, 2, "comment: timestamp:1"),
        replaceLine(sig, 1, base64("XX" + raw.substr(2))),
        replaceLine(sig, 1, base64("ed" + raw.substr(2))),
        replaceLine(sig, 1, base64(raw.substr(0, 73))),
        replaceLine(sig, 1, base64(raw + "x")),
        replaceLine(sig, 1, line(sig, 1).substr(0, 40) + "!" + line(sig, 1).substr(41)),
        replaceLine(sig, 3, global.substr(0, global.size() - 4)),
        replaceLine(sig, 3, global + "AAAA"),
        replaceLine(sig, 3, ""),
        replaceLine(sig, 2, "trusted comment: " + std::string(20000, 'x')),
        std::string(1 << 20, '\n'),
    };
    for (const auto& text : cases) {
        std::string error;
        // The printed text is cut to 200 characters because one case is a megabyte of newlines.
        EXPECT_FALSE(parseMinisignSignature(text, error)) << text.substr(0, 200);
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(verifyMinisign(signer.publicKeyText(), text, test::readFile(file), error));
    }
}

TEST_F(Minisign, ReadsAKeyCarriedAsTheBase64OfItsFile) {
    const std::string key = signer.publicKeyText();
    std::string error;
    const auto carried = parseMinisignPublicKeyFileBase64(base64(key), error);
    const auto direct = parseMinisignPublicKey(key, error);
    ASSERT_TRUE(carried && direct) << error;
    EXPECT_EQ(carried->key, direct->key);
    EXPECT_EQ(carried->keyId, direct->keyId);
    // The id as the tool writes it in the comment (without leading zeros).
    std::string hex = minisignKeyIdHex(direct->keyId);
    // The tool drops leading zeros in its comment, so an id of "00A1..." has to be compared as
    // "A1...".
    hex.erase(0, hex.find_first_not_of('0'));
    EXPECT_EQ(line(key, 0), "untrusted comment: minisign public key " + hex);

    // The base64 of the key line alone is refused here, although parseMinisignPublicKey takes that
    // line by itself. Dropping four characters from the front removes the three bytes "unt" and so
    // spoils the comment prefix.
    for (const std::string& bad : {std::string(), base64(line(key, 1)), base64(key) + "!", base64(key).substr(4),
                                  base64("untrusted comment: x\nAAAA\n")})
        EXPECT_FALSE(parseMinisignPublicKeyFileBase64(bad, error)) << bad;
}

}  // namespace
}  // namespace velune
