/*
 * Decides in two stages whether a path from the page may be used. The first works on text alone:
 * resolveFsPath makes the path absolute and measures it against the backup folder, the approved
 * paths, then the chosen and sync folders. The second asks the disk: openFolderInScope and
 * openFileInScope open what the first allowed and compare the kernel's name for the open
 * descriptor with the real path of the scope's folder. scopeOf joins the two by turning a resolved
 * target into the scope to check. No state is kept between calls.
 */
#include "services/file_scope.h"

#include "services/save_dialog.h"
#include "services/sync_scope.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velune {
namespace {

// The pieces are views into |path| and must not outlive it. Empty pieces are kept: "/a//b" split
// on "/" gives "", "a", "", "b", and an empty path gives one empty piece.
std::vector<std::string_view> split(std::string_view path, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find_first_of(separators, start);
        const auto stop = end == std::string_view::npos ? path.size() : end;
        parts.push_back(path.substr(start, stop - start));
        start = stop + 1;
    }
    return parts;
}

// Both separators count here, whatever the path: "a\..\b" is refused too.
bool hasParentComponent(std::string_view path) {
    // Whole components are compared, so a name such as "a..b" passes.
    for (auto part : split(path, "/\\"))
        if (part == "..") return true;
    return false;
}

std::string refusal(FsCommand command, std::string_view path, std::string_view why) {
    return std::string(fsCommandName(command)) + ": path not allowed: " + std::string(path) + " (" +
           std::string(why) + ")";
}

std::string leadsOutside(const FsScope& scope) { return "leads outside " + std::string(scope.name); }

}  // namespace

FsRoots FsRoots::forDocuments(std::string_view documents) {
    // For "/" no second slash is added: "//Velune" would match no normalized path in isWithin.
    const std::string docs = normalizePath(documents);
    return FsRoots{docs, docs + (docs == "/" ? "" : "/") + "Velune", {}};
}

std::string defaultDocumentsDir() {
    // GLib returns null when no such folder is configured; the string stays GLib's and is copied
    // into the result.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); dir != nullptr && *dir != '\0')
        return dir;
    return std::string(g_get_home_dir()) + "/Documents";
}

std::string_view fsCommandName(FsCommand command) {
    switch (command) {
        case FsCommand::Exists: return "fs.exists";
        case FsCommand::Mkdir: return "fs.mkdir";
        case FsCommand::WriteTextFile: return "fs.writeTextFile";
        case FsCommand::ReadDir: return "fs.readDir";
        case FsCommand::ReadTextFile: return "fs.readTextFile";
        case FsCommand::Remove: return "fs.remove";
        case FsCommand::CopyFile: return "fs.copyFile";
        case FsCommand::SyncData: return "fs.syncData";
    }
    return "fs";
}

// A ".." is kept as it is, not resolved, and a backslash is an ordinary character here. "/a/./b//"
// becomes "/a/b", and "./a" becomes "a".
std::string normalizePath(std::string_view path) {
    std::string out = path.starts_with('/') ? "/" : "";
    for (auto part : split(path, "/")) {
        if (part.empty() || part == ".") continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

bool isWithin(std::string_view path, std::string_view root) {
    // An empty root holds nothing; without that test it would be a prefix of every path and let
    // all absolute ones in.
    if (root.empty() || path.size() < root.size() || path.substr(0, root.size()) != root) return false;
    // The prefix must end at a component: "/d/VeluneOld" is not within "/d/Velune". The root "/"
    // already ends in its slash, so the next character is not looked at.
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

FsResolution resolveFsPath(FsCommand command, std::string_view path, std::string_view baseDir,
                           const FsRoots& roots, const ApprovedPaths& approved, const ApprovedPaths& chosenFolders,
                           const SyncScope& sync) {
    auto refuse = [&](std::string_view why) { return FsResolution{false, {}, refusal(command, path, why)}; };
    // System calls stop at a NUL, so the path opened would be shorter than the path judged.
    if (path.find('\0') != std::string_view::npos) return refuse("NUL character");
    // This has to come before the prefix tests below, which would accept "<backup>/../x" by its
    // beginning.
    if (hasParentComponent(path)) return refuse("\"..\" component");
    if (!baseDir.empty() && baseDir != "Document") return refuse("unknown base directory");

    std::string full;
    if (path.starts_with('/')) {
        full = normalizePath(path);
    } else if (baseDir == "Document") {
        if (roots.documents.empty()) return refuse("no Documents folder");
        full = roots.documents;
        // Backslashes separate only in this branch; an absolute path keeps them inside its names.
        // With documents "/d", "Velune\n\a.md" becomes "/d/Velune/n/a.md".
        for (auto part : split(path, "/\\")) full.append("/").append(part);
        full = normalizePath(full);
    } else {
        return refuse("relative path without a base directory");
    }

    const std::string backup = normalizePath(roots.backup);
    FsTarget target{full, false, {}, false};
    bool inside = true;
    switch (command) {
        case FsCommand::WriteTextFile:
            // The lookup is by exact text, so the set has to hold normalized paths, as
            // FileService::approve stores them.
            target.approved = approved.count(full) != 0;
            inside = target.approved || (full != backup && isWithin(full, backup));
            break;
        // The backup folder itself is a folder, never a file to read or remove.
        case FsCommand::ReadTextFile:
        case FsCommand::Remove:
        case FsCommand::CopyFile:
            inside = full != backup && isWithin(full, backup);
            break;
        case FsCommand::Exists:
        case FsCommand::Mkdir:
        case FsCommand::ReadDir:
            inside = isWithin(full, backup);
            break;
        case FsCommand::SyncData:
            return refuse("takes no path");
    }
    if (!inside) {
        // The folder returned is also the answer: empty means no. Chosen folders are asked first,
        // so |sync| is set only when none of them allows the path. An approved path never comes
        // here and keeps |folder| empty.
        target.folder = chosenFolderAllowing(command, full, chosenFolders);
        if (target.folder.empty()) {
            target.folder = syncFolderAllowing(command, full, sync);
            target.sync = !target.folder.empty();
        }
        if (target.folder.empty()) return refuse("outside the backup folder");
    }
    return FsResolution{true, std::move(target), {}};
}

BridgeReply scopeRefusal(FsCommand command, std::string_view path, std::string_view why, std::string_view code) {
    return refused(refusal(command, path, why), code);
}

BridgeReply systemFailure(FsCommand command, std::string_view path, int err) {
    return systemRefusal(std::string(fsCommandName(command)) + ": " + std::string(path) + ": " + g_strerror(err), err);
}

std::string parentOf(const std::string& path) {
    // Expects a normalized path: "/a/b" gives "/a" and "/a" gives "/". A trailing slash would
    // leave lastComponent with an empty name.
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

FsScope scopeOf(const FsTarget& target, const FsRoots& roots) {
    if (target.sync) return FsScope{target.folder, "the sync folder"};
    if (!target.folder.empty()) return FsScope{target.folder, "the chosen folder"};
    return FsScope{roots.backup};
}

bool realPathOf(int fd, std::string& out) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    // readlink cuts a long path short without an error and adds no NUL, so a result that fills the
    // buffer counts as a failure.
    const ssize_t n = readlink(self.c_str(), buffer, sizeof buffer);
    // Not a path: a file of another mount namespace, or no /proc at all.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/') return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

bool fdWithin(int fd, std::string_view realFolder) {
    std::string real;
    // A descriptor whose place cannot be told counts as outside. |realFolder| has to come from
    // realPathOf too, or a scope folder reached through a link would never match.
    return realPathOf(fd, real) && isWithin(real, realFolder);
}

UniqueFd openFolderInScope(FsCommand command, const std::string& path, const FsScope& scope, BridgeReply& failure,
                           std::string_view shown, std::string* realFolder) {
    if (shown.empty()) shown = path;
    // Where the scope's folder really is now, from the folder itself.
    UniqueFd root(open(scope.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        failure = systemFailure(command, shown, errno);
        return UniqueFd();
    }
    std::string real;
    if (!realPathOf(root.get(), real)) {
        failure = scopeRefusal(command, shown, "cannot tell where it leads");
        return UniqueFd();
    }
    // O_DIRECTORY: anything else is refused before it is opened.
    UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        failure = systemFailure(command, shown, errno);
        return UniqueFd();
    }
    std::string where;
    if (!realPathOf(folder.get(), where)) {
        failure = scopeRefusal(command, shown, "cannot tell where it leads");
        return UniqueFd();
    }
    // Both sides are the kernel's names. If the backup folder is a link to "/mnt/v", its "sub"
    // shows as "/mnt/v/sub" and passes; a "sub" that links to "/etc" shows as "/etc" and is
    // refused.
    if (!isWithin(where, real)) {
        failure = scopeRefusal(command, shown, leadsOutside(scope));
        return UniqueFd();
    }
    if (realFolder) *realFolder = std::move(real);
    return folder;
}

UniqueFd openFileInScope(FsCommand command, const std::string& path, int flags, const FsScope& scope,
                         BridgeReply& failure, std::string_view shown) {
    if (shown.empty()) shown = path;
    std::string real;
    UniqueFd folder = openFolderInScope(command, parentOf(path), scope, failure, shown, &real);
    if (!folder) return UniqueFd();
    // A handle that names the file without opening it: nothing is read, no
    // pipe blocks, no device notices, until it is checked.
    const std::string name = lastComponent(path);
    UniqueFd handle(openat(folder.get(), name.c_str(), O_PATH | O_CLOEXEC));
    if (!handle) {
        failure = systemFailure(command, shown, errno);
        return UniqueFd();
    }
    struct stat st {};
    // Where the file lies is settled before its kind, so the refusal of a name that leads outside
    // does not tell what is there.
    if (!fdWithin(handle.get(), real)) {
        failure = scopeRefusal(command, shown, leadsOutside(scope));
    } else if (fstat(handle.get(), &st) != 0) {
        failure = systemFailure(command, shown, errno);
    } else if (S_ISDIR(st.st_mode)) {
        failure = systemFailure(command, shown, EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        failure = scopeRefusal(command, shown, "not a regular file", reason::kNotRegular);
    } else {
        // The very file checked, opened for real.
        const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
        UniqueFd fd(open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY));
        // The O_PATH handle needed no permission on the file itself, so a missing one shows up
        // only at this open.
        if (!fd) failure = systemFailure(command, shown, errno);
        return fd;
    }
    return UniqueFd();
}

}  // namespace velune
