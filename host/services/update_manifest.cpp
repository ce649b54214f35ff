/*
 * Turns the update server's JSON and the text of a signature's trusted comment into plain structs,
 * and puts version strings in order. Both parsers lean on compareVersions: comparing a string with
 * "0" tells them whether it is a version at all, because an unreadable one yields no result.
 * parseSignedRelease also uses it to match the version field against the file name. The functions
 * share no state; a failed parse returns nullopt and leaves its reason in the caller's error
 * string.
 */
#include "services/update_manifest.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "base/bridge_json.h"

namespace velune {
namespace {

// The prerelease parts are views into the text given to parseVersion, so a Version must not
// outlive that text.
struct Version {
    std::vector<unsigned long long> numbers;
    std::vector<std::string_view> prerelease;
};

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty string gives one empty piece.
// parseVersion relies on this to reject stray dots.
std::vector<std::string_view> splitDots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Checks nothing itself. Callers pass digits only, at most 18 of them, so the result stays below
// 10^18 and cannot overflow 64 bits.
unsigned long long number(std::string_view digits) {
    unsigned long long n = 0;
    for (char c : digits) n = n * 10 + static_cast<unsigned long long>(c - '0');
    return n;
}

std::optional<Version> parseVersion(std::string_view text) {
    if (text.empty() || text.size() > 256) return std::nullopt;
    // Build data goes first because it may contain a hyphen: in "1.0.0+a-b" the dash would
    // otherwise start a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    Version v;
    std::string_view core = text;
    // Splits at the first dash only, so "1.0.0-rc-1" has the core "1.0.0" and the single
    // identifier "rc-1". A bare trailing dash gives an empty identifier and is refused.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        for (auto id : splitDots(text.substr(dash + 1))) {
            if (id.empty()) return std::nullopt;
            v.prerelease.push_back(id);
        }
    }
    const auto parts = splitDots(core);
    if (parts.size() > 4) return std::nullopt;
    for (auto p : parts) {
        // Eighteen digits always fit; nobody numbers a release beyond that.
        if (!allDigits(p) || p.size() > 18) return std::nullopt;
        v.numbers.push_back(number(p));
    }
    v.numbers.resize(4, 0);
    return v;
}

int comparePrerelease(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    // No pre-release ranks highest: "1.0.0" against "1.0.0-rc" gives 1.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // A digit run longer than 18 is compared as text, which keeps number() within its range.
        const bool an = allDigits(a[i]) && a[i].size() <= 18, bn = allDigits(b[i]) && b[i].size() <= 18;
        if (an && bn) {
            const auto x = number(a[i]), y = number(b[i]);
            if (x != y) return x < y ? -1 : 1;
        } else if (an != bn) {
            return an ? -1 : 1;  // numeric identifiers rank below names
        } else if (const int c = a[i].compare(b[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    // The shared identifiers are equal here, so the longer list wins: "rc" ranks below "rc.1".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Accepts null so that lookups can be nested without a check at each level. The result points into
// the document and lives no longer than it.
const nlohmann::json* member(const nlohmann::json* object, const char* key) {
    if (object == nullptr || !object->is_object() || !object->contains(key)) return nullptr;
    return &object->at(key);
}

std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
    const auto* value = member(&object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
    const auto x = parseVersion(a), y = parseVersion(b);
    if (!x || !y) return std::nullopt;
    for (std::size_t i = 0; i < x->numbers.size(); ++i)
        if (x->numbers[i] != y->numbers[i]) return x->numbers[i] < y->numbers[i] ? -1 : 1;
    return comparePrerelease(x->prerelease, y->prerelease);
}

std::string_view currentUpdatePlatform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

std::optional<UpdateManifest> parseUpdateManifest(std::string_view text, std::string_view platform,
                                                  std::string& error) {
    std::string why;
    const auto parsed = parseJsonText(text, 16, why);
    if (!parsed || !parsed->is_object()) {
        error = "the manifest is not a JSON object" + (why.empty() ? std::string() : ": " + why);
        return std::nullopt;
    }
    const auto& doc = *parsed;
    const auto version = stringField(doc, "version");
    // The order against "0" is ignored; what matters is that a comparison was possible.
    if (!version || !compareVersions(*version, "0")) {
        error = "the manifest has no valid version";
        return std::nullopt;
    }
    UpdateManifest m;
    m.version = *version;
    m.notes = stringField(doc, "notes").value_or("");
    const auto* entry = member(member(&doc, "platforms"), std::string(platform).c_str());
    // A platform without an entry is a success with an empty url, which the caller has to test
    // for.
    if (entry == nullptr || !entry->is_object()) return m;
    const auto url = stringField(*entry, "url"), signature = stringField(*entry, "signature");
    if (!url || !signature) {
        error = "the manifest's entry for " + std::string(platform) + " needs a url and a signature";
        return std::nullopt;
    }
    m.url = *url;
    m.signature = *signature;
    return m;
}

// Fields may come in any order, unknown ones are skipped, and a repeated field overwrites the
// earlier one.
std::optional<SignedRelease> parseSignedRelease(std::string_view comment, std::string& error) {
    SignedRelease release;
    std::string versionField;
    std::size_t i = 0;
    while (i < comment.size()) {
        while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
        const auto end = comment.find_first_of(" \t", i);
        const auto field = comment.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        // i stops at comment.size() at the latest, so the substr calls stay in range; trailing
        // blanks yield one empty field that matches neither prefix.
        i = end == std::string_view::npos ? comment.size() : end;
        if (field.starts_with("file:")) release.file = std::string(field.substr(5));
        else if (field.starts_with("version:")) versionField = std::string(field.substr(8));
    }
    if (release.file.empty()) {
        error = "the signature names no file";
        return std::nullopt;
    }
    // velune_<version>_<arch>.<ext>, as the Debian package is named.
    std::string fromName;
    // For "velune_1.0.4_amd64.deb", dropping 7 characters leaves "1.0.4_amd64.deb", and the text
    // before the next underscore is "1.0.4". A name of another form leaves fromName empty.
    if (release.file.starts_with("velune_")) {
        const auto rest = std::string_view(release.file).substr(7);
        if (const auto underscore = rest.find('_'); underscore != std::string_view::npos)
            fromName = std::string(rest.substr(0, underscore));
    }
    // Compared as versions, so "1.0" agrees with "1.0.0". If either cannot be parsed, the empty
    // result also differs from 0 and the release is refused.
    if (!versionField.empty() && !fromName.empty() && compareVersions(versionField, fromName) != 0) {
        error = "the signature names version " + versionField + " for the file " + release.file;
        return std::nullopt;
    }
    release.version = versionField.empty() ? fromName : versionField;
    if (release.version.empty() || !compareVersions(release.version, "0")) {
        error = "the signature names no valid version";
        return std::nullopt;
    }
    return release;
}

std::string packageFileName(std::string_view url) {
    // The query has to go before the slash search, since it may hold slashes itself: "a.deb?x=/b"
    // must give "a.deb", not "b".
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace velune
