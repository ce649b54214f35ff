/*
 * Checks the text side of the save dialog: splitting a default path into folder and name, turning
 * an extension into a file pattern, and writing the request as one log line. No dialog is opened.
 */
#include "services/save_dialog.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

namespace velune {
namespace {

TEST(SaveDialog, SuggestsAFolderAndANameFromTheDefaultPath) {
    const auto roots = FsRoots::forDocuments("/home/ana/Documents");
    // Relative paths are placed under the documents folder and absolute ones are kept. Backslashes
    // separate folders too, and a path ending in a slash suggests a folder with an empty name.
    const struct {
        const char* defaultPath;
        const char* folder;
        const char* name;
    } cases[] = {
        {"velune-copia.json", "/home/ana/Documents", "velune-copia.json"},
        {"Velune/2024/copia.json", "/home/ana/Documents/Velune/2024", "copia.json"},
        {"Velune\\2024\\copia.json", "/home/ana/Documents/Velune/2024", "copia.json"},
        {"/home/ana/Descargas/copia.json", "/home/ana/Descargas", "copia.json"},
        {"/copia.json", "/", "copia.json"},
        {"", "/home/ana/Documents", ""},
        {"Velune/", "/home/ana/Documents/Velune", ""},
    };
    for (const auto& c : cases) {
        const auto s = suggestSaveLocation(c.defaultPath, roots);
        EXPECT_EQ(s.folder, c.folder) << c.defaultPath;
        EXPECT_EQ(s.name, c.name) << c.defaultPath;
    }
}

TEST(SaveDialog, FilterPatternsMatchTheirExtensionInAnyCase) {
    // A lone "*" matches any file, but inside a longer extension wildcards are literal: "j*n"
    // matches "a.j*n" and not "a.json".
    const struct {
        const char* extension;
        const char* file;
        bool matches;
    } cases[] = {
        {"json", "copia.json", true},   {"json", "COPIA.JSON", true},   {"json", "copia.Json", true},
        {"json", "copia.jsonx", false}, {"json", "copiajson", false},   {"txt", "copia.json", false},
        {"tar.gz", "a.TAR.gz", true},   {"*", "lo-que-sea", true},      {"j*n", "a.json", false},
        {"j*n", "a.j*n", true},         {"a?", "x.ab", false},          {"[x]", "f.[x]", true},
    };
    // fnmatch returns 0 on a match and, without flags, respects case, so the pattern itself must
    // accept both cases.
    for (const auto& c : cases)
        EXPECT_EQ(fnmatch(filterPattern(c.extension).c_str(), c.file, 0) == 0, c.matches)
            << c.extension << " ~ " << c.file << " (" << filterPattern(c.extension) << ")";
}

TEST(SaveDialog, LogLineHoldsTheDefaultPathAndTheFiltersAsCompactJson) {
    SaveDialogRequest request{"velune-2024-05-01.json",
                              {{"Copia de Velune", {"json"}}, {"Texto \"plano\"", {"txt", "md"}}}};
    EXPECT_EQ(saveDialogLogLine(request),
              R"(save-dialog velune-2024-05-01.json [{"name":"Copia de Velune","extensions":["json"]},)"
              R"({"name":"Texto \"plano\"","extensions":["txt","md"]}])");
    // The two spaces surround the empty default path.
    EXPECT_EQ(saveDialogLogLine({}), "save-dialog  []");
}

}  // namespace
}  // namespace velune
