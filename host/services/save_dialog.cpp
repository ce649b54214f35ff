/*
 * Prepares a save request for the dialog and the event log through three separate helpers that
 * keep no state: a log line, a starting folder with a file name, and a glob for one extension.
 */
#include "services/save_dialog.h"

#include <nlohmann/json.hpp>

namespace velune {

std::string saveDialogLogLine(const SaveDialogRequest& request) {
    // Keys in the order the page writes them.
    auto filters = nlohmann::ordered_json::array();
    for (const auto& f : request.filters)
        filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    // Indent -1 keeps the JSON on one line; the replace handler puts U+FFFD where the text is not
    // valid UTF-8, where the default would throw.
    return "save-dialog " + request.defaultPath + " " +
           filters.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SaveSuggestion suggestSaveLocation(std::string_view defaultPath, const FsRoots& roots) {
    std::string full;
    if (defaultPath.starts_with('/')) {
        full = std::string(defaultPath);
    } else {
        full = roots.documents;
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
    if (folderOnly) return SaveSuggestion{full, ""};
    const auto slash = full.rfind('/');
    // For "/a.txt" the slash is at 0 and the part before it is empty, so the root is named
    // outright.
    return SaveSuggestion{slash == 0 ? "/" : full.substr(0, slash), full.substr(slash + 1)};
}

std::string filterPattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    // "js1" becomes "*.[jJ][sS]1"; digits and bytes beyond ASCII are copied unchanged.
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

}  // namespace velune
