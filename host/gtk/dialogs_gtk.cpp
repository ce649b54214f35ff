// The native dialogs and the system opener.

#include <string>

#include "gtk/app_gtk.h"
#include "gtk/gobject_ptr.h"

namespace velune {

void openWithSystem(App* app, const std::string& address) {
    if (logOpenedAddress(app, address)) return;
    GObjectPtr<GdkAppLaunchContext> launch(
        gdk_display_get_app_launch_context(gtk_widget_get_display(app->window)));
    // Failures are not reported to the page, only to the log.
    g_app_info_launch_default_for_uri_async(
        address.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            GUniqueOutPtr<GError> error;
            if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
                g_warning("the system could not open an address: %s", error ? error->message : "no reason given");
        },
        nullptr);
}

// The page's alert: a message box over the window, modal to it; the page's
// script has already gone on by the time the user reads it.
void showMessageBox(App* app, const char* text) {
    logAlert(app, text);
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(app->window),
                                            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), std::string(app->ctx.identity.productName).c_str());
    // The button's words come from GTK's catalog: in Spanish, as the window.
    if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK))
        logEvent(app, std::string("message-box-button ") + gtk_button_get_label(GTK_BUTTON(ok)));
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
}

}  // namespace velune
