// The page's bridge: one script message handler with reply. Each message is
// handed to the GTK-free bridge with the frame it came from; the reply goes
// back exactly once.

#include <string>

#include "../page_scripts.h"
#include "app_gtk.h"
#include "gobject_ptr.h"

namespace velune {
namespace {

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
    auto* app = static_cast<App*>(data);
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    const std::string_view message = text ? std::string_view(text.get()) : std::string_view();
    const char* uri = webkit_web_view_get_uri(app->view);
    JSCContext* js = jsc_value_get_context(value);
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    handleBridgeMessage(message, uri ? uri : "", app->ctx.permissions, app->services,
                        [reply, js](BridgeReply result) {
                            if (result.ok && result.isText) {
                                // Straight from the UTF-8 bytes: no JSON to write or parse.
                                auto* owned = new std::string(std::move(result.text));
                                GBytes* bytes = g_bytes_new_with_free_func(
                                    owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
                                GObjectPtr<JSCValue> v(jsc_value_new_string_from_bytes(js, bytes));
                                g_bytes_unref(bytes);
                                webkit_script_message_reply_return_value(reply, v.get());
                            } else if (result.ok) {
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

}  // namespace

void connectBridge(WebKitUserContentManager* content, App* app) {
    const std::string page(pageStartScript());
    WebKitUserScript* start = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                     nullptr, nullptr);
    webkit_user_content_manager_add_script(content, start);
    webkit_user_script_unref(start);
    // The handler exists only in the bridge's world, and only the top
    // document gets a script there.
    const std::string world(bridgeWorldScript());
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(onBridgeMessage), app);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, kBridgeWorld);
}

}  // namespace velune
