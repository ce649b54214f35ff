/*
 * Derives encryption keys from passphrases with libsodium's Argon2id and answers the page through
 * a reply callback. KeyService::deriveKey has checkKeyRequest vet the request at once, then hands
 * a shared Job to a background worker, which calibrates if needed, derives the key and builds the
 * JSON answer that the completion callback sends. The calibration result is measured once and
 * shared by later requests. Libsodium has to be initialised before its functions are used, which
 * is why the entry points go through sodiumReady.
 */
#include "services/key_derivation.h"

#include <sodium.h>

#include <chrono>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/background.h"

namespace velune {
namespace {

// The static makes sodium_init run once even when several threads arrive together. It returns 0 on
// the first success and 1 when already initialised, so only a negative result means failure.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The ENCODED_LEN macro counts the terminating NUL: a 32-byte key needs 45 bytes, and 44
// characters remain after the resize.
std::string toBase64(const std::uint8_t* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Seconds one derivation with these limits takes here.
double timeDerivation(std::uint64_t opsLimit, std::uint64_t memLimit) {
    std::array<std::uint8_t, kSaltBytes> salt{};
    randombytes_buf(salt.data(), salt.size());
    std::array<std::uint8_t, kKeyBytes> out{};
    const auto t0 = std::chrono::steady_clock::now();
    argon2id(out, "calibration", salt, opsLimit, memLimit);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    // The derived bytes serve only the timing; they are cleared after the clock has stopped, so
    // the wipe is not part of the measurement.
    sodium_memzero(out.data(), out.size());
    return took.count();
}

}  // namespace

bool argon2id(std::span<std::uint8_t> out, std::string_view passphrase, const std::array<std::uint8_t, kSaltBytes>& salt,
              std::uint64_t opsLimit, std::uint64_t memLimit) {
    // The second test matters where size_t is 32 bits: the cast below would silently cut a larger
    // limit down to a smaller, weaker one.
    if (!sodiumReady() || memLimit > SIZE_MAX) return false;
    return crypto_pwhash(out.data(), out.size(), passphrase.data(), passphrase.size(), salt.data(), opsLimit,
                         static_cast<std::size_t>(memLimit), crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// Only the first call's targetSeconds counts: call_once keeps that measurement for the rest of the
// run, and callers that arrive meanwhile wait for it.
KdfParams calibratedParams(double targetSeconds) {
    static std::once_flag once;
    static KdfParams measured;
    std::call_once(once, [targetSeconds] {
        // The cost grows with passes times memory. One pass (the better of
        // two, as the machine may be busy) gives a first guess of the
        // passes; the guess itself, timed, corrects it once. A machine so
        // fast that more than half the most passes would fit gets more
        // memory instead.
        const std::uint64_t mem = kCalibratedMemLimit;
        const double one = std::min(timeDerivation(1, mem), timeDerivation(1, mem));
        auto passes = [](double value) {
            return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(value + 0.5), kMinOpsLimit, kMaxOpsLimit);
        };
        // The floor of 1e-4 seconds avoids a division by zero. With a target of 0.5 s and one pass
        // taking 0.05 s, the first guess is 10 passes; if those 10 really take 0.4 s, the next
        // line corrects them to 12.5, rounded to 13.
        std::uint64_t ops = passes(targetSeconds / std::max(one, 1e-4));
        if (ops > 1) ops = passes(static_cast<double>(ops) * targetSeconds / std::max(timeDerivation(ops, mem), 1e-4));
        measured.memLimit = mem;
        // Halving the passes while doubling the memory keeps their product, and so the time, about
        // the same: 32 passes at 64 MiB become 16 at 128 MiB, where the loop stops.
        while (ops > kMaxOpsLimit / 2 && measured.memLimit * 2 <= kMaxMemLimit) {
            measured.memLimit *= 2;
            ops = std::max<std::uint64_t>(ops / 2, kMinOpsLimit);
        }
        measured.opsLimit = ops;
    });
    KdfParams p = measured;
    return p;
}

// Fills params only as far as the request allows: with calibrate set, the limits stay at 0 for the
// worker to replace. On a refusal params may be partly filled and must not be used.
bool checkKeyRequest(const KeyRequest& request, KdfParams& params, bool& calibrate, std::string& error) {
    if (request.passphrase.empty()) {
        error = "an empty passphrase";
        return false;
    }
    if (request.passphrase.size() > kMaxPassphraseBytes) {
        error = "a passphrase over 1024 bytes";
        return false;
    }
    if (request.opsLimit.has_value() != request.memLimit.has_value()) {
        error = "opsLimit and memLimit go together";
        return false;
    }
    calibrate = !request.opsLimit.has_value();
    if (!calibrate) {
        if (*request.opsLimit < kMinOpsLimit || *request.opsLimit > kMaxOpsLimit) {
            error = "opsLimit must be from 1 to 32";
            return false;
        }
        if (*request.memLimit < kMinMemLimit || *request.memLimit > kMaxMemLimit) {
            error = "memLimit must be from 8 MiB to 1 GiB (in bytes)";
            return false;
        }
        params.opsLimit = *request.opsLimit;
        params.memLimit = *request.memLimit;
    }
    // Has to come before both salt branches, as each calls into libsodium.
    if (!sodiumReady()) {
        error = "no crypto library";
        return false;
    }
    if (!request.salt) {
        randombytes_buf(params.salt.data(), params.salt.size());
        return true;
    }
    const std::string& text = *request.salt;
    // The 3 spare bytes let a slightly long salt decode, so that the length test below refuses it.
    // A proper 16-byte salt is 24 characters with its padding.
    std::array<std::uint8_t, kSaltBytes + 3> raw{};
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at the first foreign character and still reports
    // success, so end must be compared with the end of the text to catch trailing characters.
    if (text.size() > 32 ||
        sodium_base642bin(raw.data(), raw.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != kSaltBytes) {
        error = "salt must be 16 bytes in standard Base64";
        return false;
    }
    std::copy(raw.begin(), raw.begin() + kSaltBytes, params.salt.begin());
    return true;
}

void KeyService::deriveKey(KeyRequest request, BridgeReplyFn reply) {
    constexpr std::string_view op = "crypto.deriveKey: ";
    KdfParams params;
    bool calibrate = false;
    std::string error;
    if (!checkKeyRequest(request, params, calibrate, error))
        return reply(refused(std::string(op) + error, reason::kBadRequest));
    // Shared by both callbacks, so it lives until the later one is gone. The preset result is what
    // gets sent if the worker never sets another.
    struct Job {
        KeyRequest request;
        KdfParams params;
        bool calibrate;
        BridgeReply result = refused("crypto.deriveKey: interrupted");
    };
    auto job = std::make_shared<Job>(Job{std::move(request), params, calibrate});
    runInBackground(
        [job] {
            if (job->calibrate) {
                const auto c = calibratedParams();
                // Only the limits are copied: the salt in job->params was settled by
                // checkKeyRequest and must survive.
                job->params.opsLimit = c.opsLimit;
                job->params.memLimit = c.memLimit;
            }
            std::array<std::uint8_t, kKeyBytes> key{};
            const bool ok =
                argon2id(key, job->request.passphrase, job->params.salt, job->params.opsLimit, job->params.memLimit);
            // Wiped before ok is looked at, so that a failed derivation clears the passphrase too.
            sodium_memzero(job->request.passphrase.data(), job->request.passphrase.size());
            job->request.passphrase.clear();
            if (!ok) {
                job->result = refused("crypto.deriveKey: the derivation failed (not enough memory?)");
                return;
            }
            std::string encoded = toBase64(key.data(), key.size());
            sodium_memzero(key.data(), key.size());
            nlohmann::ordered_json answer = {
                {"key", encoded},
                {"salt", toBase64(job->params.salt.data(), job->params.salt.size())},
                {"opsLimit", job->params.opsLimit},
                {"memLimit", job->params.memLimit},
                {"alg", kKeyAlgorithm},
            };
            sodium_memzero(encoded.data(), encoded.size());
            job->result = resolved(answer.dump());
            job->result.secret = true;
            // A reference into answer, not a copy, so the wipe reaches the JSON's own string. It
            // must follow dump(), which still needs the key.
            auto& kept = answer["key"].get_ref<std::string&>();
            sodium_memzero(kept.data(), kept.size());
        },
        [job, reply = std::move(reply)] { reply(std::move(job->result)); });
}

}  // namespace velune
