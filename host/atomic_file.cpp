#include "atomic_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "unique_fd.h"

namespace velune {
namespace {

constexpr std::size_t kChunk = 4u << 20;

std::string tempName(const std::string& base) {
    char suffix[16];
    g_snprintf(suffix, sizeof suffix, "%08x", g_random_int());
    return "." + base + ".tmp-" + suffix;
}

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
        const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

int writeFileAtomically(const std::string& path, std::string_view data) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return EISDIR;

    UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return errno;
    std::string name;  // the temporary name, once there is one
    UniqueFd fd(openat(dirFd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        fd.reset(openNamedTemp(dirFd.get(), base, name));
        if (fd.get() < 0) return errno;
    }
    auto fail = [&](int err) {
        if (!name.empty()) unlinkat(dirFd.get(), name.c_str(), 0);
        return err;
    };
    if (int err = writeAll(fd.get(), data)) return fail(err);
    if (fsync(fd.get()) != 0) return fail(errno);
    if (name.empty())
        if (int err = linkUnnamed(fd.get(), dirFd.get(), base, name)) return fail(err);
    if (renameat(dirFd.get(), name.c_str(), dirFd.get(), base.c_str()) != 0) return fail(errno);
    // The new name reaches the disk with the folder.
    fsync(dirFd.get());
    return 0;
}

}  // namespace velune
