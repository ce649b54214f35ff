// Packs square PNG images into one Windows icon file (.ico), each image kept
// as PNG: an ICONDIR header, one ICONDIRENTRY per image, then the images.
//
//   velune_make_ico OUTPUT.ico SIZE=IMAGE.png...
//
// Every image must be a PNG of exactly SIZE x SIZE pixels in 8-bit RGBA
// (32 bits a pixel), as the icon entry will claim; anything else is refused
// and no file is written.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

struct Image {
    unsigned size = 0;
    std::string path;
    std::string bytes;
};

std::uint32_t bigEndian32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

std::uint32_t crc32(std::string_view data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The entry in the icon directory states the size and depth; the image
// itself must agree, or Windows draws something else than it was told.
void checkPng(const Image& image) {
    const std::string_view b = image.bytes;
    // Signature, then the IHDR chunk: length, type, 13 bytes of data, CRC.
    if (b.size() < 33 || b.substr(0, 8) != kPngSignature) throw std::runtime_error(image.path + ": not a PNG file");
    if (bigEndian32(b, 8) != 13 || b.substr(12, 4) != "IHDR")
        throw std::runtime_error(image.path + ": the PNG does not start with its header chunk");
    if (crc32(b.substr(12, 17)) != bigEndian32(b, 29))
        throw std::runtime_error(image.path + ": the PNG header is damaged (CRC mismatch)");
    const auto width = bigEndian32(b, 16), height = bigEndian32(b, 20);
    const auto depth = static_cast<unsigned char>(b[24]), colourType = static_cast<unsigned char>(b[25]);
    if (width != image.size || height != image.size)
        throw std::runtime_error(image.path + ": is " + std::to_string(width) + "x" + std::to_string(height) +
                                 ", not " + std::to_string(image.size) + "x" + std::to_string(image.size));
    if (depth != 8 || colourType != 6)
        throw std::runtime_error(image.path + ": not 8-bit RGBA (bit depth " + std::to_string(depth) +
                                 ", colour type " + std::to_string(colourType) + ")");
}

void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::size_t v) {
    if (v > 0xFFFFFFFFu) throw std::runtime_error("the icon is too large");
    put16(out, static_cast<unsigned>(v & 0xFFFF));
    put16(out, static_cast<unsigned>(v >> 16));
}

std::string packIcon(const std::vector<Image>& images) {
    constexpr std::size_t kDirBytes = 6, kEntryBytes = 16;
    std::string out;
    put16(out, 0);  // reserved
    put16(out, 1);  // 1: icon (2 would be a cursor)
    put16(out, static_cast<unsigned>(images.size()));
    std::size_t offset = kDirBytes + kEntryBytes * images.size();
    for (const auto& image : images) {
        const auto side = static_cast<char>(image.size == 256 ? 0 : image.size);  // 0 stands for 256
        out.push_back(side);
        out.push_back(side);
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put16(out, 1);     // colour planes
        put16(out, 32);    // bits a pixel
        put32(out, image.bytes.size());
        put32(out, offset);
        offset += image.bytes.size();
    }
    for (const auto& image : images) out += image.bytes;
    return out;
}

Image parseArgument(std::string_view arg) {
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == arg.size())
        throw std::runtime_error(std::string(arg) + ": expected SIZE=IMAGE.png");
    unsigned size = 0;
    for (char c : arg.substr(0, eq)) {
        if (c < '0' || c > '9' || size > 1000) throw std::runtime_error(std::string(arg) + ": bad size");
        size = size * 10 + static_cast<unsigned>(c - '0');
    }
    if (size < 1 || size > 256) throw std::runtime_error(std::string(arg) + ": icon sizes are 1 to 256 pixels");
    return Image{size, std::string(arg.substr(eq + 1)), {}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: velune_make_ico OUTPUT.ico SIZE=IMAGE.png...\n";
        return 2;
    }
    try {
        std::vector<Image> images;
        std::set<unsigned> sizes;
        for (int i = 2; i < argc; ++i) {
            auto image = parseArgument(argv[i]);
            if (!sizes.insert(image.size).second)
                throw std::runtime_error(std::to_string(image.size) + " pixels is given twice");
            image.bytes = readFile(image.path);
            checkPng(image);
            images.push_back(std::move(image));
        }
        const std::string icon = packIcon(images);
        // Written under another name first: a failed write leaves no half icon
        // for the next build to pick up.
        const std::string output = argv[1], partial = output + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
            if (!out.flush()) throw std::runtime_error(partial + ": cannot be written");
        }
        if (std::rename(partial.c_str(), output.c_str()) != 0)
            throw std::runtime_error(output + ": cannot be written");
    } catch (const std::exception& e) {
        std::cerr << "velune_make_ico: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
