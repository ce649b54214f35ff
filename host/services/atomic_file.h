#pragma once
// Whole-file replacement that a crash or a full disk cannot leave half done.

#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace velune {

/// Replaces the file at |path| with |data|, or leaves it exactly as it
/// was. The bytes go to a file in the same folder that has no name yet
/// (a hidden temporary name where the file system cannot do that), reach
/// the disk, and only then are renamed over |path|. A new file has mode
/// 0600. Returns 0, or the errno of the step that failed.
int writeFileAtomically(const std::string& path, std::string_view data);
/// The same for the file |name| in the open folder |dir|.
int writeFileAtomically(UniqueFd dir, const std::string& name, std::string_view data);

/// The same replacement with the bytes given a piece at a time, so a long
/// text reaches the disk as it comes instead of being held whole first.
/// Nothing is seen at the path until commit(); a writer dropped before
/// that leaves no trace. Each call returns 0 or an errno; after a failure
/// every later call fails with it.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    /// Opens the folder of |path| (links followed) and writes there.
    int open(const std::string& path);
    /// Writes the file |name| (a name, not a path) in the open folder |dir|:
    /// every step acts on that folder, whatever its path comes to name
    /// meanwhile, and replaces the name itself, never what a link there
    /// leads to.
    int open(UniqueFd dir, const std::string& name);
    int append(std::string_view data);
    /// Appends what is left to read of |source|, copied by the kernel.
    int appendFrom(int source);
    int commit();

private:
    int fail(int err);

    UniqueFd dir_, fd_;
    std::string base_, name_;  // the file's name; the temporary one, once there is one
    int error_ = 0;
};

}  // namespace velune
