#pragma once
// The window's shared state and the pieces that build it, one file each:
// the private origin, the bridge, the web view's behaviour, dialogs and the
// automation seams. Everything here runs on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "core/app_context.h"
#include "core/bridge.h"
#include "services/save_dialog.h"
#include "services/window_background.h"
#include "services/single_instance.h"

namespace velune {

// The automation build's test seams (automation_gtk.cpp): what a test reads
// or injects. A normal build never makes one.
struct Automation;

struct App {
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppContext ctx;
    NativeServices services;
    std::unique_ptr<SingleInstance> instance;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int crashes = 0;
    int viewWidth = 0, viewHeight = 0;  // the web view's size as last laid out
    bool printing = false;
    Rgb background;                        // what the window is filled with, as kept
    GtkCssProvider* backgroundCss = nullptr;  // owned by the window's style context
    std::unique_ptr<Automation> automation;  // null in a normal build
};

// origin_gtk.cpp
void registerPrivateOrigin(WebKitWebContext* context, App* app);

// bridge_gtk.cpp
void connectBridge(WebKitUserContentManager* content, App* app);

// view_gtk.cpp
void connectViewBehaviour(WebKitWebView* view, App* app);
void installInputFilters();
/// Fills the window and the web view with |colour|.
void paintBackground(App* app, Rgb colour);
/// Fills the window and the web view with |colour| and keeps it for the
/// next start, when it differs from what is kept.
void setWindowBackground(App* app, Rgb colour);

// dialogs_gtk.cpp
void showMessageBox(App* app, const char* text);
void openWithSystem(App* app, const std::string& address);

// print_gtk.cpp
void printToPdf(App* app, const std::string& path, std::function<void(std::string error)> done);

// save_dialog_gtk.cpp
void showSaveDialog(App* app, const SaveDialogRequest& request, SaveDialogDone done);
void showFolderDialog(App* app, const FolderDialogRequest& request, SaveDialogDone done);

// automation_gtk.cpp (no-ops in a normal build)
void readAutomationSettings(App* app, int argc, char** argv);
/// Launched with --automation in an automation build: a WebDriver session
/// may drive the web view.
bool drivenByWebDriver(const App* app);
void enableAutomation(WebKitWebContext* context, App* app);
void addAutomationScripts(WebKitUserContentManager* content, App* app);
void logRequests(WebKitWebView* view, App* app);
void logEvent(App* app, const std::string& event);
/// Writes the alert's |text| to the test's log, when it keeps one.
void logAlert(App* app, const char* text);
/// True when the test keeps a log of opened addresses: |address| went
/// there instead of to the system.
bool logOpenedAddress(App* app, const std::string& address);
/// Logs the words GTK's own widgets show as they appear: the calendar of a
/// date field. After gtk_init.
void watchNativeWidgets(App* app);

enum class FileDialog { Save, Folder };
/// The test's answer to a save or folder dialog: "inspect" shows the real
/// chooser through |show|, logs every text of it once it is on screen
/// ("save-dialog-texts [...]", or "folder-dialog-...") and the folder it
/// shows ("save-dialog-folder <path>"), then cancels it; "cancel" or a path
/// answers |done| without a window. False, and |done| untouched, when the
/// test set no answer.
bool answerFileDialog(App* app, FileDialog dialog, SaveDialogDone& done,
                      const std::function<void(SaveDialogDone)>& show);

}  // namespace velune
