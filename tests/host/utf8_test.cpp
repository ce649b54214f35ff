#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velune {
namespace {

// Where a piece of a long text may end: never inside a character.
TEST(Utf8, APrefixNeverEndsInsideACharacter) {
    const struct {
        std::string text;
        std::size_t whole;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xC3", 1},                  // ñ begun
        {"a\xC3\xB1", 3},              // ñ whole
        {"a\xE2\x80", 1},              // — begun, two of three
        {"a\xE2\x80\x94", 4},          // — whole
        {"a\xF0\x9F\x8C", 1},          // 🌙 begun, three of four
        {"a\xF0\x9F\x8C\x99", 5},      // 🌙 whole
        {"\xF0", 0},
        {"a\x80\x80\x80\x80", 5},      // stray continuation bytes: left for the check
        {"\xC3\xB1\xC3\xB1", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(wholeCharactersPrefix(c.text), c.whole) << c.text;
}

TEST(Utf8, AcceptsNulAndRefusesWhatRfc3629Forbids) {
    EXPECT_TRUE(isValidUtf8(std::string("a\0b", 3)));
    EXPECT_TRUE(isValidUtf8("\xF4\x8F\xBF\xBF"));
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\xFF", "caf\xE9"})
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
}

}  // namespace
}  // namespace velune
