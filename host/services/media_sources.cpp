/*
 * Turns https addresses into content-security-policy source expressions and keeps a bounded list
 * of them in memory and in a file. An address given to allow() passes mediaSourceFor, joins the
 * list and waits for writeNext to save it; lines read back at construction pass the same check.
 * One write runs at a time, and its callbacks share ownership of State, so they can finish after
 * the MediaSources object is gone.
 */
#include "services/media_sources.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "base/background.h"
#include "base/glib_ptr.h"
#include "services/atomic_file.h"

namespace velune {
namespace {

// Plain ranges instead of the C library's classifiers, whose answers depend on the locale and are
// undefined for negative char values.
bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::string> fail(std::string& error, std::string why) {
    error = std::move(why);
    return std::nullopt;
}

// "host" or "host:port" as a source expression has them.
std::optional<std::string> authority(std::string_view text, std::string& error) {
    // Looked for before the colon is, since in "user:word@host" the last colon would otherwise be
    // taken for the start of a port.
    if (text.find('@') != std::string_view::npos) return fail(error, "an address with credentials");
    // Literal IPv6 hosts are not taken: no track lives at one.
    if (text.starts_with('[')) return fail(error, "a host with a character no host has");
    std::string_view host = text, port;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return fail(error, "a port that is not a number");
        // At most five digits get here, so the value is 99999 at most and stoi can neither throw
        // nor overflow.
        if (const int n = std::stoi(std::string(port)); n < 1 || n > 65535) return fail(error, "a port out of range");
    }
    if (host.empty()) return fail(error, "no host");
    std::string ascii(host);
    if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        // An international name, in the form the network uses.
        const GCharPtr converted(g_hostname_to_ascii(ascii.c_str()));
        if (!converted) return fail(error, "a host name that is not one");
        ascii = converted.get();
    }
    // Runs on the converted name, so the result of the IDN conversion meets the same rules as a
    // plain one. Refusing "*" here keeps a host such as "*.example.com" from allowing every
    // subdomain.
    for (char& c : ascii) {
        c = lower(c);
        if (!isAsciiAlnum(c) && c != '-' && c != '.') return fail(error, "a host with a character no host has");
    }
    if (ascii.front() == '.' || ascii.front() == '-' || ascii.find("..") != std::string::npos)
        return fail(error, "a host name that is not one");
    // 443 is what https means anyway.
    if (!port.empty() && port != "443") ascii.append(1, ':').append(port);
    return ascii;
}

// Copies the path, encoding bytes beyond ASCII: "/música" in UTF-8 becomes "/m%C3%BAsica". Escapes
// already present are kept as they are, so they are not encoded twice and a stored source reads
// back unchanged.
std::optional<std::string> path(std::string_view text, std::string& error) {
    std::string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Unsigned, because a negative char would make the shift below index outside kHex.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else if (c == '%') {
            // Only the "%" is copied in this round; its two digits follow as ordinary characters
            // in the next two. A text ending in "%4" is refused.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return fail(error, "a \"%\" that escapes nothing");
            out += c;
        } else if (isAsciiAlnum(c) || std::string_view("-._~!$&()+=:@/").find(c) != std::string_view::npos) {
            out += c;
        } else {
            // A control character is named by the word "control", so that it does not end up raw
            // in the error text.
            return fail(error, std::string("a character a policy cannot carry (") +
                                   (u < 0x20 || u == 0x7f ? std::string("control") : std::string(1, c)) + ")");
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> mediaSourceFor(std::string_view url, std::string& error) {
    if (url.size() > MediaSources::kMaxUrlBytes) return fail(error, "an address over 2048 bytes");
    // No address has these anywhere, and in a policy they would end a source.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return fail(error, "white space or a control character");
    constexpr std::string_view scheme = "https://";
    // The length test comes first because std::equal reads as many characters from url as the
    // scheme has.
    if (url.size() < scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) { return a == lower(b); }))
        return fail(error, "not an https address");
    std::string_view rest = url.substr(scheme.size());
    // The query and fragment never take part in a match: only what precedes them counts.
    const auto end = rest.find_first_of("?#");
    const std::string_view cut = rest.substr(0, end);
    const auto slash = cut.find_first_of("/\\");
    // Browsers read a backslash in an https address as a slash, so the host would end there for
    // them. One further on, after a slash, is refused by path().
    if (slash != std::string_view::npos && cut[slash] == '\\') return fail(error, "a character a policy cannot carry (\\)");
    const auto host = authority(cut.substr(0, slash), error);
    if (!host) return std::nullopt;
    const auto tail = path(slash == std::string_view::npos ? std::string_view() : cut.substr(slash), error);
    if (!tail) return std::nullopt;
    return "https://" + *host + *tail;
}

// Nothing here is locked, so allow() and the completion callback must run on the same thread; the
// worker touches only the copies in its Job.
struct MediaSources::State {
    std::vector<std::string> sources;  // oldest first
    std::vector<BridgeReplyFn> waiting;  // answered by the next write
    bool writing = false;
};

namespace {

// Saves the whole list in one write and answers everyone waiting at that moment. Three addresses
// allowed during a write therefore cost one more write, not three.
void writeNext(const std::shared_ptr<MediaSources::State>& state, const std::string& path) {
    if (state->writing || state->waiting.empty()) return;
    state->writing = true;
    std::string text;
    for (const auto& s : state->sources) text += s + "\n";
    struct Job {
        std::string path, text;
        // Anything but 0 means failure, so a job that never ran to its end is not reported as
        // saved.
        int err = EINTR;
    };
    auto job = std::make_shared<Job>(Job{path, std::move(text)});
    // Taken together with the snapshot in text: whoever comes later waits for the next write,
    // which will hold their address. The clear() is needed because a moved-from vector's content
    // is unspecified.
    auto replies = std::move(state->waiting);
    state->waiting.clear();
    runInBackground(
        [job] {
            const auto slash = job->path.rfind('/');
            if (slash != std::string::npos && g_mkdir_with_parents(job->path.substr(0, slash).c_str(), 0700) != 0) {
                job->err = errno;
                return;
            }
            job->err = writeFileAtomically(job->path, job->text);
        },
        [state, job, replies = std::move(replies)] {
            // Reset before the replies run, so that a reply which calls allow() can start the next
            // write, and so that the writeNext at the end is not turned away.
            state->writing = false;
            for (const auto& reply : replies) {
                if (job->err == 0) reply(resolved("true"));
                else reply(systemRefusal("media.allow: " + job->path + ": " + g_strerror(job->err), job->err));
            }
            // Addresses allowed while this one was written go out now.
            writeNext(state, job->path);
        });
}

}  // namespace

MediaSources::MediaSources(std::string path) : path_(std::move(path)), state_(std::make_shared<State>()) {
    GUniqueOutPtr<gchar> text;
    gsize length = 0;
    GUniqueOutPtr<GError> error;
    if (!g_file_get_contents(path_.c_str(), text.out(), &length, error.out())) {
        // None yet is the usual case: nothing has been allowed.
        if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
            g_warning("the allowed media addresses cannot be read: %s", error->message);
        return;
    }
    // Built with the explicit length, so a NUL byte in the file does not cut the list short; the
    // line holding it is refused as a control character.
    std::istringstream lines(std::string(text.get(), length));
    std::string line, why;
    while (std::getline(lines, line)) {
        const auto source = mediaSourceFor(line, why);
        // Of repeated lines the first keeps its place. Empty lines fail the check as well, since
        // they are not https addresses.
        if (!source || std::find(state_->sources.begin(), state_->sources.end(), *source) != state_->sources.end())
            continue;
        state_->sources.push_back(*source);
    }
    // Trims from the front, where the oldest are: of 70 valid lines the first 6 go.
    if (state_->sources.size() > kMaxSources)
        state_->sources.erase(state_->sources.begin(),
                              state_->sources.begin() + static_cast<std::ptrdiff_t>(state_->sources.size() - kMaxSources));
}

// Does not wait for a write under way, whose callbacks hold the state themselves.
MediaSources::~MediaSources() = default;

// The address shows up in sources() at once, while the reply waits for the disk. A refused address
// is answered immediately and leaves the list untouched.
void MediaSources::allow(const std::string& url, BridgeReplyFn reply) {
    std::string error;
    const auto source = mediaSourceFor(url, error);
    if (!source) return reply(refused("media.allow: address not allowed: " + error, reason::kOutsideScope));
    auto& list = state_->sources;
    // The most recently allowed goes last, so the oldest is forgotten first.
    if (const auto it = std::find(list.begin(), list.end(), *source); it != list.end()) list.erase(it);
    list.push_back(*source);
    // One removal is enough, because the constructor and each earlier call leave the list within
    // the limit.
    if (list.size() > kMaxSources) list.erase(list.begin());
    // Must precede writeNext, which does nothing when no reply is waiting.
    state_->waiting.push_back(std::move(reply));
    writeNext(state_, path_);
}

std::vector<std::string> MediaSources::sources() const { return state_->sources; }

}  // namespace velune
