#pragma once
// Shared by the host tests: every test process gets its own HOME and XDG
// folders, a way to wait on the main loop, and the minisign tool.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velune::test {

/// The temporary HOME of this test process (XDG folders live inside it).
const std::string& home();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
/// Names in |dir|, sorted.
std::vector<std::string> listDir(const std::string& dir);
void makeDirs(const std::string& path);

/// Runs the default main context through a GMainLoop until |done| holds or
/// |timeoutMs| passes; true when |done| held.
bool runLoopUntil(const std::function<bool()>& done, int timeoutMs = 10000);
/// Runs the default main context for |ms| whatever happens.
void runLoopFor(int ms);

/// The warnings the host logs (in its log domain) while this lives, from any
/// thread. They are still printed.
class CapturedWarnings {
public:
    CapturedWarnings();
    ~CapturedWarnings();
    CapturedWarnings(const CapturedWarnings&) = delete;
    CapturedWarnings& operator=(const CapturedWarnings&) = delete;
    std::vector<std::string> texts() const;
    /// Called by GLib with each message.
    void add(const char* text);

private:
    unsigned handler_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

/// Runs |argv| and returns its exit status; output goes to |output|.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

/// Debian's minisign, driven from the tests. Fails the test loudly when the
/// tool is missing (scripts/deps.sh --test installs it).
class Minisign {
public:
    /// Generates a key pair without a password in |dir|.
    explicit Minisign(std::string dir);
    bool ok() const { return ok_; }
    const std::string& publicKeyPath() const { return pk_; }
    std::string publicKeyText() const { return readFile(pk_); }
    /// Signs |file| into |sigPath|; |legacy| signs the file itself instead of its hash.
    std::string sign(const std::string& file, const std::string& sigPath, const std::string& trustedComment,
                     bool legacy = false) const;
    /// The tool's own verdict on |sigPath| for |file| with |publicKeyPath|.
    static bool verifies(const std::string& publicKeyPath, const std::string& sigPath, const std::string& file);

private:
    std::string dir_, pk_, sk_;
    bool ok_ = false;
};

}  // namespace velune::test
