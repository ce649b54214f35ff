/*
 * Prepares what the save and folder dialogs show and log, and decides which file commands a folder
 * picked by the person allows. The functions keep no state and work on path text alone, without
 * looking at the disk. The permission check splits a path into parent and name and compares them
 * with the set of chosen folders.
 */
#include "services/save_dialog.h"

#include <nlohmann/json.hpp>

namespace velune {

std::string saveDialogLogLine(const SaveDialogRequest& request) {
    // Keys in the order the page writes them.
    auto filters = nlohmann::ordered_json::array();
    for (const auto& f : request.filters)
        filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    // The replace handler turns invalid UTF-8 in a filter into U+FFFD, where the default one would
    // throw.
    return "save-dialog " + request.defaultPath + " " +
           filters.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           (request.folder == DialogFolder::Home ? " folder=home" : "");
}

std::string folderDialogLogLine(const FolderDialogRequest& request) { return "folder-dialog " + request.title; }

SaveSuggestion suggestSaveLocation(std::string_view defaultPath, const FsRoots& roots) {
    return suggestSaveLocation(defaultPath, roots.documents);
}

// With base "/docs", the suggestion "a\b.json" is joined as "/docs/a/b.json" and gives folder
// "/docs/a" and name "b.json". In an absolute suggestion backslashes are not turned into slashes.
SaveSuggestion suggestSaveLocation(std::string_view defaultPath, std::string_view base) {
    std::string full;
    if (defaultPath.starts_with('/')) {
        full = std::string(defaultPath);
    } else {
        full = std::string(base);
        std::string part;
        for (char c : defaultPath) {
            if (c == '/' || c == '\\') {
                full += "/" + part;
                part.clear();
            } else {
                part.push_back(c);
            }
        }
        full += "/" + part;
    }
    full = normalizePath(full);
    // A suggestion that ends in a separator names only a folder.
    const bool folderOnly = defaultPath.empty() || defaultPath.ends_with('/') || defaultPath.ends_with('\\');
    // Decided from defaultPath, not from full: an empty suggestion leaves just the base, whose
    // last folder would otherwise be proposed as a file name.
    if (folderOnly) return SaveSuggestion{full, ""};
    const auto slash = full.rfind('/');
    // For "/x.json" the cut before the slash would be empty, hence the explicit "/".
    return SaveSuggestion{slash == 0 ? "/" : full.substr(0, slash), full.substr(slash + 1)};
}

// Letters become two-letter sets and the rest stays literal: "mp3" gives "*.[mM][pP]3". Only an
// extension that is exactly "*" acts as a wildcard.
std::string filterPattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            const char other = static_cast<char>(lower ? c - 'a' + 'A' : c - 'A' + 'a');
            pattern += {'[', c, other, ']'};
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += {'[', c, ']'};  // the character itself, not a wildcard
        } else {
            pattern.push_back(c);
        }
    }
    return pattern;
}

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string_view nameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An empty name counts as hidden, so a path ending in "/" is refused wherever this is asked.
bool hidden(std::string_view name) { return name.empty() || name.front() == '.'; }

}  // namespace

bool isMarkdownFileName(std::string_view name) {
    // The length test demands something before the extension and keeps the subtraction below from
    // wrapping around.
    if (hidden(name) || name.size() <= 3) return false;
    const auto ext = name.substr(name.size() - 3);
    return ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

// Folders are matched as exact text, so path must already be normalized: a trailing slash or ".."
// would miss or mislead the comparison. With "/h/out" chosen, readDir reaches "/h/out/sub" but not
// "/h/out/sub/deep".
std::string chosenFolderAllowing(FsCommand command, const std::string& path, const ApprovedPaths& chosenFolders) {
    if (chosenFolders.empty() || !path.starts_with('/') || path == "/") return {};
    const std::string parent = folderOf(path);
    switch (command) {
        case FsCommand::Exists:
        case FsCommand::Mkdir:
        case FsCommand::ReadDir:
            // The chosen folder itself may have a hidden name, since the person picked it; the
            // test on the next line concerns only a folder inside it.
            if (chosenFolders.count(path)) return path;
            if (!hidden(nameOf(path)) && chosenFolders.count(parent)) return parent;
            return {};
        case FsCommand::WriteTextFile:
        case FsCommand::Remove:
            if (!isMarkdownFileName(nameOf(path))) return {};
            if (chosenFolders.count(parent)) return parent;
            // One level further down: "/h/out/sub/a.md" is allowed through "/h/out", while
            // "/h/out/.git/a.md" is refused for its hidden folder.
            if (parent != "/" && !hidden(nameOf(parent)) && chosenFolders.count(folderOf(parent))) return folderOf(parent);
            return {};
        // A command gets no access through a chosen folder until it is given a case above.
        default:
            return {};
    }
}

}  // namespace velune
