/*
 * Each write goes through one open, any number of append or appendFrom calls, then commit;
 * writeFileAtomically runs that sequence for data already in memory. Until commit the bytes sit in
 * a temporary file in the target's own folder, because neither a link nor a rename can cross file
 * systems. The calls share three pieces of state: fd_ is set while a file is being written, name_
 * is the temporary name to remove on failure, and error_ keeps the first failure and blocks what
 * follows.
 */
#include "services/atomic_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/unique_fd.h"

namespace velune {
namespace {

constexpr std::size_t kChunk = 4u << 20;

// A random value of 42 with base "a.txt" gives ".a.txt.tmp-0000002a". Randomness doesn't rule out
// a clash, so both callers retry on EEXIST.
std::string tempName(const std::string& base) {
    char suffix[16];
    g_snprintf(suffix, sizeof suffix, "%08x", g_random_int());
    return "." + base + ".tmp-" + suffix;
}

// write may take fewer bytes than asked, so done advances by what was really written: 10 MiB goes
// out as 4, 4 and 2 when nothing is cut short. Empty data returns 0 without a write.
int writeAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t n = std::min(kChunk, data.size() - done);
        const ssize_t w = write(fd, data.data() + done, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

// Gives the unnamed file |fd| a temporary name in |dirFd|.
int linkUnnamed(int fd, int dirFd, const std::string& base, std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = tempName(base);
        // Following the /proc link names the open file itself, not the link. linkat refuses an
        // existing name, so it can't replace the target directly; commit renames afterwards.
        if (linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno == EEXIST) continue;
        if (errno != ENOENT) return errno;
        // No /proc: the direct form, which needs more privilege.
        if (linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        return errno;
    }
    return EEXIST;
}

int openNamedTemp(int dirFd, const std::string& base, std::string& name) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = tempName(base);
        const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

int AtomicFileWriter::open(const std::string& path) {
    if (error_ != 0 || fd_) return fail(error_ != 0 ? error_ : EBUSY);
    const auto slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail(errno);
    return open(std::move(folder), slash == std::string::npos ? path : path.substr(slash + 1));
}

int AtomicFileWriter::open(UniqueFd dir, const std::string& name) {
    if (error_ != 0 || fd_) return fail(error_ != 0 ? error_ : EBUSY);
    if (!dir) return fail(EBADF);
    base_ = name;
    // A path ending in a slash arrives here as an empty name.
    if (base_.empty() || base_ == "." || base_ == "..") return fail(EISDIR);
    if (base_.find('/') != std::string::npos) return fail(EINVAL);

    // The folder is held from here on: the file lands in the one opened.
    dir_ = std::move(dir);
    fd_.reset(openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd_) {
        // These errors mean that the kernel or file system has no unnamed files; others, such as
        // EACCES, are final.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
        fd_.reset(openNamedTemp(dir_.get(), base_, name_));
        if (!fd_) return fail(errno);
    }
    return 0;
}

int AtomicFileWriter::append(std::string_view data) {
    if (error_ != 0 || !fd_) return fail(error_ != 0 ? error_ : EBADF);
    if (int err = writeAll(fd_.get(), data)) return fail(err);
    return 0;
}

int AtomicFileWriter::appendFrom(int source) {
    if (error_ != 0 || !fd_) return fail(error_ != 0 ? error_ : EBADF);
    // In the kernel, without the bytes ever coming up to this process; a
    // pair of files it cannot copy between is read and written instead.
    for (;;) {
        // Null offsets move both files' own positions, so the fallback below resumes exactly where
        // the kernel copy stopped.
        const ssize_t n = copy_file_range(source, nullptr, fd_.get(), nullptr, kChunk, 0);
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
        return fail(errno);
    }
    std::string buffer(kChunk, '\0');
    for (;;) {
        const ssize_t n = read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) return 0;
        if (int err = writeAll(fd_.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return fail(err);
    }
}

int AtomicFileWriter::commit() {
    if (error_ != 0 || !fd_) return fail(error_ != 0 ? error_ : EBADF);
    // The bytes must be on disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (fsync(fd_.get()) != 0) return fail(errno);
    if (name_.empty())
        if (int err = linkUnnamed(fd_.get(), dir_.get(), base_, name_)) return fail(err);
    if (renameat(dir_.get(), name_.c_str(), dir_.get(), base_.c_str()) != 0) return fail(errno);
    name_.clear();  // it is the file now
    fd_.reset();
    // The new name reaches the disk with the folder.
    fsync(dir_.get());
    dir_.reset();
    return 0;
}

// Closing fd_ is enough to discard an unnamed file; a named one has to be unlinked.
int AtomicFileWriter::fail(int err) {
    if (error_ == 0) error_ = err;
    if (!name_.empty() && dir_) unlinkat(dir_.get(), name_.c_str(), 0);
    name_.clear();
    fd_.reset();
    return error_;
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!name_.empty() && dir_) unlinkat(dir_.get(), name_.c_str(), 0);
}

int writeFileAtomically(const std::string& path, std::string_view data) {
    AtomicFileWriter writer;
    if (int err = writer.open(path)) return err;
    if (int err = writer.append(data)) return err;
    return writer.commit();
}

int writeFileAtomically(UniqueFd dir, const std::string& name, std::string_view data) {
    AtomicFileWriter writer;
    if (int err = writer.open(std::move(dir), name)) return err;
    if (int err = writer.append(data)) return err;
    return writer.commit();
}

}  // namespace velune
