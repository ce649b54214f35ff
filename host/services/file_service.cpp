/*
 * Carries out the page's file commands and answers each through its reply callback. A request is
 * first checked as text by resolveFsPath(); what passes goes to one Queue, which runs the disk
 * work of one item at a time in the background, in the order given. Single operations go through
 * run() to performFsOperation(), while long texts are written and read in pieces under a number.
 * The tables of open writes and reads are touched by the calls and the |done| halves, not by the
 * |work| halves, which hold their own stream through a shared pointer.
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

BridgeReply systemFailure(FsCommand command, const std::string& path, int err) {
    return refused(std::string(fsCommandName(command)) + ": " + path + ": " + g_strerror(err));
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folders are made with mode 0700. With |recursive| missing parents are made too; without it a
// missing parent is an error.
BridgeReply makeFolder(const FsTarget& target, bool recursive) {
    const int rc = recursive ? g_mkdir_with_parents(target.path.c_str(), 0700)
                             : g_mkdir(target.path.c_str(), 0700);
    if (rc == 0) return resolved("null");
    // Saved at once, because the test below may change errno.
    const int err = errno;
    // An existing folder is what the caller wanted.
    if (err == EEXIST && g_file_test(target.path.c_str(), G_FILE_TEST_IS_DIR)) return resolved("null");
    return systemFailure(FsCommand::Mkdir, target.path, err);
}

struct DirEntry {
    std::string name;
    bool isFile = false, isDirectory = false, isSymlink = false;
    std::uint64_t size = 0;
    double mtimeMs = 0;
};

BridgeReply listFolder(const FsTarget& target, const FsRoots& roots) {
    constexpr FsCommand command = FsCommand::ReadDir;
    std::string error;
    UniqueFd fd(openInScope(command, target.path, O_RDONLY | O_DIRECTORY, S_IFDIR, roots, error));
    if (!fd) return refused(std::move(error));
    // Until this succeeds the descriptor belongs to |fd|, which closes it on the failure return;
    // afterwards closedir() does.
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
        // Links are not followed, so one is listed as a link with its own size and time, even when
        // it leads nowhere.
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        // Tested before adding, so a folder with exactly the limit is still listed. One more
        // refuses the whole listing, since a shortened one would look complete.
        if (entries.size() == FileService::kMaxDirEntries) {
            tooMany = true;
            break;
        }
        // The time is in milliseconds with a fraction: 1 s and 500000000 ns give 1000 + 500 =
        // 1500.
        entries.push_back(DirEntry{std::string(name), S_ISREG(st.st_mode), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode),
                                   static_cast<std::uint64_t>(st.st_size),
                                   static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
                                       static_cast<double>(st.st_mtim.tv_nsec) / 1e6});
    }
    const int err = errno;
    closedir(dir);
    if (tooMany)
        return refused(std::string(fsCommandName(command)) + ": " + target.path + ": too many entries (over " +
                       std::to_string(FileService::kMaxDirEntries) + ")");
    if (err != 0) return systemFailure(command, target.path, err);
    // readdir() promises no order; sorting by bytes gives the same list for the same folder.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    // The ordered type keeps the keys in the order written here.
    auto list = nlohmann::ordered_json::array();
    for (const auto& e : entries)
        list.push_back({{"name", e.name},
                        {"isFile", e.isFile},
                        {"isDirectory", e.isDirectory},
                        {"isSymlink", e.isSymlink},
                        {"size", e.size},
                        {"mtimeMs", e.mtimeMs}});
    // dump() throws on text that is not UTF-8, so the filter on names above is also what lets this
    // succeed.
    return resolved(list.dump());
}

// Removes a regular file by its name relative to an open, checked folder. Look and removal both go
// through that descriptor, so moving or relinking the folder's path in between cannot lead them
// elsewhere.
BridgeReply removeFile(const FsTarget& target, const FsRoots& roots) {
    constexpr FsCommand command = FsCommand::Remove;
    std::string error;
    // The folder is checked where it really is; the name in it is then
    // looked at without following anything.
    UniqueFd dir(openInScope(command, parentOf(target.path), O_RDONLY | O_DIRECTORY, S_IFDIR, roots, error,
                             target.path));
    if (!dir) return refused(std::move(error));
    const std::string name = lastComponent(target.path);
    struct stat st {};
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return systemFailure(command, target.path, errno);
    if (S_ISLNK(st.st_mode))
        return refused(std::string(fsCommandName(command)) + ": path not allowed: " + target.path +
                       " (a symbolic link)");
    if (S_ISDIR(st.st_mode)) return systemFailure(command, target.path, EISDIR);
    if (!S_ISREG(st.st_mode))
        return refused(std::string(fsCommandName(command)) + ": path not allowed: " + target.path +
                       " (not a regular file)");
    // Without AT_REMOVEDIR a folder swapped in meanwhile stays; a link
    // swapped in is removed itself, never what it leads to.
    if (unlinkat(dir.get(), name.c_str(), 0) != 0) return systemFailure(command, target.path, errno);
    return resolved("null");
}

}  // namespace

// The table of open reads. It is shared with the queued |done| callbacks, so it stays valid for
// them even when the service itself is gone.
struct FileService::Reads {
    // The state of one read, passed from piece to piece. It needs no lock because the queue runs
    // the pieces one after another.
    struct Open {
        UniqueFd fd;
        std::string path;
        std::size_t total = 0;  // bytes read so far
        std::string carry;      // the start of a character the last piece cut off
        bool first = true;
    };
    std::map<std::uint64_t, std::shared_ptr<Open>> open;  // by number, so the oldest is first
    std::uint64_t next = 1;
};

// Runs items strictly one at a time. |pending| and |busy| have no lock, so push() and the
// completion callbacks have to run on the same thread. The completion callback holds the queue
// itself, so items already waiting still run after the service has let go of it.
struct FileService::Queue : std::enable_shared_from_this<Queue> {
    struct Item {
        // |work| does the blocking part in the background; |done| follows it and gives the reply.
        // They share results through a pointer both capture.
        std::function<void()> work, done;
    };
    std::deque<Item> pending;
    bool busy = false;

    void push(Item item) {
        pending.push_back(std::move(item));
        // While an item is running, its completion starts the next one, so starting here as well
        // would let two run at once.
        if (!busy) next();
    }

    void next() {
        // |busy| stays true from the start of one item to the start of the next and turns false
        // only when nothing waits. With A running and B pushed, A's completion starts B and then
        // answers A.
        busy = !pending.empty();
        if (!busy) return;
        Item item = std::move(pending.front());
        pending.pop_front();
        runInBackground(std::move(item.work), [self = shared_from_this(), done = std::move(item.done)] {
            // Started first, so a reply that throws cannot stall the queue;
            // its own reply still comes after this one.
            self->next();
            done();
        });
    }
};

// The roots are normalized here because later checks compare them as text. A read piece is at
// least 4 bytes, the longest UTF-8 character: a smaller one could fill up with part of a character
// and never get further.
FileService::FileService(FsRoots roots, std::size_t readPieceBytes)
    : roots_{normalizePath(roots.documents), normalizePath(roots.backup)},
      queue_(std::make_shared<Queue>()),
      reads_(std::make_shared<Reads>()),
      readPiece_(std::max<std::size_t>(readPieceBytes, 4)) {}

void FileService::approve(const std::string& absolutePath) {
    // A relative path is ignored. The rest is stored normalized, so "/x//a.txt" approves
    // "/x/a.txt", the form resolveFsPath() looks up.
    if (g_path_is_absolute(absolutePath.c_str())) approved_.insert(normalizePath(absolutePath));
}

bool FileService::isApproved(const std::string& absolutePath) const {
    // Asks the same rules a write would meet. A path inside the backup folder is writable without
    // approval, so the flag is needed besides |ok|.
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

// One write in progress, held by its table entry and by each queued item that uses it. When the
// last holder lets go before a commit, the writer's destructor discards the unfinished file.
struct FileService::Stream {
    FsTarget target;
    AtomicFileWriter writer;
    bool begun = false;  // a first byte came: a byte-order mark now is text
};

// Answers with the number that later pieces must give. The number is entered in the table before
// the file is opened, and taken out again by the |done| half if opening fails.
void FileService::beginWrite(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    auto resolution = resolveFsPath(FsCommand::WriteTextFile, path, options.baseDir, roots_, approved_);
    if (!resolution.ok) return reply(refused(std::move(resolution.error)));
    // A full table makes room by dropping its first entry. Later calls with that number are told
    // there is no open write, while pieces already queued keep their stream and still run.
    if (writes_->size() >= kMaxOpenWrites) writes_->erase(writes_->begin());
    const std::uint64_t id = nextWrite_++;
    auto stream = std::make_shared<Stream>();
    stream->target = std::move(resolution.target);
    writes_->emplace(id, OpenWrite{stream, 0});
    // Starts as success, and |work| replaces it only on failure. It is shared because the two
    // halves are separate closures.
    auto result = std::make_shared<BridgeReply>(resolved(std::to_string(id)));
    queue_->push({[stream, result, roots = roots_] {
                      constexpr FsCommand command = FsCommand::WriteTextFile;
                      // Done in the same item as the open, so that little time passes between
                      // looking at the links and using the path.
                      if (auto error = realScopeError(command, stream->target, roots); !error.empty())
                          *result = refused(std::move(error));
                      else if (const int err = stream->writer.open(stream->target.path))
                          *result = systemFailure(command, stream->target.path, err);
                  },
                  [writes = writes_, id, result, reply = std::move(reply)] {
                      if (!result->ok) writes->erase(id);
                      reply(std::move(*result));
                  }});
}

// Takes the next piece of a write. Pieces may be sent without waiting for replies, since the queue
// keeps their order.
void FileService::appendWrite(std::uint64_t id, std::string_view piece, BridgeReplyFn reply) {
    const auto it = writes_->find(id);
    if (it == writes_->end()) return reply(refused("fs.writeTextFile: no open write " + std::to_string(id)));
    // Bytes are counted when a piece is accepted, not when it is written, so pieces still waiting
    // count too. Reaching the limit exactly is allowed; going over it ends the write.
    if (it->second.bytes + piece.size() > kMaxWriteBytes) {
        writes_->erase(it);
        return reply(refused("fs.writeTextFile: text too large (over 1 GiB)"));
    }
    it->second.bytes += piece.size();
    auto result = std::make_shared<BridgeReply>(resolved("null"));
    // The piece is copied, because the caller's view need not last until the work runs.
    queue_->push({[stream = it->second.stream, result, text = std::string(piece)] {
                      std::string_view bytes = text;
                      // UTF-8 without a byte-order mark, whatever the page sent.
                      if (!stream->begun && !bytes.empty()) {
                          // Set by the first piece with any bytes, so an empty piece before it
                          // does not use up the look for the mark.
                          stream->begun = true;
                          if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
                      }
                      // If opening was refused or failed, the writer has no file and returns an
                      // errno here, so a piece queued behind it writes nothing.
                      if (const int err = stream->writer.append(bytes))
                          *result = systemFailure(FsCommand::WriteTextFile, stream->target.path, err);
                  },
                  [writes = writes_, id, result, reply = std::move(reply)] {
                      // A failed piece ends the write: nothing of it is kept.
                      if (!result->ok) writes->erase(id);
                      reply(std::move(*result));
                  }});
}

// Ends a write and puts the file in place. The entry goes at once, so no further piece is
// accepted, while the commit waits in the queue behind those already taken.
void FileService::finishWrite(std::uint64_t id, BridgeReplyFn reply) {
    const auto it = writes_->find(id);
    if (it == writes_->end()) return reply(refused("fs.writeTextFile: no open write " + std::to_string(id)));
    auto stream = std::move(it->second.stream);
    writes_->erase(it);
    auto result = std::make_shared<BridgeReply>(resolved("null"));
    queue_->push({[stream, result] {
                      // If an earlier piece failed, the writer still holds that errno and returns
                      // it here, and the old file stays.
                      if (const int err = stream->writer.commit())
                          *result = systemFailure(FsCommand::WriteTextFile, stream->target.path, err);
                  },
                  [result, reply = std::move(reply)] { reply(std::move(*result)); }});
}

void FileService::abortWrite(std::uint64_t id, BridgeReplyFn reply) {
    // Pieces already on their way still run; the file goes with the last of them.
    writes_->erase(id);
    reply(resolved("null"));
}

void FileService::readDir(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    run(FsCommand::ReadDir, path, options, {}, std::move(reply));
}

void FileService::remove(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    run(FsCommand::Remove, path, options, {}, std::move(reply));
}

// Checks both paths as text before anything is queued, then does the whole copy as one item. An
// approved path does not help here: the copy rule looks at the backup folder alone.
void FileService::copyFile(const std::string& from, const std::string& to, const FsOptions& options,
                           BridgeReplyFn reply) {
    constexpr FsCommand command = FsCommand::CopyFile;
    auto source = resolveFsPath(command, from, options.baseDir, roots_, approved_);
    if (!source.ok) return reply(refused(std::move(source.error)));
    auto target = resolveFsPath(command, to, options.baseDir, roots_, approved_);
    if (!target.ok) return reply(refused(std::move(target.error)));
    struct Job {
        std::string from;
        FsTarget to;
        FsRoots roots;
        BridgeReply result = resolved("null");
    };
    auto job = std::make_shared<Job>(Job{std::move(source.target.path), std::move(target.target), roots_});
    queue_->push({[job] {
                      std::string error;
                      // The source is opened first, so a missing or refused one leaves the target
                      // untouched.
                      UniqueFd in(openInScope(command, job->from, O_RDONLY, S_IFREG, job->roots, error));
                      if (!in) {
                          job->result = refused(std::move(error));
                          return;
                      }
                      struct stat st {};
                      // The size comes from the open descriptor, so it belongs to the very file
                      // that will be copied.
                      if (fstat(in.get(), &st) != 0) {
                          job->result = systemFailure(command, job->from, errno);
                          return;
                      }
                      if (static_cast<std::uint64_t>(st.st_size) > kMaxWriteBytes) {
                          job->result = refused(std::string(fsCommandName(command)) + ": " + job->from +
                                                ": file too large (over 1 GiB)");
                          return;
                      }
                      if (error = realScopeError(command, job->to, job->roots); !error.empty()) {
                          job->result = refused(std::move(error));
                          return;
                      }
                      // The writer lives only inside this work. If a step below fails, later ones
                      // are skipped and the half-made copy is discarded with it.
                      AtomicFileWriter writer;
                      int err = writer.open(job->to.path);
                      if (err == 0) err = writer.appendFrom(in.get());
                      if (err == 0) err = writer.commit();
                      if (err != 0) job->result = systemFailure(command, job->to.path, err);
                  },
                  [job, reply = std::move(reply)] { reply(std::move(job->result)); }});
}

std::size_t FileService::openReads() const { return reads_->open.size(); }

// Opens a file for reading in pieces. Unlike beginWrite(), it gives out a number only once the
// file is open, so a failed open takes no place in the table.
void FileService::beginRead(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    constexpr FsCommand command = FsCommand::ReadTextFile;
    auto resolution = resolveFsPath(command, path, options.baseDir, roots_, approved_);
    if (!resolution.ok) return reply(refused(std::move(resolution.error)));
    struct Job {
        std::string path;
        FsRoots roots;
        UniqueFd fd;
        // The answer if |done| is reached without the work having started; the first step of the
        // work clears it.
        std::string error = "interrupted";
    };
    auto job = std::make_shared<Job>(Job{std::move(resolution.target.path), roots_, UniqueFd(), "interrupted"});
    queue_->push({[job] {
                      job->error.clear();
                      job->fd.reset(openInScope(command, job->path, O_RDONLY, S_IFREG, job->roots, job->error));
                      if (!job->fd) return;
                      struct stat st {};
                      if (fstat(job->fd.get(), &st) != 0) {
                          job->error = std::string(fsCommandName(command)) + ": " + job->path + ": " + g_strerror(errno);
                          // An empty descriptor is how the |done| half recognizes a failure, so it
                          // is dropped along with setting the error.
                          job->fd.reset();
                      } else if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) {
                          job->error = std::string(fsCommandName(command)) + ": " + job->path +
                                       ": file too large (over 512 MiB)";
                          job->fd.reset();
                      }
                  },
                  [job, reads = reads_, reply = std::move(reply)] {
                      if (!job->fd) return reply(refused(std::move(job->error)));
                      // The oldest read gives way. A piece of it that is already queued holds the
                      // read itself and is still answered.
                      if (reads->open.size() >= kMaxOpenReads) reads->open.erase(reads->open.begin());
                      const std::uint64_t id = reads->next++;
                      auto open = std::make_shared<Reads::Open>();
                      open->fd = std::move(job->fd);
                      open->path = std::move(job->path);
                      reads->open.emplace(id, std::move(open));
                      reply(resolved(std::to_string(id)));
                  }});
}

// Answers with the next piece of text, or "null" at the end. Each piece starts with the bytes the
// previous one could not use and stops at a whole character, so the answers joined together are
// the file's text.
void FileService::nextRead(std::uint64_t id, BridgeReplyFn reply) {
    const auto it = reads_->open.find(id);
    if (it == reads_->open.end()) return reply(refused("fs.readTextFile: no open read " + std::to_string(id)));
    struct Job {
        std::shared_ptr<Reads::Open> read;
        std::size_t piece;
        BridgeReply result = refused("interrupted");
        // True from the start, so each early return in the work ends the read; only a delivered
        // piece turns it off.
        bool finished = true;  // the read ends with this answer
    };
    auto job = std::make_shared<Job>(Job{it->second, readPiece_});
    queue_->push({[job] {
                      Reads::Open& r = *job->read;
                      const std::string prefix = std::string(fsCommandName(FsCommand::ReadTextFile)) + ": " + r.path;
                      // The kept bytes go to the front and count toward the piece size: with a
                      // piece of 4 and 2 bytes kept, at most 2 more are read.
                      std::string buffer = std::move(r.carry);
                      r.carry.clear();
                      const std::size_t before = buffer.size();
                      buffer.resize(job->piece);
                      std::size_t filled = before;
                      bool end = false;
                      // read() may return less than asked before the end, so only a result of 0
                      // counts as the end.
                      while (filled < buffer.size()) {
                          const ssize_t n = read(r.fd.get(), buffer.data() + filled, buffer.size() - filled);
                          if (n < 0 && errno == EINTR) continue;
                          if (n < 0) {
                              job->result = refused(prefix + ": " + g_strerror(errno));
                              return;
                          }
                          if (n == 0) {
                              end = true;
                              break;
                          }
                          filled += static_cast<std::size_t>(n);
                      }
                      buffer.resize(filled);
                      // Only the new bytes are added, as the kept ones were counted with the piece
                      // before.
                      r.total += filled - before;
                      // The file may have grown since it was opened.
                      if (r.total > kMaxReadBytes) {
                          job->result = refused(prefix + ": file too large (over 512 MiB)");
                          return;
                      }
                      std::string_view text = buffer;
                      // A piece holds at least 4 bytes, so the 3-byte mark cannot be split between
                      // the first piece and the second.
                      if (r.first) {
                          r.first = false;
                          if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
                      }
                      // Text left at the end is delivered first, and the call after it gets this
                      // "null".
                      if (end && text.empty()) {
                          job->result = resolved("null");
                          return;
                      }
                      // With a piece of 4 and the text "abcé", the first read ends inside "é":
                      // "abc" is delivered and one byte is kept, then "é" follows. At the end all
                      // bytes are tested, so a file that stops inside a character is refused, not
                      // quietly cut.
                      const std::size_t whole = end ? text.size() : wholeCharactersPrefix(text);
                      if (!isValidUtf8(text.substr(0, whole))) {
                          job->result = refused(prefix + ": not UTF-8 text");
                          return;
                      }
                      r.carry.assign(text.substr(whole));
                      // An empty piece is not the end. With a piece of 4, a byte-order mark and
                      // the first byte of "é" leave no whole character, so the text is empty while
                      // that byte waits in |carry|.
                      job->result = resolvedText(std::string(text.substr(0, whole)));
                      job->finished = false;
                  },
                  [job, reads = reads_, id, reply = std::move(reply)] {
                      if (job->finished) {
                          // The entry may already be gone, through abortRead() or to make room for
                          // a newer read.
                          const auto at = reads->open.find(id);
                          if (at != reads->open.end() && at->second == job->read) reads->open.erase(at);
                      }
                      reply(std::move(job->result));
                  }});
}

void FileService::abortRead(std::uint64_t id, BridgeReplyFn reply) {
    // The descriptor closes once no queued piece holds the read; pieces already queued are still
    // answered.
    reads_->open.erase(id);
    reply(resolved("null"));
}

// The common path of commands that take one path and give one answer. A refusal on the text alone
// is answered before this returns, so it can come ahead of replies to requests still in the queue.
void FileService::run(FsCommand command, const std::string& path, const FsOptions& options,
                      std::string text, BridgeReplyFn reply) {
    auto resolution = resolveFsPath(command, path, options.baseDir, roots_, approved_);
    if (!resolution.ok) {
        reply(refused(std::move(resolution.error)));
        return;
    }
    struct Job {
        FsTarget target;
        FsRoots roots;
        bool recursive;
        std::string text;
        BridgeReply result = refused("interrupted");
    };
    // The job has its own copies of the target, roots and text, so the work does not reach into
    // the service.
    auto job = std::make_shared<Job>(Job{std::move(resolution.target), roots_, options.recursive, std::move(text)});
    queue_->push({[job, command] {
                      job->result = performFsOperation(command, job->target, job->roots, job->recursive, job->text);
                      job->text = std::string();  // the memory goes back before the reply
                  },
                  [job, reply = std::move(reply)] { reply(std::move(job->result)); }});
}

// Does one operation and returns its answer, blocking until it is finished. It uses nothing but
// its arguments, which lets run() call it in the background. The target must have come through
// resolveFsPath(), because the checks here cover only where links lead.
BridgeReply performFsOperation(FsCommand command, const FsTarget& target, const FsRoots& roots,
                               bool recursive, std::string_view text) {
    // These check what they opened, not the path beforehand.
    if (command == FsCommand::ReadDir) return listFolder(target, roots);
    if (command == FsCommand::Remove) return removeFile(target, roots);
    // One answer cannot carry a read in pieces; beginRead() and nextRead() do that work.
    if (command == FsCommand::ReadTextFile) return refused("fs.readTextFile: read in pieces");
    // The commands below work by path, so the place is checked just before they use it.
    if (auto error = realScopeError(command, target, roots); !error.empty()) return refused(std::move(error));
    switch (command) {
        case FsCommand::Exists:
            // The test follows links, so a link that leads nowhere gives "false".
            return resolved(g_file_test(target.path.c_str(), G_FILE_TEST_EXISTS) ? "true" : "false");
        case FsCommand::Mkdir:
            return makeFolder(target, recursive);
        case FsCommand::WriteTextFile: {
            // UTF-8 without a byte-order mark, whatever the page sent.
            if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
            if (const int err = writeFileAtomically(target.path, text))
                return systemFailure(command, target.path, err);
            return resolved("null");
        }
        default:
            // CopyFile ends up here, as it needs two paths and is handled in copyFile().
            break;
    }
    return refused("unknown file operation");
}

}  // namespace velune
