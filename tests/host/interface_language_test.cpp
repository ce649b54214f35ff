#include "services/interface_language.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/stat.h>

#include <clocale>
#include <ctime>

#include "test_support.h"

namespace velune {
namespace {

std::string monthName(int month) {
    std::tm when{};
    when.tm_mon = month;
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%B", &when);
    return buffer;
}

// Whatever the environment says, GTK's catalogs and the calendar's dates
// come out in Spanish; with no Spanish locale on the system, the embedded
// one is written once and used.
TEST(InterfaceLanguage, SpeaksSpanishEvenUnderThePlainCLocale) {
    g_setenv("LANG", "C", TRUE);
    g_setenv("LANGUAGE", "en_US:en", TRUE);
    g_unsetenv("LC_ALL");
    g_unsetenv("LOCPATH");
    const bool systemHasSpanish = std::setlocale(LC_TIME, "es_ES.UTF-8") != nullptr;
    std::setlocale(LC_ALL, "C");

    const std::string cache = test::home() + "/cache/com.morvanemagazine.velune";
    const auto language = useSpanishInterface(cache, kBundledSpanishLcTime);
    EXPECT_EQ(language.messages, "C.UTF-8");
    EXPECT_EQ(language.time, "es_ES.UTF-8");
    EXPECT_EQ(language.bundledTime, !systemHasSpanish);
    EXPECT_STREQ(g_getenv("LANGUAGE"), "es_ES:es");
    EXPECT_EQ(g_getenv("LOCPATH"), nullptr) << "the search path is left as it was";
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    EXPECT_EQ(monthName(4), "mayo");
    EXPECT_EQ(nl_langinfo(_NL_TIME_FIRST_WEEKDAY)[0], 2) << "Monday first";
    bindtextdomain("gtk30", "/usr/share/locale");
    bind_textdomain_codeset("gtk30", "UTF-8");
    EXPECT_STREQ(g_dgettext("gtk30", "_OK"), "_Aceptar");

    if (!systemHasSpanish) {
        const std::string kept = cache + "/locale/es_ES.UTF-8/LC_TIME";
        EXPECT_EQ(test::readFile(kept), std::string(kBundledSpanishLcTime));
        struct stat before {};
        ASSERT_EQ(stat(kept.c_str(), &before), 0);
        test::runLoopFor(20);
        EXPECT_EQ(useSpanishInterface(cache, kBundledSpanishLcTime).time, "es_ES.UTF-8");
        struct stat after {};
        ASSERT_EQ(stat(kept.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written once, not at every start";
        // A broken copy is put right for the next start (glibc keeps what it
        // loaded for the life of a process, so this one cannot use it again).
        test::writeFile(kept, "roto");
        useSpanishInterface(cache, kBundledSpanishLcTime);
        EXPECT_EQ(test::readFile(kept), std::string(kBundledSpanishLcTime));
    }
}

TEST(InterfaceLanguage, WithoutAnyTimeLocaleTheRestStillSpeaksSpanish) {
    if (std::setlocale(LC_TIME, "es_ES.UTF-8") != nullptr) GTEST_SKIP() << "this system has a Spanish locale";
    g_setenv("LANG", "C", TRUE);
    const auto language = useSpanishInterface(test::home() + "/cache/x", "no es un locale");
    EXPECT_EQ(language.time, "");
    EXPECT_FALSE(language.bundledTime);
    EXPECT_EQ(language.messages, "C.UTF-8");
    EXPECT_EQ(monthName(4), "May");
}

}  // namespace
}  // namespace velune
