#pragma once
// What the page may do in a folder it syncs through (Syncthing or any tool
// that carries a folder): only the files of the sync format, each computer
// writing in its own folder of it and reading everyone's. Plain data and
// pure functions, decided before anything touches the disk.

#include <string>
#include <string_view>

#include "services/file_scope.h"

namespace velune {

/// A folder name made by Velune for one computer: 26 symbols of base32 in
/// lower case (16 random bytes).
bool isSyncDeviceName(std::string_view name);

/// A file of the sync format: "<name>.vsync", the name in lower-case
/// letters, digits and "-"; or Syncthing's copy of one it found changed in
/// two places ("<name>.sync-conflict-<date>-<time>-<device>.vsync").
bool isSyncFileName(std::string_view name);
/// Only Syncthing's copies.
bool isSyncConflictName(std::string_view name);

/// The sync folder of |scope| that allows |command| on the absolute,
/// normalized |path|, or "" when none does:
///   exists and readDir: a sync folder, and any computer's folder in it;
///   mkdir: this computer's own folder in it;
///   readTextFile: a sync file in any computer's folder;
///   writeTextFile: a sync file (not a conflict copy) in this computer's own folder;
///   remove: a sync file in this computer's own folder, or a conflict copy
///   in any computer's folder (read and merged first);
///   nothing else, nothing deeper, nothing hidden.
std::string syncFolderAllowing(FsCommand command, const std::string& path, const SyncScope& scope);

/// A new device name: 16 random bytes in the form isSyncDeviceName takes.
std::string newSyncDeviceName();

}  // namespace velune
