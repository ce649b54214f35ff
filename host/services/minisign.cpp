/*
 * Reads minisign keys and signatures from text and checks them with libsodium. The parsers test
 * length, line layout, decoded size and algorithm mark, then copy the bytes into plain structs;
 * parsing alone proves nothing about who signed. verifyMinisign compares key ids, checks the
 * signature over the message and then hands over to verifyTrustedComment, so it returns true only
 * when both signatures hold. Failures come back as an empty optional or false, with the reason in
 * the caller's error string.
 */
#include "services/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

namespace velune {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Generous bounds on what a key or signature file can hold; nothing longer
// is read at all.
constexpr std::size_t kMaxFileText = 8192;

bool sodiumReady() {
    // The static runs sodium_init once and keeps its result, failure included. A return of 1 means
    // the library was already set up, so only negative values are failures.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits |text| into lines; "\r\n" counts as one break. A final break is
// optional.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    // The views point into the caller's text, which must outlive them. A final break leaves
    // nothing to read and adds no line: "a\nb\n" gives two lines, while "a\n\n" gives "a" and an
    // empty one.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Decodes standard Base64 that must yield exactly |size| bytes.
bool decodeExact(std::string_view base64, std::uint8_t* out, std::size_t size) {
    if (base64.empty() || base64.size() > kMaxFileText) return false;
    std::vector<std::uint8_t> buf(base64.size());
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(buf.data(), buf.size(), base64.data(), base64.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Given an end pointer, the decoder reports success even when it stops at a foreign character,
    // so the end must be compared too. A trailing space is refused this way.
    if (end != base64.data() + base64.size() || len != size) return false;
    std::copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(size), out);
    return true;
}

std::optional<MinisignPublicKey> fail(std::string& error, const char* why) {
    error = why;
    return std::nullopt;
}

}  // namespace

std::string minisignKeyIdHex(const std::array<std::uint8_t, 8>& keyId) {
    std::string hex;
    char byte[3];
    // Goes from the last byte to the first, as the number is little-endian: an id of 01 followed
    // by seven zero bytes prints as "0000000000000001".
    for (auto it = keyId.rbegin(); it != keyId.rend(); ++it) {
        std::snprintf(byte, sizeof byte, "%02X", *it);
        hex += byte;
    }
    return hex;
}

std::optional<MinisignPublicKey> parseMinisignPublicKey(std::string_view text, std::string& error) {
    if (text.size() > kMaxFileText) return fail(error, "public key too long");
    const auto ls = lines(text);
    std::string_view encoded;
    // A lone comment line fits neither case, nor does a key line after something that is not a
    // comment.
    if (ls.size() == 1 && !ls[0].starts_with(kUntrusted)) encoded = ls[0];
    else if (ls.size() == 2 && ls[0].starts_with(kUntrusted)) encoded = ls[1];
    else return fail(error, "public key: expected a comment line and a key line");
    std::array<std::uint8_t, 42> raw{};
    if (!decodeExact(encoded, raw.data(), raw.size())) return fail(error, "public key: not a 42-byte Base64 key");
    if (raw[0] != 'E' || raw[1] != 'd') return fail(error, "public key: not an Ed25519 key");
    MinisignPublicKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.keyId.begin());
    std::copy(raw.begin() + 10, raw.end(), key.key.begin());
    return key;
}

std::optional<MinisignPublicKey> parseMinisignPublicKeyFileBase64(std::string_view base64, std::string& error) {
    if (base64.empty() || base64.size() > kMaxFileText) return fail(error, "public key: empty or too long");
    std::vector<std::uint8_t> buf(base64.size());
    std::size_t len = 0;
    const char* end = nullptr;
    if (!sodiumReady() ||
        sodium_base642bin(buf.data(), buf.size(), base64.data(), base64.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64.data() + base64.size())
        return fail(error, "public key: not Base64");
    const std::string text(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
    // Stricter than parseMinisignPublicKey, which also takes a key line alone: here the decoded
    // text must start with the comment line.
    if (!text.starts_with(kUntrusted)) return fail(error, "public key: not a public-key file");
    return parseMinisignPublicKey(text, error);
}

std::optional<MinisignSignature> parseMinisignSignature(std::string_view text, std::string& error) {
    auto bad = [&](const char* why) -> std::optional<MinisignSignature> {
        error = why;
        return std::nullopt;
    };
    if (!sodiumReady()) return bad("signature: no crypto library");
    if (text.size() > kMaxFileText) return bad("signature: too long");
    const auto ls = lines(text);
    if (ls.size() != 4) return bad("signature: expected four lines");
    if (!ls[0].starts_with(kUntrusted)) return bad("signature: no untrusted comment line");
    std::array<std::uint8_t, 74> raw{};
    if (!decodeExact(ls[1], raw.data(), raw.size())) return bad("signature: not a 74-byte Base64 signature");
    MinisignSignature sig;
    if (raw[0] == 'E' && raw[1] == 'd') sig.prehashed = false;
    else if (raw[0] == 'E' && raw[1] == 'D') sig.prehashed = true;
    else return bad("signature: unknown algorithm");
    std::copy(raw.begin() + 2, raw.begin() + 10, sig.keyId.begin());
    std::copy(raw.begin() + 10, raw.end(), sig.signature.begin());
    if (!ls[2].starts_with(kTrusted)) return bad("signature: no trusted comment line");
    // Kept byte for byte after the prefix, because the global signature covers exactly this text;
    // trimming a space would make the check fail.
    sig.trustedComment = std::string(ls[2].substr(kTrusted.size()));
    if (!decodeExact(ls[3], sig.globalSignature.data(), sig.globalSignature.size()))
        return bad("signature: not a 64-byte Base64 global signature");
    return sig;
}

bool verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message,
                    std::string& error) {
    if (!sodiumReady()) {
        error = "no crypto library";
        return false;
    }
    // The id only picks out a wrong key early, with a clearer message; it is plain data, and the
    // signature checks decide.
    if (key.keyId != signature.keyId) {
        error = "signed with another key (" + minisignKeyIdHex(signature.keyId) + ", expected " +
                minisignKeyIdHex(key.keyId) + ")";
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    int rc;
    if (signature.prehashed) {
        // BYTES_MAX is 64, which selects BLAKE2b-512, here without a key. The 64 digest bytes are
        // then verified as an ordinary Ed25519 message, so another digest length would make valid
        // signatures fail.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes, message.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        rc = crypto_sign_verify_detached(signature.signature.data(), bytes, message.size(), key.key.data());
    }
    if (rc != 0) {
        error = "the file's signature does not match";
        return false;
    }
    return verifyTrustedComment(key, signature, error);
}

// Can be called without the file, so it repeats the library and key id checks. True says nothing
// about a file's contents.
bool verifyTrustedComment(const MinisignPublicKey& key, const MinisignSignature& signature, std::string& error) {
    if (!sodiumReady()) {
        error = "no crypto library";
        return false;
    }
    if (key.keyId != signature.keyId) {
        error = "signed with another key (" + minisignKeyIdHex(signature.keyId) + ", expected " +
                minisignKeyIdHex(key.keyId) + ")";
        return false;
    }
    // The signed bytes are the 64 of the file signature followed by the comment, 84 in all for a
    // comment of 20; this ties the comment to that one signature.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        error = "the trusted comment's signature does not match";
        return false;
    }
    return true;
}

bool verifyMinisign(std::string_view publicKeyText, std::string_view signatureText, std::string_view message,
                    std::string& error) {
    const auto key = parseMinisignPublicKey(publicKeyText, error);
    if (!key) return false;
    const auto sig = parseMinisignSignature(signatureText, error);
    return sig && verifyMinisign(*key, *sig, message, error);
}

}  // namespace velune
