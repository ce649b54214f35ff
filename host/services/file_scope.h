#pragma once
// Where the page may read and write files. Plain data and pure functions,
// decided before anything touches the system; then the checks that need
// the disk (where symbolic links really lead), each made on a folder or
// file already opened, never on a path that could change before its use.

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>

#include "base/bridge_reply.h"
#include "base/unique_fd.h"

namespace velune {

/// The folders the file operations are measured against, absolute.
struct FsRoots {
    std::string documents;  ///< the user's Documents folder
    std::string backup;     ///< "<documents>/Velune": the one folder the page may use freely
    /// The web view's own data folder: never read or written through the
    /// bridge, only made durable (fs.syncData). Empty: none.
    std::string webData;

    static FsRoots forDocuments(std::string_view documents);
};

/// The user's Documents folder: the XDG one, else $HOME/Documents.
std::string defaultDocumentsDir();

enum class FsCommand { Exists, Mkdir, WriteTextFile, ReadDir, ReadTextFile, Remove, CopyFile, SyncData };

/// "fs.exists", "fs.mkdir", "fs.writeTextFile", "fs.readDir",
/// "fs.readTextFile", "fs.remove", "fs.copyFile", "fs.syncData".
std::string_view fsCommandName(FsCommand command);

/// Paths dialog.save returned during this run: writable wherever they are.
/// The same type holds the folders dialog.pickFolder returned.
using ApprovedPaths = std::set<std::string>;

/// The folders the page syncs a profile through, and the name of this
/// computer's own folder inside each (see services/sync_scope.h).
struct SyncScope {
    ApprovedPaths folders;
    std::string device;
};

struct FsTarget {
    std::string path;       ///< absolute, without empty or "." components
    bool approved = false;  ///< exactly a path the user chose in the save dialog
    std::string folder;     ///< the chosen or sync folder that allows it; empty: the backup folder does
    bool sync = false;      ///< |folder| is a sync folder
};

struct FsResolution {
    bool ok = false;
    FsTarget target;
    std::string error;  ///< names the command and the path when refused (code OUTSIDE_SCOPE)
};

/// Applies the rules in order: a ".." component is refused; a relative path
/// with |baseDir| "Document" is joined to the Documents folder ("/" and "\"
/// both separate), an absolute one is kept, a relative one without a base is
/// refused; then the command's scope: exists, mkdir and readDir reach the
/// backup folder and what is inside it; readTextFile, remove and copyFile
/// (both its paths) reach what is inside it; writeTextFile reaches what is
/// inside it, or exactly an approved path.
///
/// Where those say no, a folder the person chose in the folder dialog
/// (|chosenFolders|) may say yes, for what an export of Markdown files needs
/// and nothing more: exists, mkdir and readDir reach the chosen folder and
/// the folders directly inside it; writeTextFile and remove reach the files
/// named "*.md" directly inside either. No name below the chosen folder may
/// start with "."; the target's |folder| then names the chosen folder.
///
/// Last, a sync folder (|sync|) may say yes to the files of the sync format
/// (syncFolderAllowing); the target's |folder| then names it and |sync| is set.
FsResolution resolveFsPath(FsCommand command, std::string_view path, std::string_view baseDir,
                           const FsRoots& roots, const ApprovedPaths& approved,
                           const ApprovedPaths& chosenFolders = {}, const SyncScope& sync = {});

/// |path| with "/" separators, empty and "." components dropped. Absolute
/// paths stay absolute.
std::string normalizePath(std::string_view path);

/// True when |path| is |root| or lies below it (both normalized).
bool isWithin(std::string_view path, std::string_view root);

/// The folder a call may reach, as the real disk has it, and how a
/// refusal names it. Links are followed to it: the person may have moved
/// the folder and left a link in its place.
struct FsScope {
    std::string folder;
    std::string_view name = "the backup folder";
};

/// The scope |target| is measured against: the chosen or sync folder that
/// allows it, else the backup folder.
FsScope scopeOf(const FsTarget& target, const FsRoots& roots);

/// The real path of the open file or folder |fd|, as the kernel names it
/// now. False when it cannot tell.
bool realPathOf(int fd, std::string& out);

/// True when the open |fd| really is the folder |realFolder| or lies below it.
bool fdWithin(int fd, std::string_view realFolder);

/// Opens the folder |path| (links followed) for the names inside it to be
/// used with *at() calls, once it is known that the folder opened really is
/// |scope|'s folder or lies inside it. The check is made on the folder
/// opened, so no link or folder swapped in meanwhile can redirect what
/// follows. The descriptor (O_RDONLY | O_DIRECTORY), or an invalid one with
/// |failure| set to a refusal or the system's error, both naming |command|
/// and |shown| (|path| when empty). |realFolder|, when given, receives the
/// real path of the scope's folder it was measured against.
UniqueFd openFolderInScope(FsCommand command, const std::string& path, const FsScope& scope, BridgeReply& failure,
                           std::string_view shown = {}, std::string* realFolder = nullptr);

/// Opens the regular file |path| with |flags|: its folder as
/// openFolderInScope does, then the name in it, a link there followed only
/// to be judged by where it really leads. Nothing is opened for reading or
/// writing (no pipe waits, no device notices) before the file is known to
/// lie inside the scope and to be a regular file. The descriptor, or an
/// invalid one with |failure| set as above.
UniqueFd openFileInScope(FsCommand command, const std::string& path, int flags, const FsScope& scope,
                         BridgeReply& failure, std::string_view shown = {});

/// "<command>: path not allowed: <path> (<why>)", with |code|.
BridgeReply scopeRefusal(FsCommand command, std::string_view path, std::string_view why,
                         std::string_view code = reason::kOutsideScope);
/// "<command>: <path>: <system's text>", with the errno's code.
BridgeReply systemFailure(FsCommand command, std::string_view path, int err);

/// The folder part of an absolute path ("/" for "/x") and its last name.
std::string parentOf(const std::string& path);
std::string lastComponent(const std::string& path);

}  // namespace velune
