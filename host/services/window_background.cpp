/*
 * Keeps one colour as a line of text in the configuration folder: reading falls back to
 * kDefaultBackground when the file is missing or malformed, and writing reports failure as an
 * errno.
 */
#include "services/window_background.h"

#include <glib.h>

#include <cerrno>

#include "base/glib_ptr.h"
#include "services/atomic_file.h"

namespace velune {

std::string backgroundPath(const std::string& configDir) { return configDir + "/background"; }

Rgb readBackground(const std::string& configDir) {
    gchar* raw = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(backgroundPath(configDir).c_str(), &raw, &size, nullptr)) return kDefaultBackground;
    const GCharPtr text(raw);
    // The newline that writeBackground appends has to be stripped first, because parseBackground
    // accepts exactly seven characters.
    std::string_view kept(text.get(), size);
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r' || kept.back() == ' ')) kept.remove_suffix(1);
    return parseBackground(kept).value_or(kDefaultBackground);
}

int writeBackground(const std::string& configDir, Rgb colour) {
    if (g_mkdir_with_parents(configDir.c_str(), 0700) != 0) return errno;
    return writeFileAtomically(backgroundPath(configDir), formatBackground(colour) + "\n");
}

}  // namespace velune
