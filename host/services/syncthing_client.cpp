/*
 * Talks to the current user's Syncthing over its REST API on a loopback address. Each service
 * operation first checks the folder against the known sync folders, then hands its blocking work
 * to runInBackground: findApi tries the config files in order, parseSyncthingConfig takes out
 * address and key, and Api::call sends the requests and turns failures into an error text. The
 * worker closure leaves its outcome in a shared_ptr, from which the second closure makes the
 * reply. No config is cached between operations, so a key or port that changed is picked up by the
 * next one.
 */
#include "services/syncthing_client.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/background.h"
#include "base/glib_ptr.h"
#include "services/file_scope.h"

namespace velune {
namespace {

using nlohmann::json;

// 4 MiB; findApi passes over a longer file and goes on to the next path.
constexpr std::size_t kMaxConfigBytes = 4u << 20;

// ---- config.xml ---------------------------------------------------------------

struct ConfigRead {
    // onStart pushes and onEnd pops, so the depth and the names together tell where a text stands.
    // An "address" elsewhere in the file, such as one inside a <device>, is thereby not mistaken
    // for the GUI's.
    std::vector<std::string> path;  // the open elements
    SyncthingGui gui;
    // Tells a file with no <gui> at all from one whose <gui> is incomplete; parseSyncthingConfig
    // refuses both.
    bool sawGui = false;
};

void onStart(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values, gpointer data,
             GError**) {
    auto* r = static_cast<ConfigRead*>(data);
    r->path.emplace_back(element);
    // Only the first <gui> of <configuration> counts.
    if (r->path.size() == 2 && r->path[0] == "configuration" && r->path[1] == "gui" && !r->sawGui) {
        r->sawGui = true;
        // GMarkup passes names and values as parallel arrays ended by a null. Without a tls
        // attribute the field keeps its default, false.
        for (int i = 0; names[i]; ++i)
            if (std::strcmp(names[i], "tls") == 0) r->gui.tls = g_ascii_strcasecmp(values[i], "true") == 0;
    }
}

void onEnd(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    auto* r = static_cast<ConfigRead*>(data);
    if (!r->path.empty()) r->path.pop_back();
}

void onText(GMarkupParseContext*, const gchar* text, gsize size, gpointer data, GError**) {
    auto* r = static_cast<ConfigRead*>(data);
    // Depth 3 means directly inside a child of <gui>: configuration, gui, then address or apikey.
    // Text nested any deeper is ignored.
    if (r->path.size() != 3 || r->path[0] != "configuration" || r->path[1] != "gui") return;
    // GMarkup does not promise a terminating null for this text, so the size must be used.
    std::string value(text, size);
    const auto first = value.find_first_not_of(" \t\r\n");
    const auto last = value.find_last_not_of(" \t\r\n");
    // Text of nothing but white space becomes empty; without this case substr would be given npos
    // and throw.
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    // Appended rather than assigned, because a comment or child element in the middle makes
    // GMarkup deliver the text in several pieces.
    if (r->path[2] == "address") r->gui.address += value;
    else if (r->path[2] == "apikey") r->gui.apiKey += value;
}

// "host:port" split; the host without an IPv6 address's brackets.
bool splitHostPort(std::string_view text, std::string& host, std::string& port) {
    // "[::1]:8384" gives host "::1" and port "8384"; "[::1]" gives the same host and an empty
    // port. Anything but a colon after the bracket is refused.
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(text.substr(1, close - 1));
        const auto rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        port = rest.empty() ? "" : std::string(rest.substr(1));
        return true;
    }
    const auto colon = text.rfind(':');
    // The first and last colon differ only when there are at least two, which no "host:port" has.
    if (colon != std::string_view::npos && text.find(':') != colon) {
        // An IPv6 address without brackets (as a parsed address gives its host): no port.
        host = std::string(text);
        port.clear();
        return true;
    }
    // With no colon, npos as the length takes the whole text as host. The port is not checked
    // here: callers use isPort, and each decides whether an empty port is acceptable.
    host = std::string(text.substr(0, colon));
    port = colon == std::string_view::npos ? "" : std::string(text.substr(colon + 1));
    return true;
}

bool isPort(const std::string& port) {
    // Five digits at most, so stoi below cannot overflow; the range test then removes values such
    // as 65536 or 0.
    if (port.empty() || port.size() > 5) return false;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const int n = std::stoi(port);
    return n >= 1 && n <= 65535;
}

std::string expandHome(const std::string& path) {
    // Only "~" and "~/..." are expanded: substr(1) keeps the slash, so "~/notes" becomes the home
    // folder plus "/notes". A form such as "~name/notes" is returned unchanged.
    if (path == "~" || path.starts_with("~/")) return std::string(g_get_home_dir()) + path.substr(1);
    return path;
}

// Compact JSON. Invalid UTF-8, which could come in through a label or a path, is replaced; the
// default handler would throw instead.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// ---- The REST API ---------------------------------------------------------------

// The config and a way to call the API, or why there is none.
struct Api {
    // Empty when no config could be used. call() dereferences it without a test, so users of
    // findApi must check it first.
    std::optional<SyncthingGui> gui;
    std::string base;
    LoopbackHttp http;

    // The JSON answer of one call, or nothing with |error| set (never with
    // the key in it).
    std::optional<json> call(const std::string& method, const std::string& path, const json* body, std::string& error) const {
        // A null |body| sends an empty one, as the GET calls do.
        LoopbackRequest request{method, base + path, gui->apiKey, body ? dump(*body) : std::string()};
        const HttpResponse r = http(request, SyncthingService::kMaxAnswerBytes);
        if (!r.error.empty()) {
            error = "Syncthing did not answer " + method + " " + path + ": " + r.error;
            return std::nullopt;
        }
        if (r.status < 200 || r.status >= 300) {
            error = "Syncthing answered " + std::to_string(r.status) + " to " + method + " " + path;
            return std::nullopt;
        }
        // An empty answer with a 2xx status is a success, so it yields a JSON null inside the
        // optional. Returning nullopt would make a POST or PATCH that worked look like a failure.
        if (r.body.empty()) return json(nullptr);
        // Exceptions are turned off here; a parse error shows as a discarded value and becomes an
        // error text like the other failures.
        auto parsed = json::parse(r.body, nullptr, false);
        if (parsed.is_discarded()) {
            error = "Syncthing's answer to " + method + " " + path + " is not JSON";
            return std::nullopt;
        }
        return parsed;
    }
};

Api findApi(const std::vector<std::string>& paths, const LoopbackHttp& http) {
    // The first file that can be read and gives a usable GUI wins. One that is missing, too large
    // or refused by parseSyncthingConfig does not end the search.
    for (const auto& path : paths) {
        GUniqueOutPtr<gchar> text;
        gsize length = 0;
        if (!g_file_get_contents(path.c_str(), text.out(), &length, nullptr)) continue;
        if (length > kMaxConfigBytes) continue;
        if (auto gui = parseSyncthingConfig(std::string_view(text.get(), length))) {
            Api api{gui, syncthingBaseUrl(*gui), http};
            // The key leaves this copy of the file at once.
            memset(text.get(), 0, length);
            return api;
        }
        memset(text.get(), 0, length);
    }
    // With no usable config the result still holds |http| but no |gui|, which the operations take
    // to mean that Syncthing is not set up.
    return Api{std::nullopt, {}, http};
}

// The folder Syncthing keeps at |folder|, from GET /rest/config/folders.
const json* folderAt(const json& folders, const std::string& folder) {
    // Also covers the JSON null that call() gives for an empty answer.
    if (!folders.is_array()) return nullptr;
    for (const auto& f : folders) {
        if (!f.is_object() || !f.contains("path") || !f["path"].is_string()) continue;
        std::string path = expandHome(f["path"].get<std::string>());
        // Both sides are normalized, so two spellings of one path can match. The pointer leads
        // into |folders|, which must outlive it and stay unchanged.
        if (normalizePath(path) == normalizePath(folder)) return &f;
    }
    return nullptr;
}

// A missing key and a value that is not a string both give "", so one odd field does not throw.
// |o| must be an object.
std::string textOf(const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isFolderId(std::string_view id) {
    // Applied to IDs the caller proposes for a new folder. IDs that Syncthing already has are not
    // held to this rule, which is why they are escaped before going into a URL.
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    });
}

json statusOf(const Api& api, const std::string& folder) {
    // The fields start with the values for "nothing known" and are filled in as calls succeed, so
    // each key is present however early the function returns.
    json out = {{"available", api.gui.has_value()}, {"running", false}, {"device", nullptr}, {"folder", nullptr},
                {"devices", json::array()}};
    if (!api.gui) return out;
    std::string error;
    // This first call decides whether Syncthing is running; if it fails, the others are not tried.
    const auto system = api.call("GET", "/rest/system/status", nullptr, error);
    if (!system || !system->is_object()) {
        out["error"] = error;
        return out;
    }
    out["running"] = true;
    const std::string me = textOf(*system, "myID");
    out["device"] = me;
    // A failure of these three calls does not fail the status: the part that depends on it keeps
    // its starting value, for example a null folder or an empty device list.
    const auto folders = api.call("GET", "/rest/config/folders", nullptr, error);
    const auto devices = api.call("GET", "/rest/config/devices", nullptr, error);
    const auto connections = api.call("GET", "/rest/system/connections", nullptr, error);
    // The devices the folder is shared with. It stays empty when Syncthing does not keep the
    // folder, and each device below then shows as not shared.
    std::vector<std::string> shared;
    if (folders) {
        if (const json* f = folderAt(*folders, folder)) {
            const std::string id = textOf(*f, "id");
            json about = {{"id", id}, {"label", textOf(*f, "label")}, {"paused", f->value("paused", false)}};
            if (const auto it = f->find("devices"); it != f->end() && it->is_array())
                for (const auto& d : *it)
                    if (d.is_object()) shared.push_back(textOf(d, "deviceID"));
            // Escaping keeps characters such as "&" or "#" in an ID from ending or extending the
            // query. The returned string belongs to this code and is released with g_free once
            // copied.
            gchar* escaped = g_uri_escape_string(id.c_str(), nullptr, FALSE);
            const std::string query = std::string("/rest/db/status?folder=") + escaped;
            g_free(escaped);
            if (const auto db = api.call("GET", query, nullptr, error); db && db->is_object()) {
                about["state"] = textOf(*db, "state");
                // needTotalItems is preferred; an answer without it falls back to needFiles, and
                // one with neither counts as 0.
                const auto need = db->value("needTotalItems", db->value("needFiles", 0));
                about["needItems"] = need;
                // Both conditions are needed: with 0 items missing but the state "scanning", the
                // folder is not yet reported as in sync, since the scan may still find changes.
                about["inSync"] = need == 0 && textOf(*db, "state") == "idle";
            }
            out["folder"] = about;
        }
    }
    if (devices && devices->is_array()) {
        for (const auto& d : *devices) {
            if (!d.is_object()) continue;
            const std::string id = textOf(d, "deviceID");
            // This computer is in Syncthing's own device list too; it is left out because "device"
            // already names it.
            if (id.empty() || id == me) continue;
            bool connected = false;
            if (connections && connections->contains("connections")) {
                // The answer holds an object keyed by device ID under "connections". A device that
                // is not found there counts as not connected.
                const auto& c = (*connections)["connections"];
                if (c.is_object() && c.contains(id) && c[id].is_object()) connected = c[id].value("connected", false);
            }
            out["devices"].push_back({{"id", id},
                                      {"name", textOf(d, "name")},
                                      {"connected", connected},
                                      {"paused", d.value("paused", false)},
                                      {"shared", std::find(shared.begin(), shared.end(), id) != shared.end()}});
        }
    }
    return out;
}

}  // namespace

bool isLoopbackHost(std::string_view hostAndPort) {
    std::string host, port;
    // A malformed port makes the whole address fail, though a missing one is accepted. Names are
    // not resolved: "localhost" is matched as text, and other names fail the numeric test below.
    if (!splitHostPort(hostAndPort, host, port)) return false;
    if (!port.empty() && !isPort(port)) return false;
    if (g_ascii_strcasecmp(host.c_str(), "localhost") == 0 || host == "::1") return true;
    // 127.0.0.0/8, written as four numbers.
    int parts = 0;
    std::size_t start = 0;
    bool first127 = false;
    while (start <= host.size()) {
        const auto end = std::min(host.find('.', start), host.size());
        const std::string part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // The checks above leave one to three digits, so stoi has a valid number in range.
        if (std::stoi(part) > 255) return false;
        if (parts == 0) first127 = part == "127";
        ++parts;
        start = end + 1;
    }
    return parts == 4 && first127;
}

std::optional<SyncthingGui> parseSyncthingConfig(std::string_view xml) {
    ConfigRead read;
    GMarkupParser parser{onStart, onEnd, onText, nullptr, nullptr};
    // Elements with a namespace prefix are skipped with their contents. The context keeps pointers
    // to |parser| and |read|, both of which live until it is freed below.
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_IGNORE_QUALIFIED, &read, nullptr);
    // end_parse is needed as well: it is what reports a document that stops with elements still
    // open.
    const bool ok = g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), nullptr) &&
                    g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    // A parse error rejects the file even when address and key were already read from it.
    if (!ok || !read.sawGui || read.gui.apiKey.empty() || read.gui.address.empty()) return std::nullopt;
    // A scheme in front of the address is only removed; whether HTTPS is used depends on the tls
    // attribute alone.
    std::string address = read.gui.address;
    for (const char* scheme : {"http://", "https://"})
        if (address.starts_with(scheme)) address = address.substr(std::strlen(scheme));
    if (!address.empty() && address.back() == '/') address.pop_back();
    std::string host, port;
    // Unlike isLoopbackHost, this requires a port, because the API could not be reached without
    // knowing it.
    if (!splitHostPort(address, host, port) || !isPort(port)) return std::nullopt;
    // Listening everywhere: reached here on this computer's own address.
    if (host.empty() || host == "0.0.0.0") address = "127.0.0.1:" + port;
    else if (host == "::") address = "[::1]:" + port;
    if (!isLoopbackHost(address)) return std::nullopt;
    // The key goes only into headers; it may hold nothing a header cannot.
    for (char c : read.gui.apiKey)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    read.gui.address = address;
    return read.gui;
}

// Expects an address without a scheme or trailing slash, as parseSyncthingConfig leaves it; the
// API paths added later begin with their own slash.
std::string syncthingBaseUrl(const SyncthingGui& gui) { return std::string(gui.tls ? "https://" : "http://") + gui.address; }

// All three parameters have the same type, and the config folder comes before the state folder
// here although it is searched after it. Swapped arguments would compile and quietly change the
// search order.
std::vector<std::string> syncthingConfigPaths(std::string_view home, std::string_view xdgConfig, std::string_view xdgState) {
    std::vector<std::string> out;
    auto add = [&](std::string dir) {
        // Skips unset variables and relative folders, which the XDG rules say to ignore.
        if (dir.empty() || dir.front() != '/') return;
        std::string path = normalizePath(dir) + "/syncthing/config.xml";
        // When XDG_STATE_HOME is set to its usual default, both additions give the same path. It
        // is kept once, at its earlier place, so the file is not tried twice.
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
    };
    add(std::string(xdgState));
    if (!home.empty()) add(std::string(home) + "/.local/state");
    add(std::string(xdgConfig));
    if (!home.empty()) add(std::string(home) + "/.config");
    return out;
}

std::optional<std::string> normalizeSyncthingDeviceId(std::string_view text) {
    std::string symbols;
    for (char c : text) {
        // Separators are dropped wherever they stand, so the grouping of the pasted text does not
        // matter.
        if (c == '-' || c == ' ') continue;
        const char u = g_ascii_toupper(c);
        if (!((u >= 'A' && u <= 'Z') || (u >= '2' && u <= '7'))) return std::nullopt;
        symbols.push_back(u);
    }
    // Counted after the separators are gone: 56 symbols become eight groups of seven with seven
    // dashes, 63 characters in all. The device comparisons in share() rely on this one spelling.
    if (symbols.size() != 56) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < symbols.size(); i += 7) {
        if (i) out.push_back('-');
        out += symbols.substr(i, 7);
    }
    return out;
}

SyncthingService::SyncthingService(std::vector<std::string> configPaths,
                                   std::shared_ptr<const SyncFolderOperations> folders, LoopbackHttp http)
    : configPaths_(std::move(configPaths)), folders_(std::move(folders)), http_(std::move(http)) {}

// When this returns true the reply has already been sent and the caller must return at once.
// |reply| is taken by reference so that it is still there for the caller to move on when the
// folder is accepted. Without a |folders_| object, each folder is refused.
bool SyncthingService::refuseUnknownFolder(const char* op, const std::string& folder, BridgeReplyFn& reply) const {
    if (folders_ && folders_->isSyncFolder(folder)) return false;
    reply(refused(std::string(op) + ": not a sync folder: " + folder, reason::kOutsideScope));
    return true;
}

void SyncthingService::status(const std::string& folder, BridgeReplyFn reply) {
    if (refuseUnknownFolder("syncthing.status", folder, reply)) return;
    // The closures capture copies and no |this|, so the work does not depend on the service still
    // existing.
    auto result = std::make_shared<json>();
    // Having no config, or getting no answer from Syncthing, is a normal result here: the reply is
    // resolved and its fields tell what is missing. addFolder and share refuse in the same cases.
    runInBackground([result, paths = configPaths_, http = http_, folder] { *result = statusOf(findApi(paths, http), folder); },
                    [result, reply = std::move(reply)] { reply(resolved(dump(*result))); });
}

void SyncthingService::addFolder(const std::string& folder, const std::string& id, const std::string& label,
                                 BridgeReplyFn reply) {
    constexpr const char* op = "syncthing.addFolder";
    if (refuseUnknownFolder(op, folder, reply)) return;
    // These checks need no request, so bad input is answered before any background work starts.
    if (!isFolderId(id)) return reply(refused(std::string(op) + ": not a folder ID: " + id, reason::kBadRequest));
    if (label.size() > 256) return reply(refused(std::string(op) + ": label too long", reason::kBadRequest));
    // Stands until the worker stores its own outcome, so the second closure has a reply to give in
    // any case.
    auto result = std::make_shared<BridgeReply>(refused("syncthing.addFolder: interrupted"));
    runInBackground(
        [result, paths = configPaths_, http = http_, folder, id, label] {
            const Api api = findApi(paths, http);
            if (!api.gui) {
                *result = refused("syncthing.addFolder: Syncthing is not set up for this user");
                return;
            }
            std::string error;
            // Fetched for myID, which the new folder's device list needs. If this fails, the
            // folders are not requested and |error| still tells of this call.
            const auto system = api.call("GET", "/rest/system/status", nullptr, error);
            const auto folders = system ? api.call("GET", "/rest/config/folders", nullptr, error) : std::nullopt;
            if (!folders) {
                *result = refused("syncthing.addFolder: " + error);
                return;
            }
            // Makes a repeated call harmless: if the folder is already kept under "abc" and "xyz"
            // is asked for, the answer is "abc" and nothing is changed. Callers must go on with
            // the answered ID, not the one they sent.
            if (const json* f = folderAt(*folders, folder)) {
                *result = resolved(dump(textOf(*f, "id")));
                return;
            }
            // Rescanned often and watched closely: a dream should reach the
            // other computers in seconds, and the folder is small.
            const json body = {{"id", id},
                               {"label", label},
                               {"path", normalizePath(folder)},
                               {"type", "sendreceive"},
                               {"rescanIntervalS", 60},
                               {"fsWatcherEnabled", true},
                               {"fsWatcherDelayS", 1},
                               {"devices", json::array({{{"deviceID", textOf(*system, "myID")}}})}};
            // The new folder starts with this computer as its only member; share() adds the
            // others.
            if (!api.call("POST", "/rest/config/folders", &body, error)) {
                *result = refused("syncthing.addFolder: " + error);
                return;
            }
            *result = resolved(dump(id));
        },
        [result, reply = std::move(reply)] { reply(std::move(*result)); });
}

void SyncthingService::share(const std::string& folder, const std::string& deviceId, const std::string& name,
                             BridgeReplyFn reply) {
    constexpr const char* op = "syncthing.share";
    if (refuseUnknownFolder(op, folder, reply)) return;
    // Brought to Syncthing's own form first, since the comparisons below are exact. A lower-case
    // ID without dashes would otherwise look unknown and be added again.
    const auto id = normalizeSyncthingDeviceId(deviceId);
    if (!id) return reply(refused(std::string(op) + ": not a Syncthing device ID", reason::kBadRequest));
    if (name.size() > 256) return reply(refused(std::string(op) + ": name too long", reason::kBadRequest));
    auto result = std::make_shared<BridgeReply>(refused("syncthing.share: interrupted"));
    runInBackground(
        [result, paths = configPaths_, http = http_, folder, device = *id, name] {
            const Api api = findApi(paths, http);
            if (!api.gui) {
                *result = refused("syncthing.share: Syncthing is not set up for this user");
                return;
            }
            std::string error;
            const auto devices = api.call("GET", "/rest/config/devices", nullptr, error);
            const auto folders = devices ? api.call("GET", "/rest/config/folders", nullptr, error) : std::nullopt;
            if (!folders) {
                *result = refused("syncthing.share: " + error);
                return;
            }
            // |f| points into |folders|, which is not modified, so it stays valid for the member
            // list and the ID used below.
            const json* f = folderAt(*folders, folder);
            if (!f) {
                *result = refused("syncthing.share: Syncthing keeps no folder at " + folder);
                return;
            }
            bool known = false;
            if (devices->is_array())
                for (const auto& d : *devices)
                    if (d.is_object() && textOf(d, "deviceID") == device) known = true;
            // The device is made known before the folder refers to it. If the later PATCH fails,
            // the device stays added, and a retry finds it here and goes on. A device already
            // known keeps its name; |name| is not used then.
            if (!known) {
                const json body = {{"deviceID", device}, {"name", name}, {"addresses", json::array({"dynamic"})}};
                if (!api.call("POST", "/rest/config/devices", &body, error)) {
                    *result = refused("syncthing.share: " + error);
                    return;
                }
            }
            // Starts from the present members, with all their fields, because the list sent takes
            // the place of the old one. Sending only the new device would end the sharing with the
            // others.
            json members = f->contains("devices") && (*f)["devices"].is_array() ? (*f)["devices"] : json::array();
            const bool member = std::any_of(members.begin(), members.end(), [&](const json& d) {
                return d.is_object() && textOf(d, "deviceID") == device;
            });
            // A device that is already a member needs no PATCH, so sharing twice gives the same
            // answer without another change.
            if (!member) {
                members.push_back({{"deviceID", device}});
                const json body = {{"devices", members}};
                // Here the ID is part of the URL's path, so a "/" in it must be escaped too or it
                // would name a different resource.
                gchar* escaped = g_uri_escape_string(textOf(*f, "id").c_str(), nullptr, FALSE);
                const std::string path = std::string("/rest/config/folders/") + escaped;
                g_free(escaped);
                if (!api.call("PATCH", path, &body, error)) {
                    *result = refused("syncthing.share: " + error);
                    return;
                }
            }
            *result = resolved(dump(device));
        },
        [result, reply = std::move(reply)] { reply(std::move(*result)); });
}

}  // namespace velune
