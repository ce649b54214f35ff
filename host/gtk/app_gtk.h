#pragma once
// The window's shared state and the pieces that build it, one file each:
// the private origin, the bridge, the web view's behaviour, dialogs and the
// automation seams. Everything here runs on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "core/app_context.h"
#include "core/bridge.h"
#include "services/save_dialog.h"
#include "services/single_instance.h"

namespace velune {

struct App {
    AppContext ctx;
    NativeServices services;
    std::unique_ptr<SingleInstance> instance;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int crashes = 0;
    bool printing = false;
    bool automation = false;
    // Automation builds only: what a test reads or injects.
    std::string alertLog;    // every alert text, one per line
    std::string openerLog;   // addresses instead of launching them
    std::string timingLog;   // when the page reached DOMContentLoaded and drew Today
    std::string requestLog;  // the address of every resource the page loads
    std::string eventLog;    // host events: the window raised by a second launch, save dialogs
    std::string prelude;     // script run at document start, before the page's own
    std::string saveDialogAnswer;  // a path, or "cancel": the save dialog answers without a window
    std::string folderDialogAnswer;  // the same for the folder dialog
};

/// Appends |text| as one line; a line break inside it is written as "\n".
void appendLine(const std::string& path, std::string text);

// origin_gtk.cpp
void registerPrivateOrigin(WebKitWebContext* context, App* app);

// bridge_gtk.cpp
void connectBridge(WebKitUserContentManager* content, App* app);

// view_gtk.cpp
void connectViewBehaviour(WebKitWebView* view, App* app);
void installInputFilters();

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
void enableAutomation(WebKitWebContext* context, App* app);
void addAutomationScripts(WebKitUserContentManager* content, App* app);
void logRequests(WebKitWebView* view, App* app);
void logEvent(App* app, const std::string& event);
/// Logs the words GTK's own widgets show as they appear: the calendar of a
/// date field. After gtk_init.
void watchNativeWidgets(App* app);
/// Logs every text of the file chooser once it is on screen
/// ("<prefix>-texts [...]") and the folder it shows ("<prefix>-folder
/// <path>"), then cancels it.
void inspectFileChooser(App* app, const char* prefix);

}  // namespace velune
