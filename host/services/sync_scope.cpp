/*
 * Decides from the text of a path whether a file command is allowed inside a sync folder, and
 * makes the device names those folders use. syncFolderAllowing cuts the path into at most three
 * levels (sync folder, computer's folder, file) and checks each level's name in turn;
 * splitSyncName decides whether the last one fits the sync format. An empty string is the refusal
 * throughout, so callers must test the result before using it as a folder. No shared state is
 * kept, and the disk is not touched.
 */
#include "services/sync_scope.h"

#include <sodium.h>

namespace velune {
namespace {

bool isLowerBase32(char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); }

bool isPlainNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Syncthing's own part: the date, the time and the start of a device id.
bool isConflictTag(std::string_view tag) {
    if (tag.empty() || tag.size() > 64) return false;
    for (char c : tag)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

constexpr std::string_view kExtension = ".vsync";
constexpr std::string_view kConflict = ".sync-conflict-";

// "<plain>" of "<plain>.vsync" or "<plain>.sync-conflict-<tag>.vsync", and
// whether it was a conflict copy; false when neither.
bool splitSyncName(std::string_view name, bool& conflict) {
    // The name must be longer than the extension, so ".vsync" alone fails, and substr below cannot
    // underflow. The limit of 200 counts the whole name, conflict tag included.
    if (name.size() <= kExtension.size() || !name.ends_with(kExtension) || name.size() > 200) return false;
    std::string_view stem = name.substr(0, name.size() - kExtension.size());
    conflict = false;
    // With "notes.sync-conflict-X1-Y2.vsync" the stem is "notes.sync-conflict-X1-Y2", the tag
    // "X1-Y2" and the rest "notes". The first marker is the one taken; a second would land in the
    // tag and fail there on its dot and lower-case letters.
    if (const auto at = stem.find(kConflict); at != std::string_view::npos) {
        if (!isConflictTag(stem.substr(at + kConflict.size()))) return false;
        stem = stem.substr(0, at);
        conflict = true;
    }
    if (stem.empty()) return false;
    // No dot or slash passes here, which keeps out hidden names, ".." and further extensions.
    for (char c : stem)
        if (!isPlainNameChar(c)) return false;
    return true;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/a/b" gives "/a", and "/a" gives "/", not an empty string.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool isSyncDeviceName(std::string_view name) {
    if (name.size() != 26) return false;
    for (char c : name)
        if (!isLowerBase32(c)) return false;
    return true;
}

bool isSyncFileName(std::string_view name) {
    bool conflict = false;
    return splitSyncName(name, conflict);
}

bool isSyncConflictName(std::string_view name) {
    bool conflict = false;
    return splitSyncName(name, conflict) && conflict;
}

std::string syncFolderAllowing(FsCommand command, const std::string& path, const SyncScope& scope) {
    if (scope.folders.empty() || !path.starts_with('/') || path == "/") return {};
    // An empty or malformed device name loses the rights to its own folder, while reading and
    // removing conflict copies still work.
    const bool ownDevice = isSyncDeviceName(scope.device);
    // The folder itself.
    if (scope.folders.count(path)) {
        return command == FsCommand::Exists || command == FsCommand::ReadDir ? path : std::string();
    }
    const std::string parent = folderOf(path);
    const std::string name = nameOf(path);
    // A computer's folder in it.
    if (scope.folders.count(parent)) {
        if (!isSyncDeviceName(name)) return {};
        switch (command) {
            case FsCommand::Exists:
            case FsCommand::ReadDir: return parent;
            case FsCommand::Mkdir: return ownDevice && name == scope.device ? parent : std::string();
            default: return {};
        }
    }
    // A file in a computer's folder.
    const std::string top = folderOf(parent);
    // For "/s/<device>/n.vsync" the parent is "/s/<device>", top is "/s" and name is "n.vsync". A
    // deeper path fails because its top is then no sync folder, unless that folder is itself
    // listed in the scope.
    const std::string device = nameOf(parent);
    if (parent == "/" || !scope.folders.count(top) || !isSyncDeviceName(device)) return {};
    bool conflict = false;
    if (!splitSyncName(name, conflict)) return {};
    const bool own = ownDevice && device == scope.device;
    switch (command) {
        case FsCommand::ReadTextFile: return top;
        case FsCommand::WriteTextFile: return own && !conflict ? top : std::string();
        case FsCommand::Remove: return own || conflict ? top : std::string();
        default: return {};
    }
}

// Returns an empty string when libsodium cannot be initialized, so the result needs a check before
// it becomes a folder name.
std::string newSyncDeviceName() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    unsigned char bytes[16];
    // The system's random bytes: two homes on one machine are two computers.
    if (sodium_init() < 0) return {};
    randombytes_buf(bytes, sizeof bytes);
    // 128 bits, five at a time: 26 symbols, the last one holding three.
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kAlphabet[(acc >> (bits - 5)) & 31]);
            bits -= 5;
        }
        // Drops the bits already written, leaving at most four. The first byte gives one symbol
        // and leaves 3 bits; the second makes 11, gives two symbols and leaves 1.
        acc &= (1u << bits) - 1;
    }
    // 128 bits are 25 full symbols and 3 bits over; those are shifted left by 2 to fill the 26th.
    if (bits > 0) out.push_back(kAlphabet[(acc << (5 - bits)) & 31]);
    return out;
}

}  // namespace velune
