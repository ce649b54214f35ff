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
// Platforms this program does not run on are ignored. Nothing in it is
// trusted: what the package is comes from its signature's trusted comment
// (see parseSignedRelease).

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

/// What a package's signature says of it, in the trusted comment that the
/// maker's key signs: white-space separated "name:value" fields, among
/// them "file:<the package's file name>" and "version:<its version>", e.g.
///   timestamp:1718000000 file:velune_1.0.4_amd64.deb version:1.0.4
/// Without a version field, the version is read from a file name of the
/// form "velune_<version>_<arch>.<ext>"; with both, they must agree.
struct SignedRelease {
    std::string file;
    std::string version;
};

/// Reads |trustedComment|. Sets |error| when it names no file, no
/// version, or two that disagree.
std::optional<SignedRelease> parseSignedRelease(std::string_view trustedComment, std::string& error);

/// The last path component of an address, without query or fragment.
std::string packageFileName(std::string_view url);

/// The platform name this build looks for in a manifest, e.g. "linux-x86_64".
std::string_view currentUpdatePlatform();

}  // namespace velune
