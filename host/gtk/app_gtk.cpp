// The program on GTK 3 and WebKitGTK: start-up, the one window and its web
// view. The pieces it puts together live in the other files of this folder.

#include <cstdio>
#include <memory>
#include <string>

#include "app.h"
#include "core/startup_thread.h"
#include "services/interface_language.h"
#include "core/window_icon.h"
#include "gtk/app_gtk.h"
#include "gtk/gobject_ptr.h"

namespace velune {
namespace {

constexpr int kStartupFailure = 101;

int fatal(const std::string& message) {
    std::fprintf(stderr, "velune: fatal: %s\n", message.c_str());
    return kStartupFailure;
}

GObjectPtr<WebKitWebContext> createWebContext(App* app) {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", app->ctx.dataDir.c_str(), "base-cache-directory",
        app->ctx.cacheDir.c_str(), nullptr));
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
    registerPrivateOrigin(context.get(), app);
    static const gchar* const kLanguages[] = {"es-ES", "es", nullptr};
    webkit_web_context_set_preferred_languages(context.get(), kLanguages);
    webkit_web_context_set_spell_checking_enabled(context.get(), FALSE);
    enableAutomation(context.get(), app);
    return context;
}

GObjectPtr<WebKitUserContentManager> createContentManager(App* app) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    addAutomationScripts(content.get(), app);
    connectBridge(content.get(), app);
    return content;
}

// Without a GPU, WebKit composites through a software GL stack, and each
// frame that shows a change costs tens of milliseconds (measured under
// Xvfb: 80–110 ms for two frames after a Today redraw, against 30 ms when it
// paints directly). Where no render node exists, it paints directly.
bool hasGpuRenderNode() {
    GUniquePtr<GDir> dir(g_dir_open("/dev/dri", 0, nullptr));
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir.get()))
        if (g_str_has_prefix(name, "renderD")) found = true;
    return found;
}

void setWindowIcon(GtkWindow* window) {
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(kWindowIconRgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         kWindowIconSize, kWindowIconSize,
                                                         kWindowIconSize * 4, nullptr, nullptr));
    gtk_window_set_icon(window, icon.get());
}

// Closing the window first gives the page a moment to put on disk what is
// being written (the editor's draft: a database write needs the page's
// process a little longer than the window lasts). Nothing is asked of the
// person, and a page that does not answer in time is not waited for.
constexpr guint kCloseGraceMs = 1500;
constexpr char kBeforeClose[] =
    "return typeof window.__veluneBeforeClose === 'function' ? window.__veluneBeforeClose() : null;";

// Shared by the page's answer and the timer; whichever comes first closes.
struct PendingClose {
    App* app;
    GtkWidget* window;
    guint timer = 0;
    int refs = 2;
    bool closed = false;
};

void closeNow(PendingClose* pending) {
    if (pending->closed) return;
    pending->closed = true;
    gtk_widget_destroy(pending->window);
}

void release(PendingClose* pending) {
    if (--pending->refs == 0) delete pending;
}

gboolean onCloseGraceOver(gpointer data) {
    auto* pending = static_cast<PendingClose*>(data);
    pending->timer = 0;
    g_warning("the page did not answer within %u ms: closing without it", kCloseGraceMs);
    logEvent(pending->app, "closed without the page's answer");
    closeNow(pending);
    release(pending);
    return G_SOURCE_REMOVE;
}

void onPageReadyToClose(GObject* view, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingClose*>(data);
    GUniqueOutPtr<GError> error;
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    if (error && !pending->closed) {
        g_warning("the page could not be asked to close: %s", error->message);
        logEvent(pending->app, std::string("close: ") + error->message);
    }
    if (pending->timer != 0) {
        g_source_remove(pending->timer);
        pending->timer = 0;
        release(pending);
    }
    closeNow(pending);
    release(pending);
}

gboolean onDeleteEvent(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* app = static_cast<App*>(data);
    if (app->view == nullptr) return FALSE;
    if (g_object_get_data(G_OBJECT(window), "velune-closing") != nullptr) return TRUE;
    g_object_set_data(G_OBJECT(window), "velune-closing", GINT_TO_POINTER(1));
    auto* pending = new PendingClose{app, window};
    pending->timer = g_timeout_add(kCloseGraceMs, onCloseGraceOver, pending);
    webkit_web_view_call_async_javascript_function(app->view, kBeforeClose, -1, nullptr, nullptr, nullptr, nullptr,
                                                   onPageReadyToClose, pending);
    return TRUE;
}

bool buildWindow(App* app, std::string& error) {
    const WindowConfig& cfg = app->ctx.window;
    app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(app->window);
    app->background = readBackground(app->ctx.configDir);
    paintBackground(app, app->background);
    gtk_window_set_title(window, std::string(cfg.title).c_str());
    gtk_window_set_default_size(window, cfg.width, cfg.height);
    GdkGeometry limits{};
    limits.min_width = cfg.minWidth;
    limits.min_height = cfg.minHeight;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, cfg.resizable);
    gtk_window_set_decorated(window, cfg.decorated);
    if (cfg.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_role(window, std::string(cfg.label).c_str());
    setWindowIcon(window);
    g_signal_connect(app->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(app->window, "delete-event", G_CALLBACK(onDeleteEvent), app);

    const GObjectPtr<WebKitWebContext> context = createWebContext(app);
    const GObjectPtr<WebKitUserContentManager> content = createContentManager(app);
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    if (!hasGpuRenderNode())
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (drivenByWebDriver(app)) webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", context.get(),
                                              "user-content-manager", content.get(),
                                              "settings", settings.get(),
                                              "is-controlled-by-automation", drivenByWebDriver(app) ? TRUE : FALSE,
                                              nullptr));
    if (view == nullptr) {
        error = "the web view cannot be created";
        return false;
    }
    app->view = WEBKIT_WEB_VIEW(view);
    paintBackground(app, app->background);
    connectViewBehaviour(app->view, app);
    logRequests(app->view, app);
    gtk_container_add(GTK_CONTAINER(app->window), view);

    webkit_web_view_load_uri(app->view, std::string(kOrigin).c_str());
    gtk_widget_realize(app->window);
    paintBackground(app, app->background);  // now on the X window too
    gtk_widget_show_all(app->window);
    gtk_widget_grab_focus(view);
    return true;
}

// A second launch on the same data asks for the window instead of opening
// another copy.
void raiseWindow(App* app) {
    logEvent(app, "raised");
    if (app->window) gtk_window_present(GTK_WINDOW(app->window));
}

}  // namespace

int runApp(int argc, char** argv) {
    auto app = std::make_unique<App>();
    readAutomationSettings(app.get(), argc, argv);

    std::string error;
    if (!runOnStartupThread([&] { app->ctx = buildAppContext(); }, kStartupStackBytes, error))
        return fatal(error);

    // Native services, in their fixed order: the URL opener, the dialogs
    // (the alert box, the save dialog and the folder dialog), the file system
    // and the update service. None of them does anything until the page asks.
    App* raw = app.get();
    app->services.openUrl = [raw](const std::string& address) { openWithSystem(raw, address); };
    app->services.saveDialog = [raw](const SaveDialogRequest& request, SaveDialogDone done) {
        showSaveDialog(raw, request, std::move(done));
    };
    app->services.pickFolder = [raw](const FolderDialogRequest& request, SaveDialogDone done) {
        showFolderDialog(raw, request, std::move(done));
    };
    app->services.printToPdf = [raw](const std::string& path, std::function<void(std::string)> done) {
        printToPdf(raw, path, std::move(done));
    };
    app->services.setBackground = [raw](Rgb colour) { setWindowBackground(raw, colour); };
    addWindowlessServices(app->services, app->ctx,
                             makeHttpClient("Velune/" + std::string(app->ctx.identity.version)));

    try {
        app->instance = SingleInstance::claim(app->ctx.dataDir, [raw] { raiseWindow(raw); });
    } catch (const std::exception& e) {
        return fatal(e.what());
    }
    if (app->instance->role() == SingleInstance::Role::Secondary) {
        if (!app->instance->primaryReached())
            g_warning("another copy holds %s but did not answer: its window was not raised", app->ctx.dataDir.c_str());
        return 0;
    }

    // GTK's and WebKit's own texts and the date field's calendar in
    // Spanish; GTK must not set the locale again on its own.
    useSpanishInterface(app->ctx.cacheDir, kBundledSpanishLcTime);
    gtk_disable_setlocale();

    // The window's class is the identifier, as the menu entry's
    // StartupWMClass says, so the desktop shows our icon for it.
    const std::string id(app->ctx.identity.identifier);
    g_set_prgname(id.c_str());
    g_set_application_name(std::string(app->ctx.identity.productName).c_str());
    // Arguments are not GTK's to read either.
    if (!gtk_init_check(nullptr, nullptr)) return fatal("cannot open the display");
    gdk_set_program_class(id.c_str());  // after init, which sets a capitalised one
    watchNativeWidgets(raw);
    installInputFilters();
    if (!buildWindow(app.get(), error)) return fatal(error);
    gtk_main();
    return 0;
}

}  // namespace velune
