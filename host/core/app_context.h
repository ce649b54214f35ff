#pragma once
// What the program is and how its one window looks: compiled in, built once
// on the start-up thread, read-only afterwards.

#include <string>
#include <string_view>

#include "services/file_scope.h"
#include "core/permissions.h"
#include "services/update_service.h"

namespace velune {

struct AppIdentity {
    std::string_view productName = "Velune";
    std::string_view version = "1.0.3";
    int versionMajor = 1, versionMinor = 0, versionMicro = 3;
    // Names the folders that hold every dream; it never changes.
    std::string_view identifier = "com.morvanemagazine.velune";
    std::string_view author = "Morvane Magazine";
    std::string_view description = "Velune · diario de sueños";
};

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = "Velune · diario de sueños";
    int width = 1200, height = 750;
    int minWidth = 800, minHeight = 600;
    bool resizable = true, decorated = true, centred = true;
};

// The private origin. Stored data is kept per origin, so it never changes.
inline constexpr std::string_view kOriginScheme = "velune";
inline constexpr std::string_view kOrigin = "velune://localhost/";

struct AppContext {
    AppIdentity identity;
    WindowConfig window;
    PermissionSet permissions;
    std::string dataDir;   ///< the web view's persistent data
    std::string cacheDir;  ///< the web view's cache
    std::string configDir;  ///< the host's own small settings (the allowed audio addresses)
    FsRoots files;         ///< the Documents folder and the backup folder in it
    UpdateSettings update;  ///< compiled in; nothing reads the network at start-up
    std::string audioBase;  ///< the folder of the audio tracks, set by the build
};

/// Build the context. Throws std::runtime_error when the program cannot run,
/// such as an embedded table without its index page.
AppContext buildAppContext();

}  // namespace velune
