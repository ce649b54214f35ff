// The real program, started where it cannot open its window.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// status stays -1 when popen fails or a signal ended the program, a value that no exit status (0
// to 255) can take.
struct Outcome {
    int status = -1;
    std::string output;
};

Outcome run(const std::string& environment) {
    // Single quotes let the shell take a binary path with spaces as one word; 2>&1 matters because
    // popen reads standard output alone.
    const std::string command = "env -u WAYLAND_DISPLAY " + environment + " '" VELUNE_BINARY "' 2>&1";
    Outcome o;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return o;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) o.output += buf.data();
    const int raw = pclose(pipe);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

TEST(ExitStatus, StartUpWithoutADisplayEndsWith101AndSaysWhy) {
    for (const char* env : {"-u DISPLAY", "DISPLAY=:31999"}) {
        const auto o = run(env);
        EXPECT_EQ(o.status, 101) << env << "\n" << o.output;
        EXPECT_NE(o.output.find("velune: fatal:"), std::string::npos) << o.output;
    }
}

TEST(ExitStatus, ArgumentsAreIgnored) {
    const std::string command =
        "env -u WAYLAND_DISPLAY -u DISPLAY '" VELUNE_BINARY "' --display=:0 --help -v >/dev/null 2>&1";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, so WEXITSTATUS means something only after WIFEXITED
    // holds.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 101);  // still no display: neither GTK nor we read them
}

}  // namespace
