// The program on GTK 3 and WebKitGTK: one window, one web view, the private
// origin served from the embedded table, the bridge and the page-side
// dialogs. Everything here runs on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "../app.h"
#include "../app_context.h"
#include "../bridge.h"
#include "../page_scripts.h"
#include "../page_service.h"
#include "../startup_thread.h"
#include "../window_icon.h"
#include "gobject_ptr.h"

namespace velune {
namespace {

constexpr int kStartupFailure = 101;

struct App {
    AppContext ctx;
    NativeServices services;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int crashes = 0;
    bool automation = false;
    std::string alertLog;   // automation builds only: every alert text, one per line
    std::string openerLog;  // automation builds only: addresses instead of launching them
    std::string timingLog;  // automation builds only: when the page reached DOMContentLoaded
    std::string requestLog; // automation builds only: the address of every resource the page loads
};

int fatal(const std::string& message) {
    std::fprintf(stderr, "velune: fatal: %s\n", message.c_str());
    return kStartupFailure;
}

void appendLine(const std::string& path, std::string text) {
    // One line per entry: a line break inside the text is written as "\n".
    std::string line;
    for (char c : text) {
        if (c == '\\') line += "\\\\";
        else if (c == '\n') line += "\\n";
        else line.push_back(c);
    }
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

// ---- Native services -------------------------------------------------------

void openWithSystem(App* app, const std::string& address) {
    if (!app->openerLog.empty()) {
        appendLine(app->openerLog, address);
        return;
    }
    GObjectPtr<GdkAppLaunchContext> launch(
        gdk_display_get_app_launch_context(gtk_widget_get_display(app->window)));
    // Failures are not reported to the page; the callback only ends the call.
    g_app_info_launch_default_for_uri_async(
        address.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) g_clear_error(&error);
        },
        nullptr);
}

// The page's alert: a message box over the window; the page's script has
// already gone on by the time the user reads it.
void showMessageBox(App* app, const char* text) {
    if (!app->alertLog.empty()) appendLine(app->alertLog, text);
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(app->window),
                                            GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), std::string(app->ctx.identity.productName).c_str());
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
}

// ---- The private origin ----------------------------------------------------

void servePrivateOrigin(WebKitURISchemeRequest* request, gpointer) {
    auto response = servePage(webkit_uri_scheme_request_get_path(request));
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); },
                                               body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    GObjectPtr<WebKitURISchemeResponse> answer(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), "OK");
    const std::string type(response.contentType);
    webkit_uri_scheme_response_set_content_type(answer.get(), type.c_str());
    // The type also goes in the headers, where fetch() reads it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// ---- The bridge ------------------------------------------------------------

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
    auto* app = static_cast<App*>(data);
    std::string message;
    if (jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        message = text.get();
    }
    const char* uri = webkit_web_view_get_uri(app->view);
    JSCContext* js = jsc_value_get_context(value);
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    handleBridgeMessage(message, uri ? uri : "", app->ctx.permissions, app->services,
                        [reply, js](BridgeReply result) {
                            if (result.ok) {
                                GObjectPtr<JSCValue> v(jsc_value_new_from_json(js, result.json.c_str()));
                                webkit_script_message_reply_return_value(reply, v.get());
                            } else {
                                webkit_script_message_reply_return_error_message(reply, result.error.c_str());
                            }
                            webkit_script_message_reply_unref(reply);
                            g_object_unref(js);
                        });
    return TRUE;
}

// ---- Web view behaviour ----------------------------------------------------

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
        return FALSE;  // confirm and prompt: the web view's own blocking dialogs
    showMessageBox(static_cast<App*>(data), webkit_script_dialog_get_message(dialog));
    return TRUE;
}

bool isOwnDocument(const char* uri) {
    return g_str_has_prefix(uri, "velune:") || g_str_has_prefix(uri, "about:") ||
           g_str_has_prefix(uri, "data:") || g_str_has_prefix(uri, "blob:");
}

// The window only ever shows the diary. A link that would take it elsewhere
// goes to the system's browser instead.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* app = static_cast<App*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOwnDocument(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        isOpenableAddress(uri))
        app->services.openUrl(uri);
    return TRUE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
    // Keep editing and copying; drop what would navigate, download or open
    // another window.
    static constexpr WebKitContextMenuAction kDropped[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    };
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        const auto action = webkit_context_menu_item_get_stock_action(item);
        for (auto dropped : kDropped)
            if (action == dropped) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
}

// The page scales itself (its own interface scale); browser zoom by Ctrl
// with the wheel, Ctrl with plus, minus or 0, or a pinch never reaches the
// web view. Filtered before GTK dispatches anything, whatever widget or
// event controller would take it.
bool isBrowserZoomInput(const GdkEvent* event) {
    switch (event->type) {
        case GDK_TOUCHPAD_PINCH:
            return true;
        case GDK_SCROLL:
            return (event->scroll.state & GDK_CONTROL_MASK) != 0;
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
            if ((event->key.state & GDK_CONTROL_MASK) == 0) return false;
            switch (event->key.keyval) {
                case GDK_KEY_plus: case GDK_KEY_minus: case GDK_KEY_equal: case GDK_KEY_0:
                case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

void dispatchEvent(GdkEvent* event, gpointer) {
    if (!isBrowserZoomInput(event)) gtk_main_do_event(event);
}

// Files dragged in from outside are taken by the host and ignored; drags
// inside the page (text, for instance) go on as usual.
bool isExternalFileDrag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* l = gdk_drag_context_list_targets(context); l != nullptr; l = l->next) {
        GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(l->data)));
        if (std::strcmp(name.get(), "text/uri-list") == 0) return true;
    }
    return false;
}

gboolean onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!isExternalFileDrag(context)) return FALSE;
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
}

gboolean onDragDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!isExternalFileDrag(context)) return FALSE;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* app = static_cast<App*>(data);
    // Every saved change is already on disk, so showing the page again
    // brings the diary back. A page that keeps crashing is left alone.
    if (reason == WEBKIT_WEB_PROCESS_CRASHED && ++app->crashes <= 3) webkit_web_view_reload(view);
}

gboolean onViewClose(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(static_cast<App*>(data)->window);
    return TRUE;
}

#ifdef VELUNE_AUTOMATION
WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer data) {
    return static_cast<App*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<App*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "velune");
    webkit_application_info_set_version(info, static_cast<guint64>(app->ctx.identity.versionMajor),
                                        static_cast<guint64>(app->ctx.identity.versionMinor),
                                        static_cast<guint64>(app->ctx.identity.versionMicro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), app);
}
#endif

// ---- Building the window ---------------------------------------------------

WebKitWebContext* createWebContext(App* app) {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", app->ctx.dataDir.c_str(), "base-cache-directory",
        app->ctx.cacheDir.c_str(), nullptr));
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
    const std::string scheme(kOriginScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), servePrivateOrigin, app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    static const gchar* const kLanguages[] = {"es-ES", "es", nullptr};
    webkit_web_context_set_preferred_languages(context, kLanguages);
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
#ifdef VELUNE_AUTOMATION
    if (app->automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), app);
    }
#endif
    return context;
}

#ifdef VELUNE_AUTOMATION
// Benchmarks read the wall-clock time of DOMContentLoaded from a file, so
// start-up can be timed without a WebDriver session in the way.
void addTimingProbe(App* app, WebKitUserContentManager* content) {
    if (app->timingLog.empty()) return;
    static constexpr const char* kProbe = R"JS(document.addEventListener('DOMContentLoaded', () => {
  const nav = performance.getEntriesByType('navigation')[0];
  window.webkit.messageHandlers.veluneTiming.postMessage(
    String(performance.timeOrigin + nav.domContentLoadedEventStart));
});)JS";
    WebKitUserScript* probe = webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                     nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    g_signal_connect(content, "script-message-received::veluneTiming",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
                         appendLine(static_cast<App*>(data)->timingLog,
                                    std::string("domcontentloaded ") + text.get());
                     }),
                     app);
    webkit_user_content_manager_register_script_message_handler(content, "veluneTiming");
}
#endif

WebKitUserContentManager* createContentManager(App* app) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
#ifdef VELUNE_AUTOMATION
    addTimingProbe(app, content);
#endif
    const std::string script(pageStartScript());
    WebKitUserScript* start = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                     nullptr, nullptr);
    webkit_user_content_manager_add_script(content, start);
    webkit_user_script_unref(start);
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(onBridgeMessage), app);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr);
    return content;
}

void setWindowIcon(GtkWindow* window) {
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(kWindowIconRgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         kWindowIconSize, kWindowIconSize,
                                                         kWindowIconSize * 4, nullptr, nullptr));
    gtk_window_set_icon(window, icon.get());
}

bool buildWindow(App* app, std::string& error) {
    const WindowConfig& cfg = app->ctx.window;
    app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(app->window);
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

    GObjectPtr<WebKitWebContext> context(createWebContext(app));
    GObjectPtr<WebKitUserContentManager> content(createContentManager(app));
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
#ifdef VELUNE_AUTOMATION
    if (app->automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
#endif
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", context.get(),
                                              "user-content-manager", content.get(),
                                              "settings", settings.get(),
                                              "is-controlled-by-automation", app->automation ? TRUE : FALSE,
                                              nullptr));
    if (view == nullptr) {
        error = "the web view cannot be created";
        return false;
    }
    app->view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), app);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), app);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), app);
    g_signal_connect(view, "drag-motion", G_CALLBACK(onDragMotion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), app);
    g_signal_connect(view, "close", G_CALLBACK(onViewClose), app);
#ifdef VELUNE_AUTOMATION
    if (!app->requestLog.empty())
        g_signal_connect(view, "resource-load-started",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request,
                                        gpointer data) {
                             appendLine(static_cast<App*>(data)->requestLog,
                                        webkit_uri_request_get_uri(request));
                         }),
                         app);
#endif
    gtk_container_add(GTK_CONTAINER(app->window), view);

    webkit_web_view_load_uri(app->view, std::string(kOrigin).c_str());
    gtk_widget_show_all(app->window);
    gtk_widget_grab_focus(view);
    return true;
}

bool automationRequested([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef VELUNE_AUTOMATION
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) return true;
#endif
    return false;
}

}  // namespace

int runApp(int argc, char** argv) {
    auto app = std::make_unique<App>();
    app->automation = automationRequested(argc, argv);
#ifdef VELUNE_AUTOMATION
    if (app->automation) {
        if (const char* log = std::getenv("VELUNE_AUTOMATION_ALERT_LOG")) app->alertLog = log;
        if (const char* log = std::getenv("VELUNE_AUTOMATION_OPENER_LOG")) app->openerLog = log;
    }
    if (const char* log = std::getenv("VELUNE_AUTOMATION_TIMING_LOG")) app->timingLog = log;
    if (const char* log = std::getenv("VELUNE_AUTOMATION_REQUEST_LOG")) app->requestLog = log;
#endif

    // Native services, in their fixed order: the URL opener, then the
    // dialogs (the alert box above). The file-system and update services
    // join this list when the page gains those operations.
    App* raw = app.get();
    app->services.openUrl = [raw](const std::string& address) { openWithSystem(raw, address); };

    std::string error;
    if (!runOnStartupThread([&] { app->ctx = buildAppContext(); }, kStartupStackBytes, error))
        return fatal(error);

    g_set_prgname("velune");
    g_set_application_name(std::string(app->ctx.identity.productName).c_str());
    // Arguments are not GTK's to read either.
    if (!gtk_init_check(nullptr, nullptr)) return fatal("cannot open the display");
    gdk_event_handler_set(dispatchEvent, nullptr, nullptr);
    if (!buildWindow(app.get(), error)) return fatal(error);
    gtk_main();
    return 0;
}

}  // namespace velune
