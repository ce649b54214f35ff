/*
 * Answers file requests by checking the path on the calling thread and then doing the disk work in
 * the background, one operation at a time in order of arrival. run() resolves the path against the
 * roots and the approved paths, packs what the work needs into a job and queues it;
 * performFsOperation() checks the scope once more before it acts. A long text is gathered in
 * memory under an id by beginWrite() and appendWrite(), and goes to the disk only after
 * finishWrite() passes it to writeTextFile().
 */
#include "file_service.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>

#include "atomic_file.h"
#include "background.h"

namespace velune {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

BridgeReply systemFailure(FsCommand command, const std::string& path, int err) {
    return refused(std::string(fsCommandName(command)) + ": " + path + ": " + g_strerror(err));
}

// Mode 0700 keeps a new folder private to the user. The recursive call already counts an existing
// folder as success, while plain g_mkdir fails with EEXIST, which is accepted below only if the
// path is a folder and not a file.
BridgeReply makeFolder(const FsTarget& target, bool recursive) {
    const int rc = recursive ? g_mkdir_with_parents(target.path.c_str(), 0700)
                             : g_mkdir(target.path.c_str(), 0700);
    if (rc == 0) return resolved("null");
    // Saved at once, because g_file_test may change errno.
    const int err = errno;
    // An existing folder is what the caller wanted.
    if (err == EEXIST && g_file_test(target.path.c_str(), G_FILE_TEST_IS_DIR)) return resolved("null");
    return systemFailure(FsCommand::Mkdir, target.path, err);
}

}  // namespace

// At most one item is in the background, so two writes to one path land in the order they were
// asked for. Nothing here is locked: push() and the completion callback have to run on the same
// thread.
struct FileService::Queue : std::enable_shared_from_this<Queue> {
    struct Item {
        std::function<void()> work, done;
    };
    std::deque<Item> pending;
    bool busy = false;

    void push(Item item) {
        pending.push_back(std::move(item));
        if (!busy) next();
    }

    void next() {
        busy = !pending.empty();
        if (!busy) return;
        Item item = std::move(pending.front());
        pending.pop_front();
        // The callback holds the queue itself, so items still pending are carried out even if the
        // FileService is gone by then.
        runInBackground(std::move(item.work), [self = shared_from_this(), done = std::move(item.done)] {
            // Started first, so a reply that throws cannot stall the queue;
            // its own reply still comes after this one.
            self->next();
            done();
        });
    }
};

FileService::FileService(FsRoots roots)
    : roots_{normalizePath(roots.documents), normalizePath(roots.backup)}, queue_(std::make_shared<Queue>()) {}

// A relative path is ignored without an error. An absolute one is stored in the same normalised
// form as the roots.
void FileService::approve(const std::string& absolutePath) {
    if (g_path_is_absolute(absolutePath.c_str())) approved_.insert(normalizePath(absolutePath));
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

// The path is checked before any text arrives, so a forbidden write is refused at the first call.
// Only the path as given is kept, because finishWrite() has it resolved again by run().
void FileService::beginWrite(const std::string& path, const FsOptions& options, BridgeReplyFn reply) {
    auto resolution = resolveFsPath(FsCommand::WriteTextFile, path, options.baseDir, roots_, approved_);
    if (!resolution.ok) return reply(refused(std::move(resolution.error)));
    // At the limit one open write is dropped to make room, and later calls with its id are
    // refused.
    if (writes_.size() >= kMaxOpenWrites) writes_.erase(writes_.begin());
    const std::uint64_t id = nextWrite_++;
    writes_.emplace(id, OpenWrite{path, options, {}});
    reply(resolved(std::to_string(id)));
}

void FileService::appendWrite(std::uint64_t id, std::string_view piece, BridgeReplyFn reply) {
    const auto it = writes_.find(id);
    if (it == writes_.end()) return reply(refused("fs.writeTextFile: no open write " + std::to_string(id)));
    // The limit counts the whole text gathered so far. Passing it discards the write, not just
    // this piece.
    if (it->second.text.size() + piece.size() > kMaxWriteBytes) {
        writes_.erase(it);
        return reply(refused("fs.writeTextFile: text too large (over 1 GiB)"));
    }
    it->second.text.append(piece);
    reply(resolved("null"));
}

void FileService::finishWrite(std::uint64_t id, BridgeReplyFn reply) {
    const auto it = writes_.find(id);
    if (it == writes_.end()) return reply(refused("fs.writeTextFile: no open write " + std::to_string(id)));
    // Taken out before the write is queued, so the id is spent whatever the outcome; after a
    // failure the caller has to start again with beginWrite().
    OpenWrite write = std::move(it->second);
    writes_.erase(it);
    writeTextFile(write.path, std::move(write.text), write.options, std::move(reply));
}

void FileService::abortWrite(std::uint64_t id, BridgeReplyFn reply) {
    // An unknown id is no error here, so aborting twice does no harm.
    writes_.erase(id);
    reply(resolved("null"));
}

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
        // Stands as the reply if the work ends without storing a result.
        BridgeReply result = refused("interrupted");
    };
    // The job owns copies of all that the background work reads, so that work never touches the
    // service's members.
    auto job = std::make_shared<Job>(Job{std::move(resolution.target), roots_, options.recursive, std::move(text)});
    queue_->push({[job, command] {
                      job->result = performFsOperation(command, job->target, job->roots, job->recursive, job->text);
                      job->text = std::string();  // the memory goes back before the reply
                  },
                  [job, reply = std::move(reply)] { reply(std::move(job->result)); }});
}

BridgeReply performFsOperation(FsCommand command, const FsTarget& target, const FsRoots& roots,
                               bool recursive, std::string_view text) {
    if (auto error = realScopeError(command, target, roots); !error.empty()) return refused(std::move(error));
    switch (command) {
        // g_file_test follows symbolic links, so a link whose target is gone answers "false".
        case FsCommand::Exists:
            return resolved(g_file_test(target.path.c_str(), G_FILE_TEST_EXISTS) ? "true" : "false");
        case FsCommand::Mkdir:
            return makeFolder(target, recursive);
        case FsCommand::WriteTextFile: {
            // UTF-8 without a byte-order mark, whatever the page sent.
            if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
            // Just one leading mark has been removed: the bytes EF BB BF 41 are written as 41. An
            // error code of 0 means success.
            if (const int err = writeFileAtomically(target.path, text))
                return systemFailure(command, target.path, err);
            return resolved("null");
        }
    }
    return refused("unknown file operation");
}

}  // namespace velune
