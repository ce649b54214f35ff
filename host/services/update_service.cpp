/*
 * Finds, downloads and verifies a signed update, doing the network and signature work in the first
 * function given to runInBackground and replying from the second. check keeps nothing; download
 * stores its package in verified_, which install needs and verifies again. The version a package
 * counts as comes from its signature, and the manifest merely has to agree with it. verified_ is
 * written only in the follow-up functions, while the workers use copies of the settings and the
 * client.
 */
#include "services/update_service.h"

#include <nlohmann/json.hpp>

#include "base/background.h"
#include "services/minisign.h"
#include "services/update_manifest.h"

namespace velune {

// The bytes stay together with the signature they were checked against, so install can repeat the
// check without the network. The version is the signed one.
struct UpdateService::Package {
    std::string version;
    std::string bytes;
    std::string signature;
};

namespace {

using nlohmann::json;

// These limits, 1 MiB for the manifest and 512 MiB for the package, are handed to the HTTP client
// with each request.
constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::size_t kMaxPackageBytes = 512u << 20;

constexpr std::string_view kEndpointPath = "/velune/latest.json";

// An empty manifest means failure, with the reason in error. A manifest without a release means
// that nothing is published for this platform.
struct Fetched {
    std::optional<UpdateManifest> manifest;
    std::optional<SignedRelease> release;  // what the package's signature says of it, verified
    bool available = false;
    std::string error;
};

// What the package offered in |m| is, by its signature's trusted comment,
// which the maker's key signs; nothing the manifest says by itself counts.
std::optional<SignedRelease> signedRelease(const UpdateSettings& settings, const UpdateManifest& m, std::string& error) {
    std::string why;
    const auto key = parseMinisignPublicKeyFileBase64(settings.publicKey, why);
    if (!key) {
        error = "the update key is not valid: " + why;
        return std::nullopt;
    }
    const auto sig = parseMinisignSignature(m.signature, why);
    // The comment's signature is checked before its fields are parsed, so unverified text never
    // becomes a release. This needs no package bytes, which lets check answer without downloading
    // the package.
    if (!sig || !verifyTrustedComment(*key, *sig, why)) {
        error = "the package's signature does not verify: " + why;
        return std::nullopt;
    }
    auto release = parseSignedRelease(sig->trustedComment, why);
    if (!release) {
        error = "the package's signature does not say what it is: " + why;
        return std::nullopt;
    }
    const auto file = packageFileName(m.url);
    // Ties the signature to the address: a valid signature for velune_1.0.4_amd64.deb is refused
    // when the url ends in velune_1.0.5_amd64.deb.
    if (release->file != file) {
        error = "the signature is for " + release->file + ", not " + file;
        return std::nullopt;
    }
    return release;
}

// Worker thread: the manifest and whether it offers something newer, by
// the signed version.
Fetched fetchManifest(const UpdateSettings& settings, const HttpClient& http) {
    Fetched f;
    if (!http) {
        f.error = "no network client";
        return f;
    }
    const auto r = http(settings.endpoint, kMaxManifestBytes);
    if (!r.error.empty()) f.error = r.error;
    else if (r.status != 200) f.error = "the update server answered " + std::to_string(r.status);
    else f.manifest = parseUpdateManifest(r.body, settings.platform, f.error);
    if (!f.manifest || f.manifest->url.empty()) return f;  // nothing for this platform
    f.release = signedRelease(settings, *f.manifest, f.error);
    // Compared as versions rather than text, so a manifest saying "1.0" matches a package signed
    // as "1.0.0".
    if (f.release && compareVersions(f.release->version, f.manifest->version) != 0)
        f.error = "the manifest says " + f.manifest->version + " but its package is signed as " + f.release->version;
    // Drops both results on any error, so callers can test the manifest alone.
    if (!f.error.empty()) {
        f.manifest.reset();
        f.release.reset();
        return f;
    }
    // Equal or older versions are not offered: signed 1.0.4 is newer than a running 1.0.4-rc.1,
    // but not than 1.0.4. If currentVersion cannot be parsed there is no order, and available
    // stays false.
    const auto order = compareVersions(f.release->version, settings.currentVersion);
    f.available = order && *order > 0;
    return f;
}

// Checks the signature over the complete package bytes, unlike signedRelease, which covers the
// comment. It runs after the download and again in install.
bool verifyPackage(const UpdateSettings& settings, const UpdateService::Package& p, std::string& error) {
    const auto key = parseMinisignPublicKeyFileBase64(settings.publicKey, error);
    if (!key) {
        error = "the update key is not valid: " + error;
        return false;
    }
    const auto sig = parseMinisignSignature(p.signature, error);
    return sig && verifyMinisign(*key, *sig, p.bytes, error);
}

// Worker thread: the newer package, only if its signature verifies.
std::shared_ptr<UpdateService::Package> fetchVerifiedPackage(const UpdateSettings& settings,
                                                             const HttpClient& http, std::string& error) {
    // Reads the manifest afresh, so a download does not depend on an earlier check or on what that
    // check saw.
    auto f = fetchManifest(settings, http);
    if (!f.manifest) {
        error = f.error;
        return nullptr;
    }
    if (!f.available) {
        // The release is absent when the platform has no package; the versions are then left out
        // of the message.
        error = "no newer version is available" +
                (f.release ? " (the package is signed as " + f.release->version + ", this is " +
                                 settings.currentVersion + ")"
                           : std::string());
        return nullptr;
    }
    if (!f.manifest->url.starts_with("https://")) {
        error = "the package address is not HTTPS";
        return nullptr;
    }
    auto r = http(f.manifest->url, kMaxPackageBytes);
    if (!r.error.empty()) error = r.error;
    else if (r.status != 200) error = "the update server answered " + std::to_string(r.status);
    // Tests the caller's string, so error must be empty on entry; download clears its placeholder
    // for this reason.
    if (!error.empty()) return nullptr;
    auto p = std::make_shared<UpdateService::Package>(
        UpdateService::Package{f.release->version, std::move(r.body), f.manifest->signature});
    std::string why;
    if (!verifyPackage(settings, *p, why)) {
        error = "the package's signature does not verify: " + why;
        return nullptr;
    }
    return p;
}

}  // namespace

bool isUpdateEndpoint(std::string_view endpoint) {
    constexpr std::string_view scheme = "https://";
    if (!endpoint.starts_with(scheme)) return false;
    const auto rest = endpoint.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
    // Refuses user information, a query or fragment ahead of the path, and blanks or control
    // characters in the host part. The cast keeps bytes above 127 from counting as negative and
    // being refused as control characters.
    for (char c : rest.substr(0, slash))
        if (c == '@' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= ' ') return false;
    // An exact match, so a trailing slash or a query after the path fails too.
    return rest.substr(slash) == kEndpointPath;
}

UpdateService::UpdateService(UpdateSettings settings, HttpClient http)
    : settings_(std::move(settings)), http_(std::move(http)) {}

std::string UpdateService::verifiedVersion() const { return verified_ ? verified_->version : std::string(); }

void UpdateService::check(BridgeReplyFn reply) {
    // Captures copies and not the service itself, so a check can finish after the service is gone.
    auto result = std::make_shared<Fetched>();
    runInBackground([result, settings = settings_, http = http_] { *result = fetchManifest(settings, http); },
                    [result, reply = std::move(reply)] {
                        if (!result->manifest) {
                            reply(refused("updater.check: " + result->error));
                            return;
                        }
                        // Without a package for this platform there is no signed version, so the
                        // manifest's own is reported, with available false.
                        const json answer = {
                            {"available", result->available},
                            {"version", result->release ? result->release->version : result->manifest->version},
                            {"notes", result->manifest->notes}};
                        // By default dump throws on invalid UTF-8; the replace handler substitutes
                        // the bad bytes, so the notes cannot stop the reply.
                        reply(resolved(answer.dump(-1, ' ', false, json::error_handler_t::replace)));
                    });
}

// shared_from_this keeps the service alive until the reply, so the object must be owned by a
// shared_ptr. A failed download leaves a previously kept package in place.
void UpdateService::download(BridgeReplyFn reply) {
    struct Job {
        std::shared_ptr<Package> package;
        std::string error = "interrupted";
    };
    auto job = std::make_shared<Job>();
    runInBackground(
        [job, settings = settings_, http = http_] {
            // Removes the "interrupted" placeholder, which stands as the reason if the follow-up
            // runs without this work having started.
            job->error.clear();
            job->package = fetchVerifiedPackage(settings, http, job->error);
        },
        [self = shared_from_this(), job, reply = std::move(reply)] {
            if (!job->package) {
                reply(refused("updater.download: " + job->error));
                return;
            }
            // Replaces the package kept before. An install already under way holds its own pointer
            // and goes on with the old one.
            self->verified_ = job->package;
            const json answer = {{"version", job->package->version}, {"size", job->package->bytes.size()}};
            reply(resolved(answer.dump()));
        });
}

void UpdateService::install(BridgeReplyFn reply) {
    if (!verified_) {
        reply(refused("updater.install: no verified update has been downloaded"));
        return;
    }
    // Checked once more: what is installed is exactly what was verified.
    auto job = std::make_shared<std::string>("interrupted");
    // Both functions capture the same package, so a download that finishes meanwhile cannot change
    // which one is checked and reported.
    runInBackground(
        [job, settings = settings_, package = verified_] {
            std::string why;
            // An empty string stands for success here, so a job still holding "interrupted" counts
            // as a failure.
            if (verifyPackage(settings, *package, why)) job->clear();
            else *job = why;
        },
        [self = shared_from_this(), package = verified_, job, reply = std::move(reply)] {
            if (!job->empty()) {
                // Forgets the package only if it is still the one that failed; a newer download
                // stored meanwhile is kept.
                if (self->verified_ == package) self->verified_.reset();
                reply(refused("updater.install: the downloaded package does not verify: " + *job));
                return;
            }
            // Nothing is installed here: the answer says so, and no more.
            const json answer = {
                {"installed", false},
                {"version", package->version},
                {"message", "Velune " + package->version +
                                " is downloaded and its signature verified; this build does not install updates"}};
            reply(resolved(answer.dump(-1, ' ', false, json::error_handler_t::replace)));
        });
}

void UpdateService::downloadAndInstall(BridgeReplyFn reply) {
    download([self = shared_from_this(), reply = std::move(reply)](BridgeReply r) {
        if (!r.ok) {
            // Swaps the leading method name so the caller sees the one it called:
            // "updater.download: x" becomes "updater.downloadAndInstall: x". The text must
            // therefore start with that name.
            r.error.replace(0, std::string_view("updater.download").size(), "updater.downloadAndInstall");
            reply(std::move(r));
            return;
        }
        // The download's version and size are dropped and install gives the final answer; its
        // refusals keep the "updater.install" prefix.
        self->install(reply);
    });
}

}  // namespace velune
