#pragma once
// What the update server publishes, and how versions compare.
//
// The manifest at the update endpoint is JSON:
//   {
//     "version": "1.0.4",                 semantic version of the newest release
//     "notes": "…",                       optional, shown to the user as is
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://…/velune_1.0.4_amd64.deb",   the package, over HTTPS
//         "signature": "untrusted comment: …\n…"       its .minisig file text
//       }
//     }
//   }
// Platforms this program does not run on are ignored.

#include <optional>
#include <string>
#include <string_view>

namespace velune {

struct UpdateManifest {
    std::string version;
    std::string notes;
    std::string url;        ///< empty when no package is published for this platform
    std::string signature;  ///< the package's .minisig text
};

/// Reads a manifest for |platform|. Sets |error| when the text is not one.
std::optional<UpdateManifest> parseUpdateManifest(std::string_view text, std::string_view platform,
                                                  std::string& error);

/// Compares two versions "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]": each
/// component as a number (a missing one counts as 0), a pre-release below
/// its release, build data ignored. Negative, 0 or positive; nothing when
/// either is not a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

/// The platform name this build looks for in a manifest, e.g. "linux-x86_64".
std::string_view currentUpdatePlatform();

}  // namespace velune
