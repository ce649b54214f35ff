#pragma once
// Minisign signatures (Ed25519, through libsodium): the public-key file,
// the .minisig file and the check of both signatures in it.
//
// Public-key file: "untrusted comment: ..." then the Base64 of
//   "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes).
// Signature file: "untrusted comment: ...", the Base64 of
//   algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512 hash) |
//   key id (8 bytes) | signature (64 bytes),
// "trusted comment: <text>", and the Base64 of the global signature
// (64 bytes) over signature | text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velune {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
};

/// Reads a public-key file, or its Base64 line alone. Sets |error| when
/// the text is not one.
std::optional<MinisignPublicKey> parseMinisignPublicKey(std::string_view text, std::string& error);

/// Reads a public key given as the Base64 of its whole file (how the
/// program carries its update key).
std::optional<MinisignPublicKey> parseMinisignPublicKeyFileBase64(std::string_view base64, std::string& error);

/// Reads a .minisig file. Sets |error| when the text is not one.
std::optional<MinisignSignature> parseMinisignSignature(std::string_view text, std::string& error);

/// True when |signature| is |key|'s signature of |message| and of its
/// trusted comment. Sets |error| otherwise.
bool verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                    std::string_view message, std::string& error);

/// True when |signature|'s trusted comment is signed by |key| (the global
/// signature), which needs no file: a manifest can be judged by it alone.
/// Sets |error| otherwise.
bool verifyTrustedComment(const MinisignPublicKey& key, const MinisignSignature& signature, std::string& error);

/// Parses and verifies in one step.
bool verifyMinisign(std::string_view publicKeyText, std::string_view signatureText, std::string_view message,
                    std::string& error);

/// The key id as minisign prints it: the little-endian number in hex.
std::string minisignKeyIdHex(const std::array<std::uint8_t, 8>& keyId);

}  // namespace velune
