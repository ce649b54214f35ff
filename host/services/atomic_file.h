#pragma once
// Whole-file replacement that a crash or a full disk cannot leave half done.

#include <string>
#include <string_view>

namespace velune {

/// Replaces the file at |path| with |data|, or leaves it exactly as it
/// was. The bytes go to a file in the same folder that has no name yet
/// (a hidden temporary name where the file system cannot do that), reach
/// the disk, and only then are renamed over |path|. A new file has mode
/// 0600. Returns 0, or the errno of the step that failed.
int writeFileAtomically(const std::string& path, std::string_view data);

}  // namespace velune
