#include "services/interface_language.h"

#include <glib.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "base/glib_ptr.h"
#include "services/atomic_file.h"

namespace velune {
namespace {

bool isPlainC(const char* locale) {
    return locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0;
}

// The bundled time locale, from its own folder: written there when absent
// or different, then read by glibc through LOCPATH for this one call.
const char* bundledTime(const std::string& cacheDir, std::string_view data) {
    if (data.empty() || cacheDir.empty()) return nullptr;
    const std::string root = cacheDir + "/locale";
    const std::string folder = root + "/es_ES.UTF-8";
    const std::string file = folder + "/LC_TIME";
    GUniqueOutPtr<gchar> kept;
    gsize length = 0;
    GUniqueOutPtr<GError> error;
    const bool read = g_file_get_contents(file.c_str(), kept.out(), &length, error.out());
    if (!read && !g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
        g_warning("the bundled Spanish time names cannot be read: %s", error->message);
    const bool same = read && std::string_view(kept.get(), length) == data;
    if (!same) {
        const int err = g_mkdir_with_parents(folder.c_str(), 0700) != 0 ? errno : writeFileAtomically(file, data);
        if (err != 0) {
            g_warning("the bundled Spanish time names cannot be written to %s: %s", file.c_str(), g_strerror(err));
            return nullptr;
        }
    }
    const std::string previous = g_getenv("LOCPATH") ? g_getenv("LOCPATH") : "";
    g_setenv("LOCPATH", root.c_str(), TRUE);
    const char* set = std::setlocale(LC_TIME, "es_ES.UTF-8");
    // The rest of the process, and what it starts, keeps the usual search.
    if (previous.empty()) g_unsetenv("LOCPATH");
    else g_setenv("LOCPATH", previous.c_str(), TRUE);
    return set;
}

}  // namespace

InterfaceLanguage useSpanishInterface(const std::string& cacheDir, std::string_view bundledLcTime) {
    g_setenv("LANGUAGE", "es_ES:es", TRUE);
    std::setlocale(LC_ALL, "");
    // Names of months and days come out in UTF-8 only under a UTF-8 character set.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    if (isPlainC(std::setlocale(LC_MESSAGES, nullptr))) std::setlocale(LC_MESSAGES, "C.UTF-8");

    InterfaceLanguage result;
    result.messages = std::setlocale(LC_MESSAGES, nullptr);
    const char* time = std::setlocale(LC_TIME, "es_ES.UTF-8");
    if (time == nullptr) time = std::setlocale(LC_TIME, "es_ES.utf8");
    if (time == nullptr) {
        time = bundledTime(cacheDir, bundledLcTime);
        result.bundledTime = time != nullptr;
    }
    result.time = time ? time : "";
    return result;
}

}  // namespace velune
