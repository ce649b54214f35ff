#pragma once
// The one way the host reads from the network: a GET behind a function
// object, so tests answer with fakes and count requests.

#include <cstddef>
#include <functional>
#include <string>

namespace velune {

struct HttpResponse {
    int status = 0;     ///< the HTTP status, when an answer came
    std::string body;
    std::string error;  ///< set when no whole answer came
};

/// Fetches |url|; runs on a worker thread and may block. A body longer
/// than |maxBytes| is an error.
using HttpClient = std::function<HttpResponse(const std::string& url, std::size_t maxBytes)>;

/// The real client (libsoup): HTTPS only, redirects included.
HttpClient makeHttpClient(std::string userAgent);

}  // namespace velune
