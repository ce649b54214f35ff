/*
 * Remembers which folder each profile syncs through, watches those folders, and answers waiting
 * callers when something visible in them changes. Setting a folder updates the map in memory,
 * gives the file service its new scope, renews the monitors and queues a write, whose result
 * answers the caller. Monitor events raise a counter that releases the waiting callers, and a
 * timer releases those for whom nothing happened. Writes run one at a time in the background on
 * copies of the shared state, which can outlive the object that made it.
 */
#include "services/sync_folders.h"

#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/background.h"
#include "base/bridge_json.h"
#include "base/glib_ptr.h"
#include "services/atomic_file.h"
#include "services/sync_scope.h"

namespace velune {
namespace {

using nlohmann::json;

// Returns an empty string both for a file that is not there and for one that cannot be read;
// |missing| tells them apart, and only the second is logged.
std::string readSmallFile(const std::string& path, bool& missing) {
    GUniqueOutPtr<gchar> text;
    gsize length = 0;
    GUniqueOutPtr<GError> error;
    missing = false;
    if (!g_file_get_contents(path.c_str(), text.out(), &length, error.out())) {
        missing = g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT);
        if (!missing) g_warning("%s cannot be read: %s", path.c_str(), error->message);
        return {};
    }
    return std::string(text.get(), length);
}

// Returns 0 or an error number. For "/a/b/list" the folder made first is "/a/b"; a file directly
// under "/" or a bare name has no folder to make.
int writeWithFolder(const std::string& path, const std::string& text) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && g_mkdir_with_parents(path.substr(0, slash).c_str(), 0700) != 0)
        return errno;
    return writeFileAtomically(path, text);
}

// Looks for ".." as a whole component, so "/a/../b" is caught and "/a..b" is not. The last
// component ends at the text's end, since a failed find is capped to the size; the next start is
// then past the size and ends the loop.
bool hasParentStep(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Bytes that are not valid UTF-8, which a folder name may hold, are replaced, since dump would
// otherwise throw on them.
std::string jsonText(const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// One bad entry costs only itself, while text that does not parse to an object gives an empty map.
// The path is tested after normalizing, so another spelling that comes down to "/" is left out
// too.
std::map<std::string, std::string> parseSyncFolderList(std::string_view text) {
    std::map<std::string, std::string> out;
    std::string error;
    auto parsed = parseJsonText(text, 4, error);
    if (!parsed || !parsed->is_object()) return out;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (!it.value().is_string() || it.key().size() > SyncFolders::kMaxProfileBytes) continue;
        const std::string folder = normalizePath(it.value().get<std::string>());
        if (folder.starts_with('/') && folder != "/") out[it.key()] = folder;
    }
    return out;
}

// Everything the watches and the waiting calls share. Lives on the main
// thread; the background writes come back there.
struct SyncFolders::State {
    std::string listPath, devicePath;
    std::shared_ptr<FileOperations> files;
    unsigned waitMs;
    std::map<std::string, std::string> folders;  // profile → folder
    std::string device;
    bool deviceKept = false;  // on disk already
    // Starts at 0 for each object and only grows; callers hand it back as |since|.
    std::uint64_t changes = 0;
    // One monitor for each folder and for each computer's folder in it.
    std::map<std::string, GObjectPtr<GFileMonitor>> monitors;
    struct Waiter {
        std::uint64_t since;
        BridgeReplyFn reply;
        guint timer = 0;
    };
    std::map<std::uint64_t, Waiter> waiters;
    std::uint64_t nextWaiter = 1;
    // A change of the list being written, and those asked meanwhile.
    bool writing = false;
    // Runs in step with |answers|: the reply at index i gets the answer at index i, so both are
    // pushed to and emptied together.
    std::vector<BridgeReplyFn> written;  // answered by the next write
    std::vector<std::string> answers;    // each one's answer

    void tellFiles() {
        if (!files) return;
        SyncScope scope;
        for (const auto& [profile, folder] : folders) scope.folders.insert(folder);
        scope.device = device;
        files->setSyncScope(std::move(scope));
    }
};

namespace {

// The map is moved out first, so a reply that asks for changes again adds to a fresh map and does
// not disturb this loop. With the count now 4, a waiter with since 3 is answered "4", and one with
// since 4 goes back under its old id with its timer still running.
void answerWaiters(const std::shared_ptr<SyncFolders::State>& state) {
    auto waiting = std::move(state->waiters);
    state->waiters.clear();
    for (auto& [id, w] : waiting) {
        if (w.since >= state->changes) {
            state->waiters.emplace(id, std::move(w));
            continue;
        }
        if (w.timer) g_source_remove(w.timer);
        w.reply(resolved(std::to_string(state->changes)));
    }
}

void watchFolder(const std::shared_ptr<SyncFolders::State>& state, const std::string& folder);

// The state is held weakly because it owns the monitors, and their handlers own this data: a
// strong pointer would keep all three alive for good.
struct MonitorData {
    std::weak_ptr<SyncFolders::State> state;
    std::string folder;
    bool top;  // a sync folder, not a computer's folder in it
};

bool visibleName(GFile* file) {
    if (!file) return false;
    const GCharPtr name(g_file_get_basename(file));
    return name && name.get()[0] != '\0' && name.get()[0] != '.';
}

// A rename brings the old name in |file| and the new one in |other|, so ".x.tmp" becoming "x"
// counts as a change because one of the two is visible.
void onFolderChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* md = static_cast<MonitorData*>(data);
    const auto state = md->state.lock();
    if (!state) return;
    switch (event) {
        case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
        case G_FILE_MONITOR_EVENT_CREATED:
        case G_FILE_MONITOR_EVENT_DELETED:
        case G_FILE_MONITOR_EVENT_MOVED_IN:
        case G_FILE_MONITOR_EVENT_MOVED_OUT:
        case G_FILE_MONITOR_EVENT_RENAMED:
            break;
        default:
            return;  // attributes, pre-unmount, a write still under way
    }
    // Syncthing's files on their way are hidden ones, renamed when whole.
    if (!visibleName(file) && !visibleName(other)) return;
    // A computer's folder that appears is watched too.
    if (md->top && (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
                    event == G_FILE_MONITOR_EVENT_RENAMED)) {
        GFile* added = event == G_FILE_MONITOR_EVENT_RENAMED ? other : file;
        if (added) {
            const GCharPtr path(g_file_get_path(added));
            const GCharPtr name(g_file_get_basename(added));
            if (path && name && isSyncDeviceName(name.get()) && g_file_test(path.get(), G_FILE_TEST_IS_DIR))
                watchFolder(state, path.get());
        }
    }
    // Raised before the waiters are looked at, since they are compared with the new count.
    state->changes++;
    answerWaiters(state);
}

GObjectPtr<GFileMonitor> monitorOf(const std::shared_ptr<SyncFolders::State>& state, const std::string& path, bool top) {
    const GObjectPtr<GFile> dir(g_file_new_for_path(path.c_str()));
    GUniqueOutPtr<GError> error;
    GObjectPtr<GFileMonitor> monitor(
        g_file_monitor_directory(dir.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, error.out()));
    if (!monitor) {
        g_warning("the sync folder %s cannot be watched: %s", path.c_str(), error ? error->message : "?");
        return monitor;
    }
    // Belongs to the signal connection from here on; the destroy callback deletes it when the
    // handler goes away with its monitor.
    auto* md = new MonitorData{state, path, top};
    g_signal_connect_data(monitor.get(), "changed", G_CALLBACK(onFolderChanged), md,
                          [](gpointer p, GClosure*) { delete static_cast<MonitorData*>(p); }, GConnectFlags(0));
    return monitor;
}

void watchFolder(const std::shared_ptr<SyncFolders::State>& state, const std::string& folder) {
    if (state->monitors.count(folder)) return;
    if (auto m = monitorOf(state, folder, false)) state->monitors.emplace(folder, std::move(m));
}

// Watches what the list names now, and nothing else.
void rewatch(const std::shared_ptr<SyncFolders::State>& state) {
    // Monitors still needed are moved here alive, not made anew, so no event is lost between an
    // old watch and a new one. What stays behind in the state's map is no longer named and is
    // cancelled below. A folder that could not be watched has no entry, so the next call tries it
    // again.
    std::map<std::string, GObjectPtr<GFileMonitor>> kept;
    for (const auto& [profile, folder] : state->folders) {
        auto take = [&](const std::string& path, bool top) {
            // Two profiles may share one folder, which needs one monitor.
            if (kept.count(path)) return;
            auto it = state->monitors.find(path);
            if (it != state->monitors.end()) {
                kept.emplace(path, std::move(it->second));
                state->monitors.erase(it);
            } else if (auto m = monitorOf(state, path, top)) {
                kept.emplace(path, std::move(m));
            }
        };
        take(folder, true);
        GUniquePtr<GDir> dir(g_dir_open(folder.c_str(), 0, nullptr));
        if (!dir) continue;
        while (const char* name = g_dir_read_name(dir.get())) {
            const std::string path = folder + "/" + name;
            if (isSyncDeviceName(name) && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) take(path, false);
        }
    }
    for (auto& [path, monitor] : state->monitors)
        if (monitor) g_file_monitor_cancel(monitor.get());
    state->monitors = std::move(kept);
}

std::string listText(const std::map<std::string, std::string>& folders) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [profile, folder] : folders) out[profile] = folder;
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// If A is being written when B and C arrive, both wait in the queue; when A ends, a single write
// of the map as it then stands answers both.
void writeNext(const std::shared_ptr<SyncFolders::State>& state) {
    if (state->writing || state->written.empty()) return;
    state->writing = true;
    struct Job {
        std::string listPath, devicePath, list, device;
        bool writeDevice;
        int err = 0;
    };
    // The job takes copies, so the background thread never reads the maps while the main thread
    // changes them.
    auto job = std::make_shared<Job>(Job{state->listPath, state->devicePath, listText(state->folders), state->device + "\n",
                                         !state->deviceKept});
    auto replies = std::move(state->written);
    auto answers = std::move(state->answers);
    state->written.clear();
    state->answers.clear();
    runInBackground(
        [job] {
            // The computer's name first: a folder is never kept without it.
            if (job->writeDevice) job->err = writeWithFolder(job->devicePath, job->device);
            if (job->err == 0) job->err = writeWithFolder(job->listPath, job->list);
        },
        [state, job, replies = std::move(replies), answers = std::move(answers)] {
            // Cleared before the replies run, so one that sets another folder can start the next
            // write itself; the call at the end then finds a write under way and returns.
            state->writing = false;
            if (job->err == 0 && job->writeDevice) state->deviceKept = true;
            for (std::size_t i = 0; i < replies.size(); ++i) {
                if (job->err == 0) replies[i](resolved(answers[i]));
                else replies[i](systemRefusal("sync.setFolder: " + job->listPath + ": " + g_strerror(job->err), job->err));
            }
            writeNext(state);
        });
}

}  // namespace

SyncFolders::SyncFolders(std::string listPath, std::string devicePath, std::shared_ptr<FileOperations> files,
                         unsigned waitMs)
    : state_(std::make_shared<State>()) {
    state_->listPath = std::move(listPath);
    state_->devicePath = std::move(devicePath);
    state_->files = std::move(files);
    state_->waitMs = waitMs;
    bool missing = false;
    state_->folders = parseSyncFolderList(readSmallFile(state_->listPath, missing));
    std::string kept = readSmallFile(state_->devicePath, missing);
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    if (isSyncDeviceName(kept)) {
        state_->device = kept;
        state_->deviceKept = true;
    } else {
        if (!kept.empty()) g_warning("%s does not hold a computer's name: a new one is made", state_->devicePath.c_str());
        state_->device = newSyncDeviceName();
    }
    state_->tellFiles();
    rewatch(state_);
    // Folders kept from an earlier run and a name lost meanwhile: the new
    // name is kept at once, so it is the same at the next start.
    if (!state_->folders.empty() && !state_->deviceKept) {
        // A write starts only when a reply is queued, so an empty one stands in for a caller.
        state_->written.push_back([](BridgeReply) {});
        state_->answers.push_back("null");
        writeNext(state_);
    }
}

// A write still running holds the state, so timers and monitors are ended here by hand and not
// left to its destructor. Waiting callers get the current count, so none is left without an
// answer.
SyncFolders::~SyncFolders() {
    for (auto& [id, w] : state_->waiters) {
        if (w.timer) g_source_remove(w.timer);
        w.reply(resolved(std::to_string(state_->changes)));
    }
    state_->waiters.clear();
    for (auto& [path, monitor] : state_->monitors)
        if (monitor) g_file_monitor_cancel(monitor.get());
    state_->monitors.clear();
}

// Every refusal comes before the state is touched, so a refused call changes nothing. After that
// the new choice holds in memory at once, while the reply waits for the disk.
void SyncFolders::setFolder(const std::string& profile, std::optional<std::string> folder, BridgeReplyFn reply) {
    constexpr const char* op = "sync.setFolder";
    if (profile.size() > kMaxProfileBytes) return reply(refused(std::string(op) + ": profile name too long", reason::kBadRequest));
    std::string kept;
    if (folder) {
        // The system calls below stop at a NUL, so they would check a shorter path than the one
        // given.
        if (folder->find('\0') != std::string::npos || !folder->starts_with('/'))
            return reply(refused(std::string(op) + ": not an absolute folder: " + *folder, reason::kOutsideScope));
        if (hasParentStep(*folder))
            return reply(refused(std::string(op) + ": path not allowed: " + *folder + " (\"..\" component)",
                                 reason::kOutsideScope));
        kept = normalizePath(*folder);
        if (kept == "/") return reply(refused(std::string(op) + ": path not allowed: / (the whole disk)", reason::kOutsideScope));
        struct stat st {};
        // Follows links, so a link to a folder is accepted.
        if (stat(kept.c_str(), &st) != 0)
            return reply(systemRefusal(std::string(op) + ": " + kept + ": " + g_strerror(errno), errno));
        if (!S_ISDIR(st.st_mode)) return reply(systemRefusal(std::string(op) + ": " + kept + ": " + g_strerror(ENOTDIR), ENOTDIR));
        state_->folders[profile] = kept;
    } else {
        state_->folders.erase(profile);
    }
    state_->tellFiles();
    rewatch(state_);
    state_->written.push_back(std::move(reply));
    // The answer is fixed now, so a later change to the same profile before the write ends does
    // not alter it.
    state_->answers.push_back(folder ? jsonText(kept) : std::string("null"));
    writeNext(state_);
}

// Answers from memory, which may be ahead of the file while a write is pending.
void SyncFolders::folder(const std::string& profile, BridgeReplyFn reply) {
    const auto it = state_->folders.find(profile);
    json out = {{"folder", it == state_->folders.end() ? json(nullptr) : json(it->second)}, {"device", state_->device}};
    reply(resolved(out.dump(-1, ' ', false, json::error_handler_t::replace)));
}

// A caller that is behind is answered at once: since 2 with the count at 5 gives "5". One that is
// level, or ahead, waits for the count to pass its number or for the timer.
void SyncFolders::changes(std::uint64_t since, BridgeReplyFn reply) {
    if (since < state_->changes) return reply(resolved(std::to_string(state_->changes)));
    const std::uint64_t id = state_->nextWaiter++;
    struct Timeout {
        std::weak_ptr<State> state;
        std::uint64_t id;
    };
    // Holds the waiter's id, not its address, since the waiter may be answered and erased first.
    // The timer's destroy callback frees it, whether the timer fires or is removed.
    auto* t = new Timeout{state_, id};
    const guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, state_->waitMs,
        [](gpointer p) -> gboolean {
            auto* due = static_cast<Timeout*>(p);
            if (const auto state = due->state.lock()) {
                const auto it = state->waiters.find(due->id);
                if (it != state->waiters.end()) {
                    // Taken out and erased before it is called, so the reply may safely start a
                    // new wait.
                    auto r = std::move(it->second.reply);
                    state->waiters.erase(it);
                    r(resolved(std::to_string(state->changes)));
                }
            }
            return G_SOURCE_REMOVE;
        },
        t, [](gpointer p) { delete static_cast<Timeout*>(p); });
    state_->waiters.emplace(id, State::Waiter{since, std::move(reply), timer});
}

// Matches a kept folder itself, not what lies in it: with "/s" kept, "/s/a" gives false.
bool SyncFolders::isSyncFolder(const std::string& folder) const {
    const std::string n = normalizePath(folder);
    for (const auto& [profile, f] : state_->folders)
        if (f == n) return true;
    return false;
}

const std::string& SyncFolders::device() const { return state_->device; }
std::map<std::string, std::string> SyncFolders::folders() const { return state_->folders; }
std::uint64_t SyncFolders::changeCount() const { return state_->changes; }

}  // namespace velune
