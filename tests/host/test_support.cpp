/*
 * Gives the host tests a throwaway home, file helpers, bounded waits on the GLib main loop, a
 * recorder for logged warnings and a way to run other programs. The environment object registers
 * itself during static initialisation, and its SetUp fills the shared gHome that home() hands out,
 * so the path is empty until then. Minisign sends its commands through run() and judges them by
 * exit status alone.
 */
#include "test_support.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velune::test {
namespace {

std::string gHome;

// Set before any test runs, so GLib caches these folders and never the
// real ones.
class TempHomeEnvironment : public testing::Environment {
public:
    void SetUp() override {
        char* dir = g_dir_make_tmp("velune-host-test-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        gHome = dir;
        g_free(dir);
        for (const char* sub : {"/config", "/data", "/cache", "/run"}) makeDirs(gHome + sub);
        g_setenv("HOME", gHome.c_str(), TRUE);
        g_setenv("XDG_CONFIG_HOME", (gHome + "/config").c_str(), TRUE);
        g_setenv("XDG_DATA_HOME", (gHome + "/data").c_str(), TRUE);
        g_setenv("XDG_CACHE_HOME", (gHome + "/cache").c_str(), TRUE);
        g_setenv("XDG_RUNTIME_DIR", (gHome + "/run").c_str(), TRUE);
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(gHome, ec);
    }
};

// Static initialisation registers it ahead of RUN_ALL_TESTS, as GoogleTest requires. GoogleTest
// owns the object from here on, so nothing deletes it here.
[[maybe_unused]] testing::Environment* const kHome = testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

}  // namespace

const std::string& home() { return gHome; }

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives an end iterator, so the result is an empty
    // list.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void makeDirs(const std::string& path) { g_mkdir_with_parents(path.c_str(), 0700); }

// A 2 ms timer on the default context tests the condition and the deadline. The deadline only
// stops the loop: the result comes from one last call of done, so the condition must stay true
// once met and bear being called repeatedly.
bool runLoopUntil(const std::function<bool()>& done, int timeoutMs) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct State {
        const std::function<bool()>* done;
        GMainLoop* loop;
        gint64 deadline;
    } state{&done, loop, g_get_monotonic_time() + gint64{timeoutMs} * 1000};
    const guint poll = g_timeout_add(
        2,
        [](gpointer p) -> gboolean {
            auto* s = static_cast<State*>(p);
            if ((*s->done)() || g_get_monotonic_time() > s->deadline) {
                g_main_loop_quit(s->loop);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &state);
    // If the condition already holds, the loop never runs and the timer must be removed by hand,
    // since it points at state on this stack frame. Otherwise the callback removes itself as it
    // quits the loop.
    if (!done()) g_main_loop_run(loop);
    else g_source_remove(poll);
    g_main_loop_unref(loop);
    return done();
}

void runLoopFor(int ms) {
    const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
    // The extra second keeps the timeout from ending the wait first: for 200 ms the condition
    // turns true at 200, the deadline passes at 1200.
    runLoopUntil([until] { return g_get_monotonic_time() >= until; }, ms + 1000);
}

CapturedWarnings::CapturedWarnings() {
    // GLib keeps the raw pointer to this object, so the destructor has to remove the handler
    // before the members go.
    handler_ = g_log_set_handler(
        "velune", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
            static_cast<CapturedWarnings*>(self)->add(message);
            g_log_default_handler(domain, level, message, nullptr);
        },
        this);
}

CapturedWarnings::~CapturedWarnings() { g_log_remove_handler("velune", handler_); }

void CapturedWarnings::add(const char* text) {
    // GLib calls the handler on whichever thread logs, hence the lock here and around the copy in
    // texts().
    const std::lock_guard<std::mutex> lock(mutex_);
    texts_.emplace_back(text ? text : "");
}

std::vector<std::string> CapturedWarnings::texts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

// Output is all of stdout followed by all of stderr, not interleaved as printed. A result of -1
// means the program did not start or did not exit normally, such as by a signal.
int run(const std::vector<std::string>& argv, std::string* output) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                      &error)) {
        if (output) *output = error->message;
        g_error_free(error);
        return -1;
    }
    if (output) *output = std::string(out ? out : "") + (err ? err : "");
    g_free(out);
    g_free(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Minisign::Minisign(std::string dir) : dir_(std::move(dir)), pk_(dir_ + "/key.pub"), sk_(dir_ + "/key.sec") {
    gchar* tool = g_find_program_in_path("minisign");
    // Not a skip: without the tool nothing here is checked at all.
    if (tool == nullptr) {
        ADD_FAILURE() << "minisign is missing; scripts/deps.sh --test installs it";
        return;
    }
    g_free(tool);
    makeDirs(dir_);
    std::string out;
    const int rc = run({"minisign", "-G", "-W", "-p", pk_, "-s", sk_}, &out);
    ok_ = rc == 0;
    if (!ok_) ADD_FAILURE() << "minisign -G failed: " << out;
}

std::string Minisign::sign(const std::string& file, const std::string& sigPath, const std::string& trustedComment,
                           bool legacy) const {
    std::vector<std::string> argv{"minisign", "-S", "-s", sk_, "-m", file, "-x", sigPath, "-t", trustedComment};
    // Index 2 is just after "-S", giving "minisign -S -l -s ...", so no option is parted from its
    // value.
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    std::string out;
    if (run(argv, &out) != 0) ADD_FAILURE() << "minisign -S failed: " << out;
    return readFile(sigPath);
}

bool Minisign::verifies(const std::string& publicKeyPath, const std::string& sigPath, const std::string& file) {
    return run({"minisign", "-V", "-q", "-p", publicKeyPath, "-x", sigPath, "-m", file}) == 0;
}

}  // namespace velune::test
