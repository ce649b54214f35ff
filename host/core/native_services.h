#pragma once
// The native operations the bridge can reach, in their fixed order: the
// URL opener, the dialogs, the file system and the update service. The
// window supplies the first two; the last two need no window.

#include <functional>
#include <memory>
#include <string>

#include "services/file_service.h"
#include "services/http_client.h"
#include "services/key_derivation.h"
#include "services/media_sources.h"
#include "services/save_dialog.h"
#include "services/sync_folders.h"
#include "services/syncthing_client.h"
#include "services/update_service.h"
#include "services/window_background.h"

namespace velune {

struct AppContext;

struct NativeServices {
    /// Hand an address to the system's default handler; does not wait.
    std::function<void(const std::string& address)> openUrl;
    /// The save dialog; answers later.
    SaveDialogFn saveDialog;
    /// The folder dialog; answers later.
    FolderDialogFn pickFolder;
    /// Prints the window's document as a PDF file at an absolute path;
    /// |done| runs once, later, with "" or the reason it failed.
    std::function<void(const std::string& path, std::function<void(std::string error)> done)> printToPdf;
    /// Fills the window and the web view with the theme's background, now
    /// and from the next start's first frame.
    std::function<void(Rgb colour)> setBackground;
    std::shared_ptr<FileOperations> files;
    std::shared_ptr<UpdateOperations> updater;
    /// The audio addresses the page's policy allows besides the build's.
    std::shared_ptr<MediaAllowList> media;
    /// Keys from passphrases, on worker threads.
    std::shared_ptr<KeyDeriver> keys;
    /// The folders profiles sync through, this computer's name in them, and
    /// the watch that tells the page when they change.
    std::shared_ptr<SyncFolderOperations> sync;
    /// Syncthing's REST API, when it runs for this user.
    std::shared_ptr<SyncthingOperations> syncthing;
};

/// Adds the services that need no window for |ctx|: the file system, the
/// update service, the allowed audio addresses (read from their file now)
/// and the key derivation, the sync folders (read now, and watched) and
/// Syncthing's API. Neither the file system nor the update service nor
/// Syncthing's API touches the disk or the network until the page asks.
void addWindowlessServices(NativeServices& services, const AppContext& ctx, HttpClient http);

/// Where the allowed audio addresses are kept, under |configDir|.
std::string mediaSourcesPath(const std::string& configDir);
/// Where the profiles' sync folders are kept, under |configDir|.
std::string syncFoldersPath(const std::string& configDir);
/// Where this computer's name in the sync folders is kept, under |dataDir|.
std::string syncDevicePath(const std::string& dataDir);

}  // namespace velune
