#pragma once
// The program speaks Spanish in its own native texts too: GTK's buttons and
// file chooser (gettext catalogs), WebKit's own messages, and the calendar a
// date field opens (month and day names, Monday first), whatever the
// system's language, as the page does.

#include <string>
#include <string_view>

namespace velune {

/// The compiled es_ES time locale the build embeds (glibc's LC_TIME file).
extern const std::string_view kBundledSpanishLcTime;

struct InterfaceLanguage {
    std::string messages;  ///< the locale gettext now reads under LANGUAGE
    std::string time;      ///< the locale of dates, "" when none could be set
    bool bundledTime = false;  ///< the embedded one: the system has no es_ES
};

/// Sets the process's locale from the environment, then: gettext's language
/// to Spanish (LANGUAGE), which it only heeds when messages are not in the
/// "C" locale, so "C" becomes "C.UTF-8"; a character set that is not UTF-8
/// becomes C.UTF-8's; dates to es_ES.UTF-8, the system's if it has it, else
/// |bundledLcTime| written once under |cacheDir|/locale. Call it before GTK
/// starts (and keep GTK from setting the locale again), while the process
/// has a single thread.
InterfaceLanguage useSpanishInterface(const std::string& cacheDir, std::string_view bundledLcTime);

}  // namespace velune
