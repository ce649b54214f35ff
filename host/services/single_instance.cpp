#include "services/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/glib_ptr.h"

namespace velune {
namespace {

constexpr const char kRequest[] = "raise\n";
constexpr gsize kRequestBytes = sizeof kRequest - 1;
constexpr const char kAnswer[] = "ok\n";

}  // namespace

// One caller's request, read without blocking. It owns itself until it
// ends: answered, dropped when the time allowed runs out, or cancelled
// because the listener went away.
struct Handshake {
    SingleInstance::Listener* listener = nullptr;  // null once the listener is gone
    GObjectPtr<GSocketConnection> connection;
    GObjectPtr<GCancellable> cancel{g_cancellable_new()};
    guint timer = 0;
    char request[kRequestBytes] = {};

    ~Handshake() {
        if (timer) g_source_remove(timer);
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    }
};

struct SingleInstance::Listener {
    GObjectPtr<GSocketService> service;
    std::function<void()> onRaise;
    int handshakeMs = 2000;
    std::set<Handshake*> pending;

    ~Listener() {
        // Each pending request ends in its own callback, cancelled.
        for (Handshake* h : pending) {
            h->listener = nullptr;
            g_cancellable_cancel(h->cancel.get());
        }
        if (service) {
            g_socket_service_stop(service.get());
            g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
        }
    }
};

namespace {

// A folder that only this user may enter: a folder, not a link when
// |noLink|, owned by this user, with no rights for group or others.
bool isPrivateFolder(const std::string& path, bool noLink) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noLink ? O_NOFOLLOW : 0));
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
    close(fd);
    return ok;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::string SingleInstance::socketPath(const std::string& dataDir) {
    // The folder as the system resolves it, so two spellings of one folder
    // share one socket.
    char* real = realpath(dataDir.c_str(), nullptr);
    const std::string path = real ? real : dataDir;
    free(real);
    const GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), -1));
    // Short: a socket's whole path must fit in 107 bytes.
    const std::string name = std::string("velune-") + std::string(digest.get(), 24) + ".sock";

    auto fits = [&](const std::string& folder) {
        return folder.size() + 1 + name.size() < sizeof(sockaddr_un::sun_path);
    };
    // Read now, not cached: the variable names this session's folder.
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (g_path_is_absolute(runtime.c_str()) && fits(runtime) && isPrivateFolder(runtime, false))
        return runtime + "/" + name;

    // Without one, a folder of our own in the shared temporary folder. Its
    // sticky bit keeps others from replacing a folder we made; one they made
    // first fails the check, and then there is no socket at all.
    std::string tmp = environment("TMPDIR");
    if (!g_path_is_absolute(tmp.c_str())) tmp = "/tmp";
    while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
    const std::string own = tmp + "/com.morvanemagazine.velune-" + std::to_string(getuid());
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!fits(own) || !isPrivateFolder(own, true)) return {};
    return own + "/" + name;
}

namespace {

// The user the other end ran as when it connected or began to listen.
bool sameUser(GSocketConnection* connection) {
    GSocket* socket = g_socket_connection_get_socket(connection);
    GUniqueOutPtr<GError> error;
    const GObjectPtr<GCredentials> creds(g_socket_get_credentials(socket, error.out()));
    const uid_t uid = creds ? g_credentials_get_unix_user(creds.get(), error.out()) : static_cast<uid_t>(-1);
    if (error) {
        g_warning("cannot tell which user is at the other end of the window's socket: %s", error->message);
        return false;
    }
    return uid == getuid();
}

void forget(Handshake* h) {
    if (h->listener) h->listener->pending.erase(h);
    delete h;
}

// A cancelled request is our own doing (its time ran out, or the listener
// went away); anything else is worth a line in the log.
void warnUnlessCancelled(const GError* error, const char* what) {
    if (error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_warning("a later launch's request to raise the window: %s: %s", what, error->message);
}

void onAnswered(GObject* stream, GAsyncResult* result, gpointer data) {
    GUniqueOutPtr<GError> error;
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, error.out());
    warnUnlessCancelled(error.get(), "cannot answer");
    forget(static_cast<Handshake*>(data));
}

void onRequest(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* h = static_cast<Handshake*>(data);
    gsize got = 0;
    GUniqueOutPtr<GError> error;
    const bool read = g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &got, error.out());
    warnUnlessCancelled(error.get(), "cannot read it");
    if (!read || h->listener == nullptr || got != kRequestBytes || std::memcmp(h->request, kRequest, got) != 0) {
        forget(h);  // stalled, cut short, or not ours: dropped
        return;
    }
    if (h->listener->onRaise) h->listener->onRaise();
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(h->connection.get()));
    g_output_stream_write_all_async(out, kAnswer, sizeof kAnswer - 1, G_PRIORITY_DEFAULT, h->cancel.get(), onAnswered,
                                    h);
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* listener = static_cast<SingleInstance::Listener*>(data);
    // Only a process of the same user may ask for the window; the folder
    // should keep others out already.
    if (!sameUser(connection)) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    auto* h = new Handshake;
    h->listener = listener;
    h->connection.reset(G_SOCKET_CONNECTION(g_object_ref(connection)));
    listener->pending.insert(h);
    // A caller that connects and then says nothing is dropped in time.
    h->timer = g_timeout_add(static_cast<guint>(listener->handshakeMs),
                             [](gpointer p) -> gboolean {
                                 auto* hs = static_cast<Handshake*>(p);
                                 hs->timer = 0;
                                 g_cancellable_cancel(hs->cancel.get());
                                 return G_SOURCE_REMOVE;
                             },
                             h);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    g_input_stream_read_all_async(in, h->request, kRequestBytes, G_PRIORITY_DEFAULT, h->cancel.get(), onRequest, h);
    return TRUE;
}

// The second copy has no window yet, so it may wait; never for long.
bool askPrimary(const std::string& path) {
    const GObjectPtr<GSocketClient> client(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), 2);
    const GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
    const GObjectPtr<GSocketConnection> connection(
        g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
    bool ok = false;
    // What is said to a listener of another user could start a program of
    // theirs: it hears nothing.
    if (connection && sameUser(connection.get())) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
        char answer[4] = {};
        gsize got = 0;
        ok = g_output_stream_write_all(out, kRequest, kRequestBytes, nullptr, nullptr, nullptr) &&
             g_input_stream_read_all(in, answer, 3, &got, nullptr, nullptr) && got == 3;
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    }
    return ok;
}

int lockWithoutWaiting(int fd) {
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& dataDir, std::function<void()> onRaise,
                                                      Options options) {
    if (g_mkdir_with_parents(dataDir.c_str(), 0700) != 0)
        throw std::runtime_error("cannot create " + dataDir + ": " + std::strerror(errno));
    const std::string lockPath = dataDir + "/instance.lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + lockPath + ": " + std::strerror(errno));

    std::unique_ptr<SingleInstance> self(new SingleInstance());
    const std::string path = socketPath(dataDir);
    const int locked = options.lock ? options.lock(fd) : lockWithoutWaiting(fd);
    if (locked != 0) {
        const int err = errno;
        close(fd);
        // Only a lock held by another copy means another copy: any other
        // failure is the system's, and said as such.
        if (err != EWOULDBLOCK && err != EAGAIN)
            throw std::runtime_error("cannot lock " + lockPath + ": " + std::strerror(err));
        self->role_ = Role::Secondary;
        if (path.empty()) return self;
        // The first copy may still be starting: ask until it answers.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.waitMs);
        do {
            if (askPrimary(path)) {
                self->reached_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < until);
        return self;
    }
    self->lockFd_ = fd;
    auto listener = std::make_unique<Listener>();
    listener->onRaise = std::move(onRaise);
    listener->handshakeMs = options.handshakeMs;
    if (!path.empty()) {
        // Holding the lock, this copy owns the name: whatever is there was
        // left by one that died without removing it.
        unlink(path.c_str());
        listener->service.reset(g_socket_service_new());
        const GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
        GUniqueOutPtr<GError> error;
        // Without the socket, the lock alone still keeps a second copy out.
        if (g_socket_listener_add_address(G_SOCKET_LISTENER(listener->service.get()), address.get(),
                                          G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr,
                                          error.out())) {
            self->socketPath_ = path;
            g_signal_connect(listener->service.get(), "incoming", G_CALLBACK(onIncoming), listener.get());
            g_socket_service_start(listener->service.get());
        } else {
            g_warning("cannot listen on %s, so a later launch cannot raise this window: %s", path.c_str(),
                      error->message);
        }
    }
    self->listener_ = std::move(listener);
    return self;
}

SingleInstance::~SingleInstance() {
    listener_.reset();
    // Still holding the lock, so the name is still this copy's to remove.
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    if (lockFd_ >= 0) close(lockFd_);
}

}  // namespace velune
