/*
 * Fetches one HTTPS address per call with libsoup, blocking until the answer is complete or has
 * failed. makeHttpClient binds the user agent into a function object; each call of it runs get,
 * which checks the scheme, sends the request on a session of its own and lets readBody collect the
 * body. Only the user agent outlives a call.
 */
#include "services/http_client.h"

#include <libsoup/soup.h>

#include <memory>

namespace velune {
namespace {

constexpr guint kTimeoutSeconds = 60;
constexpr gsize kReadChunk = 64 * 1024;

struct Unref {
    void operator()(gpointer p) const noexcept {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

bool isHttps(GUri* uri) { return uri != nullptr && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0; }

void readBody(GInputStream* in, std::size_t maxBytes, HttpResponse& r) {
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(in, chunk.data(), chunk.size(), nullptr, &error);
        if (n < 0) {
            r.error = error->message;
            g_error_free(error);
            return;
        }
        if (n == 0) return;
        // Checked before the append, so the body never exceeds maxBytes: with a limit of 100000, a
        // read of 65536 fits and a further 40000 ends in the error. What was read earlier stays in
        // r.body.
        if (r.body.size() + static_cast<std::size_t>(n) > maxBytes) {
            r.error = "the answer is larger than " + std::to_string(maxBytes) + " bytes";
            return;
        }
        r.body.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

HttpResponse get(const std::string& url, std::size_t maxBytes, const std::string& userAgent) {
    HttpResponse r;
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    const bool https = isHttps(parsed);
    if (parsed) g_uri_unref(parsed);
    if (!https) {
        r.error = "not an HTTPS address: " + url;
        return r;
    }
    // The session belongs to this worker thread and its own context.
    GMainContext* context = g_main_context_new();
    // Pushed before the session exists, and popped only after the inner block has released stream,
    // message and session.
    g_main_context_push_thread_default(context);
    {
        Owned<SoupSession> session(soup_session_new_with_options("user-agent", userAgent.c_str(), "timeout",
                                                                 kTimeoutSeconds, nullptr));
        Owned<SoupMessage> msg(soup_message_new("GET", url.c_str()));
        GError* error = nullptr;
        Owned<GInputStream> in(msg ? soup_session_send(session.get(), msg.get(), nullptr, &error) : nullptr);
        if (!msg) {
            r.error = "not a valid address: " + url;
        } else if (!in) {
            r.error = error ? error->message : "no answer";
            g_clear_error(&error);
        } else if (!isHttps(soup_message_get_uri(msg.get()))) {
            // libsoup updates the message's address as it follows redirects, so this test sees the
            // final one.
            r.error = "redirected away from HTTPS";
        } else {
            // A status such as 404 is still an answer: error stays empty and the caller must look
            // at status.
            r.status = static_cast<int>(soup_message_get_status(msg.get()));
            readBody(in.get(), maxBytes, r);
            g_input_stream_close(in.get(), nullptr, nullptr);
        }
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return r;
}

}  // namespace

HttpClient makeHttpClient(std::string userAgent) {
    return [userAgent = std::move(userAgent)](const std::string& url, std::size_t maxBytes) {
        return get(url, maxBytes, userAgent);
    };
}

}  // namespace velune
