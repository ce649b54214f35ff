// Test seams of the automation build: WebDriver may attach, and a test may
// read what the host did (alerts, opened addresses, requests, events,
// timings), answer the file dialogs or run a script before the page's own.
// A normal build compiles all of this away: its App holds no seams.

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gtk/app_gtk.h"
#include "gtk/gobject_ptr.h"

namespace velune {

#ifdef VELUNE_AUTOMATION
// Each log is a file named by an environment variable; empty when the test
// keeps none.
struct Automation {
    bool webDriver = false;  // launched with --automation
    std::string alertLog;    // every alert text, one per line
    std::string openerLog;   // addresses instead of launching them
    std::string timingLog;   // when the page reached DOMContentLoaded and drew Today
    std::string requestLog;  // the address of every resource the page loads
    std::string eventLog;    // host events: the window raised by a second launch, save dialogs
    std::string prelude;     // script run at document start, before the page's own
    std::string saveDialogAnswer;    // a path, "cancel" or "inspect"; empty: the real dialog
    std::string folderDialogAnswer;  // the same for the folder dialog
};
#else
struct Automation {};
#endif

App::App() = default;
App::~App() = default;

#ifdef VELUNE_AUTOMATION
namespace {

/// Appends |text| as one line; a line break inside it is written as "\n".
void appendLine(const std::string& path, std::string_view text) {
    std::string line;
    for (char c : text) {
        if (c == '\\') line += "\\\\";
        else if (c == '\n') line += "\\n";
        else line.push_back(c);
    }
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

// Every text shown inside |widget|, internal children included.
void collectTexts(GtkWidget* widget, nlohmann::json& texts) {
    if (GTK_IS_LABEL(widget)) {
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        if (text && *text) texts.push_back(text);
    }
    // The same array is passed down the recursion, so the texts come out depth first, in the order
    // in which each container visits its children.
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
    // GtkCalendar counts months from 0, as tm_mon does, but tm_year counts from 1900: March 2024
    // arrives as 2024 and 2 and becomes tm_year 124, tm_mon 2.
    when.tm_year = static_cast<int>(year) - 1900;
    when.tm_mon = static_cast<int>(month);
    when.tm_mday = 1;
    std::strftime(buffer, sizeof buffer, "%B", &when);
    std::string words = buffer;
    // The locale's byte counts from 1. A value of 2 gives first = 1, and the loop then visits 1 to
    // 6 and 0, so Monday leads and Sunday comes last.
    const int first = nl_langinfo(_NL_TIME_FIRST_WEEKDAY)[0] - 1;  // 0: Sunday
    for (int i = 0; i < 7; ++i) {
        // For %a strftime looks at tm_wday alone, so it need not agree with the date set above.
        when.tm_wday = (first + i) % 7;
        std::strftime(buffer, sizeof buffer, "%a", &when);
        words += std::string(" ") + buffer;
    }
    return words;
}

// An unset variable and an empty one read alike, and the log functions take both as switched off.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The session gets the view the window already shows, so a test drives the real page. WebKit
// accepts it because buildWindow() creates it as controlled by automation.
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

// Logs every text of the file chooser once it is on screen and the folder
// it shows, then cancels it.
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

}  // namespace

void readAutomationSettings(App* app, int argc, char** argv) {
    auto seams = std::make_unique<Automation>();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) seams->webDriver = true;
    if (seams->webDriver) {
        seams->alertLog = env("VELUNE_AUTOMATION_ALERT_LOG");
        seams->openerLog = env("VELUNE_AUTOMATION_OPENER_LOG");
        seams->eventLog = env("VELUNE_AUTOMATION_EVENT_LOG");
        seams->saveDialogAnswer = env("VELUNE_AUTOMATION_SAVE_DIALOG");
        seams->folderDialogAnswer = env("VELUNE_AUTOMATION_FOLDER_DIALOG");
        if (const std::string path = env("VELUNE_AUTOMATION_PRELUDE"); !path.empty()) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            seams->prelude = text.str();
        }
    }
    // Benchmarks start the program without a WebDriver session.
    seams->timingLog = env("VELUNE_AUTOMATION_TIMING_LOG");
    seams->requestLog = env("VELUNE_AUTOMATION_REQUEST_LOG");
    app->automation = std::move(seams);
}

bool drivenByWebDriver(const App* app) { return app->automation && app->automation->webDriver; }

void enableAutomation(WebKitWebContext* context, App* app) {
    if (!drivenByWebDriver(app)) return;
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), app);
}

void addAutomationScripts(WebKitUserContentManager* content, App* app) {
    Automation* seams = app->automation.get();
    if (seams == nullptr) return;
    if (!seams->prelude.empty()) addScript(content, seams->prelude);
    if (seams->timingLog.empty()) return;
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
                         appendLine(static_cast<Automation*>(data)->timingLog, text.get());
                     }),
                     seams);
    webkit_user_content_manager_register_script_message_handler(content, "veluneTiming");
}

void logRequests(WebKitWebView* view, App* app) {
    if (!app->automation || app->automation->requestLog.empty()) return;
    g_signal_connect(view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
                         appendLine(static_cast<Automation*>(data)->requestLog, webkit_uri_request_get_uri(request));
                     }),
                     app->automation.get());
}

void logEvent(App* app, const std::string& event) {
    if (app->automation && !app->automation->eventLog.empty()) appendLine(app->automation->eventLog, event);
}

void logAlert(App* app, const char* text) {
    if (app->automation && !app->automation->alertLog.empty()) appendLine(app->automation->alertLog, text);
}

bool logOpenedAddress(App* app, const std::string& address) {
    if (!app->automation || app->automation->openerLog.empty()) return false;
    appendLine(app->automation->openerLog, address);
    return true;
}

void watchNativeWidgets(App* app) {
    if (!drivenByWebDriver(app)) return;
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

bool answerFileDialog(App* app, FileDialog dialog, SaveDialogDone& done,
                      const std::function<void(SaveDialogDone)>& show) {
    if (!app->automation) return false;
    const bool save = dialog == FileDialog::Save;
    const std::string& answer = save ? app->automation->saveDialogAnswer : app->automation->folderDialogAnswer;
    if (answer.empty()) return false;
    if (answer == "inspect") {
        show(std::move(done));
        inspectFileChooser(app, save ? "save-dialog" : "folder-dialog");
        return true;
    }
    SaveDialogAnswer a;
    if (answer != "cancel") a.path = answer;
    done(std::move(a));
    return true;
}
#else
void readAutomationSettings(App*, int, char**) {}
bool drivenByWebDriver(const App*) { return false; }
void enableAutomation(WebKitWebContext*, App*) {}
void addAutomationScripts(WebKitUserContentManager*, App*) {}
void logRequests(WebKitWebView*, App*) {}
void logEvent(App*, const std::string&) {}
void logAlert(App*, const char*) {}
bool logOpenedAddress(App*, const std::string&) { return false; }
void watchNativeWidgets(App*) {}
bool answerFileDialog(App*, FileDialog, SaveDialogDone&, const std::function<void(SaveDialogDone)>&) { return false; }
#endif

}  // namespace velune
