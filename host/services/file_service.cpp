/*
 * Carries out the page's file calls. Paths are resolved first, on the caller's side, and a refused
 * one is answered at once; the disk work then goes through one queue that runs a single job at a
 * time in the background. A job leaves its outcome in an object shared with the callback that
 * sends the reply. Small operations pass through run and performFsOperation, while long texts move
 * in pieces through numbered reads and writes that end by finishing, aborting, failing or making
 * room for newer ones. The tables of open reads and writes are touched by the methods and the
 * reply callbacks, not by the background work.
 */
#include "services/file_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/atomic_file.h"
#include "base/background.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace velune {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Enough for the source of a copy: copyFile resolves its paths without chosen or sync folders, so
// the backup folder is the only scope that can have allowed them.
FsScope backupScope(const FsRoots& roots) { return FsScope{roots.backup}; }

// "512 MiB": the limit as the refusals say it.
std::string limitText() { return std::to_string(FileService::kMaxFileBytes >> 20) + " MiB"; }

BridgeReply tooLarge(FsCommand command, std::string_view path, std::string_view what) {
    return refused(std::string(fsCommandName(command)) + ": " + std::string(path) + ": " + std::string(what) +
                       " too large (over " + limitText() + ")",
                   reason::kTooLarge);
}

// A number that was never given, one already finished or aborted, and one dropped to make room all
// get this same answer.
BridgeReply notOpen(FsCommand command, std::string_view what, std::uint64_t id) {
    return refused(std::string(fsCommandName(command)) + ": no open " + std::string(what) + " " + std::to_string(id),
                   reason::kNotOpen);
}

// |path| must begin with |folder|, as a resolved target does with its scope's folder.
// "/d/Velune/a/b" below "/d/Velune" gives "a" and "b"; the folder itself gives no names.
std::vector<std::string> namesBelow(const std::string& path, const std::string& folder) {
    std::vector<std::string> names;
    std::string_view rest = std::string_view(path).substr(folder.size());
    while (!rest.empty()) {
        if (rest.front() == '/') {
            rest.remove_prefix(1);
            continue;
        }
        // Without a further slash find returns npos, and min turns that into the rest of the
        // string.
        const auto slash = std::min(rest.find('/'), rest.size());
        names.emplace_back(rest.substr(0, slash));
        rest.remove_prefix(slash);
    }
    return names;
}

// The backup folder, made in Documents when it is missing and the call
// asks for it (its own mkdir, or a recursive one below it); Documents too
// when |recursive|.
UniqueFd openOrMakeBackup(const FsTarget& target, const FsRoots& roots, bool make, bool recursive,
                          BridgeReply& failure) {
    constexpr FsCommand command = FsCommand::Mkdir;
    UniqueFd folder(open(roots.backup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only a missing folder is made. Other errors, such as a denied permission, are reported as
    // they are, and so is a missing folder when |make| is false.
    if (folder || errno != ENOENT || !make) {
        if (!folder) failure = systemFailure(command, target.path, errno);
        return folder;
    }
    // Documents is the person's own folder, made as any program would.
    if (recursive && g_mkdir_with_parents(roots.documents.c_str(), 0700) != 0) {
        failure = systemFailure(command, target.path, errno);
        return UniqueFd();
    }
    // The backup folder is made and then opened through this one descriptor, so both steps happen
    // in the same Documents folder even if its path changes in between.
    UniqueFd documents(open(roots.documents.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = lastComponent(roots.backup);
    // EEXIST is accepted because another program may have made the folder since the first open;
    // the open below then decides whether it really is one.
    if (!documents || (mkdirat(documents.get(), name.c_str(), 0700) != 0 && errno != EEXIST)) {
        failure = systemFailure(command, target.path, errno);
        return UniqueFd();
    }
    folder.reset(openat(documents.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // ENOTDIR means that something else holds the name, which a mkdir reports as already existing.
    if (!folder) failure = systemFailure(command, target.path, errno == ENOTDIR ? EEXIST : errno);
    return folder;
}

// From the scope's folder down, one name at a time: each folder is opened
// in the one before it and checked where it really is before the next
// name is looked up in it, so nothing made here lands outside.
BridgeReply makeFolder(const FsTarget& target, const FsRoots& roots, bool recursive) {
    constexpr FsCommand command = FsCommand::Mkdir;
    const FsScope scope = scopeOf(target, roots);
    BridgeReply failure;
    UniqueFd dir;
    if (target.folder.empty()) {
        // A missing backup folder is made for a recursive call or when it is itself the target. A
        // plain mkdir of "<backup>/a" without it fails with ENOENT.
        dir = openOrMakeBackup(target, roots, recursive || target.path == scope.folder, recursive, failure);
    } else {
        // In a chosen folder, one level at a time: never the chosen folder
        // itself again, once it is gone.
        recursive = false;
        dir.reset(open(scope.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) failure = systemFailure(command, target.path, errno);
    }
    if (!dir) return failure;
    std::string real;
    // Read once, from the open folder, and used for every level below, so all names are measured
    // against the same place.
    if (!realPathOf(dir.get(), real)) return scopeRefusal(command, target.path, "cannot tell where it leads");
    // When the target is the scope's folder itself there are no names, the loop is skipped and the
    // call succeeds.
    const auto names = namesBelow(target.path, scope.folder);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        const char* name = names[i].c_str();
        // Opening comes before making, so a folder that already exists is a success, recursive or
        // not. For "<backup>/a/b" with "a" missing, a plain call stops at "a" with ENOENT, while a
        // recursive one makes "a" and then "b".
        UniqueFd next(openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next && errno == ENOENT && (recursive || last)) {
            // One that appears meanwhile is as good as one made here.
            if (mkdirat(dir.get(), name, 0700) != 0 && errno != EEXIST) return systemFailure(command, target.path, errno);
            next.reset(openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (!next) {
            // The last name held by something that is not a folder: it exists.
            const int err = errno;
            // ENOENT on the last name means that it is taken as well: a link leading nowhere fails
            // to open, makes mkdirat say EEXIST and fails to open again.
            return systemFailure(command, target.path, last && (err == ENOTDIR || err == ENOENT) ? EEXIST : err);
        }
        if (!fdWithin(next.get(), real))
            return scopeRefusal(command, target.path, "leads outside " + std::string(scope.name));
        dir = std::move(next);
    }
    return resolved("null");
}

// A link at the name is followed, but only as far as knowing where it
// leads: a name that leads outside is refused, not answered.
BridgeReply existsInScope(const FsTarget& target, const FsRoots& roots) {
    constexpr FsCommand command = FsCommand::Exists;
    const FsScope scope = scopeOf(target, roots);
    // The scope's folder is handled apart because the path below checks the parent, and the parent
    // of this folder lies outside the scope.
    if (target.path == scope.folder) {
        UniqueFd self(open(scope.folder.c_str(), O_PATH | O_CLOEXEC));
        if (self) return resolved("true");
        return errno == ENOENT ? resolved("false") : systemFailure(command, target.path, errno);
    }
    BridgeReply failure;
    std::string real;
    UniqueFd dir = openFolderInScope(command, parentOf(target.path), scope, failure, target.path, &real);
    // A missing parent means that the name is missing too, so the page gets false and not an
    // error. Other failures, a refusal among them, are passed on.
    if (!dir) return failure.code == errnoCode(ENOENT) ? resolved("false") : failure;
    const std::string name = lastComponent(target.path);
    UniqueFd handle(openat(dir.get(), name.c_str(), O_PATH | O_CLOEXEC));
    // The open follows links, so a link that leads nowhere also answers false.
    if (!handle) return errno == ENOENT ? resolved("false") : systemFailure(command, target.path, errno);
    if (!fdWithin(handle.get(), real)) return scopeRefusal(command, target.path, "leads outside " + std::string(scope.name));
    return resolved("true");
}

// The folder a write lands in: checked inside the scope, or exactly where
// the person chose in the save dialog (links followed, as they chose it).
UniqueFd folderToWrite(FsCommand command, const FsTarget& target, const FsRoots& roots, BridgeReply& failure) {
    if (!target.approved) return openFolderInScope(command, parentOf(target.path), scopeOf(target, roots), failure, target.path);
    // An approved path may lie anywhere, so it is not measured against a scope; only an error from
    // the system stops it here.
    UniqueFd folder(open(parentOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) failure = systemFailure(command, target.path, errno);
    return folder;
}

// Describes the name itself, not what a link leads to: a link has only isSymlink set and carries
// its own size and time. For a pipe, socket or device all three flags are false.
struct DirEntry {
    std::string name;
    bool isFile = false, isDirectory = false, isSymlink = false;
    std::uint64_t size = 0;
    double mtimeMs = 0;
};

BridgeReply listFolder(const FsTarget& target, const FsRoots& roots) {
    constexpr FsCommand command = FsCommand::ReadDir;
    BridgeReply failure;
    UniqueFd fd = openFolderInScope(command, target.path, scopeOf(target, roots), failure);
    if (!fd) return failure;
    // The descriptor is released only after this succeeds. On failure |fd| still owns it; on
    // success a second owner would close it twice.
    DIR* dir = fdopendir(fd.get());
    if (dir == nullptr) return systemFailure(command, target.path, errno);
    fd.release();  // the stream owns it now
    std::vector<DirEntry> entries;
    bool tooMany = false;
    errno = 0;
    while (const dirent* e = readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // A name the page could not spell back is of no use to it.
        if (!isValidUtf8(name)) continue;
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        // Only entries that would be kept are counted. Exactly kMaxDirEntries of them are listed;
        // one more refuses the whole listing, so the page never takes a part for the whole.
        if (entries.size() == FileService::kMaxDirEntries) {
            tooMany = true;
            break;
        }
        // The time is in milliseconds with a fraction: 1 second and 500000000 nanoseconds give
        // 1500.0.
        entries.push_back(DirEntry{std::string(name), S_ISREG(st.st_mode), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode),
                                   static_cast<std::uint64_t>(st.st_size),
                                   static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
                                       static_cast<double>(st.st_mtim.tv_nsec) / 1e6});
    }
    const int err = errno;
    closedir(dir);
    if (tooMany)
        return refused(std::string(fsCommandName(command)) + ": " + target.path + ": too many entries (over " +
                           std::to_string(FileService::kMaxDirEntries) + ")",
                       reason::kTooLarge);
    if (err != 0) return systemFailure(command, target.path, err);
    // readdir promises no order. Names are compared by their bytes, so "B.md" comes before "a.md".
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    auto list = nlohmann::ordered_json::array();
    for (const auto& e : entries)
        list.push_back({{"name", e.name},
                        {"isFile", e.isFile},
                        {"isDirectory", e.isDirectory},
                        {"isSymlink", e.isSymlink},
                        {"size", e.size},
                        {"mtimeMs", e.mtimeMs}});
    // dump throws on text that is not UTF-8; the names were filtered for that above.
    return resolved(list.dump());
}

BridgeReply removeFile(const FsTarget& target, const FsRoots& roots) {
    constexpr FsCommand command = FsCommand::Remove;
    BridgeReply failure;
    // The folder is checked where it really is; the name in it is then
    // looked at without following anything.
    UniqueFd dir = openFolderInScope(command, parentOf(target.path), scopeOf(target, roots), failure, target.path);
    if (!dir) return failure;
    const std::string name = lastComponent(target.path);
    struct stat st {};
    // Unlike openFileInScope, this judges the name and not what it leads to, so a link is refused
    // even when its target lies inside the scope.
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return systemFailure(command, target.path, errno);
    if (S_ISLNK(st.st_mode)) return scopeRefusal(command, target.path, "a symbolic link", reason::kNotRegular);
    if (S_ISDIR(st.st_mode)) return systemFailure(command, target.path, EISDIR);
    if (!S_ISREG(st.st_mode)) return scopeRefusal(command, target.path, "not a regular file", reason::kNotRegular);
    // Without AT_REMOVEDIR a folder swapped in meanwhile stays; a link
    // swapped in is removed itself, never what it leads to.
    if (unlinkat(dir.get(), name.c_str(), 0) != 0) return systemFailure(command, target.path, errno);
    return resolved("null");
}

}  // namespace

// Held through a shared pointer that the reply callbacks copy, so a reply arriving after the
// service is gone still finds the table.
struct FileService::Reads {
    // One file being read. A queued piece holds its own reference, so dropping the entry from the
    // table does not close the file under a piece that is still running.
    struct Open {
        UniqueFd fd;
        std::string path;
        // Counts bytes as they come from the file, a leading byte-order mark included, and is what
        // holds a growing file to the limit.
        std::size_t total = 0;  // bytes read so far
        std::string carry;      // the start of a character the last piece cut off
        // A byte-order mark is dropped only at the start of the file; later the same bytes are
        // text.
        bool first = true;
    };
    std::map<std::uint64_t, std::shared_ptr<Open>> open;  // by number, so the oldest is first
    // Numbers only go up and are not reused, so a late call with an old number is told that
    // nothing is open instead of reaching another file.
    std::uint64_t next = 1;
};

// Runs one item at a time in the order pushed, so what a later call does on disk comes after what
// the earlier ones did. There is no lock: push and the completion callback, which calls next, have
// to run on the same thread.
struct FileService::Queue : std::enable_shared_from_this<Queue> {
    struct Item {
        // |work| runs in the background and must not touch the tables; |done| runs after it and
        // sends the reply.
        std::function<void()> work, done;
    };
    std::deque<Item> pending;
    bool busy = false;

    void push(Item item) {
        pending.push_back(std::move(item));
        // When an item is running, its completion callback takes up this one later.
        if (!busy) next();
    }

    void next() {
        // The running item is no longer in |pending|, so |busy| is what keeps push from starting a
        // second one beside it. It turns false only when a completion finds nothing waiting.
        busy = !pending.empty();
        if (!busy) return;
        Item item = std::move(pending.front());
        pending.pop_front();
        // The callback holds the queue itself, which therefore lives until the items already
        // pushed have run.
        runInBackground(std::move(item.work), [self = shared_from_this(), done = std::move(item.done)] {
            // Started first, so a reply that throws cannot stall the queue;
            // its own reply still comes after this one.
            self->next();
            done();
        });
    }
};

// The roots are normalized because scope checks compare text. A piece is at least 4 bytes, the
// length of the longest UTF-8 character: with less, such a character would never fit and the read
// could not move on.
FileService::FileService(FsRoots roots, std::size_t readPieceBytes)
    : roots_{normalizePath(roots.documents), normalizePath(roots.backup), normalizePath(roots.webData)},
      queue_(std::make_shared<Queue>()),
      reads_(std::make_shared<Reads>()),
      readPiece_(std::max<std::size_t>(readPieceBytes, 4)) {}

void FileService::approve(const std::string& absolutePath) {
    // Stored normalized because resolveFsPath looks for the normalized path; "/a//b.md" as given
    // would never match. A relative path is ignored without a word.
    if (g_path_is_absolute(absolutePath.c_str())) approved_.insert(normalizePath(absolutePath));
}

// Returns the folder in the form later targets will name it, or an empty string when the path is
// relative and nothing was added.
std::string FileService::approveFolder(const std::string& absolutePath) {
    if (!g_path_is_absolute(absolutePath.c_str())) return {};
    std::string folder = normalizePath(absolutePath);
    folders_.insert(folder);
    return folder;
}

// Replaces the earlier sync folders, it does not add to them, and drops relative ones. A call
// already in the queue keeps the decision made when it was resolved.
void FileService::setSyncScope(SyncScope scope) {
    ApprovedPaths folders;
    for (const auto& f : scope.folders)
        if (g_path_is_absolute(f.c_str())) folders.insert(normalizePath(f));
    sync_ = SyncScope{std::move(folders), std::move(scope.device)};
}

bool FileService::isApproved(const std::string& absolutePath) const {
    // Chosen and sync folders are left out, and being allowed is not enough: a path inside the
    // backup folder resolves but is not approved unless it was put in the set.
    const auto r = resolveFsPath(FsCommand::WriteTextFile, absolutePath, "", roots_, approved_);
    return r.ok && r.target.approved;
}

void FileService::exists(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    run(FsCommand::Exists, path, options, {}, std::move(reply));
}

void FileService::mkdir(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    run(FsCommand::Mkdir, path, options, {}, std::move(reply));
}

void FileService::writeTextFile(const std::string& path, std::string text, const FsOptions& options,
                                BridgeReplyFn reply) {
    run(FsCommand::WriteTextFile, path, options, std::move(text), std::move(reply));
}

// Shared by the table entry and the queued jobs, and alive until the last of them lets go. Its
// |begun| is used only by the jobs; the table entry has its own, because appendWrite counts a
// piece before the job that writes it has run.
struct FileService::Stream {
    FsTarget target;
    AtomicFileWriter writer;
    bool begun = false;  // a first byte came: a byte-order mark now is text
};

void FileService::beginWrite(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    auto resolution = resolveFsPath(FsCommand::WriteTextFile, path, options.baseDir, roots_, approved_, folders_, sync_);
    if (!resolution.ok) return reply(refused(std::move(resolution.error), reason::kOutsideScope));
    // At the limit the first write in the table gives way to the new one. Its page is not told
    // now; its next call gets the not-open answer.
    if (writes_->size() >= kMaxOpenWrites) writes_->erase(writes_->begin());
    const std::uint64_t id = nextWrite_++;
    auto stream = std::make_shared<Stream>();
    stream->target = std::move(resolution.target);
    // The entry exists before the file is opened, but the page learns the number only from the
    // reply, so it cannot send pieces too early.
    writes_->emplace(id, OpenWrite{stream, 0, false});
    auto result = std::make_shared<BridgeReply>(resolved(std::to_string(id)));
    // The job works on copies of the roots and on the shared stream, so it needs nothing from the
    // service while in the background.
    queue_->push({[stream, result, roots = roots_] {
                      constexpr FsCommand command = FsCommand::WriteTextFile;
                      UniqueFd folder = folderToWrite(command, stream->target, roots, *result);
                      if (!folder) return;
                      if (const int err = stream->writer.open(std::move(folder), lastComponent(stream->target.path)))
                          *result = systemFailure(command, stream->target.path, err);
                  },
                  [writes = writes_, id, result, reply = std::move(reply)] {
                      // The open failed: the entry goes and the reply carries the error instead of
                      // the number.
                      if (!result->ok) writes->erase(id);
                      reply(std::move(*result));
                  }});
}

void FileService::appendWrite(std::uint64_t id, std::string_view piece, BridgeReplyFn reply) {
    const auto it = writes_->find(id);
    if (it == writes_->end()) return reply(notOpen(FsCommand::WriteTextFile, "write", id));
    // Counted as the file will hold it: a leading byte-order mark is dropped.
    std::size_t counted = piece.size();
    // An empty piece does not count as the beginning, so the mark is still looked for in the next
    // one. A first piece of 5 bytes that starts with the mark counts as 2.
    if (!it->second.begun && !piece.empty()) {
        it->second.begun = true;
        if (piece.starts_with(kByteOrderMark)) counted -= kByteOrderMark.size();
    }
    // Checked before queueing, so a piece that goes over the limit is never written, and the whole
    // write ends with it. A text of exactly kMaxFileBytes passes.
    if (it->second.bytes + counted > kMaxFileBytes) {
        // Copied first, because the erase invalidates |it| and may destroy the stream that holds
        // the path.
        const std::string path = it->second.stream->target.path;
        writes_->erase(it);
        return reply(tooLarge(FsCommand::WriteTextFile, path, "text"));
    }
    it->second.bytes += counted;
    auto result = std::make_shared<BridgeReply>(resolved("null"));
    // The piece is copied into the job, since the caller's view need not last until the job runs.
    queue_->push({[stream = it->second.stream, result, text = std::string(piece)] {
                      std::string_view bytes = text;
                      // UTF-8 without a byte-order mark, whatever the page sent.
                      if (!stream->begun && !bytes.empty()) {
                          stream->begun = true;
                          if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
                      }
                      if (const int err = stream->writer.append(bytes))
                          *result = systemFailure(FsCommand::WriteTextFile, stream->target.path, err);
                  },
                  [writes = writes_, id, result, reply = std::move(reply)] {
                      // A failed piece ends the write: nothing of it is kept.
                      if (!result->ok) writes->erase(id);
                      reply(std::move(*result));
                  }});
}

// The entry is removed at once, so a second finish or a late piece gets the not-open answer. The
// commit itself waits in the queue behind the pieces already sent.
void FileService::finishWrite(std::uint64_t id, BridgeReplyFn reply) {
    const auto it = writes_->find(id);
    if (it == writes_->end()) return reply(notOpen(FsCommand::WriteTextFile, "write", id));
    // Moved out before the erase, so the stream lives on in the job.
    auto stream = std::move(it->second.stream);
    writes_->erase(it);
    auto result = std::make_shared<BridgeReply>(resolved("null"));
    queue_->push({[stream, result] {
                      if (const int err = stream->writer.commit())
                          *result = systemFailure(FsCommand::WriteTextFile, stream->target.path, err);
                  },
                  [result, reply = std::move(reply)] { reply(std::move(*result)); }});
}

void FileService::abortWrite(std::uint64_t id, BridgeReplyFn reply) {
    // Pieces already on their way still run; the file goes with the last of them.
    writes_->erase(id);
    // Answers without waiting for the queue, and in the same way for an unknown number, so
    // aborting a write that has already ended does no harm.
    reply(resolved("null"));
}

void FileService::readDir(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    run(FsCommand::ReadDir, path, options, {}, std::move(reply));
}

void FileService::remove(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    run(FsCommand::Remove, path, options, {}, std::move(reply));
}

void FileService::copyFile(const std::string& from, const std::string& to, const FsOptions& options,
                           BridgeReplyFn reply) {
    constexpr FsCommand command = FsCommand::CopyFile;
    // Both paths are resolved without the folder grants and before anything is queued: if either
    // is refused, neither file is touched. As resolveFsPath marks only writes as approved, the
    // destination has its scope checked on disk too.
    auto source = resolveFsPath(command, from, options.baseDir, roots_, approved_);
    if (!source.ok) return reply(refused(std::move(source.error), reason::kOutsideScope));
    auto target = resolveFsPath(command, to, options.baseDir, roots_, approved_);
    if (!target.ok) return reply(refused(std::move(target.error), reason::kOutsideScope));
    struct Job {
        std::string from;
        FsTarget to;
        FsRoots roots;
        BridgeReply result = resolved("null");
    };
    auto job = std::make_shared<Job>(Job{std::move(source.target.path), std::move(target.target), roots_});
    queue_->push({[job] {
                      UniqueFd in = openFileInScope(command, job->from, O_RDONLY, backupScope(job->roots), job->result);
                      if (!in) return;
                      struct stat st {};
                      if (fstat(in.get(), &st) != 0) {
                          job->result = systemFailure(command, job->from, errno);
                          return;
                      }
                      // The size is checked before the destination folder is opened, so a source
                      // that is too large leaves the destination as it was.
                      if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
                          job->result = tooLarge(command, job->from, "file");
                          return;
                      }
                      UniqueFd folder = folderToWrite(command, job->to, job->roots, job->result);
                      if (!folder) return;
                      AtomicFileWriter writer;
                      // Each step runs only if the one before it succeeded. Whichever fails, the
                      // reply names the destination, even when it was reading the source that
                      // failed.
                      int err = writer.open(std::move(folder), lastComponent(job->to.path));
                      if (err == 0) err = writer.appendFrom(in.get());
                      if (err == 0) err = writer.commit();
                      if (err != 0) job->result = systemFailure(command, job->to.path, err);
                  },
                  [job, reply = std::move(reply)] { reply(std::move(job->result)); }});
}

void FileService::syncData(BridgeReplyFn reply) {
    constexpr FsCommand command = FsCommand::SyncData;
    auto result = std::make_shared<BridgeReply>(resolved("null"));
    // In the queue: whatever the page asked to write before is on disk too.
    queue_->push({[result, roots = roots_] {
                      // The web view's data must be there; the others may
                      // not exist yet. One call a file system is enough.
                      const std::string folders[] = {roots.webData, roots.backup, roots.documents};
                      // File systems already flushed, by device number. syncfs flushes the whole
                      // file system, so three folders on one disk need a single call.
                      std::vector<dev_t> synced;
                      for (std::size_t i = 0; i < std::size(folders); ++i) {
                          const std::string& folder = folders[i];
                          if (folder.empty()) continue;
                          UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                          // Index 0 is the web view's folder: if that is set but missing, the call
                          // fails, while the other two are passed over.
                          if (!fd && i > 0 && errno == ENOENT) continue;
                          struct stat st {};
                          // errno belongs to whichever call failed, since fstat is not tried
                          // without a descriptor.
                          if (!fd || fstat(fd.get(), &st) != 0) {
                              *result = systemFailure(command, folder, errno);
                              return;
                          }
                          if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
                          if (syncfs(fd.get()) != 0) {
                              *result = systemFailure(command, folder, errno);
                              return;
                          }
                          // Added only after the flush succeeded, so a folder is skipped only when
                          // its data really was flushed.
                          synced.push_back(st.st_dev);
                      }
                  },
                  [result, reply = std::move(reply)] { reply(std::move(*result)); }});
}

std::size_t FileService::openReads() const { return reads_->open.size(); }

// Replies with the number to pass to nextRead. Unlike a write, a read enters the table only in the
// reply callback, once the file is open and its size checked, so a failed one never takes up a
// place.
void FileService::beginRead(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    constexpr FsCommand command = FsCommand::ReadTextFile;
    auto resolution = resolveFsPath(command, path, options.baseDir, roots_, approved_, folders_, sync_);
    if (!resolution.ok) return reply(refused(std::move(resolution.error), reason::kOutsideScope));
    struct Job {
        std::string path;
        FsScope scope;
        UniqueFd fd;
        // The answer if the work ends without setting another.
        BridgeReply failure = refused("interrupted");
    };
    FsScope scope = scopeOf(resolution.target, roots_);
    auto job = std::make_shared<Job>(Job{std::move(resolution.target.path), std::move(scope), UniqueFd()});
    queue_->push({[job] {
                      job->fd = openFileInScope(command, job->path, O_RDONLY, job->scope, job->failure);
                      if (!job->fd) return;
                      struct stat st {};
                      if (fstat(job->fd.get(), &st) != 0) {
                          job->failure = systemFailure(command, job->path, errno);
                          // The callback looks only at the descriptor, so dropping it is what
                          // turns this into a failure.
                          job->fd.reset();
                      } else if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
                          job->failure = tooLarge(command, job->path, "file");
                          job->fd.reset();
                      }
                  },
                  [job, reads = reads_, reply = std::move(reply)] {
                      if (!job->fd) return reply(std::move(job->failure));
                      // The table is ordered by number, so the first entry is the oldest. Its next
                      // call gets the not-open answer, but a piece already queued still completes.
                      if (reads->open.size() >= kMaxOpenReads) reads->open.erase(reads->open.begin());
                      const std::uint64_t id = reads->next++;
                      auto open = std::make_shared<Reads::Open>();
                      open->fd = std::move(job->fd);
                      open->path = std::move(job->path);
                      reads->open.emplace(id, std::move(open));
                      reply(resolved(std::to_string(id)));
                  }});
}

// Answers with the next piece of text, or with null at the end of the file; the caller asks again
// until null or an error comes. Both of these close the read, so no abort is needed after them.
void FileService::nextRead(std::uint64_t id, BridgeReplyFn reply) {
    const auto it = reads_->open.find(id);
    if (it == reads_->open.end()) return reply(notOpen(FsCommand::ReadTextFile, "read", id));
    struct Job {
        std::shared_ptr<Reads::Open> read;
        std::size_t piece;
        BridgeReply result = refused("interrupted");
        // Starts as true so that every early return in the work ends the read; only a delivered
        // piece sets it to false.
        bool finished = true;  // the read ends with this answer
    };
    auto job = std::make_shared<Job>(Job{it->second, readPiece_});
    queue_->push({[job] {
                      constexpr FsCommand command = FsCommand::ReadTextFile;
                      Reads::Open& r = *job->read;
                      // The bytes held back last time go first. With a piece of 4 bytes, "abcé" is
                      // read as "abc" and half of "é"; the half waits here and the next call joins
                      // it to the other, giving "é". The call after that gives null.
                      std::string buffer = std::move(r.carry);
                      // A moved-from string may hold anything, so it is emptied before it is used
                      // again.
                      r.carry.clear();
                      const std::size_t before = buffer.size();
                      buffer.resize(job->piece);
                      std::size_t filled = before;
                      bool end = false;
                      // read may return less than asked for, so it is repeated until the piece is
                      // full or the file ends.
                      while (filled < buffer.size()) {
                          const ssize_t n = read(r.fd.get(), buffer.data() + filled, buffer.size() - filled);
                          if (n < 0 && errno == EINTR) continue;
                          if (n < 0) {
                              job->result = systemFailure(command, r.path, errno);
                              return;
                          }
                          if (n == 0) {
                              end = true;
                              break;
                          }
                          filled += static_cast<std::size_t>(n);
                      }
                      buffer.resize(filled);
                      // The carried bytes were counted when they were read and are left out here.
                      r.total += filled - before;
                      // The file may have grown since it was opened.
                      if (r.total > kMaxFileBytes) {
                          job->result = tooLarge(command, r.path, "file");
                          return;
                      }
                      std::string_view text = buffer;
                      if (r.first) {
                          r.first = false;
                          if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
                      }
                      // Reached on the first call for an empty file or one that holds only a
                      // byte-order mark.
                      if (end && text.empty()) {
                          job->result = resolved("null");
                          return;
                      }
                      // At the end nothing is held back: a character cut off there will never be
                      // completed, so it has to fail the check below and not wait for more.
                      const std::size_t whole = end ? text.size() : wholeCharactersPrefix(text);
                      if (!isValidUtf8(text.substr(0, whole))) {
                          job->result = refused(std::string(fsCommandName(command)) + ": " + r.path + ": not UTF-8 text",
                                                reason::kNotUtf8);
                          return;
                      }
                      r.carry.assign(text.substr(whole));
                      // The text may be empty before the end, as when a 4-byte first piece holds
                      // the mark and one byte of a longer character. Only null means the end.
                      job->result = resolvedText(std::string(text.substr(0, whole)));
                      job->finished = false;
                  },
                  [job, reads = reads_, id, reply = std::move(reply)] {
                      if (job->finished) {
                          // Looked up again because an abort or a newer read may have removed the
                          // entry while the piece was being read.
                          const auto at = reads->open.find(id);
                          if (at != reads->open.end() && at->second == job->read) reads->open.erase(at);
                      }
                      reply(std::move(job->result));
                  }});
}

void FileService::abortRead(std::uint64_t id, BridgeReplyFn reply) {
    // A piece still in the queue keeps the file open until it is done and gets its own reply; its
    // callback then finds no entry to remove.
    reads_->open.erase(id);
    reply(resolved("null"));
}

void FileService::run(FsCommand command, const std::string& path, const FsOptions& options,
                      std::string text, BridgeReplyFn reply) {
    // The decision is made now, with the grants in force at the time of the call, and a refusal is
    // answered without waiting for earlier calls in the queue.
    auto resolution = resolveFsPath(command, path, options.baseDir, roots_, approved_, folders_, sync_);
    if (!resolution.ok) {
        reply(refused(std::move(resolution.error), reason::kOutsideScope));
        return;
    }
    struct Job {
        FsTarget target;
        FsRoots roots;
        bool recursive;
        std::string text;
        BridgeReply result = refused("interrupted");
    };
    // The job owns copies of all it needs, the text included, so the background work does not
    // reach into the service.
    auto job = std::make_shared<Job>(Job{std::move(resolution.target), roots_, options.recursive, std::move(text)});
    queue_->push({[job, command] {
                      job->result = performFsOperation(command, job->target, job->roots, job->recursive, job->text);
                      job->text = std::string();  // the memory goes back before the reply
                  },
                  [job, reply = std::move(reply)] { reply(std::move(job->result)); }});
}

// Does the disk part of the operations that take one path and one answer. It uses no service state
// and does not repeat the rules on paths, so |target| has to come from resolveFsPath.
BridgeReply performFsOperation(FsCommand command, const FsTarget& target, const FsRoots& roots,
                               bool recursive, std::string_view text) {
    switch (command) {
        case FsCommand::Exists: return existsInScope(target, roots);
        case FsCommand::Mkdir: return makeFolder(target, roots, recursive);
        case FsCommand::ReadDir: return listFolder(target, roots);
        case FsCommand::Remove: return removeFile(target, roots);
        case FsCommand::WriteTextFile: {
            BridgeReply failure;
            UniqueFd folder = folderToWrite(command, target, roots, failure);
            if (!folder) return failure;
            // UTF-8 without a byte-order mark, whatever the page sent.
            if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
            // The whole text goes in one call, without a number or a table entry; beginWrite is
            // the way for a text sent in pieces.
            if (const int err = writeFileAtomically(std::move(folder), lastComponent(target.path), text))
                return systemFailure(command, target.path, err);
            return resolved("null");
        }
        case FsCommand::ReadTextFile: return refused("fs.readTextFile: read in pieces", reason::kBadRequest);
        // These do not fit one path: a copy needs two and syncData takes none, so each has its own
        // method and queues its own work.
        case FsCommand::CopyFile:
        case FsCommand::SyncData: break;
    }
    return refused("unknown file operation", reason::kBadRequest);
}

}  // namespace velune
