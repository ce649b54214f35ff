/*
 * Performs blocking HTTP requests with libsoup for two kinds of caller: plain GETs to HTTPS
 * addresses, and requests carrying an API key to this computer. Both paths check the address
 * first, build a session under a main context of their own, send, and pass the answer's stream to
 * one shared size-limited reader. Failures come back as text in the response's error field rather
 * than as exceptions. Sessions are not kept between calls, so neither are connections or cookies.
 */
#include "services/http_client.h"

#include <libsoup/soup.h>

#include <memory>

#include "base/glib_ptr.h"
#include "services/syncthing_client.h"

namespace velune {
namespace {

// Bounds how long the socket may stay silent, not the whole fetch: a slow body that keeps arriving
// can take longer.
constexpr guint kTimeoutSeconds = 60;
constexpr gsize kReadChunk = 64 * 1024;

bool isHttps(GUri* uri) { return uri != nullptr && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0; }

// Reads until the stream ends, checking the limit before each append so the body never grows past
// it. With a limit of 100000, a first read of 65536 bytes is kept; a second of 40000 would make
// 105536, so it is dropped and the error set. A body of exactly the limit passes. After an error
// the earlier bytes and the status remain, so callers must look at the error first.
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
            // The message's URI is updated as redirects are followed, so this tests the final
            // address, before any of the body is read.
            r.error = "redirected away from HTTPS";
        } else {
            // Any status counts as an answer: a 404 arrives with its body and an empty error, left
            // for the caller to judge.
            r.status = static_cast<int>(soup_message_get_status(msg.get()));
            readBody(in.get(), maxBytes, r);
            g_input_stream_close(in.get(), nullptr, nullptr);
        }
    }
    // The inner block has ended by now, so the stream, message and session are released while
    // their context is still the thread's default.
    g_main_context_pop_thread_default(context.get());
    return r;
}

constexpr guint kLoopbackTimeoutSeconds = 10;

// Syncthing's HTTPS certificate is its own, made on this computer: on the
// loopback interface nothing else can answer, so it is taken as it is.
gboolean acceptOwnCertificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags, gpointer) { return TRUE; }

HttpResponse loopback(const LoopbackRequest& request, std::size_t maxBytes) {
    HttpResponse r;
    const GUniquePtr<GUri> parsed(g_uri_parse(request.url.c_str(), G_URI_FLAGS_NONE, nullptr));
    const char* scheme = parsed ? g_uri_get_scheme(parsed.get()) : nullptr;
    const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
    // The order matters: the null tests come before the comparisons that read scheme and host.
    if (!parsed || !scheme || !host || (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) ||
        !isLoopbackHost(host)) {
        r.error = "not an address of this computer";
        return r;
    }
    const GUniquePtr<GMainContext> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    {
        const GObjectPtr<SoupSession> session(soup_session_new_with_options("timeout", kLoopbackTimeoutSeconds, nullptr));
        // Nothing on the way: no proxy may see the key.
        soup_session_set_proxy_resolver(session.get(), nullptr);
        const GObjectPtr<SoupMessage> msg(soup_message_new_from_uri(request.method.c_str(), parsed.get()));
        if (!msg) {
            r.error = "not a valid request";
        } else {
            // A redirect is handed back as its 3xx status, so the key is not carried on to another
            // address.
            soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
            // Must be connected before sending, since the TLS handshake happens inside the send.
            g_signal_connect(msg.get(), "accept-certificate", G_CALLBACK(acceptOwnCertificate), nullptr);
            SoupMessageHeaders* headers = soup_message_get_request_headers(msg.get());
            soup_message_headers_replace(headers, "X-API-Key", request.apiKey.c_str());
            if (!request.body.empty()) {
                const GBytesPtr body(g_bytes_new(request.body.data(), request.body.size()));
                soup_message_set_request_body_from_bytes(msg.get(), "application/json", body.get());
            }
            GUniqueOutPtr<GError> error;
            const GObjectPtr<GInputStream> in(soup_session_send(session.get(), msg.get(), nullptr, error.out()));
            if (!in) {
                r.error = error ? error->message : "no answer";
            } else {
                r.status = static_cast<int>(soup_message_get_status(msg.get()));
                readBody(in.get(), maxBytes, r);
                g_input_stream_close(in.get(), nullptr, nullptr);
            }
        }
    }
    g_main_context_pop_thread_default(context.get());
    return r;
}

}  // namespace

LoopbackHttp makeLoopbackHttpClient() { return loopback; }

HttpClient makeHttpClient(std::string userAgent) {
    return [userAgent = std::move(userAgent)](const std::string& url, std::size_t maxBytes) {
        return get(url, maxBytes, userAgent);
    };
}

}  // namespace velune
