/*
 * Decides in two stages which paths a file command may reach. resolveFsPath() works on text alone:
 * it normalizes the request and measures it against the backup folder and the approved paths.
 * After that, realScopeError() or openInScope() asks the file system where the path really leads
 * and compares that with the real backup folder. Both stages end in isWithin(), which compares
 * strings and so depends on normalized input.
 */
#include "services/file_scope.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velune {
namespace {

// The parts are views into |path|, which must outlive them. Empty parts are kept: "/a//b" gives
// "", "a", "" and "b", and an empty path gives one empty part.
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

std::string systemError(FsCommand command, std::string_view path, int err) {
    return std::string(fsCommandName(command)) + ": " + std::string(path) + ": " + g_strerror(err);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The real path of |path| as far as it exists, the missing tail appended as
// written. False with |err| set when a part exists but cannot be resolved.
bool realPrefix(const std::string& path, std::string& out, int& err) {
    // Components move from |head| to |tail| until realpath() succeeds. If "/docs" links to "/data"
    // and "/docs/new/a" is asked for with "new" missing, |tail| grows to "new/a" and the result is
    // "/data/new/a".
    std::string head = path;
    std::string tail;
    for (;;) {
        if (char* real = realpath(head.c_str(), nullptr)) {
            out = real;
            std::free(real);
            if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
            return true;
        }
        err = errno;
        // Only a missing part is peeled off. Any other error, such as EACCES or a loop of links,
        // means the real place is unknown, and "/" has nothing left to peel.
        if (err != ENOENT || head == "/") return false;
        const auto slash = head.rfind('/');
        if (slash == std::string::npos) return false;
        const std::string last = head.substr(slash + 1);
        tail = tail.empty() ? last : last + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

}  // namespace

FsRoots FsRoots::forDocuments(std::string_view documents) {
    const std::string docs = normalizePath(documents);
    // The test for "/" keeps the backup path from starting with two slashes, which would match no
    // normalized path.
    return FsRoots{docs, docs + (docs == "/" ? "" : "/") + "Velune"};
}

std::string defaultDocumentsDir() {
    // GLib may know no such folder and return null, so the home folder serves as the fallback.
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
    }
    return "fs";
}

// Works on text only: "/a//./b/" becomes "/a/b". A ".." is kept as it is, which is why
// resolveFsPath() refuses it beforehand, and a backslash is an ordinary character here.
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
    // An empty root contains nothing, so an unset folder cannot match every path.
    if (root.empty() || path.size() < root.size() || path.substr(0, root.size()) != root) return false;
    // The prefix must end at a component boundary: with root "/d/Velune", "/d/Velune/a" passes and
    // "/d/Velune2" does not. Root "/" already ends in its separator, hence its own case.
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

FsResolution resolveFsPath(FsCommand command, std::string_view path, std::string_view baseDir,
                           const FsRoots& roots, const ApprovedPaths& approved) {
    auto refuse = [&](std::string_view why) { return FsResolution{false, {}, refusal(command, path, why)}; };
    // System calls stop at the first NUL, so the path used would be shorter than the path checked.
    if (path.find('\0') != std::string_view::npos) return refuse("NUL character");
    if (hasParentComponent(path)) return refuse("\"..\" component");
    if (!baseDir.empty() && baseDir != "Document") return refuse("unknown base directory");

    std::string full;
    // An absolute path takes no notice of |baseDir|, though an unknown base has already been
    // refused above.
    if (path.starts_with('/')) {
        full = normalizePath(path);
    } else if (baseDir == "Document") {
        if (roots.documents.empty()) return refuse("no Documents folder");
        full = roots.documents;
        // "Velune\a.txt" becomes "/Velune/a.txt" below the Documents folder; empty parts only add
        // slashes, which normalizePath() then drops.
        for (auto part : split(path, "/\\")) full.append("/").append(part);
        full = normalizePath(full);
    } else {
        return refuse("relative path without a base directory");
    }

    const std::string backup = normalizePath(roots.backup);
    FsTarget target{full, false};
    switch (command) {
        case FsCommand::WriteTextFile:
            // The match is on the exact normalized text, the form in which FileService::approve()
            // stores its paths. The flag is also set for an approved path inside the backup
            // folder.
            target.approved = approved.count(full) != 0;
            if (!target.approved && (full == backup || !isWithin(full, backup)))
                return refuse("outside the backup folder");
            break;
        // The backup folder itself is a folder, never a file to read or remove.
        case FsCommand::ReadTextFile:
        case FsCommand::Remove:
        case FsCommand::CopyFile:
            // isWithin() accepts the root itself, so that case needs its own test wherever a file
            // is meant.
            if (full == backup || !isWithin(full, backup)) return refuse("outside the backup folder");
            break;
        case FsCommand::Exists:
        case FsCommand::Mkdir:
        case FsCommand::ReadDir:
            if (!isWithin(full, backup)) return refuse("outside the backup folder");
            break;
    }
    return FsResolution{true, std::move(target), {}};
}

std::string realScopeError(FsCommand command, const FsTarget& target, const FsRoots& roots) {
    if (target.approved) return {};
    int err = 0;
    std::string realBackup;
    if (!realPrefix(normalizePath(roots.backup), realBackup, err)) return systemError(command, target.path, err);
    std::string real;
    // The finished file is renamed into place, which replaces a link of that name instead of
    // following it, so the parent folder alone decides where the bytes land.
    if (command == FsCommand::WriteTextFile || command == FsCommand::CopyFile) {
        // The folder must exist already: writing never creates one.
        char* parent = realpath(parentOf(target.path).c_str(), nullptr);
        if (parent == nullptr) return systemError(command, target.path, errno);
        real = parent;
        std::free(parent);
    } else if (!realPrefix(target.path, real, err)) {
        return systemError(command, target.path, err);
    }
    // Both sides are resolved, so a backup folder that is itself reached through a link still
    // matches.
    if (!isWithin(real, realBackup)) return refusal(command, target.path, "leads outside the backup folder");
    return {};
}

// Pins the file with a handle, asks the kernel for that handle's path, and opens the same file
// again through the handle. Renaming or relinking |path| after the first open therefore cannot
// change which file is checked or returned.
int openInScope(FsCommand command, const std::string& path, int flags, mode_t type, const FsRoots& roots,
                std::string& error, std::string_view shown) {
    // The two differ when a caller opens a folder on behalf of a file in it, as removeFile() does;
    // the error then names the file.
    if (shown.empty()) shown = path;
    int err = 0;
    std::string realBackup;
    if (!realPrefix(normalizePath(roots.backup), realBackup, err)) {
        error = systemError(command, shown, err);
        return -1;
    }
    // A handle that names the file without opening it: nothing is read,
    // no FIFO blocks, no device notices, until the place is checked.
    const int handle = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0) {
        error = systemError(command, shown, errno);
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    char buffer[4096];
    const ssize_t n = readlink(self.c_str(), buffer, sizeof buffer);
    struct stat st {};
    int fd = -1;
    // readlink() cuts a long path without an error and adds no terminator, so a full buffer counts
    // as unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        error = refusal(command, shown, "cannot tell where it leads");
    } else if (!isWithin(std::string_view(buffer, static_cast<std::size_t>(n)), realBackup)) {
        error = refusal(command, shown, "leads outside the backup folder");
    } else if (fstat(handle, &st) != 0) {
        error = systemError(command, shown, errno);
    } else if ((st.st_mode & S_IFMT) != type) {
        if (type == S_IFDIR) error = systemError(command, shown, ENOTDIR);
        else if (S_ISDIR(st.st_mode)) error = systemError(command, shown, EISDIR);
        else error = refusal(command, shown, "not a regular file");
    } else if ((fd = open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY)) < 0) {
        error = systemError(command, shown, errno);
    }
    // The returned descriptor is a separate open and outlives the handle. |fd| is still -1 if any
    // branch above refused.
    close(handle);
    return fd;
}

}  // namespace velune
