// Printing the window's document to a PDF file, through WebKit's own print
// operation with no dialog. The pages go to a hidden file beside the target,
// which takes the target's name only once the print has finished well: a
// print that fails leaves whatever was there before.

#include <glib/gstdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gtk/app_gtk.h"
#include "gtk/gobject_ptr.h"

namespace velune {
namespace {

struct PendingPrint {
    App* app;
    GObjectPtr<WebKitPrintOperation> operation;
    std::string target, temp;
    std::string error;
    std::function<void(std::string)> done;
};

void onFailed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* p = static_cast<PendingPrint*>(data);
    p->error = error && error->message ? error->message : "the print failed";
}

// Always after "failed", when there was one.
void onFinished(WebKitPrintOperation*, gpointer data) {
    std::unique_ptr<PendingPrint> p(static_cast<PendingPrint*>(data));
    p->app->printing = false;
    GStatBuf st{};
    if (p->error.empty() && (g_stat(p->temp.c_str(), &st) != 0 || st.st_size == 0))
        p->error = "no pages were written";
    if (p->error.empty() && g_rename(p->temp.c_str(), p->target.c_str()) != 0)
        p->error = p->target + ": " + g_strerror(errno);
    if (!p->error.empty()) {
        g_warning("printing to %s failed: %s", p->target.c_str(), p->error.c_str());
        g_unlink(p->temp.c_str());
    }
    logEvent(p->app, p->error.empty() ? "printed " + p->target : "print failed " + p->target);
    auto done = std::move(p->done);
    const std::string error = p->error;
    p.reset();  // and with it our reference to the operation
    done(error);
}

}  // namespace

void printToPdf(App* app, const std::string& path, std::function<void(std::string)> done) {
    if (app->view == nullptr) return done("no window");
    if (app->printing) return done("another print is still running");
    const auto slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    // Created here, exclusively, so that no one else's file is printed over.
    std::string temp = folder + "/." + path.substr(slash + 1) + ".XXXXXX";
    const int fd = g_mkstemp_full(temp.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return done(path + ": " + g_strerror(errno));
    close(fd);
    GCharPtr uri(g_filename_to_uri(temp.c_str(), nullptr, nullptr));
    if (!uri) {
        g_unlink(temp.c_str());
        return done(path + ": not a local file name");
    }

    GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
    // GTK names its file printer in the language of the interface.
    gtk_print_settings_set_printer(settings.get(), g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    GObjectPtr<GtkPageSetup> page(gtk_page_setup_new());
    const GUniquePtr<GtkPaperSize> a4(gtk_paper_size_new(GTK_PAPER_NAME_A4));
    gtk_page_setup_set_paper_size_and_default_margins(page.get(), a4.get());

    auto pending = std::make_unique<PendingPrint>(PendingPrint{
        app, GObjectPtr<WebKitPrintOperation>(webkit_print_operation_new(app->view)), path, temp, {}, std::move(done)});
    WebKitPrintOperation* operation = pending->operation.get();
    webkit_print_operation_set_print_settings(operation, settings.get());
    webkit_print_operation_set_page_setup(operation, page.get());
    // From here the operation's "finished" owns the pending print.
    g_signal_connect(operation, "failed", G_CALLBACK(onFailed), pending.get());
    g_signal_connect(operation, "finished", G_CALLBACK(onFinished), pending.release());
    app->printing = true;
    webkit_print_operation_print(operation);
}

}  // namespace velune
