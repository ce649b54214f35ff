#pragma once
// What the page asks of the save dialog, and how the window should present
// it. The dialog itself lives in the GTK layer.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/file_scope.h"

namespace velune {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  ///< without the dot; "*" for every file
};

struct SaveDialogRequest {
    std::string defaultPath;  ///< a suggested name or path; may be empty
    std::vector<FileFilter> filters;
};

/// The user's answer: a path, or nothing when cancelled; |error| when the
/// dialog could not be shown at all.
struct SaveDialogAnswer {
    std::string path;
    std::string error;
};

using SaveDialogDone = std::function<void(SaveDialogAnswer)>;
/// Shows the dialog without waiting for it; |done| runs once, later.
using SaveDialogFn = std::function<void(const SaveDialogRequest&, SaveDialogDone done)>;

/// The automation build's event-log line for one request:
/// "save-dialog <defaultPath> <filters as compact JSON>".
std::string saveDialogLogLine(const SaveDialogRequest& request);

struct SaveSuggestion {
    std::string folder;  ///< where the dialog opens
    std::string name;    ///< the proposed file name
};

/// A relative suggestion is read against the Documents folder ("/" and "\"
/// both separate); an absolute one names its own folder.
SaveSuggestion suggestSaveLocation(std::string_view defaultPath, const FsRoots& roots);

/// A glob matching |extension| in any letter case, e.g. "*.[jJ][sS][oO][nN]";
/// "*" matches every file.
std::string filterPattern(std::string_view extension);

}  // namespace velune
