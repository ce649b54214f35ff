#include "app_context.h"

#include <glib.h>

#include <stdexcept>

#include "assets.h"

namespace velune {

AppContext buildAppContext() {
    if (findAsset("/index.html") == nullptr)
        throw std::runtime_error("the embedded interface has no index page");
    AppContext ctx;
    ctx.permissions = PermissionSet::forMainWindow();
    const std::string id(ctx.identity.identifier);
    ctx.dataDir = std::string(g_get_user_data_dir()) + "/" + id;
    ctx.cacheDir = std::string(g_get_user_cache_dir()) + "/" + id;
    ctx.files = FsRoots::forDocuments(defaultDocumentsDir());
    return ctx;
}

}  // namespace velune
