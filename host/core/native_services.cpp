/*
 * Builds the services that need no window, each file path derived from the configuration or data
 * folder, in an order where the file service exists before the sync folders that take it, and
 * those before Syncthing's client.
 */
#include "core/native_services.h"

#include "core/app_context.h"

#include <glib.h>

namespace velune {

std::string mediaSourcesPath(const std::string& configDir) { return configDir + "/media-sources"; }
std::string syncFoldersPath(const std::string& configDir) { return configDir + "/sync-folders"; }
std::string syncDevicePath(const std::string& dataDir) { return dataDir + "/sync-device"; }

void addWindowlessServices(NativeServices& services, const AppContext& ctx, HttpClient http) {
    FsRoots roots = ctx.files;
    roots.webData = ctx.dataDir;  // only ever synced, never reached
    services.files = std::make_shared<FileService>(std::move(roots));
    services.updater = std::make_shared<UpdateService>(ctx.update, std::move(http));
    services.media = std::make_shared<MediaSources>(mediaSourcesPath(ctx.configDir));
    services.keys = std::make_shared<KeyService>();
    // Held in a local so that the sync service and Syncthing's client share one object.
    auto folders = std::make_shared<SyncFolders>(syncFoldersPath(ctx.configDir), syncDevicePath(ctx.dataDir), services.files);
    services.sync = folders;
    // g_getenv gives null for an unset variable, so an empty text is passed instead.
    const char* state = g_getenv("XDG_STATE_HOME");
    services.syncthing = std::make_shared<SyncthingService>(
        syncthingConfigPaths(g_get_home_dir(), g_get_user_config_dir(), state ? state : ""), folders,
        makeLoopbackHttpClient());
}

}  // namespace velune
