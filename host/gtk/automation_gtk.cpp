// Test seams of the automation build: WebDriver may attach, and a test may
// read what the host did (alerts, opened addresses, requests, events,
// timings), answer the save dialog or run a script before the page's own.
// A normal build compiles all of this away.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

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

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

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

void addScript(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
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
    // Wall-clock times of DOMContentLoaded and of the first frame that shows
    // Today drawn from the loaded diary, so start-up can be timed without a
    // WebDriver session in the way.
    addScript(content, R"JS((() => {
  const post = (what, t) => window.webkit.messageHandlers.veluneTiming.postMessage(what + ' ' + String(performance.timeOrigin + t));
  document.addEventListener('DOMContentLoaded', () => {
    post('domcontentloaded', performance.getEntriesByType('navigation')[0].domContentLoadedEventStart);
  });
  new PerformanceObserver((list, observer) => {
    if (!list.getEntriesByName('velune-today').length) return;
    observer.disconnect();
    requestAnimationFrame((t) => post('today', t));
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
#else
void readAutomationSettings(App*, int, char**) {}
void enableAutomation(WebKitWebContext*, App*) {}
void addAutomationScripts(WebKitUserContentManager*, App*) {}
void logRequests(WebKitWebView*, App*) {}
#endif

}  // namespace velune
