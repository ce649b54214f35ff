#include "core/native_services.h"

#include "core/app_context.h"

namespace velune {

std::string mediaSourcesPath(const std::string& configDir) { return configDir + "/media-sources"; }

void addWindowlessServices(NativeServices& services, const AppContext& ctx, HttpClient http) {
    FsRoots roots = ctx.files;
    roots.webData = ctx.dataDir;  // only ever synced, never reached
    services.files = std::make_shared<FileService>(std::move(roots));
    services.updater = std::make_shared<UpdateService>(ctx.update, std::move(http));
    services.media = std::make_shared<MediaSources>(mediaSourcesPath(ctx.configDir));
    services.keys = std::make_shared<KeyService>();
}

}  // namespace velune
