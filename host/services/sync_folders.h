#pragma once
// The folders a person syncs their profiles through, one per profile, kept
// across runs in the host's configuration folder; this computer's own name
// in them, kept in Velune's data folder (two homes on one machine are two
// computers); and a watch on each folder, so the page hears when another
// computer's files arrive. The file service is told the folders, so the
// page may reach there the files of the sync format and nothing else.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/bridge_reply.h"
#include "services/file_service.h"

namespace velune {

/// What the bridge asks of the sync folders. An interface so that the
/// bridge builds without the disk and the watches behind it.
class SyncFolderOperations {
public:
    virtual ~SyncFolderOperations() = default;
    /// Syncs |profile| through the existing folder |folder| from now on, or
    /// through none (nullopt); answers the folder as kept (normalized) or
    /// null once the choice is on disk.
    virtual void setFolder(const std::string& profile, std::optional<std::string> folder, BridgeReplyFn reply) = 0;
    /// {folder, device}: the profile's folder (or null) and this computer's
    /// name in the folders.
    virtual void folder(const std::string& profile, BridgeReplyFn reply) = 0;
    /// Answers the number of changes seen in the folders so far once it is
    /// more than |since|, or after a while without any.
    virtual void changes(std::uint64_t since, BridgeReplyFn reply) = 0;
    /// True when |folder| is one a profile syncs through.
    virtual bool isSyncFolder(const std::string& folder) const = 0;
};

class SyncFolders : public SyncFolderOperations {
public:
    /// |listPath|: where the profiles' folders are kept (JSON, profile →
    /// folder); |devicePath|: where this computer's name is kept, made when
    /// first needed. Both are read now; missing files are the usual first
    /// run. |files| hears the folders at once and after every change.
    SyncFolders(std::string listPath, std::string devicePath, std::shared_ptr<FileOperations> files,
                unsigned waitMs = kWaitMs);
    ~SyncFolders() override;
    SyncFolders(const SyncFolders&) = delete;
    SyncFolders& operator=(const SyncFolders&) = delete;

    void setFolder(const std::string& profile, std::optional<std::string> folder, BridgeReplyFn reply) override;
    void folder(const std::string& profile, BridgeReplyFn reply) override;
    void changes(std::uint64_t since, BridgeReplyFn reply) override;
    bool isSyncFolder(const std::string& folder) const override;

    const std::string& device() const;
    std::map<std::string, std::string> folders() const;
    std::uint64_t changeCount() const;

    /// How long a wait for changes lasts when nothing changes.
    static constexpr unsigned kWaitMs = 25000;
    static constexpr std::size_t kMaxProfileBytes = 4096;

    struct State;

private:
    std::shared_ptr<State> state_;
};

/// The folders as the list file holds them: a JSON object of profile →
/// absolute folder; anything else in it is left out.
std::map<std::string, std::string> parseSyncFolderList(std::string_view text);

}  // namespace velune
