// How the web view behaves: where it may navigate, what its context menu
// offers, which input it never sees, what happens when its page dies, and
// its tooltip when the window changes size.

#include <cstring>
#include <string>

#include "base/background.h"
#include "core/app_context.h"
#include "core/permissions.h"
#include "gtk/app_gtk.h"
#include "gtk/gobject_ptr.h"

namespace velune {
namespace {

// The window only ever shows the diary: its own origin (or the blank page
// WebKit starts from). A data:, blob: or other velune: document could
// otherwise speak to the bridge as if it were the diary.
bool isOwnDocument(const char* uri) {
    const std::string origin(kOrigin);
    return uri != nullptr && (std::strncmp(uri, origin.c_str(), origin.size()) == 0 ||
                              std::strcmp(uri, "about:blank") == 0);
}

// Links that would take the window elsewhere go to the system's browser.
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
        uri != nullptr && isOpenableAddress(uri))
        app->services.openUrl(uri);
    return TRUE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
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
    // A copy of the links: removing an item changes the menu's own list.
    const GUniquePtr<GList> items(g_list_copy(webkit_context_menu_get_items(menu)));
    for (GList* l = items.get(); l != nullptr; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        const auto action = webkit_context_menu_item_get_stock_action(item);
        for (auto dropped : kDropped)
            if (action == dropped) webkit_context_menu_remove(menu, item);
    }
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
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
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // Every saved change is already on disk, so showing the page again
    // brings the diary back. A page that keeps crashing is left alone.
    const bool again = reason == WEBKIT_WEB_PROCESS_CRASHED && ++app->crashes <= 3;
    g_warning("the page's process %s%s", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory",
              again ? ": showing the page again" : "");
    if (again) webkit_web_view_reload(view);
}

gboolean onViewClose(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(static_cast<App*>(data)->window);
    return TRUE;
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
        return FALSE;  // confirm and prompt: the web view's own blocking dialogs
    showMessageBox(static_cast<App*>(data), webkit_script_dialog_get_message(dialog));
    return TRUE;
}

// A tooltip belongs to what was under the pointer when it came up. Once the
// window changes size the page moves under a pointer that did not, and GTK
// would leave the tooltip up, pointing at something else, until the pointer
// moves again. It is put away as WebKit puts one away when the pointer leaves
// a title (no tooltip on the view, then a query); the next hover brings the
// right one back.
void onViewSizeAllocate(GtkWidget* view, GdkRectangle* allocation, gpointer data) {
    auto* app = static_cast<App*>(data);
    if (allocation->width == app->viewWidth && allocation->height == app->viewHeight) return;
    const bool first = app->viewWidth == 0 && app->viewHeight == 0;
    app->viewWidth = allocation->width;
    app->viewHeight = allocation->height;
    if (first || !gtk_widget_get_has_tooltip(view)) return;
    gtk_widget_set_has_tooltip(view, FALSE);
    gtk_widget_trigger_tooltip_query(view);
    gtk_widget_set_has_tooltip(view, TRUE);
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

}  // namespace

void connectViewBehaviour(WebKitWebView* view, App* app) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), app);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), app);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), app);
    g_signal_connect(view, "drag-motion", G_CALLBACK(onDragMotion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), app);
    g_signal_connect(view, "close", G_CALLBACK(onViewClose), app);
    g_signal_connect(view, "size-allocate", G_CALLBACK(onViewSizeAllocate), app);
}

void installInputFilters() { gdk_event_handler_set(dispatchEvent, nullptr, nullptr); }

void paintBackground(App* app, Rgb colour) {
    // Before the page's first frame the web view shows its own background
    // and, around it while it is made, the window's: both the theme's, never
    // the white either has by default.
    if (app->backgroundCss == nullptr && app->window != nullptr) {
        app->backgroundCss = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(app->window),
                                       GTK_STYLE_PROVIDER(app->backgroundCss),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(app->backgroundCss);  // the style context holds it
    }
    const GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, 1.0};
    // The X server fills a new window itself before GTK draws anything.
    if (app->window != nullptr) {
        if (GdkWindow* native = gtk_widget_get_window(app->window)) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_set_background_rgba(native, &rgba);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    }
    if (app->backgroundCss != nullptr) {
        const std::string css = "window { background-color: " + formatBackground(colour) + "; }";
        gtk_css_provider_load_from_data(app->backgroundCss, css.c_str(), -1, nullptr);
    }
    if (app->view != nullptr) webkit_web_view_set_background_color(app->view, &rgba);
}

void setWindowBackground(App* app, Rgb colour) {
    if (colour == app->background) return;
    app->background = colour;
    paintBackground(app, colour);
    runInBackground(
        [dir = app->ctx.configDir, colour] {
            if (const int err = writeBackground(dir, colour); err != 0)
                g_warning("the window's background could not be kept in %s: %s", backgroundPath(dir).c_str(),
                          g_strerror(err));
        },
        [] {});
}

}  // namespace velune
