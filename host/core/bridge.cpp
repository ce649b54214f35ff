#include "core/bridge.h"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/bridge_json.h"
#include "base/wipe.h"
#include "core/bridge_operations.h"

namespace velune {

// Hands the reply on exactly once: answered now, or given to a service
// that answers later.
class BridgeResponder {
public:
    explicit BridgeResponder(const BridgeReplyFn& reply) : reply_(reply) {}
    void now(BridgeReply r) {
        handed_ = true;
        reply_(std::move(r));
    }
    BridgeReplyFn later() {
        handed_ = true;
        return reply_;
    }
    bool handed() const { return handed_; }

private:
    const BridgeReplyFn& reply_;
    bool handed_ = false;
};

namespace {

using nlohmann::json;

constexpr std::size_t kMaxFilters = 64;
constexpr std::size_t kMaxExtensions = 64;

// Thrown for arguments of the wrong shape; caught below as one refusal.
struct BadArguments {
    std::string text;
};

const json& arg(const json& args, std::size_t i, const char* op, const char* what) {
    if (i >= args.size()) throw BadArguments{std::string(op) + ": expected " + what};
    return args[i];
}

std::string stringArg(const json& args, std::size_t i, const char* op, const char* what) {
    const json& v = arg(args, i, op, what);
    if (!v.is_string()) throw BadArguments{std::string(op) + ": expected " + what};
    return v.get<std::string>();
}

// An options object that may be absent or null.
const json& optionsArg(const json& args, std::size_t i, const char* op) {
    static const json kNone = json::object();
    if (i >= args.size() || args[i].is_null()) return kNone;
    if (!args[i].is_object()) throw BadArguments{std::string(op) + ": options must be an object"};
    return args[i];
}

template <typename T>
T optionalField(const json& options, const char* key, T fallback, const char* op) {
    const auto it = options.find(key);
    if (it == options.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const json::exception&) {
        throw BadArguments{std::string(op) + ": option " + key + " has the wrong type"};
    }
}

void expectCount(const json& args, std::size_t min, std::size_t max, const char* op) {
    if (args.size() < min || args.size() > max) throw BadArguments{std::string(op) + ": wrong number of arguments"};
}

FsOptions fsOptions(const json& options, const char* op) {
    FsOptions o;
    o.baseDir = optionalField<std::string>(options, "baseDir", "", op);
    o.recursive = optionalField<bool>(options, "recursive", false, op);
    return o;
}

FileOperations& files(NativeServices& services, const char* op) {
    if (!services.files) throw BadArguments{std::string(op) + ": no file service"};
    return *services.files;
}

void openUrl(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    if (args.size() != 1 || !args[0].is_string())
        return out.now(refused("openUrl: expected one address", reason::kBadRequest));
    const auto address = args[0].get<std::string>();
    if (!isOpenableAddress(address))
        return out.now(refused("openUrl: address not allowed: " + address, reason::kOutsideScope));
    if (!services.openUrl) return out.now(refused("openUrl: no opener"));
    services.openUrl(address);
    out.now(resolved("null"));
}

void fsExists(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "fs.exists";
    expectCount(args, 1, 2, op);
    const auto path = stringArg(args, 0, op, "a path");
    const auto options = fsOptions(optionsArg(args, 1, op), op);
    files(services, op).exists(path, options, out.later());
}

void fsMkdir(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "fs.mkdir";
    expectCount(args, 1, 2, op);
    const auto path = stringArg(args, 0, op, "a path");
    const auto options = fsOptions(optionsArg(args, 1, op), op);
    files(services, op).mkdir(path, options, out.later());
}

void fsWriteTextFile(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "fs.writeTextFile";
    expectCount(args, 2, 3, op);
    const auto path = stringArg(args, 0, op, "a path");
    if (args.size() < 2 || !args[1].is_string()) throw BadArguments{std::string(op) + ": expected a path and a text"};
    // Moved, not copied: the text may be a whole diary.
    auto text = std::move(args[1].get_ref<std::string&>());
    const auto options = fsOptions(optionsArg(args, 2, op), op);
    files(services, op).writeTextFile(path, std::move(text), options, out.later());
}

std::uint64_t openNumber(const json& args, const char* op, const char* what) {
    const json& v = arg(args, 0, op, what);
    if (!v.is_number_unsigned()) throw BadArguments{std::string(op) + ": expected " + what};
    return v.get<std::uint64_t>();
}

std::uint64_t writeNumber(const json& args, const char* op) {
    return openNumber(args, op, "the number of an open write");
}

void fsWriteBegin(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "fs.writeTextFile.begin";
    expectCount(args, 1, 2, op);
    const auto path = stringArg(args, 0, op, "a path");
    const auto options = fsOptions(optionsArg(args, 1, op), op);
    files(services, op).beginWrite(path, options, out.later());
}

void fsWriteAppend(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "fs.writeTextFile.append";
    expectCount(args, 2, 2, op);
    const auto id = writeNumber(args, op);
    if (!args[1].is_string()) throw BadArguments{std::string(op) + ": expected a text"};
    files(services, op).appendWrite(id, args[1].get_ref<const std::string&>(), out.later());
}

template <void (FileOperations::*Method)(std::uint64_t, BridgeReplyFn)>
void fsWriteEnd(std::string_view op, json& args, NativeServices& services, BridgeResponder& out) {
    const std::string name(op);
    expectCount(args, 1, 1, name.c_str());
    const auto id = writeNumber(args, name.c_str());
    (files(services, name.c_str()).*Method)(id, out.later());
}

// Calls of the form (path, {baseDir}).
template <void (FileOperations::*Method)(const std::string&, const FsOptions&, BridgeReplyFn)>
void fsPathCall(std::string_view op, json& args, NativeServices& services, BridgeResponder& out) {
    const std::string name(op);
    expectCount(args, 1, 2, name.c_str());
    const auto path = stringArg(args, 0, name.c_str(), "a path");
    const auto options = fsOptions(optionsArg(args, 1, name.c_str()), name.c_str());
    (files(services, name.c_str()).*Method)(path, options, out.later());
}

void fsSyncData(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "fs.syncData";
    expectCount(args, 0, 0, op);
    files(services, op).syncData(out.later());
}

void fsCopyFile(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "fs.copyFile";
    expectCount(args, 2, 3, op);
    const auto from = stringArg(args, 0, op, "a path");
    const auto to = stringArg(args, 1, op, "a path");
    const auto options = fsOptions(optionsArg(args, 2, op), op);
    files(services, op).copyFile(from, to, options, out.later());
}

template <void (FileOperations::*Method)(std::uint64_t, BridgeReplyFn)>
void fsReadStep(std::string_view op, json& args, NativeServices& services, BridgeResponder& out) {
    const std::string name(op);
    expectCount(args, 1, 1, name.c_str());
    const auto id = openNumber(args, name.c_str(), "the number of an open read");
    (files(services, name.c_str()).*Method)(id, out.later());
}

constexpr std::size_t kMaxDialogTitle = 256;

// Where a dialog opens: "documents" (the default) or "home".
DialogFolder dialogFolder(const json& options, const char* op) {
    const auto folder = optionalField<std::string>(options, "folder", "documents", op);
    if (folder == "documents") return DialogFolder::Documents;
    if (folder == "home") return DialogFolder::Home;
    throw BadArguments{std::string(op) + ": option folder must be \"documents\" or \"home\""};
}

SaveDialogRequest saveDialogRequest(const json& options) {
    constexpr const char* op = "dialog.save";
    SaveDialogRequest request;
    request.defaultPath = optionalField<std::string>(options, "defaultPath", "", op);
    request.folder = dialogFolder(options, op);
    const auto filters = options.find("filters");
    if (filters == options.end() || filters->is_null()) return request;
    if (!filters->is_array() || filters->size() > kMaxFilters)
        throw BadArguments{"dialog.save: filters must be a list of at most 64"};
    for (const auto& f : *filters) {
        const auto name = f.is_object() ? f.find("name") : f.end();
        const auto extensions = f.is_object() ? f.find("extensions") : f.end();
        if (!f.is_object() || name == f.end() || !name->is_string() || extensions == f.end() ||
            !extensions->is_array() || extensions->size() > kMaxExtensions)
            throw BadArguments{"dialog.save: each filter needs a name and a list of extensions"};
        FileFilter filter{name->get<std::string>(), {}};
        for (const auto& e : *extensions) {
            if (!e.is_string() || e.get_ref<const std::string&>().empty() ||
                e.get_ref<const std::string&>().find('/') != std::string::npos)
                throw BadArguments{"dialog.save: an extension must be a non-empty name without \"/\""};
            filter.extensions.push_back(e.get<std::string>());
        }
        request.filters.push_back(std::move(filter));
    }
    return request;
}

void dialogSave(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "dialog.save";
    expectCount(args, 0, 1, op);
    const auto request = saveDialogRequest(optionsArg(args, 0, op));
    if (!services.saveDialog) throw BadArguments{"dialog.save: no dialog"};
    // The path the user chose becomes writable before the page hears of it.
    services.saveDialog(request, [reply = out.later(), fs = services.files](SaveDialogAnswer answer) {
        if (!answer.error.empty()) return reply(refused("dialog.save: " + answer.error));
        if (answer.path.empty()) return reply(resolved("null"));
        if (answer.path.front() != '/') return reply(refused("dialog.save: not an absolute path: " + answer.path));
        if (fs) fs->approve(answer.path);
        reply(resolved(json(answer.path).dump(-1, ' ', false, json::error_handler_t::replace)));
    });
}

void dialogPickFolder(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "dialog.pickFolder";
    expectCount(args, 0, 1, op);
    FolderDialogRequest request;
    request.title = optionalField<std::string>(optionsArg(args, 0, op), "title", "", op);
    if (request.title.size() > kMaxDialogTitle) throw BadArguments{"dialog.pickFolder: title too long"};
    if (!services.pickFolder) throw BadArguments{"dialog.pickFolder: no dialog"};
    // As with the save dialog, the folder is open to the page before the
    // page hears of it, and only for what an export of Markdown files needs.
    services.pickFolder(request, [reply = out.later(), fs = services.files](SaveDialogAnswer answer) {
        if (!answer.error.empty()) return reply(refused("dialog.pickFolder: " + answer.error));
        if (answer.path.empty()) return reply(resolved("null"));
        if (answer.path.front() != '/') return reply(refused("dialog.pickFolder: not an absolute path: " + answer.path));
        const std::string folder = fs ? fs->approveFolder(answer.path) : answer.path;
        reply(resolved(json(folder).dump(-1, ' ', false, json::error_handler_t::replace)));
    });
}

void windowSetBackground(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "window.setBackground";
    expectCount(args, 1, 1, op);
    const auto colour = parseBackground(stringArg(args, 0, op, "a colour"));
    if (!colour) throw BadArguments{"window.setBackground: expected a colour as #rrggbb"};
    if (!services.setBackground) throw BadArguments{"window.setBackground: no window"};
    services.setBackground(*colour);
    out.now(resolved("null"));
}

void mediaAllow(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "media.allow";
    expectCount(args, 1, 1, op);
    const auto url = stringArg(args, 0, op, "an address");
    if (!services.media) throw BadArguments{"media.allow: no list of addresses"};
    services.media->allow(url, out.later());
}

std::optional<std::uint64_t> wholeNumber(const json& options, const char* key) {
    const auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_unsigned()) throw BadArguments{std::string("crypto.deriveKey: ") + key + " must be a whole number"};
    return it->get<std::uint64_t>();
}

void cryptoDeriveKey(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "crypto.deriveKey";
    // The passphrase leaves the message at once, and the message forgets it,
    // whatever is wrong with the rest. No text below ever quotes it.
    KeyRequest request;
    if (!args.empty() && args[0].is_string()) {
        auto& given = args[0].get_ref<std::string&>();
        request.passphrase.assign(given);
        wipe(given);
    } else {
        throw BadArguments{"crypto.deriveKey: expected a passphrase"};
    }
    expectCount(args, 1, 2, op);
    const json& options = optionsArg(args, 1, op);
    if (const auto salt = options.find("salt"); salt != options.end() && !salt->is_null()) {
        if (!salt->is_string()) throw BadArguments{"crypto.deriveKey: salt must be a text"};
        request.salt = salt->get<std::string>();
    }
    request.opsLimit = wholeNumber(options, "opsLimit");
    request.memLimit = wholeNumber(options, "memLimit");
    if (!services.keys) throw BadArguments{"crypto.deriveKey: no key service"};
    services.keys->deriveKey(std::move(request), out.later());
}

void printToPdf(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "print.toPdf";
    expectCount(args, 1, 1, op);
    const auto path = stringArg(args, 0, op, "a path");
    // Only where the person chose in the save dialog during this run.
    if (!services.files || !services.files->isApproved(path))
        return out.now(refused("print.toPdf: path not allowed: " + path + " (not chosen in the save dialog)",
                               reason::kOutsideScope));
    if (!services.printToPdf) throw BadArguments{"print.toPdf: no printing"};
    services.printToPdf(path, [reply = out.later()](std::string error) {
        if (error.empty()) reply(resolved("null"));
        else reply(refused("print.toPdf: " + error));
    });
}

SyncFolderOperations& syncFolders(NativeServices& services, const char* op) {
    if (!services.sync) throw BadArguments{std::string(op) + ": no sync folders"};
    return *services.sync;
}

void syncSetFolder(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "sync.setFolder";
    expectCount(args, 2, 2, op);
    const auto profile = stringArg(args, 0, op, "a profile and a folder or null");
    std::optional<std::string> folder;
    if (!args[1].is_null()) folder = stringArg(args, 1, op, "a profile and a folder or null");
    syncFolders(services, op).setFolder(profile, std::move(folder), out.later());
}

void syncFolder(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "sync.folder";
    expectCount(args, 1, 1, op);
    const auto profile = stringArg(args, 0, op, "a profile");
    syncFolders(services, op).folder(profile, out.later());
}

void syncChanges(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "sync.changes";
    expectCount(args, 1, 1, op);
    const auto since = openNumber(args, op, "the number of changes seen");
    syncFolders(services, op).changes(since, out.later());
}

SyncthingOperations& syncthing(NativeServices& services, const char* op) {
    if (!services.syncthing) throw BadArguments{std::string(op) + ": no Syncthing client"};
    return *services.syncthing;
}

void syncthingStatus(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "syncthing.status";
    expectCount(args, 1, 1, op);
    const auto folder = stringArg(args, 0, op, "a sync folder");
    syncthing(services, op).status(folder, out.later());
}

void syncthingAddFolder(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "syncthing.addFolder";
    expectCount(args, 3, 3, op);
    // Every argument is read before the reply is handed on: one that is
    // wrong must still be answered.
    const auto folder = stringArg(args, 0, op, "a sync folder, an ID and a label");
    const auto id = stringArg(args, 1, op, "a sync folder, an ID and a label");
    const auto label = stringArg(args, 2, op, "a sync folder, an ID and a label");
    syncthing(services, op).addFolder(folder, id, label, out.later());
}

void syncthingShare(std::string_view, json& args, NativeServices& services, BridgeResponder& out) {
    constexpr const char* op = "syncthing.share";
    expectCount(args, 3, 3, op);
    const auto folder = stringArg(args, 0, op, "a sync folder, a device ID and a name");
    const auto device = stringArg(args, 1, op, "a sync folder, a device ID and a name");
    const auto name = stringArg(args, 2, op, "a sync folder, a device ID and a name");
    syncthing(services, op).share(folder, device, name, out.later());
}

template <void (UpdateOperations::*Method)(BridgeReplyFn)>
void update(std::string_view op, json& args, NativeServices& services, BridgeResponder& out) {
    if (!args.empty()) throw BadArguments{std::string(op) + ": expected no arguments"};
    if (!services.updater) throw BadArguments{std::string(op) + ": no update service"};
    (services.updater.get()->*Method)(out.later());
}

// Whether the main window may call each one, and how the page's client
// calls it, are said here only: the main window's grant is made from this
// list, and tests/host/bridge_table_test.cpp holds the client
// (ui/bridge/client.js) and docs/bridge.md to it.
constexpr bool kGranted = true;
constexpr bool kInMessage = false, kBeside = true;

constexpr BridgeOperation kOperations[] = {
    {"opener.openUrl", "opener.openUrl", kInMessage, kGranted, openUrl},
    {"dialog.save", "dialog.save", kInMessage, kGranted, dialogSave},
    // A folder the person picks, for the Markdown files of an export.
    {"dialog.pickFolder", "dialog.pickFolder", kInMessage, kGranted, dialogPickFolder},
    {"fs.exists", "fs.exists", kInMessage, kGranted, fsExists},
    {"fs.mkdir", "fs.mkdir", kInMessage, kGranted, fsMkdir},
    {"fs.writeTextFile", "fs.writeTextFile", kInMessage, kGranted, fsWriteTextFile},
    // A long text written in pieces: the same right as writeTextFile. Each
    // piece crosses beside its message, never escaped as JSON.
    {"fs.writeTextFile.begin", "fs.writeTextFile", kInMessage, kGranted, fsWriteBegin},
    {"fs.writeTextFile.append", "fs.writeTextFile", kBeside, kGranted, fsWriteAppend},
    {"fs.writeTextFile.finish", "fs.writeTextFile", kInMessage, kGranted, fsWriteEnd<&FileOperations::finishWrite>},
    {"fs.writeTextFile.abort", "fs.writeTextFile", kInMessage, kGranted, fsWriteEnd<&FileOperations::abortWrite>},
    // Inside the backup folder only: listing it, reading a backup back (in
    // pieces), removing one file, copying one file over another.
    {"fs.readDir", "fs.readDir", kInMessage, kGranted, fsPathCall<&FileOperations::readDir>},
    {"fs.readTextFile.begin", "fs.readTextFile", kInMessage, kGranted, fsPathCall<&FileOperations::beginRead>},
    {"fs.readTextFile.next", "fs.readTextFile", kInMessage, kGranted, fsReadStep<&FileOperations::nextRead>},
    {"fs.readTextFile.abort", "fs.readTextFile", kInMessage, kGranted, fsReadStep<&FileOperations::abortRead>},
    {"fs.remove", "fs.remove", kInMessage, kGranted, fsPathCall<&FileOperations::remove>},
    {"fs.copyFile", "fs.copyFile", kInMessage, kGranted, fsCopyFile},
    // What the web view wrote (the diary's database), put on the disk.
    {"fs.syncData", "fs.syncData", kInMessage, kGranted, fsSyncData},
    // The theme's background, for the window's first frame at the next start.
    {"window.setBackground", "window.setBackground", kInMessage, kGranted, windowSetBackground},
    // An https address the person chose as a track, for the policy.
    {"media.allow", "media.allow", kInMessage, kGranted, mediaAllow},
    // A key from a passphrase, for a protected profile.
    {"crypto.deriveKey", "crypto.deriveKey", kInMessage, kGranted, cryptoDeriveKey},
    // A folder a profile syncs through (its sync files only, through fs),
    // this computer's name in it, and a wait for its changes.
    {"sync.setFolder", "sync.setFolder", kInMessage, kGranted, syncSetFolder},
    {"sync.folder", "sync.folder", kInMessage, kGranted, syncFolder},
    {"sync.changes", "sync.changes", kInMessage, kGranted, syncChanges},
    // Syncthing's REST API on this computer; the page never sees its key.
    {"syncthing.status", "syncthing.status", kInMessage, kGranted, syncthingStatus},
    {"syncthing.addFolder", "syncthing.addFolder", kInMessage, kGranted, syncthingAddFolder},
    {"syncthing.share", "syncthing.share", kInMessage, kGranted, syncthingShare},
    // The window's document as a PDF, where the save dialog pointed.
    {"print.toPdf", "print.toPdf", kInMessage, kGranted, printToPdf},
    {"updater.check", "updater.check", kInMessage, kGranted, update<&UpdateOperations::check>},
    {"updater.download", "updater.download", kInMessage, kGranted, update<&UpdateOperations::download>},
    {"updater.install", "updater.install", kInMessage, kGranted, update<&UpdateOperations::install>},
    {"updater.downloadAndInstall", "updater.downloadAndInstall", kInMessage, kGranted,
     update<&UpdateOperations::downloadAndInstall>},
};

void dispatch(std::string_view message, const std::string_view* text, std::string_view documentUri,
              const PermissionSet& permissions, NativeServices& services, BridgeResponder& out) {
    // Checked on the raw text: nothing is copied before the size is known,
    // and a parser that recurses never sees thousands of levels.
    if (message.size() + (text ? text->size() : 0) > kMaxBridgeMessageBytes)
        return out.now(refused("bridge error: message too large (over 256 MiB)", reason::kTooLarge));
    std::string error;
    auto parsed = parseJsonText(message, kMaxBridgeNesting, error);
    if (!parsed) return out.now(refused("bridge error: " + error, reason::kBadRequest));
    json& msg = *parsed;
    const bool wellFormed = msg.is_object() && msg.contains("op") && msg["op"].is_string();
    if (!wellFormed) return out.now(refused("malformed bridge message", reason::kBadRequest));
    const auto op = msg["op"].get<std::string>();
    json args = msg.contains("args") ? std::move(msg["args"]) : json::array();
    if (!permissions.allowsDocument(documentUri))
        return out.now(refused(op + ": not allowed from " + std::string(documentUri), reason::kNotGranted));
    if (!permissions.allowsCommand(op)) return out.now(refused(op + ": not allowed", reason::kNotGranted));
    if (!args.is_array()) return out.now(refused(op + ": arguments must be a list", reason::kBadRequest));
    const BridgeOperation* operation = findBridgeOperation(op);
    if (text) {
        if (!operation || !operation->textBeside)
            return out.now(refused(op + ": takes no text beside the message", reason::kBadRequest));
        args.push_back(std::string(*text));
    }
    if (!operation) return out.now(refused(op + ": unknown operation", reason::kBadRequest));
    operation->handle(operation->name, args, services, out);
}

}  // namespace

std::span<const BridgeOperation> bridgeOperations() { return kOperations; }

const BridgeOperation* findBridgeOperation(std::string_view name) {
    for (const auto& operation : kOperations)
        if (operation.name == name) return &operation;
    return nullptr;
}

void handleBridgeMessage(std::string_view message, std::string_view documentUri,
                         const PermissionSet& permissions, NativeServices& services,
                         const BridgeReplyFn& reply) {
    BridgeResponder out(reply);
    try {
        dispatch(message, nullptr, documentUri, permissions, services, out);
    } catch (const BadArguments& e) {
        if (!out.handed()) out.now(refused(e.text, reason::kBadRequest));
    } catch (const std::exception& e) {
        if (!out.handed()) out.now(refused(std::string("bridge error: ") + e.what()));
    }
}

void handleBridgeMessageWithText(std::string_view message, std::string_view text, std::string_view documentUri,
                                 const PermissionSet& permissions, NativeServices& services,
                                 const BridgeReplyFn& reply) {
    BridgeResponder out(reply);
    try {
        dispatch(message, &text, documentUri, permissions, services, out);
    } catch (const BadArguments& e) {
        if (!out.handed()) out.now(refused(e.text, reason::kBadRequest));
    } catch (const std::exception& e) {
        if (!out.handed()) out.now(refused(std::string("bridge error: ") + e.what()));
    }
}

}  // namespace velune
