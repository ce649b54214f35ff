#include "core/permissions.h"

#include <algorithm>

namespace velune {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSchemeChar(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

PermissionSet PermissionSet::forMainWindow() {
    return PermissionSet{
        "main",
        "velune://localhost/",
        {"opener.openUrl", "dialog.save",
         // A folder the person picks, for the Markdown files of an export.
         "dialog.pickFolder", "fs.exists", "fs.mkdir", "fs.writeTextFile",
         // A long text written in pieces: the same right as writeTextFile.
         "fs.writeTextFile.begin", "fs.writeTextFile.append", "fs.writeTextFile.finish",
         "fs.writeTextFile.abort",
         // Inside the backup folder only: listing it, reading a backup back
         // (in pieces), removing one file, copying one file over another.
         "fs.readDir", "fs.readTextFile.begin", "fs.readTextFile.next", "fs.readTextFile.abort", "fs.remove",
         "fs.copyFile",
         // What the web view wrote (the diary's database), put on the disk.
         "fs.syncData",
         // An https address the person chose as a track, for the policy.
         "media.allow",
         // A key from a passphrase, for a protected profile.
         "crypto.deriveKey",
         // The window's document as a PDF, where the save dialog pointed.
         "print.toPdf",
         "updater.check", "updater.download", "updater.install",
         "updater.downloadAndInstall"},
    };
}

bool PermissionSet::allowsCommand(std::string_view command) const {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

bool PermissionSet::allowsDocument(std::string_view documentUri) const {
    return !origin.empty() && documentUri.substr(0, origin.size()) == origin;
}

bool isOpenableAddress(std::string_view address) {
    for (char ch : address) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return false;
    }
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isSchemeChar(address[i], i == 0)) return false;
        scheme.push_back(lower(address[i]));
    }
    const auto rest = address.substr(colon + 1);
    if (scheme == "http" || scheme == "https") return rest.size() > 2 && rest.substr(0, 2) == "//";
    if (scheme == "mailto" || scheme == "tel") return !rest.empty();
    return false;
}

}  // namespace velune
