#include "core/app_context.h"

#include <glib.h>

#include <stdexcept>

#include "core/assets.h"
#include "services/update_manifest.h"

#ifndef VELUNE_UPDATE_ENDPOINT
#error "VELUNE_UPDATE_ENDPOINT comes from the build (CMake cache setting of the same name)"
#endif
#ifndef VELUNE_AUDIO_BASE
#error "VELUNE_AUDIO_BASE comes from the build (CMake cache setting of the same name)"
#endif
#ifndef VELUNE_UPDATE_PUBKEY
#error "VELUNE_UPDATE_PUBKEY comes from the build (CMake cache setting of the same name)"
#endif

namespace velune {

AppContext buildAppContext() {
    if (findAsset("/index.html") == nullptr)
        throw std::runtime_error("the embedded interface has no index page");
    AppContext ctx;
    ctx.permissions = PermissionSet::forMainWindow();
    const std::string id(ctx.identity.identifier);
    ctx.dataDir = std::string(g_get_user_data_dir()) + "/" + id;
    ctx.cacheDir = std::string(g_get_user_cache_dir()) + "/" + id;
    ctx.configDir = std::string(g_get_user_config_dir()) + "/" + id;
    ctx.files = FsRoots::forDocuments(defaultDocumentsDir());
    ctx.update = UpdateSettings{VELUNE_UPDATE_ENDPOINT, VELUNE_UPDATE_PUBKEY, std::string(ctx.identity.version),
                                std::string(currentUpdatePlatform())};
    ctx.audioBase = VELUNE_AUDIO_BASE;
    return ctx;
}

}  // namespace velune
