// The private origin velune://localhost/, answered from the embedded table.

#include <string>

#include "core/content_policy.h"
#include "core/page_service.h"
#include "gtk/app_gtk.h"
#include "gtk/gobject_ptr.h"

namespace velune {
namespace {

// Answers one request of the scheme within this call: servePage picks the response from the path
// alone, then body, status, type and headers are packed into a WebKit response.
void servePrivateOrigin(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    auto response = servePage(webkit_uri_scheme_request_get_path(request));
    // Built for each request: an address allowed a moment ago counts from
    // the next load of the page on.
    const std::string policy = contentSecurityPolicy(
        app->ctx.audioBase, app->services.media ? app->services.media->sources() : std::vector<std::string>{});
    // Has to come before the body is moved out below, since pageHeaders is given the whole
    // response.
    const auto headers = pageHeaders(response, policy);
    // The string moves to the heap because the bytes point into it without copying; the stream
    // keeps a reference to the bytes, so the string is deleted only when the last reference goes,
    // possibly after this function returns.
    auto* body = new std::string(std::move(response.body));
    const GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                                     [](gpointer p) { delete static_cast<std::string*>(p); },
                                                     body));
    const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const GObjectPtr<WebKitURISchemeResponse> answer(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), "OK");
    const std::string type(response.contentType);
    webkit_uri_scheme_response_set_content_type(answer.get(), type.c_str());
    GUniquePtr<SoupMessageHeaders> soupHeaders(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    for (const auto& h : headers) {
        const std::string name(h.name);
        // Append, unlike replace, keeps an earlier header of the same name.
        soup_message_headers_append(soupHeaders.get(), name.c_str(), h.value.c_str());
    }
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(answer.get(), soupHeaders.release());
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace

void registerPrivateOrigin(WebKitWebContext* context, App* app) {
    const std::string scheme(kOriginScheme);
    // The handler gets the bare app pointer with no destroy function, so the app must outlive any
    // request served through this context.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), servePrivateOrigin, app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure keeps the scheme's loads from being treated as mixed content; CORS-enabled lets
    // cross-origin requests address it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velune
