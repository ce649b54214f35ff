#pragma once
// Where the page may read and write files. Plain data and pure functions,
// decided before anything touches the system; the one check that needs the
// disk (where symbolic links really lead) is realScopeError below.

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>

namespace velune {

/// The folders the file operations are measured against, absolute.
struct FsRoots {
    std::string documents;  ///< the user's Documents folder
    std::string backup;     ///< "<documents>/Velune": the one folder the page may use freely

    static FsRoots forDocuments(std::string_view documents);
};

/// The user's Documents folder: the XDG one, else $HOME/Documents.
std::string defaultDocumentsDir();

enum class FsCommand { Exists, Mkdir, WriteTextFile, ReadDir, ReadTextFile, Remove, CopyFile };

/// "fs.exists", "fs.mkdir", "fs.writeTextFile", "fs.readDir",
/// "fs.readTextFile", "fs.remove", "fs.copyFile".
std::string_view fsCommandName(FsCommand command);

/// Paths dialog.save returned during this run: writable wherever they are.
using ApprovedPaths = std::set<std::string>;

struct FsTarget {
    std::string path;       ///< absolute, without empty or "." components
    bool approved = false;  ///< exactly a path the user chose in the save dialog
};

struct FsResolution {
    bool ok = false;
    FsTarget target;
    std::string error;  ///< names the command and the path when refused
};

/// Applies the rules in order: a ".." component is refused; a relative path
/// with |baseDir| "Document" is joined to the Documents folder ("/" and "\"
/// both separate), an absolute one is kept, a relative one without a base is
/// refused; then the command's scope: exists, mkdir and readDir reach the
/// backup folder and what is inside it; readTextFile, remove and copyFile
/// (both its paths) reach what is inside it; writeTextFile reaches what is
/// inside it, or exactly an approved path.
FsResolution resolveFsPath(FsCommand command, std::string_view path, std::string_view baseDir,
                           const FsRoots& roots, const ApprovedPaths& approved);

/// |path| with "/" separators, empty and "." components dropped. Absolute
/// paths stay absolute.
std::string normalizePath(std::string_view path);

/// True when |path| is |root| or lies below it (both normalized).
bool isWithin(std::string_view path, std::string_view root);

/// The check on the real disk, made just before the operation: where
/// symbolic links actually lead. For writeTextFile and the file copyFile
/// makes, the real parent folder must lie inside the real backup folder;
/// for exists and mkdir, the real target (resolved as far as it exists).
/// Approved paths are not checked. Empty when allowed; otherwise a refusal
/// or the system's error, both naming the command and the path. The reading
/// commands, remove and copyFile's source check what they opened instead
/// (openInScope), which no link swapped in between can fool.
std::string realScopeError(FsCommand command, const FsTarget& target, const FsRoots& roots);

/// Opens |path| with |flags| once it is known that it really lies inside
/// the real backup folder (links followed, as the kernel resolved them for
/// this very file) and is of |type| (S_IFREG or S_IFDIR). The descriptor,
/// or -1 with |error| set to a refusal or the system's error, both naming
/// |command| and |shown| (|path| when empty).
int openInScope(FsCommand command, const std::string& path, int flags, mode_t type, const FsRoots& roots,
                std::string& error, std::string_view shown = {});

}  // namespace velune
