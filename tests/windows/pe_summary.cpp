// Reads a Windows x64 executable and prints what a test needs to know about
// it, one fact a line, in a fixed order: the machine and subsystem, the DLLs
// it imports, every resource, the icon group's images, the version
// resource's fixed part, strings and translation, and the manifest's
// elements with their attributes. Formats as Microsoft documents them: the
// PE format, VS_VERSIONINFO, GRPICONDIR.
//
//   velune_pe_summary PROGRAM.exe [ICON_DIR]
//
// With ICON_DIR, every icon image is also written there as
// icon-<group>-<width>.<png|bmp>, to compare with the artwork.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// Loads the whole executable into one string and reads it through bounds-checked views, so images,
// resources and version blocks all point into that string and must not outlive it. The headers are
// decoded first, because the section list they yield is what turns the addresses used by imports
// and resources into file offsets. The resource tree is then flattened into a sorted map, from
// which icons, version data and manifests are printed. Broken structure is thrown as Malformed and
// ends the run with exit code 1, while many mere oddities are printed as facts. Text is collected
// in memory and reaches standard output only after everything has parsed.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Little-endian reads that refuse to leave the buffer.
struct Bytes {
    std::string_view data;

    // Checks the position first and then compares against the bytes left, so a huge offset taken
    // from the file can't wrap around in a sum and pass. A zero-length range exactly at the end is
    // accepted.
    void need(std::size_t at, std::size_t n, const char* what) const {
        if (at > data.size() || n > data.size() - at) throw Malformed(std::string("truncated ") + what);
    }
    std::uint32_t u8(std::size_t at) const {
        need(at, 1, "byte");
        // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended,
        // which would spoil the shifts and ORs of the wider reads.
        return static_cast<unsigned char>(data[at]);
    }
    // The lower address holds the lower byte: 4D 5A reads as 0x5A4D. Both bytes pass the bounds
    // check separately, so a value cut off by the end of the data throws.
    std::uint32_t u16(std::size_t at) const { return u8(at) | (u8(at + 1) << 8); }
    std::uint32_t u32(std::size_t at) const { return u16(at) | (u16(at + 2) << 16); }
    std::string_view slice(std::size_t at, std::size_t n, const char* what) const {
        need(at, n, what);
        return data.substr(at, n);
    }
};

// The digit count is a minimum, filled with zeros: 0x409 with 4 digits gives 0x0409, and a longer
// value is printed in full. The buffer suits widths up to the 8 digits used here.
std::string hex(std::uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
    return buf;
}

// Picks the length from the size of the code point: 0x20AC takes the three-byte branch and becomes
// E2 82 AC. Zero is appended as a real NUL byte, which printVersion later searches for.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// |units| UTF-16 code units from |at|, as UTF-8.
std::string utf16(const Bytes& b, std::size_t at, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = b.u16(at + 2 * i);
        // A high surrogate is joined with the next unit only if that unit is still inside the
        // string and is a low surrogate. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An
        // unpaired surrogate is not an error; it is encoded as it stands, in three bytes.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t low = b.u16(at + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

// ---- The PE image --------------------------------------------------------

struct Section {
    // The order matters, since readImage fills these four by position and the section header
    // stores them in a different order.
    std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

struct Image {
    // Only a view: the string given to readImage has to stay alive and unchanged as long as the
    // image is used.
    Bytes file;
    std::uint32_t machine = 0, magic = 0, subsystem = 0;
    // An address of zero means that the directory is absent, and the readers then return an empty
    // result.
    std::uint32_t importRva = 0, resourceRva = 0, resourceSize = 0;
    std::vector<Section> sections;

    // Turns an address in the loaded program into an offset in the file and checks that n bytes
    // from there are stored in the same section. With a section at address 0x1000 whose bytes
    // start at file offset 0x400, address 0x1010 becomes 0x410.
    std::size_t offsetOf(std::uint32_t rva, std::size_t n = 1) const {
        for (const auto& s : sections) {
            // A section can be larger in memory than in the file, the rest being zero-filled, or
            // larger in the file through alignment. Taking the larger size matches an address in
            // either tail to its section, so that the check below can tell "not stored in the
            // file" from "in no section".
            const std::uint32_t span = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
                const std::size_t inside = rva - s.virtualAddress;
                if (inside + n > s.rawSize) throw Malformed("data beyond its section's bytes in the file");
                return s.rawOffset + inside;
            }
        }
        throw Malformed("an address in no section: " + hex(rva, 8));
    }
};

Image readImage(std::string_view data) {
    Image img;
    img.file = Bytes{data};
    const Bytes& b = img.file;
    if (b.slice(0, 2, "DOS header") != "MZ") throw Malformed("no MZ signature");
    // The DOS header keeps the offset of the PE signature at 0x3C; all later header positions are
    // derived from it.
    const std::size_t pe = b.u32(0x3C);
    // The explicit length of 4 is needed because a view built from the literal alone would stop at
    // the first NUL and compare just two characters.
    if (b.slice(pe, 4, "PE signature") != std::string_view("PE\0\0", 4)) throw Malformed("no PE signature");
    const std::size_t coff = pe + 4;
    img.machine = b.u16(coff);
    const std::uint32_t sectionCount = b.u16(coff + 2);
    // The COFF header is 20 bytes long and states the size of the optional header that follows it.
    // That stated size, not the magic, locates the section table further down.
    const std::size_t optional = coff + 20, optionalSize = b.u16(coff + 16);
    img.magic = b.u16(optional);
    img.subsystem = b.u16(optional + 68);
    // The data directories: PE32+ keeps them 16 bytes further on than PE32.
    const std::size_t directories = optional + (img.magic == 0x20b ? 112 : 96);
    // The number of directories sits in the four bytes just before the first one. Each directory
    // is 8 bytes, an address and a size, so imports (index 1) are at +8 and resources (index 2) at
    // +16. Without the count checks, bytes after a shorter list would be taken for addresses.
    const std::uint32_t directoryCount = b.u32(directories - 4);
    if (directoryCount > 1) img.importRva = b.u32(directories + 8);
    if (directoryCount > 2) {
        img.resourceRva = b.u32(directories + 16);
        img.resourceSize = b.u32(directories + 20);
    }
    const std::size_t table = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::size_t s = table + 40 * i;
        // Section headers are 40 bytes each. The offsets run 12, 8, 20, 16 to match the field
        // order of Section; sorting them would swap addresses with sizes.
        img.sections.push_back({b.u32(s + 12), b.u32(s + 8), b.u32(s + 20), b.u32(s + 16)});
    }
    return img;
}

// Only the first byte is located by address; from there the scan follows file offsets up to the
// NUL. A name that never ends runs into the bounds check and throws.
std::string cString(const Image& img, std::uint32_t rva) {
    std::string out;
    for (std::size_t at = img.offsetOf(rva);; ++at) {
        const auto c = static_cast<char>(img.file.u8(at));
        if (c == '\0') return out;
        out.push_back(c);
    }
}

// Keeps the order of the import table, which is therefore also the order of the printed lines.
std::vector<std::string> importedDlls(const Image& img) {
    std::vector<std::string> names;
    if (img.importRva == 0) return names;
    // IMAGE_IMPORT_DESCRIPTOR: 20 bytes, Name at 12; the list ends with zeros.
    for (std::uint32_t rva = img.importRva;; rva += 20) {
        // Each descriptor is mapped anew and must have all its 20 bytes in the file, so a list
        // without its end stops with an exception.
        const std::size_t d = img.offsetOf(rva, 20);
        // The name and the address table at offset 16 must both be zero to end the list; one zero
        // field alone does not.
        if (img.file.u32(d + 12) == 0 && img.file.u32(d + 16) == 0) break;
        names.push_back(cString(img, img.file.u32(d + 12)));
    }
    return names;
}

// ---- Resources -----------------------------------------------------------

struct ResourceId {
    std::uint32_t number = 0;
    std::string name;  ///< set for named entries, which have no number

    // Comparing names first puts all numbered entries, whose name is empty, ahead of the named
    // ones; numbered entries then sort by number.
    bool operator<(const ResourceId& o) const { return std::tie(name, number) < std::tie(o.name, o.number); }
    // The quotes keep an entry named "3" apart from the entry with number 3.
    std::string text() const { return name.empty() ? std::to_string(number) : "\"" + name + "\""; }
};

struct ResourceKey {
    ResourceId type, id;
    std::uint32_t language = 0;

    // This order decides the order of the printed resource lines, and makes findResource meet the
    // lowest language number first.
    bool operator<(const ResourceKey& o) const {
        return std::tie(type, id, language) < std::tie(o.type, o.id, o.language);
    }
};

using Resources = std::map<ResourceKey, std::string_view>;

constexpr std::uint32_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;

// Types without a known name are printed by their number, so every resource still gets a
// recognisable line.
std::string typeName(const ResourceId& type) {
    if (!type.name.empty()) return type.text();
    switch (type.number) {
        case kIcon: return "ICON";
        case kGroupIcon: return "GROUP_ICON";
        case kVersion: return "VERSION";
        case kManifest: return "MANIFEST";
        default: return std::to_string(type.number);
    }
}

// Walks the tree's three levels, type, then id, then language, and stores one view per resource.
// Since the depth is fixed by the nested loops, a directory that refers back to itself can't cause
// endless descent.
Resources readResources(const Image& img) {
    Resources out;
    if (img.resourceRva == 0) return out;
    const Bytes& b = img.file;
    const std::size_t root = img.offsetOf(img.resourceRva, 16);
    // Offsets inside the tree count from the start of the resource data.
    const auto entries = [&](std::size_t dir) {
        std::vector<std::pair<ResourceId, std::uint32_t>> list;
        // A directory is a 16-byte header followed by 8-byte entries. The header counts named and
        // numbered entries separately, but they lie in one run, so the sum covers both.
        const std::uint32_t count = b.u16(dir + 12) + b.u16(dir + 14);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t e = dir + 16 + 8 * i;
            const std::uint32_t nameField = b.u32(e);
            ResourceId id;
            // The top bit marks a named entry, and the other bits are then the offset of the name:
            // 0x80000120 means root + 0x120. The name starts with its length in UTF-16 units and
            // has no NUL, hence the text at s + 2.
            if (nameField & 0x80000000u) {
                const std::size_t s = root + (nameField & 0x7FFFFFFFu);
                id.name = utf16(b, s + 2, b.u16(s));
            } else {
                id.number = nameField;
            }
            // The second field is passed on with its top bit intact, because the callers need it
            // to tell a directory from a resource.
            list.emplace_back(id, b.u32(e + 4));
        }
        return list;
    };
    const auto subdirectory = [&](std::uint32_t field) {
        if (!(field & 0x80000000u)) throw Malformed("a resource where a directory belongs");
        return root + (field & 0x7FFFFFFFu);
    };
    for (const auto& [type, typeDir] : entries(root)) {
        for (const auto& [id, idDir] : entries(subdirectory(typeDir))) {
            for (const auto& [language, dataEntry] : entries(subdirectory(idDir))) {
                if (dataEntry & 0x80000000u) throw Malformed("a directory where a resource belongs");
                const std::size_t entry = root + dataEntry;
                // Unlike the offsets inside the tree, a data entry holds an address in the loaded
                // program, so it has to go through offsetOf rather than be added to root.
                const std::uint32_t rva = b.u32(entry), size = b.u32(entry + 4);
                const ResourceKey key{type, id, language.number};
                // A map would silently keep the first of two equal keys; testing the result of
                // emplace turns the duplicate into an error.
                if (!out.emplace(key, b.slice(img.offsetOf(rva, size), size, "resource")).second)
                    throw Malformed("a resource listed twice");
            }
        }
    }
    return out;
}

// Matches numbered types and ids only and ignores the language, returning the first match in map
// order or null. The pointer refers to the value inside the map, so it is valid only while that
// map exists.
const std::string_view* findResource(const Resources& all, std::uint32_t type, std::uint32_t id) {
    for (const auto& [key, data] : all)
        if (key.type.name.empty() && key.type.number == type && key.id.name.empty() && key.id.number == id)
            return &data;
    return nullptr;
}

std::string describeImage(std::string_view data) {
    static constexpr std::string_view kPng{"\x89PNG\r\n\x1a\n", 8};
    if (data.substr(0, 8) == kPng) {
        // 33 bytes cover the signature (8), the chunk's length and type (4 + 4), its data (13) and
        // its checksum (4), so the reads below stay inside the data.
        if (data.size() < 33 || data.substr(12, 4) != "IHDR") return "png without a header";
        Bytes b{data};
        // PNG stores its numbers with the highest byte first, so the little-endian u32 can't be
        // used here.
        const auto be32 = [&](std::size_t at) {
            return (b.u8(at) << 24) | (b.u8(at + 1) << 16) | (b.u8(at + 2) << 8) | b.u8(at + 3);
        };
        const std::uint32_t depth = b.u8(24), colourType = b.u8(25);
        std::string kind = colourType == 6 ? "RGBA" : "colour type " + std::to_string(colourType);
        return "png " + std::to_string(be32(16)) + "x" + std::to_string(be32(20)) + " " + std::to_string(depth) +
               "-bit " + kind;
    }
    // 40 is the size of the bitmap header an icon image starts with. Its height counts the colour
    // rows and the mask rows together, so a stored 96 stands for 48 pixels; hence the division by
    // 2.
    if (data.size() >= 16 && Bytes{data}.u32(0) == 40)
        return "bmp " + std::to_string(Bytes{data}.u32(4)) + "x" + std::to_string(Bytes{data}.u32(8) / 2) + " " +
               std::to_string(Bytes{data}.u16(14)) + " bpp";
    return "unknown image data";
}

void printIcons(const Resources& all, const std::string& iconDir, std::ostream& out) {
    for (const auto& [key, group] : all) {
        if (!key.type.name.empty() || key.type.number != kGroupIcon) continue;
        // GRPICONDIR: reserved, type (1), count; then 14-byte entries.
        const Bytes b{group};
        out << "icon-group " << key.id.text() << " type " << b.u16(2) << " images " << b.u16(4) << "\n";
        for (std::uint32_t i = 0; i < b.u16(4); ++i) {
            // Entries follow the 6-byte header. They are 14 bytes long, not 16 as in an .ico file,
            // because they end with a two-byte ICON number instead of a four-byte file offset.
            const std::size_t e = 6 + 14 * i;
            // Width and height have one byte each, so 256 doesn't fit and is stored as 0.
            const std::uint32_t width = b.u8(e) ? b.u8(e) : 256, height = b.u8(e + 1) ? b.u8(e + 1) : 256;
            const std::uint32_t bytes = b.u32(e + 8), id = b.u16(e + 12);
            out << "icon-group " << key.id.text() << " image " << width << "x" << height << " colours " << b.u8(e + 2)
                << " planes " << b.u16(e + 4) << " bpp " << b.u16(e + 6) << ": ";
            const std::string_view* image = findResource(all, kIcon, id);
            // A group that refers to an absent image is a finding to print, not a reason to stop;
            // the remaining entries are still shown.
            if (image == nullptr) {
                out << "no ICON " << id << "\n";
                continue;
            }
            out << describeImage(*image);
            if (image->size() != bytes) out << ", entry says " << bytes << " bytes but ICON has " << image->size();
            out << "\n";
            if (!iconDir.empty()) {
                const bool png = image->substr(0, 4) == "\x89PNG";
                const std::string path = iconDir + "/icon-" + key.id.text() + "-" + std::to_string(width) +
                                         (png ? ".png" : ".bmp");
                std::ofstream file(path, std::ios::binary);
                file.write(image->data(), static_cast<std::streamsize>(image->size()));
                if (!file) throw std::runtime_error(path + ": cannot be written");
            }
        }
    }
}

// ---- VS_VERSIONINFO --------------------------------------------------------

struct Block {
    std::string key;
    std::uint32_t type = 0;        ///< 1 text, 0 binary
    std::string_view value;        ///< the raw value bytes
    std::vector<Block> children;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays. Version blocks are padded relative
// to the start of the resource, which is offset 0 of the view that printVersion passes in.
std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// One block: wLength, wValueLength, wType, the key (UTF-16, NUL-ended),
// padding, the value, padding, then the children up to wLength.
Block readBlock(const Bytes& b, std::size_t at, std::size_t limit) {
    const std::size_t length = b.u16(at);
    // Six bytes are the three leading fields, so a shorter length is impossible. This minimum also
    // guarantees that the loop over children moves forward, and the limit keeps a child inside its
    // parent.
    if (length < 6 || at + length > limit) throw Malformed("a version block of impossible length");
    const std::size_t end = at + length;
    Block block;
    const std::uint32_t valueLength = b.u16(at + 2);
    block.type = b.u16(at + 4);
    std::size_t p = at + 6, units = 0;
    for (;; ++units) {
        if (p + 2 * units + 2 > end) throw Malformed("a version key without its end");
        if (b.u16(p + 2 * units) == 0) break;
    }
    block.key = utf16(b, p, units);
    // Skips the key's NUL, then the padding. For VS_VERSION_INFO at offset 0, 6 + 30 + 2 = 38, so
    // the value starts at 40.
    p = align4(p + 2 * units + 2);
    // A text value counts UTF-16 units, a binary one bytes.
    const std::size_t valueBytes = block.type == 1 ? 2 * valueLength : valueLength;
    // Testing p > end first keeps end - p from wrapping. Padding after the key may pass the end of
    // a block that has no value; that is accepted, and p is pulled back so that the empty slice is
    // valid.
    if (p > end || valueBytes > end - p) {
        if (valueBytes != 0) throw Malformed("the value of \"" + block.key + "\" runs past its block");
        p = end;
    }
    block.value = b.data.substr(p, valueBytes);
    p = align4(p + valueBytes);
    while (p < end) {
        block.children.push_back(readBlock(b, p, end));
        // A child's length leaves out the padding after it, so the next sibling starts at the
        // rounded-up position. Rounding may also carry p past the end, which simply ends the loop.
        p = align4(p + b.u16(p));
    }
    return block;
}

// Each number holds two 16-bit parts, the higher one first: 0x00010002 and 0x00030004 give
// 1.2.3.4.
std::string version(std::uint32_t ms, std::uint32_t ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xFFFF);
}

void printVersion(std::string_view data, std::ostream& out) {
    const Bytes whole{data};
    const Block root = readBlock(whole, 0, data.size());
    out << "version key " << root.key << "\n";
    // Thirteen fields of four bytes make 52. With another size only the size is printed, since the
    // offsets below would not apply, but the strings and translations still follow.
    if (root.value.size() != 52) {
        out << "version fixed part of " << root.value.size() << " bytes\n";
    } else {
        // VS_FIXEDFILEINFO, thirteen DWORDs.
        const Bytes f{root.value};
        out << "version fixed signature " << hex(f.u32(0), 8) << " file " << version(f.u32(8), f.u32(12))
            << " product " << version(f.u32(16), f.u32(20)) << " flags " << hex(f.u32(28), 2) << " of "
            << hex(f.u32(24), 2) << " os " << hex(f.u32(32), 5) << " type " << f.u32(36) << " subtype "
            << f.u32(40) << " date " << f.u32(44) << "." << f.u32(48) << "\n";
    }
    for (const Block& child : root.children) {
        if (child.key == "StringFileInfo") {
            for (const Block& table : child.children) {
                out << "version strings " << table.key << "\n";
                for (const Block& s : table.children) {
                    const Bytes v{s.value};
                    // The value's size is in bytes, so half of it is the number of units. All of
                    // them are converted, including the NUL, which the search below then finds in
                    // the UTF-8 text.
                    std::string text = utf16(v, 0, s.value.size() / 2);
                    // The stored value ends with its NUL; only what comes before is the text.
                    const auto nul = text.find('\0');
                    const bool terminated = nul != std::string::npos;
                    if (terminated) text.resize(nul);
                    out << "version string " << table.key << " " << s.key << " = \"" << text << "\""
                        << (s.type == 1 ? "" : " (stored as binary)") << (terminated ? "" : " (no terminating NUL)")
                        << "\n";
                }
            }
        } else if (child.key == "VarFileInfo") {
            // Each translation is a language and a code page of 16 bits each: 09 04 B0 04 prints
            // as "0x0409 1200". A remainder of fewer than four bytes is not printed.
            for (const Block& var : child.children) {
                out << "version var " << var.key << " =";
                const Bytes v{var.value};
                for (std::size_t i = 0; i + 4 <= var.value.size(); i += 4)
                    out << " " << hex(v.u16(i), 4) << " " << v.u16(i + 2);
                out << "\n";
            }
        } else {
            out << "version block " << child.key << "\n";
        }
    }
}

// ---- The manifest ----------------------------------------------------------

// Each element with its attributes sorted, indented by depth; the XML
// declaration first; comments and whitespace left out; any other text
// shown. Enough to compare a manifest's content, not a general XML reader.
void printManifest(std::string_view xml, std::ostream& out) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (xml.starts_with(kBom)) {
        out << "manifest starts with a byte-order mark\n";
        // The mark has to go once it is reported, or it would be printed as text before the first
        // tag.
        xml.remove_prefix(kBom.size());
    }
    std::size_t depth = 0, i = 0;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < xml.size()) {
        if (xml[i] != '<') {
            // Without another tag, find returns npos; the minimum limits the text to the end of
            // the manifest.
            const auto next = std::min(xml.find('<', i), xml.size());
            auto text = xml.substr(i, next - i);
            while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
            while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
            if (!text.empty()) out << "manifest " << std::string(2 * depth, ' ') << "text \"" << text << "\"\n";
            i = next;
            continue;
        }
        // Comments are handled before tags because a > inside one would otherwise end it too
        // early.
        if (xml.substr(i, 4) == "<!--") {
            const auto end = xml.find("-->", i + 4);
            if (end == std::string_view::npos) throw Malformed("manifest: an unclosed comment");
            i = end + 3;
            continue;
        }
        const auto close = xml.find('>', i);
        if (close == std::string_view::npos) throw Malformed("manifest: an unclosed tag");
        std::string_view tag = xml.substr(i + 1, close - i - 1);
        i = close + 1;
        // A closing tag prints nothing; it only reduces the indentation. The depth check keeps the
        // unsigned counter from wrapping below zero.
        if (tag.starts_with('/')) {
            if (depth == 0) throw Malformed("manifest: a closing tag with nothing open");
            --depth;
            continue;
        }
        const bool declaration = tag.starts_with('?');
        // A declaration has no closing tag, so it is treated as self-closing and leaves the depth
        // alone.
        bool selfClosing = declaration;
        if (declaration) {
            if (!tag.ends_with('?')) throw Malformed("manifest: a declaration without its ?");
            tag = tag.substr(1, tag.size() - 2);
        } else if (tag.ends_with('/')) {
            selfClosing = true;
            // The slash must be cut off before parsing, or it would become part of the name or be
            // read as an attribute.
            tag.remove_suffix(1);
        }
        std::size_t p = 0;
        while (p < tag.size() && !isSpace(tag[p])) ++p;
        const std::string name(tag.substr(0, p));
        std::vector<std::string> attributes;
        for (;;) {
            while (p < tag.size() && isSpace(tag[p])) ++p;
            if (p == tag.size()) break;
            const auto eq = tag.find('=', p);
            if (eq == std::string_view::npos || eq + 1 >= tag.size()) throw Malformed("manifest: a bad attribute");
            auto attrName = tag.substr(p, eq - p);
            while (!attrName.empty() && isSpace(attrName.back())) attrName.remove_suffix(1);
            const char quote = tag[eq + 1];
            // Looks for the same kind of quote that opened the value, so the other kind may appear
            // inside it. The output uses double quotes in both cases.
            const auto endQuote = tag.find(quote, eq + 2);
            if ((quote != '"' && quote != '\'') || endQuote == std::string_view::npos)
                throw Malformed("manifest: an attribute without quotes");
            attributes.push_back(std::string(attrName) + "=\"" + std::string(tag.substr(eq + 2, endQuote - eq - 2)) +
                                 "\"");
            p = endQuote + 1;
        }
        // Sorting makes two manifests that differ only in attribute order print the same line.
        std::sort(attributes.begin(), attributes.end());
        out << "manifest " << std::string(2 * depth, ' ') << (declaration ? "?" : "") << name;
        for (const auto& a : attributes) out << " " << a;
        out << "\n";
        if (!selfClosing) ++depth;
    }
    // Unclosed elements are reported as a line of output, whereas a surplus closing tag throws.
    if (depth != 0) out << "manifest ends with " << depth << " element(s) open\n";
}

std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes unchanged; newline translation on Windows would shift the
    // offsets.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: velune_pe_summary PROGRAM.exe [ICON_DIR]\n";
        return 2;
    }
    try {
        // Must outlive img and resources, which hold views into it.
        const std::string data = readFile(argv[1]);
        const Image img = readImage(data);
        std::ostringstream out;
        out << "machine " << hex(img.machine, 4) << " magic " << hex(img.magic, 3) << " subsystem " << img.subsystem
            << "\n";
        for (const auto& dll : importedDlls(img)) out << "imports " << dll << "\n";
        const Resources resources = readResources(img);
        for (const auto& [key, bytes] : resources)
            out << "resource " << typeName(key.type) << " " << key.id.text() << " language " << hex(key.language, 4)
                << "\n";
        printIcons(resources, argc == 3 ? argv[2] : "", out);
        // A second pass, so that the full resource list and the icons come before any details. Map
        // order puts version data (16) ahead of manifests (24), and each language's copy is
        // printed.
        for (const auto& [key, bytes] : resources) {
            if (!key.type.name.empty()) continue;
            if (key.type.number == kVersion) printVersion(bytes, out);
            if (key.type.number == kManifest) printManifest(bytes, out);
        }
        std::cout << out.str();
    } catch (const std::exception& e) {
        std::cerr << "velune_pe_summary: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
