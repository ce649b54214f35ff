#pragma once
// Updates: read the manifest, fetch the package, keep it only when its
// minisign signature verifies. On Linux the system's package manager
// installs; this service never runs anything. It only acts when asked:
// nothing starts it at start-up, on a timer or on any event.

#include <memory>
#include <string>
#include <string_view>

#include "bridge_reply.h"
#include "http_client.h"

namespace velune {

struct UpdateSettings {
    std::string endpoint;        ///< the manifest, over HTTPS
    std::string publicKey;       ///< Base64 of the minisign public-key file
    std::string currentVersion;  ///< this build's version
    std::string platform;        ///< the manifest entry this build reads
};

/// True for an HTTPS address whose path is "/velune/latest.json".
bool isUpdateEndpoint(std::string_view endpoint);

class UpdateService : public std::enable_shared_from_this<UpdateService> {
public:
    UpdateService(UpdateSettings settings, HttpClient http);

    const UpdateSettings& settings() const { return settings_; }

    /// Answers {available, version, notes} from the manifest.
    void check(BridgeReplyFn reply);
    /// Fetches the newer package and keeps it if its signature verifies;
    /// answers {version, size}.
    void download(BridgeReplyFn reply);
    /// Refuses unless a verified package is kept; then answers
    /// {installed: false, version, message}: the package manager installs.
    void install(BridgeReplyFn reply);
    void downloadAndInstall(BridgeReplyFn reply);

    /// The version of the verified package kept, or "".
    std::string verifiedVersion() const;

    struct Package;

private:
    UpdateSettings settings_;
    HttpClient http_;
    std::shared_ptr<const Package> verified_;
};

}  // namespace velune
