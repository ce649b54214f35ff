#pragma once
// Syncthing, when it runs for this user: its REST API on the local address
// it listens on, with the key from its own configuration file. The host
// reads the key and speaks to Syncthing; the page sees only the answers
// (devices, whether a folder is in sync), never the key, and nothing is
// ever asked of an address that is not this computer's own.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bridge_reply.h"
#include "services/http_client.h"
#include "services/sync_folders.h"

namespace velune {

/// One call to a program on this computer.
struct LoopbackRequest {
    std::string method;  ///< GET, POST, PUT or PATCH
    std::string url;     ///< http(s)://127.0.0.1:<port>/… (or [::1], localhost)
    std::string apiKey;  ///< sent as X-API-Key; never logged
    std::string body;    ///< JSON, for POST, PUT and PATCH
};

/// Runs on a worker thread and may block. A body longer than |maxBytes| is
/// an error. Refuses any address whose host is not this computer's.
using LoopbackHttp = std::function<HttpResponse(const LoopbackRequest& request, std::size_t maxBytes)>;

/// The real client (libsoup); plain HTTP or HTTPS with Syncthing's own
/// certificate, to the loopback interface only, no redirects followed.
LoopbackHttp makeLoopbackHttpClient();

/// True for "127.x.x.x", "::1" and "localhost", with or without a port
/// (and the brackets of an IPv6 address).
bool isLoopbackHost(std::string_view hostAndPort);

/// Where Syncthing's GUI and REST API listen, from its config.xml.
struct SyncthingGui {
    std::string address;  ///< "127.0.0.1:8384"
    bool tls = false;
    std::string apiKey;
};

/// The <gui> of a config.xml; nothing when it has none, no key, or an
/// address that is not this computer's own ("0.0.0.0:port" and "[::]:port",
/// which listen everywhere, are reached on 127.0.0.1 and [::1]).
std::optional<SyncthingGui> parseSyncthingConfig(std::string_view xml);

/// The base address of the REST API: "http://127.0.0.1:8384".
std::string syncthingBaseUrl(const SyncthingGui& gui);

/// Where a config.xml may be, in the order Syncthing itself looks:
/// $XDG_STATE_HOME/syncthing, ~/.local/state/syncthing,
/// $XDG_CONFIG_HOME/syncthing, ~/.config/syncthing.
std::vector<std::string> syncthingConfigPaths(std::string_view home, std::string_view xdgConfig,
                                              std::string_view xdgState);

/// A Syncthing device ID as a person pastes it: 56 symbols of base32 in
/// eight groups of seven (dashes or spaces between them optional, any
/// case). Answers the ID in Syncthing's own form, or nothing.
std::optional<std::string> normalizeSyncthingDeviceId(std::string_view text);

/// What the bridge asks of Syncthing. Every folder named must be one a
/// profile syncs through.
class SyncthingOperations {
public:
    virtual ~SyncthingOperations() = default;
    /// {available, running, device, folder, devices}: whether Syncthing is
    /// configured for this user and answers, its own device ID, the folder
    /// it keeps at |folder| ({id, label, state, needItems, inSync}) or null,
    /// and the other devices it knows ({id, name, connected, shared}).
    virtual void status(const std::string& folder, BridgeReplyFn reply) = 0;
    /// Adds |folder| to Syncthing under |id| and |label| (nothing when it is
    /// there already) and answers the folder's ID.
    virtual void addFolder(const std::string& folder, const std::string& id, const std::string& label,
                           BridgeReplyFn reply) = 0;
    /// Shares the folder Syncthing keeps at |folder| with the device
    /// |deviceId|, adding the device under |name| first when Syncthing does
    /// not know it. Answers the ID as Syncthing writes it.
    virtual void share(const std::string& folder, const std::string& deviceId, const std::string& name,
                       BridgeReplyFn reply) = 0;
};

class SyncthingService : public SyncthingOperations {
public:
    /// |configPaths|: where to look for config.xml, in order (read at each
    /// call: Syncthing may be set up while Velune runs).
    SyncthingService(std::vector<std::string> configPaths, std::shared_ptr<const SyncFolderOperations> folders,
                     LoopbackHttp http);

    void status(const std::string& folder, BridgeReplyFn reply) override;
    void addFolder(const std::string& folder, const std::string& id, const std::string& label,
                   BridgeReplyFn reply) override;
    void share(const std::string& folder, const std::string& deviceId, const std::string& name,
               BridgeReplyFn reply) override;

    /// The answers Syncthing gives are small; anything larger is refused.
    static constexpr std::size_t kMaxAnswerBytes = 8u << 20;

private:
    bool refuseUnknownFolder(const char* op, const std::string& folder, BridgeReplyFn& reply) const;

    std::vector<std::string> configPaths_;
    std::shared_ptr<const SyncFolderOperations> folders_;
    LoopbackHttp http_;
};

}  // namespace velune
