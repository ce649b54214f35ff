// The save dialog and the folder dialog: the system's file chooser, modal to
// the window. The save dialog has the page's file types and suggested name
// and asks before replacing a file; the folder dialog picks a folder, or
// makes one. The page keeps running while either is open.

#include <string>

#include "services/save_dialog.h"
#include "gtk/app_gtk.h"
#include "gtk/gobject_ptr.h"

namespace velune {
namespace {

// Owned by the chooser; answers once, also when the chooser goes away
// without a response.
struct PendingSave {
    SaveDialogDone done;
    void answer(SaveDialogAnswer a) {
        if (!done) return;
        auto fn = std::move(done);
        done = nullptr;
        fn(std::move(a));
    }
    ~PendingSave() { answer({}); }
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    // The reference made with the dialog, let go once it has answered; with
    // the dialog goes |pending|.
    const GObjectPtr<GtkNativeDialog> owned(dialog);
    auto* pending = static_cast<PendingSave*>(data);
    SaveDialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (path) answer.path = path.get();
        else answer.error = "the chosen place is not a local file";
    }
    pending->answer(std::move(answer));
}

// Shows |dialog| and hands our reference to its response, which answers
// |done|.
void showOwned(GObjectPtr<GtkFileChooserNative> dialog, SaveDialogDone done) {
    g_signal_connect_data(dialog.get(), "response", G_CALLBACK(onResponse), new PendingSave{std::move(done)},
                          [](gpointer data, GClosure*) { delete static_cast<PendingSave*>(data); },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.release()));
}

void addFilters(GtkFileChooser* chooser, const SaveDialogRequest& request) {
    for (const auto& f : request.filters) {
        // Ours until the chooser takes a reference of its own.
        const GObjectPtr<GtkFileFilter> filter = adoptSunk(gtk_file_filter_new());
        gtk_file_filter_set_name(filter.get(), f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter.get(), filterPattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter.get());
    }
}

void showChooser(App* app, const SaveDialogRequest& request, SaveDialogDone done) {
    GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
        "Guardar", GTK_WINDOW(app->window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Guardar", "_Cancelar"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    addFilters(chooser, request);
    const std::string base = request.folder == DialogFolder::Home ? g_get_home_dir() : app->ctx.files.documents;
    const auto place = suggestSaveLocation(request.defaultPath, base);
    if (g_file_test(place.folder.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, place.folder.c_str());
    else if (g_file_test(base.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, base.c_str());
    if (!place.name.empty()) gtk_file_chooser_set_current_name(chooser, place.name.c_str());
    showOwned(std::move(dialog), std::move(done));
}

// Opens in the home folder: whatever is chosen there is the person's own
// place, never the backup folder by default.
void showFolderChooser(App* app, const FolderDialogRequest& request, SaveDialogDone done) {
    const std::string title = request.title.empty() ? "Elegir una carpeta" : request.title;
    GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(app->window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Elegir", "_Cancelar"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    if (g_file_test(g_get_home_dir(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    showOwned(std::move(dialog), std::move(done));
}

}  // namespace

void showSaveDialog(App* app, const SaveDialogRequest& request, SaveDialogDone done) {
    logEvent(app, saveDialogLogLine(request));
    const auto show = [app, &request](SaveDialogDone d) { showChooser(app, request, std::move(d)); };
    if (answerFileDialog(app, FileDialog::Save, done, show)) return;
    if (app->window == nullptr) return done(SaveDialogAnswer{{}, "no window"});
    show(std::move(done));
}

void showFolderDialog(App* app, const FolderDialogRequest& request, SaveDialogDone done) {
    logEvent(app, folderDialogLogLine(request));
    const auto show = [app, &request](SaveDialogDone d) { showFolderChooser(app, request, std::move(d)); };
    if (answerFileDialog(app, FileDialog::Folder, done, show)) return;
    if (app->window == nullptr) return done(SaveDialogAnswer{{}, "no window"});
    show(std::move(done));
}

}  // namespace velune
