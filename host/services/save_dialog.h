#pragma once
// What the page asks of the save dialog and of the folder dialog, how the
// window should present them, and what a folder chosen in the folder dialog
// lets the page do. The dialogs themselves live in the GTK layer.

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

/// Where a dialog opens when the page names no folder of its own.
enum class DialogFolder { Documents, Home };

struct SaveDialogRequest {
    std::string defaultPath;  ///< a suggested name or path; may be empty
    std::vector<FileFilter> filters;
    /// What a relative |defaultPath| is read against: the Documents folder,
    /// or the home folder for what should not lie beside the backups.
    DialogFolder folder = DialogFolder::Documents;
};

/// The folder dialog: the person picks an existing folder (or makes one).
struct FolderDialogRequest {
    std::string title;  ///< the dialog's title; may be empty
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
/// Shows the folder dialog without waiting for it; |done| runs once, later,
/// with the folder chosen, nothing when cancelled, or the error.
using FolderDialogFn = std::function<void(const FolderDialogRequest&, SaveDialogDone done)>;

/// The automation build's event-log line for one request:
/// "save-dialog <defaultPath> <filters as compact JSON>", and " folder=home"
/// when the dialog opens in the home folder.
std::string saveDialogLogLine(const SaveDialogRequest& request);
/// "folder-dialog <title>".
std::string folderDialogLogLine(const FolderDialogRequest& request);

struct SaveSuggestion {
    std::string folder;  ///< where the dialog opens
    std::string name;    ///< the proposed file name
};

/// A relative suggestion is read against the Documents folder ("/" and "\"
/// both separate); an absolute one names its own folder.
SaveSuggestion suggestSaveLocation(std::string_view defaultPath, const FsRoots& roots);
/// The same, a relative suggestion read against |base| instead.
SaveSuggestion suggestSaveLocation(std::string_view defaultPath, std::string_view base);

/// A glob matching |extension| in any letter case, e.g. "*.[jJ][sS][oO][nN]";
/// "*" matches every file.
std::string filterPattern(std::string_view extension);

/// True for a name an export may write or remove in a chosen folder:
/// "<something>.md" in any case, not hidden.
bool isMarkdownFileName(std::string_view name);

/// The folder of |chosenFolders| (those dialog.pickFolder returned in this
/// run) that allows |command| on the absolute, normalized |path|, or ""
/// when none does. exists, mkdir and readDir reach a chosen folder and the
/// folders directly inside it; writeTextFile and remove reach the Markdown
/// files directly inside either. No name below the chosen folder may start
/// with "."; nothing deeper is reached, and no other command.
std::string chosenFolderAllowing(FsCommand command, const std::string& path, const ApprovedPaths& chosenFolders);

}  // namespace velune
