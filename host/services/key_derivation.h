#pragma once
// Keys for passphrase-protected profiles: Argon2id (libsodium's
// crypto_pwhash, ALG_ARGON2ID13) on a worker thread, never the main one.
// The passphrase and the key are zeroed once used, and neither is ever
// written to a log or an error text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bridge_reply.h"
#include "base/wipe.h"

namespace velune {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::string_view kKeyAlgorithm = "argon2id13";

/// The bounds of what the page may ask for: beyond them a derivation is
/// either too weak to protect anything or long enough to look hung.
inline constexpr std::uint64_t kMinOpsLimit = 1, kMaxOpsLimit = 32;
inline constexpr std::uint64_t kMinMemLimit = std::uint64_t{8} << 20, kMaxMemLimit = std::uint64_t{1} << 30;
inline constexpr std::size_t kMaxPassphraseBytes = 1024;
/// Calibrated derivations use at least this much memory.
inline constexpr std::uint64_t kCalibratedMemLimit = std::uint64_t{64} << 20;

struct KdfParams {
    std::array<std::uint8_t, kSaltBytes> salt{};
    std::uint64_t opsLimit = 0;
    std::uint64_t memLimit = 0;
};

/// Argon2id of |passphrase| into |out|, exactly as crypto_pwhash with
/// ALG_ARGON2ID13 computes it. False when libsodium refuses (parameters
/// out of its range, no memory).
bool argon2id(std::span<std::uint8_t> out, std::string_view passphrase, const std::array<std::uint8_t, kSaltBytes>& salt,
              std::uint64_t opsLimit, std::uint64_t memLimit);

/// Parameters for which one derivation takes about |target| seconds here:
/// kCalibratedMemLimit (more when even 32 passes would be too quick), the
/// passes measured. Measured once per run; later calls answer at once.
/// Blocks: call it on a worker thread.
KdfParams calibratedParams(double targetSeconds = 0.5);

/// What the page asks: the passphrase, and either both limits or neither,
/// with or without a salt (Base64, standard alphabet).
struct KeyRequest {
    std::string passphrase;  ///< zeroed by whoever consumes it
    std::optional<std::string> salt;
    std::optional<std::uint64_t> opsLimit, memLimit;
    KeyRequest() = default;
    KeyRequest(KeyRequest&&) = default;
    KeyRequest& operator=(KeyRequest&&) = default;
    ~KeyRequest() { wipe(passphrase); }
};

/// The parameters |request| names, checked against the bounds; a random
/// salt when it names none, and nothing for the limits when it names
/// neither (the calibrated ones are used). Sets |error| when refused; the
/// text never holds the passphrase.
bool checkKeyRequest(const KeyRequest& request, KdfParams& params, bool& calibrate, std::string& error);

/// What the bridge asks of the key service. An interface so that the
/// bridge builds without libsodium.
class KeyDeriver {
public:
    virtual ~KeyDeriver() = default;
    /// Answers {key, salt, opsLimit, memLimit, alg}: key and salt in
    /// standard Base64. |request|'s passphrase is zeroed, whatever happens.
    virtual void deriveKey(KeyRequest request, BridgeReplyFn reply) = 0;
};

class KeyService : public KeyDeriver {
public:
    void deriveKey(KeyRequest request, BridgeReplyFn reply) override;
};

}  // namespace velune
