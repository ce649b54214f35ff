// The page's bridge: one script message handler with reply. Each message is
// handed to the GTK-free bridge with the frame it came from; the reply goes
// back exactly once.

#include <memory>
#include <string>

#include "base/wipe.h"
#include "core/page_scripts.h"
#include "gtk/app_gtk.h"
#include "gtk/gobject_ptr.h"

namespace velune {
namespace {

constexpr std::size_t kWipedMessageBytes = 64 * 1024;

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
    auto* app = static_cast<App*>(data);
    // A message, or [message, text] when a long text comes beside it (the
    // text as UTF-8 bytes of its own length: it may hold a NUL).
    GCharPtr text;
    GBytesPtr beside;
    if (jsc_value_is_string(value)) {
        text.reset(jsc_value_to_string(value));
    } else if (jsc_value_is_array(value)) {
        GObjectPtr<JSCValue> first(jsc_value_object_get_property_at_index(value, 0));
        GObjectPtr<JSCValue> second(jsc_value_object_get_property_at_index(value, 1));
        GObjectPtr<JSCValue> third(jsc_value_object_get_property_at_index(value, 2));
        if (jsc_value_is_string(first.get()) && jsc_value_is_string(second.get()) &&
            jsc_value_is_undefined(third.get())) {
            text.reset(jsc_value_to_string(first.get()));
            beside.reset(jsc_value_to_string_as_bytes(second.get()));
        }
    }
    const std::string_view message = text ? std::string_view(text.get()) : std::string_view();
    const char* uri = webkit_web_view_get_uri(app->view);
    // The reply and its context are held until the one answer, and let go
    // inside it: on the main thread, where WebKit wants them.
    struct Pending {
        GUniquePtr<WebKitScriptMessageReply> reply;
        GObjectPtr<JSCContext> js;
    };
    auto pending = std::make_shared<Pending>(
        Pending{GUniquePtr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply)),
                GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))});
    auto answer = [pending](BridgeReply result) {
        const Pending held = std::move(*pending);
        if (!held.reply) return;  // answered already
        WebKitScriptMessageReply* to = held.reply.get();
        if (result.ok && result.isText) {
            // Straight from the UTF-8 bytes: no JSON to write or parse.
            auto* owned = new std::string(std::move(result.text));
            const GBytesPtr bytes(g_bytes_new_with_free_func(
                owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
            const GObjectPtr<JSCValue> v(jsc_value_new_string_from_bytes(held.js.get(), bytes.get()));
            webkit_script_message_reply_return_value(to, v.get());
        } else if (result.ok) {
            // The JSON text itself, in a list of one so the page tells it from
            // a text result: made into objects once, by the page. A value
            // built here crossed as thousands of objects (a long folder
            // listing) and was written back to JSON on the way.
            const GObjectPtr<JSCValue> v(
                jsc_value_new_array(held.js.get(), G_TYPE_STRING, result.json.c_str(), G_TYPE_NONE));
            webkit_script_message_reply_return_value(to, v.get());
            if (result.secret) wipe(result.json);
        } else {
            // The code rides in front of the text; the page splits them.
            webkit_script_message_reply_return_error_message(to, rejectionText(result).c_str());
        }
    };
    if (beside) {
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(beside.get(), &size));
        handleBridgeMessageWithText(message, std::string_view(bytes ? bytes : "", size), uri ? uri : "",
                                    app->ctx.permissions, app->services, answer);
    } else {
        handleBridgeMessage(message, uri ? uri : "", app->ctx.permissions, app->services, answer);
    }
    // A passphrase came in a message like this one: the host's copy of every
    // small message is cleared once read (large ones are diary text).
    if (text && message.size() <= kWipedMessageBytes) wipe(text.get(), message.size());
    return TRUE;
}

}  // namespace

void connectBridge(WebKitUserContentManager* content, App* app) {
    const std::string page = pageStartScript();
    const GUniquePtr<WebKitUserScript> start(webkit_user_script_new(
        page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr));
    webkit_user_content_manager_add_script(content, start.get());
    // The handler exists only in the bridge's world, and only the top
    // document gets a script there.
    const std::string world(bridgeWorldScript());
    const GUniquePtr<WebKitUserScript> bridge(webkit_user_script_new_for_world(
        world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kBridgeWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, bridge.get());
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(onBridgeMessage), app);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, kBridgeWorld);
}

}  // namespace velune
