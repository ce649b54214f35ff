#pragma once
// The page's file operations: exists, mkdir, writeTextFile, and in the
// backup folder only readDir, readTextFile, remove and copyFile; and
// syncData, which puts what the web view wrote on the disk. The scope is
// decided at once on the caller's thread; the disk work runs on a worker
// thread, one operation at a time in the order asked (a later save of the
// same file always lands last), and its answer comes back through the
// caller's main context. Each operation opens its folder once, checks
// where that folder really is, and acts on the name inside it with *at()
// calls, so no link or folder swapped in between can redirect it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/bridge_reply.h"
#include "services/file_scope.h"

namespace velune {

struct FsOptions {
    std::string baseDir;     ///< "" or "Document"
    bool recursive = false;  ///< mkdir: create missing parent folders too
};

/// What the bridge asks of the file system. An interface so that the
/// bridge builds without the system calls behind it.
class FileOperations {
public:
    virtual ~FileOperations() = default;

    /// Lets writeTextFile replace exactly |absolutePath| from now on: the
    /// user chose it in the save dialog. Relative paths are ignored.
    virtual void approve(const std::string& absolutePath) = 0;
    /// True when |absolutePath| is, spelled as it may be, exactly a path
    /// approved so far; never for a relative path or one with "..".
    virtual bool isApproved(const std::string& absolutePath) const = 0;
    /// Lets the page make, list and remove the Markdown files of an export
    /// in |absolutePath| and in the folders directly inside it from now on
    /// (see chosenFolderAllowing): the user chose it in the folder dialog.
    /// Relative paths are ignored. Returns the folder as it is kept
    /// (normalized), or "" when it was ignored.
    virtual std::string approveFolder(const std::string& absolutePath) = 0;
    /// The folders the page syncs through, and this computer's folder name
    /// in them, from now on (see services/sync_scope.h).
    virtual void setSyncScope(SyncScope scope) = 0;

    /// Each answers |reply| once: exists with true or false, mkdir and
    /// writeTextFile with null; a refusal or the system's error otherwise.
    virtual void exists(const std::string& path, const FsOptions& options, BridgeReplyFn reply) = 0;
    virtual void mkdir(const std::string& path, const FsOptions& options, BridgeReplyFn reply) = 0;
    virtual void writeTextFile(const std::string& path, std::string text, const FsOptions& options,
                               BridgeReplyFn reply) = 0;

    /// A text too long to cross in one message comes in pieces, so the page
    /// never stops for the whole of it: begin checks the path as
    /// writeTextFile does, opens the file on its way and answers the write's
    /// number; append writes a piece to it; finish puts it in place exactly
    /// as writeTextFile would; abort drops it, leaving nothing.
    virtual void beginWrite(const std::string& path, const FsOptions& options, BridgeReplyFn reply) = 0;
    virtual void appendWrite(std::uint64_t id, std::string_view piece, BridgeReplyFn reply) = 0;
    virtual void finishWrite(std::uint64_t id, BridgeReplyFn reply) = 0;
    virtual void abortWrite(std::uint64_t id, BridgeReplyFn reply) = 0;

    /// The entries of a folder inside the backup folder, sorted by name:
    /// [{name, isFile, isDirectory, isSymlink, size, mtimeMs}]. Links are
    /// described, not followed; names that are not UTF-8 are left out.
    virtual void readDir(const std::string& path, const FsOptions& options, BridgeReplyFn reply) = 0;

    /// A text file inside the backup folder, read in pieces so that neither
    /// side stops for the whole of it: begin opens it and answers the read's
    /// number; each next answers the following piece as text (whole
    /// characters, checked UTF-8, a leading byte-order mark dropped), and
    /// null once the file is done, which also ends the read; abort ends it
    /// early. A file over kMaxFileBytes is refused.
    virtual void beginRead(const std::string& path, const FsOptions& options, BridgeReplyFn reply) = 0;
    virtual void nextRead(std::uint64_t id, BridgeReplyFn reply) = 0;
    virtual void abortRead(std::uint64_t id, BridgeReplyFn reply) = 0;

    /// Deletes one regular file inside the backup folder; never a folder,
    /// never a link (nor what it leads to).
    virtual void remove(const std::string& path, const FsOptions& options, BridgeReplyFn reply) = 0;

    /// Replaces the file |to| with a copy of the regular file |from|, both
    /// inside the backup folder, as writeTextFile would replace it: the
    /// same bytes reach the disk without crossing the bridge.
    virtual void copyFile(const std::string& from, const std::string& to, const FsOptions& options,
                          BridgeReplyFn reply) = 0;

    /// Puts on the disk everything written so far to the file systems of
    /// the web view's data folder and of the backup folder (or Documents),
    /// with syncfs(), after the file operations asked before it; answers
    /// null, or the system's error.
    virtual void syncData(BridgeReplyFn reply) = 0;
};

class FileService : public FileOperations {
public:
    explicit FileService(FsRoots roots, std::size_t readPieceBytes = kReadPieceBytes);

    const FsRoots& roots() const { return roots_; }
    const ApprovedPaths& approved() const { return approved_; }

    void approve(const std::string& absolutePath) override;
    bool isApproved(const std::string& absolutePath) const override;
    std::string approveFolder(const std::string& absolutePath) override;
    const ApprovedPaths& chosenFolders() const { return folders_; }
    void setSyncScope(SyncScope scope) override;
    const SyncScope& syncScope() const { return sync_; }
    void exists(const std::string& path, const FsOptions& options, BridgeReplyFn reply) override;
    void mkdir(const std::string& path, const FsOptions& options, BridgeReplyFn reply) override;
    void writeTextFile(const std::string& path, std::string text, const FsOptions& options,
                       BridgeReplyFn reply) override;

    /// At most kMaxOpenWrites are open: opening one more drops the oldest,
    /// which a page that went away left behind.
    void beginWrite(const std::string& path, const FsOptions& options, BridgeReplyFn reply) override;
    void appendWrite(std::uint64_t id, std::string_view piece, BridgeReplyFn reply) override;
    void finishWrite(std::uint64_t id, BridgeReplyFn reply) override;
    void abortWrite(std::uint64_t id, BridgeReplyFn reply) override;
    std::size_t openWrites() const { return writes_->size(); }

    void readDir(const std::string& path, const FsOptions& options, BridgeReplyFn reply) override;
    /// At most kMaxOpenReads are open: opening one more closes the oldest.
    void beginRead(const std::string& path, const FsOptions& options, BridgeReplyFn reply) override;
    void nextRead(std::uint64_t id, BridgeReplyFn reply) override;
    void abortRead(std::uint64_t id, BridgeReplyFn reply) override;
    std::size_t openReads() const;
    void remove(const std::string& path, const FsOptions& options, BridgeReplyFn reply) override;
    void copyFile(const std::string& from, const std::string& to, const FsOptions& options,
                  BridgeReplyFn reply) override;
    void syncData(BridgeReplyFn reply) override;

    static constexpr std::size_t kMaxOpenWrites = 8;
    static constexpr std::size_t kMaxOpenReads = 8;
    /// The largest file written, copied or read back: one limit, so that
    /// whatever the host wrote it can read again.
    static constexpr std::size_t kMaxFileBytes = std::size_t{512} << 20;
    /// One piece of a read. Turning a piece into a page string holds the
    /// host's main thread (tens of milliseconds a MiB on a busy machine),
    /// so pieces stay small and the window answers between them.
    static constexpr std::size_t kReadPieceBytes = std::size_t{1} << 20;
    /// A folder with more entries than this is refused rather than listed.
    static constexpr std::size_t kMaxDirEntries = 100000;

    struct Queue;
    struct Reads;

private:
    void run(FsCommand command, const std::string& path, const FsOptions& options, std::string text,
             BridgeReplyFn reply);

    FsRoots roots_;
    ApprovedPaths approved_;
    ApprovedPaths folders_;  // chosen in the folder dialog
    SyncScope sync_;
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<Reads> reads_;
    std::size_t readPiece_;

    /// A write in pieces goes to its file as they come, on the worker
    /// thread, and shows at its path only once finished.
    struct Stream;
    struct OpenWrite {
        std::shared_ptr<Stream> stream;
        std::size_t bytes = 0;  // as the file will hold them
        bool begun = false;     // a first byte came
    };
    using OpenWrites = std::map<std::uint64_t, OpenWrite>;  // by number, so the oldest is first
    std::shared_ptr<OpenWrites> writes_ = std::make_shared<OpenWrites>();
    std::uint64_t nextWrite_ = 1;
};

/// The disk work of one resolved operation, as the worker thread does it:
/// exists, mkdir, writeTextFile, readDir and remove, in the backup folder
/// (or, for writeTextFile, at an approved path).
BridgeReply performFsOperation(FsCommand command, const FsTarget& target, const FsRoots& roots,
                               bool recursive, std::string_view text);

}  // namespace velune
