/*
 * Compares parseJsonText with nlohmann's own parser, which serves as the reference for both values
 * and refusals. The first test runs a table of valid and broken texts at several long-string
 * thresholds, the second a text of over 32 MiB, and the last the nesting limit that
 * jsonNestingWithin counts.
 */
#include "base/bridge_json.h"

#include <gtest/gtest.h>

namespace velune {
namespace {

using nlohmann::json;

// The fast path for long strings must read every text exactly as the
// general parser does: the same value, or a refusal where it refuses.
TEST(BridgeJson, ReadsEveryTextAsTheGeneralParserDoes) {
    const std::string cases[] = {
        R"({"op":"fs.writeTextFile","args":["Velune/a.json","hola",{"baseDir":"Document"}]})",
        R"(["\"quoted\" \\ \/ \b\f\n\r\t"])",
        R"(["\u00e9\u00F1 \u20ac \ud83c\udf19 luna"])",
        "[\"Soñé 🌙 «faro» — sí\"]",
        R"(["\u0000", "\u0000x", "a\u0000b", "\u00001"])",
        R"({"\u0000":"\u0000", "k" : "v", "k2"  :  "long value"})",
        R"(["", "a", 1, -2.5e3, true, false, null, {}, []])",
        R"(  [ "spaced" , "out" ]  )",
        // Refused by both.
        R"(["\ud83c"])",
        R"(["\udf19"])",
        R"(["\ud83c\u0041"])",
        R"(["\x41"])",
        R"(["\u12"])",
        R"(["\u12G4"])",
        "[\"raw\ttab\"]",
        "[\"raw\nline\"]",
        std::string("[\"nul\0here\"]", 13),
        "[\"\xC3\"]",
        "[\"\xC3\x28\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xF4\x90\x80\x80\"]",
        "[\"\xC0\xAF\"]",
        "[\"\xEF\xBF\xBF nonchar\"]",
        // Each width of UTF-8 at its limits, written and escaped.
        "[\"\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBE\"]",
        "[\"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"]",
        R"(["\u007f \u0080 \u07FF \u0800 \uD7FF \uE000 \uFFFF \uD800\uDC00 \uDBFF\uDFFF"])",
        "[\"\xE0\x80\x80\"]",
        "[\"\xE0\x9F\xBF\"]",
        "[\"\xF0\x80\x80\x80\"]",
        "[\"\xF0\x8F\xBF\xBF\"]",
        "[\"\xF5\x80\x80\x80\"]",
        "[\"\xF8\x88\x80\x80\x80\"]",
        "[\"\xFF\"]",
        "[\"\x80\"]",
        "[\"\xC2\"]",
        "[\"\xE2\x82\"]",
        "[\"\xF0\x9F\x8C\"]",
        "[\"\xF0\x9F\x8C\x99\x99\"]",
        "[\"\xC2\xC2\x80\"]",
        R"(["unterminated)",
        R"(["ends in a slash\)",
        R"(["a" "b"])",
        R"("top-level string")",
        R"(x"a")",
        R"(["a"]x)",
        R"(["a\"])",
        "",
    };
    for (const auto& text : cases) {
        const json reference = json::parse(text, nullptr, false);
        // The same text is read with the long-string threshold at four settings. At 0 and 1 even
        // short strings qualify, 5 splits the table, and none of the cases is long enough for
        // 65536, so both routes see the same input.
        for (std::size_t longString : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{65536}}) {
            std::string error;
            const auto ours = parseJsonText(text, 32, error, longString);
            // With exceptions turned off, json::parse reports a refusal as a discarded value,
            // which must coincide with an empty result here.
            ASSERT_EQ(ours.has_value(), !reference.is_discarded()) << text << " (long from " << longString << ")";
            if (ours) EXPECT_EQ(*ours, reference) << text << " (long from " << longString << ")";
            else EXPECT_FALSE(error.empty());
        }
    }
}

TEST(BridgeJson, DecodesALongDiaryQuickly) {
    std::string diary;
    while (diary.size() < (32u << 20)) diary += "Soñé con un faro \\\"que caminaba\\\" por la playa.\\n";
    // The diary is already in escaped form: each sentence carries two escaped quotes and an
    // escaped newline, so the decoder cannot copy the string in one run.
    const std::string text = R"({"op":"fs.writeTextFile","args":["Velune/copia.json",")" + diary + R"("]})";
    std::string error;
    const auto ours = parseJsonText(text, 32, error);
    ASSERT_TRUE(ours) << error;
    EXPECT_EQ(*ours, json::parse(text));
}

TEST(BridgeJson, CountsNestingOutsideStringsOnly) {
    EXPECT_TRUE(jsonNestingWithin("[[[]]]", 3));
    EXPECT_FALSE(jsonNestingWithin("[[[[]]]]", 3));
    // Four openings exceed the limit of 3 although none is closed, so depth counts when a bracket
    // opens.
    EXPECT_FALSE(jsonNestingWithin("[{[{", 3));
    EXPECT_TRUE(jsonNestingWithin(R"(["[[[[[[", "\"[[[[[", {"k":"{{{{"}])", 2));
    EXPECT_TRUE(jsonNestingWithin("]]]]][[[", 3));  // stray closers do not earn credit
    // If the five closers were subtracted, four openings would end at -1 and pass. The count has
    // to stay at zero instead, and then reaches 4.
    EXPECT_FALSE(jsonNestingWithin("]]]]][[[[", 3));
    std::string error;
    // These brackets balance, so only the depth limit of 32 can refuse them, and the error must
    // say so.
    EXPECT_FALSE(parseJsonText(std::string(100000, '[') + std::string(100000, ']'), 32, error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

}  // namespace
}  // namespace velune
