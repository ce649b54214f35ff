// Build tool: compresses the interface files with Brotli (quality 11) and
// writes C++ source holding them in a read-only perfect-hash table.
//
//   embed_assets [--release] <manifest> <output.cpp>
//
// Each manifest line is "<key>\t<file>", the key being the path from the
// origin root ("/index.html"). The seed search makes every key land in its
// own slot, so a lookup is one hash and one comparison.
//
// Scripts may carry code that only the tests of the automation build use,
// between two lines of their own:
//
//   // automation-only {
//   ...
//   // automation-only }
//
// and a line "// release-only: <code>" that stands in for it. The automation
// build embeds scripts exactly as they are; --release drops each region,
// markers included, and turns each release-only line into its code. A
// marker out of place fails the build in both.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset_hash.h"

namespace {

struct Entry {
    std::string key;
    std::string file;
    std::string raw;
    std::string packed;
};

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

constexpr std::string_view kOpen = "// automation-only {";
constexpr std::string_view kClose = "// automation-only }";
constexpr std::string_view kReleaseOnly = "// release-only: ";

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// The script as the build serves it; false with |error| set when a marker
// is out of place.
bool applyMarkers(const std::string& in, bool release, std::string& out, std::string& error) {
    out.clear();
    bool inside = false;
    std::size_t openedAt = 0, number = 0;
    for (std::size_t start = 0; start < in.size();) {
        const std::size_t end = std::min(in.find('\n', start), in.size());
        const std::string_view line(in.data() + start, end - start);
        const std::string_view eol(in.data() + end, end < in.size() ? 1 : 0);
        start = end + 1;
        ++number;
        const std::string_view t = trimmed(line);
        if (t == kOpen) {
            if (inside) {
                error = "line " + std::to_string(number) + ": a region opened inside the one of line " +
                        std::to_string(openedAt);
                return false;
            }
            inside = true;
            openedAt = number;
            continue;
        }
        if (t == kClose) {
            if (!inside) {
                error = "line " + std::to_string(number) + ": a region closed that was never opened";
                return false;
            }
            inside = false;
            continue;
        }
        if (t.find("automation-only") != std::string_view::npos) {
            error = "line " + std::to_string(number) + ": a marker must read \"" + std::string(kOpen) + "\" or \"" +
                    std::string(kClose) + "\" alone on its line";
            return false;
        }
        if (t.starts_with(kReleaseOnly)) {
            if (inside) {
                error = "line " + std::to_string(number) + ": a release-only line inside an automation-only region";
                return false;
            }
            if (release) {
                out.append(line.substr(0, line.find_first_not_of(" \t")));  // the indentation
                out.append(t.substr(kReleaseOnly.size())).append(eol);
                continue;
            }
        }
        if (!(release && inside)) out.append(line).append(eol);
    }
    if (inside) {
        error = "line " + std::to_string(openedAt) + ": a region never closed";
        return false;
    }
    if (!release) out = in;
    return true;
}

bool compress(const std::string& raw, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0) size = raw.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

// Octal escapes never swallow a following digit the way hex escapes do.
std::string cString(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

bool findSeed(const std::vector<Entry>& entries, std::size_t slots, std::uint64_t& seed) {
    std::vector<bool> used(slots);
    for (std::uint64_t s = 1; s < 2'000'000; ++s) {
        std::fill(used.begin(), used.end(), false);
        bool ok = true;
        for (const auto& e : entries) {
            auto slot = velune::assetHash(s, e.key) & (slots - 1);
            if (used[slot]) {
                ok = false;
                break;
            }
            used[slot] = true;
        }
        if (ok) {
            seed = s;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool release = argc == 4 && std::string_view(argv[1]) == "--release";
    if (argc != 3 + (release ? 1 : 0)) {
        std::cerr << "usage: embed_assets [--release] <manifest> <output.cpp>\n";
        return 2;
    }
    if (release) ++argv;
    std::ifstream manifest(argv[1]);
    if (!manifest) {
        std::cerr << "embed_assets: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<Entry> entries;
    std::set<std::string> keys;
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty()) continue;
        auto tab = line.find('\t');
        if (tab == std::string::npos || line[0] != '/') {
            std::cerr << "embed_assets: bad manifest line: " << line << "\n";
            return 1;
        }
        Entry e{line.substr(0, tab), line.substr(tab + 1), {}, {}};
        if (!keys.insert(e.key).second) {
            std::cerr << "embed_assets: duplicate key " << e.key << "\n";
            return 1;
        }
        if (!readFile(e.file, e.raw)) {
            std::cerr << "embed_assets: cannot read " << e.file << "\n";
            return 1;
        }
        if (e.key.ends_with(".js")) {
            std::string served, error;
            if (!applyMarkers(e.raw, release, served, error)) {
                std::cerr << "embed_assets: " << e.file << ": " << error << "\n";
                return 1;
            }
            e.raw = std::move(served);
        }
        if (!compress(e.raw, e.packed)) {
            std::cerr << "embed_assets: cannot compress " << e.file << "\n";
            return 1;
        }
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::size_t slots = 1;
    while (slots < entries.size() * 2) slots <<= 1;
    std::uint64_t seed = 0;
    while (!findSeed(entries, slots, seed)) slots <<= 1;

    std::ostringstream out;
    out << "// Generated by tools/embed_assets.cpp. Do not edit.\n"
        << "#include \"core/assets.h\"\n#include \"core/asset_hash.h\"\n\n"
        << "namespace velune {\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& p = entries[i].packed;
        out << "// " << entries[i].key << "\nconst unsigned char kData" << i << "[] = {";
        for (std::size_t j = 0; j < p.size(); ++j) {
            if (j % 24 == 0) out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(p[j])) << ",";
        }
        out << "\n};\n\n";
    }
    out << "const Asset kAssets[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out << "    {" << cString(entries[i].key) << ", kData" << i << ", "
            << entries[i].packed.size() << "u, " << entries[i].raw.size() << "u},\n";
    out << "};\n\nconst Asset* const kOrdered[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) out << "    &kAssets[" << i << "],\n";
    out << "};\n\n";
    std::vector<int> slotOf(slots, -1);
    for (std::size_t i = 0; i < entries.size(); ++i)
        slotOf[velune::assetHash(seed, entries[i].key) & (slots - 1)] = static_cast<int>(i);
    out << "constexpr std::uint64_t kSeed = " << seed << "u;\n"
        << "constexpr std::size_t kMask = " << (slots - 1) << "u;\n"
        << "const Asset* const kSlots[" << slots << "] = {\n";
    for (int i : slotOf) out << "    " << (i < 0 ? std::string("nullptr") : "&kAssets[" + std::to_string(i) + "]") << ",\n";
    out << "};\n\n}  // namespace\n\n"
        << "const Asset* findAsset(std::string_view key) noexcept {\n"
        << "    const Asset* a = kSlots[assetHash(kSeed, key) & kMask];\n"
        << "    return a != nullptr && a->key == key ? a : nullptr;\n}\n\n"
        << "std::span<const Asset* const> allAssets() noexcept { return kOrdered; }\n\n"
        << "}  // namespace velune\n";

    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out.str();
    return file ? 0 : 1;
}
