#include "services/http_client.h"

#include <libsoup/soup.h>

#include <memory>

#include "base/glib_ptr.h"

namespace velune {
namespace {

constexpr guint kTimeoutSeconds = 60;
constexpr gsize kReadChunk = 64 * 1024;

bool isHttps(GUri* uri) { return uri != nullptr && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0; }

void readBody(GInputStream* in, std::size_t maxBytes, HttpResponse& r) {
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        GUniqueOutPtr<GError> error;
        const gssize n = g_input_stream_read(in, chunk.data(), chunk.size(), nullptr, error.out());
        if (n < 0) {
            r.error = error->message;
            return;
        }
        if (n == 0) return;
        if (r.body.size() + static_cast<std::size_t>(n) > maxBytes) {
            r.error = "the answer is larger than " + std::to_string(maxBytes) + " bytes";
            return;
        }
        r.body.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

HttpResponse get(const std::string& url, std::size_t maxBytes, const std::string& userAgent) {
    HttpResponse r;
    const GUniquePtr<GUri> parsed(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!isHttps(parsed.get())) {
        r.error = "not an HTTPS address: " + url;
        return r;
    }
    // The session belongs to this worker thread and its own context.
    const GUniquePtr<GMainContext> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    {
        const GObjectPtr<SoupSession> session(soup_session_new_with_options("user-agent", userAgent.c_str(),
                                                                            "timeout", kTimeoutSeconds, nullptr));
        const GObjectPtr<SoupMessage> msg(soup_message_new("GET", url.c_str()));
        GUniqueOutPtr<GError> error;
        const GObjectPtr<GInputStream> in(msg ? soup_session_send(session.get(), msg.get(), nullptr, error.out())
                                              : nullptr);
        if (!msg) {
            r.error = "not a valid address: " + url;
        } else if (!in) {
            r.error = error ? error->message : "no answer";
        } else if (!isHttps(soup_message_get_uri(msg.get()))) {
            r.error = "redirected away from HTTPS";
        } else {
            r.status = static_cast<int>(soup_message_get_status(msg.get()));
            readBody(in.get(), maxBytes, r);
            g_input_stream_close(in.get(), nullptr, nullptr);
        }
    }
    g_main_context_pop_thread_default(context.get());
    return r;
}

}  // namespace

HttpClient makeHttpClient(std::string userAgent) {
    return [userAgent = std::move(userAgent)](const std::string& url, std::size_t maxBytes) {
        return get(url, maxBytes, userAgent);
    };
}

}  // namespace velune
