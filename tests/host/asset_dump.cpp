// Writes every file of the embedded table, decompressed, under a folder:
// "<folder><key>". For the tests that read what a build really serves.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/assets.h"
#include "core/brotli_codec.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    for (const velune::Asset* asset : velune::allAssets()) {
        const auto raw = velune::brotliDecompress(asset->data, asset->size, asset->rawSize);
        if (!raw) {
            std::fprintf(stderr, "cannot decompress %.*s\n", static_cast<int>(asset->key.size()), asset->key.data());
            return 1;
        }
        const std::filesystem::path path = folder / std::string(asset->key.substr(1));
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(raw->data(), static_cast<std::streamsize>(raw->size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
