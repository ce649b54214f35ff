// The save dialog: the system's file chooser, modal to the window, with the
// page's file types and suggested name; it asks before replacing a file.
// The page keeps running while it is open.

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
    auto* pending = static_cast<PendingSave*>(data);
    SaveDialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (path) answer.path = path.get();
        else answer.error = "the chosen place is not a local file";
    }
    pending->answer(std::move(answer));
    g_object_unref(dialog);  // the reference taken when it was shown
}

void addFilters(GtkFileChooser* chooser, const SaveDialogRequest& request) {
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, filterPattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void showChooser(App* app, const SaveDialogRequest& request, SaveDialogDone done) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Guardar", GTK_WINDOW(app->window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Guardar", "_Cancelar");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    addFilters(chooser, request);
    const auto place = suggestSaveLocation(request.defaultPath, app->ctx.files);
    if (g_file_test(place.folder.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, place.folder.c_str());
    else if (g_file_test(app->ctx.files.documents.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, app->ctx.files.documents.c_str());
    if (!place.name.empty()) gtk_file_chooser_set_current_name(chooser, place.name.c_str());
    g_signal_connect_data(dialog, "response", G_CALLBACK(onResponse), new PendingSave{std::move(done)},
                          [](gpointer data, GClosure*) { delete static_cast<PendingSave*>(data); },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void showSaveDialog(App* app, const SaveDialogRequest& request, SaveDialogDone done) {
    logEvent(app, saveDialogLogLine(request));
    if (app->saveDialogAnswer == "inspect") {
        // Automation: the real chooser, read and then cancelled.
        showChooser(app, request, std::move(done));
        inspectSaveDialog(app);
        return;
    }
    if (!app->saveDialogAnswer.empty()) {
        // Automation: answered without a window.
        SaveDialogAnswer answer;
        if (app->saveDialogAnswer != "cancel") answer.path = app->saveDialogAnswer;
        done(std::move(answer));
        return;
    }
    if (app->window == nullptr) {
        done(SaveDialogAnswer{{}, "no window"});
        return;
    }
    showChooser(app, request, std::move(done));
}

}  // namespace velune
