/*
 * Tests the text form of the window background colour and its storage in a folder. One test feeds
 * strings to the parser and formats a colour back; the other writes a colour under the temporary
 * home, reads it again, then overwrites the file with junk and expects the default.
 */
#include "services/window_background.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace velune {
namespace {

TEST(WindowBackground, ReadsOnlySixHexDigits) {
    struct Case {
        const char* text;
        std::optional<Rgb> want;
    };
    const Case cases[] = {
        {"#15132b", Rgb{0x15, 0x13, 0x2b}},
        {"#EDE8DF", Rgb{0xed, 0xe8, 0xdf}},
        {"#000000", Rgb{0, 0, 0}},
        {"15132b", std::nullopt},
        {"#15132", std::nullopt},
        {"#15132bb", std::nullopt},
        {"#15132g", std::nullopt},
        {"#fff", std::nullopt},
        {"red", std::nullopt},
        {"#15132b\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseBackground(c.text), c.want) << c.text;
    // Upper case is accepted on input, but output is lower case: "#EDE8DF" comes back as
    // "#ede8df".
    EXPECT_EQ(formatBackground(Rgb{0xed, 0xe8, 0xdf}), "#ede8df");
}

TEST(WindowBackground, KeepsTheColourForTheNextStartAndFallsBackToTheNight) {
    const std::string dir = test::home() + "/config/window-background";
    EXPECT_EQ(readBackground(dir), kDefaultBackground) << "nothing kept yet";
    ASSERT_EQ(writeBackground(dir, Rgb{0xed, 0xe8, 0xdf}), 0);
    EXPECT_EQ(readBackground(dir), (Rgb{0xed, 0xe8, 0xdf}));
    // The last entry begins with a valid colour, so matching only the first seven characters would
    // fail here.
    for (const char* junk : {"", "#zzzzzz\n", "white", "#ede8df#ede8df"}) {
        // The temporary stream closes at the end of this statement, so the junk is on file before
        // the next read.
        std::ofstream(backgroundPath(dir), std::ios::trunc) << junk;
        EXPECT_EQ(readBackground(dir), kDefaultBackground) << junk;
    }
}

}  // namespace
}  // namespace velune
