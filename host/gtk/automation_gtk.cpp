// Test seams of the automation build: WebDriver may attach, and a test may
// read what the host did (alerts, opened addresses, requests, events,
// timings), answer the save dialog or run a script before the page's own.
// A normal build compiles all of this away.

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "gtk/app_gtk.h"
#include "gtk/gobject_ptr.h"

namespace velune {

void appendLine(const std::string& path, std::string text) {
    std::string line;
    for (char c : text) {
        if (c == '\\') line += "\\\\";
        else if (c == '\n') line += "\\n";
        else line.push_back(c);
    }
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

void logEvent(App* app, const std::string& event) {
    if (!app->eventLog.empty()) appendLine(app->eventLog, event);
}

#ifdef VELUNE_AUTOMATION
namespace {

// Every text shown inside |widget|, internal children included.
void collectTexts(GtkWidget* widget, nlohmann::json& texts) {
    if (GTK_IS_LABEL(widget)) {
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        if (text && *text) texts.push_back(text);
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget),
                             [](GtkWidget* child, gpointer data) { collectTexts(child, *static_cast<nlohmann::json*>(data)); },
                             &texts);
}

GtkWidget* shownFileChooser() {
    const GUniquePtr<GList> windows(gtk_window_list_toplevels());
    GtkWidget* found = nullptr;
    for (GList* l = windows.get(); l != nullptr; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    return found;
}

// The names GtkCalendar shows, as it makes them: the month by strftime's
// %B, the days by %a from the locale's first day of the week.
std::string calendarWords(GtkCalendar* calendar) {
    guint year = 0, month = 0, day = 0;
    gtk_calendar_get_date(calendar, &year, &month, &day);
    char buffer[64];
    std::tm when{};
    when.tm_year = static_cast<int>(year) - 1900;
    when.tm_mon = static_cast<int>(month);
    when.tm_mday = 1;
    std::strftime(buffer, sizeof buffer, "%B", &when);
    std::string words = buffer;
    const int first = nl_langinfo(_NL_TIME_FIRST_WEEKDAY)[0] - 1;  // 0: Sunday
    for (int i = 0; i < 7; ++i) {
        when.tm_wday = (first + i) % 7;
        std::strftime(buffer, sizeof buffer, "%a", &when);
        words += std::string(" ") + buffer;
    }
    return words;
}


std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer data) {
    return static_cast<App*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<App*>(data);
    const GUniquePtr<WebKitApplicationInfo> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "velune");
    webkit_application_info_set_version(info.get(), static_cast<guint64>(app->ctx.identity.versionMajor),
                                        static_cast<guint64>(app->ctx.identity.versionMinor),
                                        static_cast<guint64>(app->ctx.identity.versionMicro));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), app);
}

void addScript(WebKitUserContentManager* content, const std::string& source) {
    const GUniquePtr<WebKitUserScript> script(webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace

void readAutomationSettings(App* app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) app->automation = true;
    if (app->automation) {
        app->alertLog = env("VELUNE_AUTOMATION_ALERT_LOG");
        app->openerLog = env("VELUNE_AUTOMATION_OPENER_LOG");
        app->eventLog = env("VELUNE_AUTOMATION_EVENT_LOG");
        app->saveDialogAnswer = env("VELUNE_AUTOMATION_SAVE_DIALOG");
        app->folderDialogAnswer = env("VELUNE_AUTOMATION_FOLDER_DIALOG");
        if (const std::string path = env("VELUNE_AUTOMATION_PRELUDE"); !path.empty()) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            app->prelude = text.str();
        }
    }
    // Benchmarks start the program without a WebDriver session.
    app->timingLog = env("VELUNE_AUTOMATION_TIMING_LOG");
    app->requestLog = env("VELUNE_AUTOMATION_REQUEST_LOG");
}

void enableAutomation(WebKitWebContext* context, App* app) {
    if (!app->automation) return;
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), app);
}

void addAutomationScripts(WebKitUserContentManager* content, App* app) {
    if (!app->prelude.empty()) addScript(content, app->prelude);
    if (app->timingLog.empty()) return;
    // Wall-clock times of DOMContentLoaded, of the first frame that shows
    // Today drawn from the loaded diary and of the first frame once the whole
    // diary is in memory, so start-up can be timed without a WebDriver
    // session in the way.
    addScript(content, R"JS((() => {
  const post = (what, t) => window.webkit.messageHandlers.veluneTiming.postMessage(what + ' ' + String(performance.timeOrigin + t));
  document.addEventListener('DOMContentLoaded', () => {
    post('domcontentloaded', performance.getEntriesByType('navigation')[0].domContentLoadedEventStart);
  });
  const once = new Set();
  new PerformanceObserver((list) => {
    // The first frame after Today is drawn, and after the whole diary is in.
    for (const [mark, what] of [['velune-today', 'today'], ['velune-whole', 'whole']]) {
      if (once.has(what) || !list.getEntriesByName(mark).length) continue;
      once.add(what);
      requestAnimationFrame((t) => post(what, t));
    }
  }).observe({ entryTypes: ['mark'] });
})();)JS");
    g_signal_connect(content, "script-message-received::veluneTiming",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
                         appendLine(static_cast<App*>(data)->timingLog, text.get());
                     }),
                     app);
    webkit_user_content_manager_register_script_message_handler(content, "veluneTiming");
}

void logRequests(WebKitWebView* view, App* app) {
    if (app->requestLog.empty()) return;
    g_signal_connect(view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
                         appendLine(static_cast<App*>(data)->requestLog, webkit_uri_request_get_uri(request));
                     }),
                     app);
}
void watchNativeWidgets(App* app) {
    if (!app->automation) return;
    g_signal_add_emission_hook(
        g_signal_lookup("map", GTK_TYPE_WIDGET), 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
            GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
            if (GTK_IS_CALENDAR(widget))
                logEvent(static_cast<App*>(data), "calendar " + calendarWords(GTK_CALENDAR(widget)));
            return TRUE;
        },
        app, nullptr);
}

void inspectFileChooser(App* app, const char* prefix) {
    struct Inspect {
        App* app;
        std::string prefix;
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, 50, [](gpointer data) -> gboolean {
        const auto* inspect = static_cast<Inspect*>(data);
        GtkWidget* dialog = shownFileChooser();
        if (dialog == nullptr) return G_SOURCE_CONTINUE;
        auto texts = nlohmann::json::array();
        texts.push_back(gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "");
        collectTexts(dialog, texts);
        logEvent(inspect->app, inspect->prefix + "-texts " + texts.dump());
        GCharPtr folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
        logEvent(inspect->app, inspect->prefix + "-folder " + (folder ? folder.get() : ""));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }, new Inspect{app, prefix}, [](gpointer data) { delete static_cast<Inspect*>(data); });
}
#else
void watchNativeWidgets(App*) {}
void inspectFileChooser(App*, const char*) {}
void readAutomationSettings(App*, int, char**) {}
void enableAutomation(WebKitWebContext*, App*) {}
void addAutomationScripts(WebKitUserContentManager*, App*) {}
void logRequests(WebKitWebView*, App*) {}
#endif

}  // namespace velune
