#include "core/native_services.h"

#include "core/app_context.h"

namespace velune {

void addFileAndUpdateServices(NativeServices& services, const AppContext& ctx, HttpClient http) {
    services.files = std::make_shared<FileService>(ctx.files);
    services.updater = std::make_shared<UpdateService>(ctx.update, std::move(http));
}

}  // namespace velune
