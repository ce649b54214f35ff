/*
 * Checks when chooseRenderer sets the environment variable kDmabufSwitch. Each case rebuilds a
 * temporary folder that stands for the dri folder, sets or clears the variable, calls
 * chooseRenderer and reads the variable back. A value that was already set must survive unchanged.
 */
#include "renderer_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velune {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    std::vector<std::string> nodes;   // files in the dri folder; empty list: no folder at all
    std::optional<std::string> preset;  // the variable as the user left it
    // An empty optional means the variable must stay unset, which differs from an empty value.
    std::optional<std::string> expected;
};

TEST(RendererChoice, TurnsTheDmabufRendererOffOnlyWithoutARenderNode) {
    const Case cases[] = {
        {"no dri folder", {}, std::nullopt, "1"},
        {"a card but no render node", {"card0"}, std::nullopt, "1"},
        {"a render node", {"card0", "renderD128"}, std::nullopt, std::nullopt},
        {"the user's choice to keep it", {}, "0", "0"},
        {"the user's choice to drop it", {"renderD128"}, "1", "1"},
    };
    const fs::path root = fs::temp_directory_path() / ("velune-dri-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        // Files from the case before would otherwise count as this case's nodes.
        fs::remove_all(root);
        if (!c.nodes.empty()) {
            fs::create_directories(root);
            for (const auto& n : c.nodes) std::ofstream(root / n).put('\0');
        }
        if (c.preset) setenv(kDmabufSwitch, c.preset->c_str(), 1);
        else unsetenv(kDmabufSwitch);

        chooseRenderer(root);

        const char* got = std::getenv(kDmabufSwitch);
        EXPECT_EQ(got ? std::optional<std::string>(got) : std::nullopt, c.expected) << c.name;
    }
    // The environment belongs to the whole process, so later tests would inherit the last case's
    // value.
    fs::remove_all(root);
    unsetenv(kDmabufSwitch);
}

}  // namespace
}  // namespace velune
