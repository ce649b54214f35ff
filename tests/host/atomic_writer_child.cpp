// Writes a large text to a file through the host's atomic writer, so a test
// can kill it half way or cut it short with a file-size limit.
// Usage: velune_atomic_writer TARGET MEGABYTES [LIMIT_BYTES]

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/atomic_file.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10) << 20;
    if (argc > 3) {
        // Stands in for a full disk: writes past the limit fail.
        const rlimit limit{std::strtoull(argv[3], nullptr, 10), RLIM_INFINITY};
        std::signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    }
    std::string text;
    text.reserve(bytes);
    static const char kLine[] = "Soñé con un faro que caminaba por la playa.\n";
    while (text.size() + sizeof kLine - 1 <= bytes) text.append(kLine);
    text.resize(bytes, '.');
    const int err = velune::writeFileAtomically(argv[1], text);
    if (err != 0) {
        std::printf("%s\n", std::strerror(err));
        return 1;
    }
    return 0;
}
