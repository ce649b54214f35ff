#pragma once
// Updates: read the manifest, fetch the package, keep it only when its
// minisign signature verifies. A package is newer only by the version its
// signature names. This service installs nothing and runs nothing; it only
// acts when asked: nothing starts it at start-up, on a timer or on any
// event.

#include <memory>
#include <string>
#include <string_view>

#include "base/bridge_reply.h"
#include "services/http_client.h"

namespace velune {

struct UpdateSettings {
    std::string endpoint;        ///< the manifest, over HTTPS
    std::string publicKey;       ///< Base64 of the minisign public-key file
    std::string currentVersion;  ///< this build's version
    std::string platform;        ///< the manifest entry this build reads
};

/// True for an HTTPS address whose path is "/velune/latest.json".
bool isUpdateEndpoint(std::string_view endpoint);

/// What the bridge asks of the updater. An interface so that the bridge
/// builds without the network and signature code behind it.
class UpdateOperations {
public:
    virtual ~UpdateOperations() = default;

    /// Answers {available, version, notes}: the version is the one the
    /// package's signature names, and available only when it is newer than
    /// this build's. A signature that does not verify, names another file,
    /// or disagrees with the manifest's version is refused.
    virtual void check(BridgeReplyFn reply) = 0;
    /// Fetches the newer package and keeps it if its signature verifies;
    /// answers {version, size}.
    virtual void download(BridgeReplyFn reply) = 0;
    /// Refuses unless a verified package is kept; then checks it again and
    /// answers {installed: false, version, message}: nothing is installed.
    virtual void install(BridgeReplyFn reply) = 0;
    virtual void downloadAndInstall(BridgeReplyFn reply) = 0;
};

class UpdateService : public UpdateOperations, public std::enable_shared_from_this<UpdateService> {
public:
    UpdateService(UpdateSettings settings, HttpClient http);

    const UpdateSettings& settings() const { return settings_; }

    void check(BridgeReplyFn reply) override;
    void download(BridgeReplyFn reply) override;
    void install(BridgeReplyFn reply) override;
    void downloadAndInstall(BridgeReplyFn reply) override;

    /// The version of the verified package kept, or "".
    std::string verifiedVersion() const;

    struct Package;

private:
    UpdateSettings settings_;
    HttpClient http_;
    std::shared_ptr<const Package> verified_;
};

}  // namespace velune
