/*
 * Checks the rules that say which paths a file command may use, first as plain text and then
 * against real links on disk. resolveFsPath turns a command, a path and a base name into an
 * FsTarget or a refusal; performFsOperation takes that target to the disk and judges where links
 * lead. FileService joins the two steps and holds the paths approved for writing. The tests work
 * below the folder that home() names, and the RealScope fixture makes its folders and links in
 * SetUp, before a command runs.
 */
#include "services/file_scope.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "services/file_service.h"
#include "test_support.h"

namespace velune {
namespace {

using test::home;

FsRoots roots() { return FsRoots::forDocuments(home() + "/Documents"); }

TEST(FsRoots, BackupFolderIsVeluneInsideDocuments) {
    const auto r = FsRoots::forDocuments("/home/ana/Documentos/");
    // The trailing slash is dropped before "/Velune" is joined on, so the backup path has no
    // double slash.
    EXPECT_EQ(r.documents, "/home/ana/Documentos");
    EXPECT_EQ(r.backup, "/home/ana/Documentos/Velune");
}

TEST(FsRoots, DocumentsFolderIsHomeDocumentsUnlessTheUserDirsSayOtherwise) {
    // This holds while no user-dirs.dirs names another folder: the answer is then the home folder
    // plus "/Documents".
    EXPECT_EQ(defaultDocumentsDir(), home() + "/Documents");
    // GLib keeps a folder it once read, so the named one comes second.
    test::writeFile(home() + "/config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
    // Makes GLib read user-dirs.dirs again; without it the first answer would be returned a second
    // time.
    g_reload_user_special_dirs_cache();
    EXPECT_EQ(defaultDocumentsDir(), home() + "/Documentos");
}

TEST(FsPath, NormalizesSeparatorsAndDots) {
    // The root keeps its slash, while "" and "./" both become the empty string; a relative path
    // such as "a/./b" stays relative.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a//b/./c/", "/a/b/c"}, {"/", "/"}, {"//", "/"}, {"a/./b", "a/b"}, {"", ""}, {"./", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizePath(c.in), c.out) << c.in;
    EXPECT_TRUE(isWithin("/d/Velune", "/d/Velune"));
    EXPECT_TRUE(isWithin("/d/Velune/x", "/d/Velune"));
    // A bare prefix test would accept this one: "/d/VeluneX" begins with "/d/Velune", but the next
    // character is "X" and not a slash.
    EXPECT_FALSE(isWithin("/d/VeluneX", "/d/Velune"));
    EXPECT_FALSE(isWithin("/d", "/d/Velune"));
}

// The page's paths against each command's scope, before anything touches
// the disk. "@" stands for the temporary HOME.
TEST(FsScope, DecidesEachCommandAndPathBeforeTouchingTheDisk) {
    constexpr auto E = FsCommand::Exists, M = FsCommand::Mkdir, W = FsCommand::WriteTextFile;
    constexpr auto D = FsCommand::ReadDir, R = FsCommand::ReadTextFile, X = FsCommand::Remove;
    // One path can be right for one command and wrong for another: "Velune" may be asked about,
    // made or listed, but not written, read or removed. Backslashes count as separators, so a path
    // spelled with them resolves like its slashed form.
    const struct {
        FsCommand command;
        const char* path;
        const char* baseDir;
        const char* resolvedOrReason;  // the resolved path, or a word of the refusal
        bool allowed;
    } cases[] = {
        // Inside the backup folder.
        {E, "Velune", "Document", "@/Documents/Velune", true},
        {M, "Velune", "Document", "@/Documents/Velune", true},
        {M, "Velune/2024/enero", "Document", "@/Documents/Velune/2024/enero", true},
        {W, "Velune/copia.json", "Document", "@/Documents/Velune/copia.json", true},
        {W, "Velune\\2024\\copia.json", "Document", "@/Documents/Velune/2024/copia.json", true},
        {W, "Velune/./a//copia.json", "Document", "@/Documents/Velune/a/copia.json", true},
        {E, "@/Documents/Velune/copia.json", "", "@/Documents/Velune/copia.json", true},
        {W, "@/Documents/Velune/copia.json", "Document", "@/Documents/Velune/copia.json", true},
        // The backup folder itself is a folder, never a file to write.
        {W, "Velune", "Document", "outside", false},
        // Documents itself and its other contents.
        {E, "", "Document", "outside", false},
        {M, ".", "Document", "outside", false},
        {E, "@/Documents", "", "outside", false},
        {W, "diario.json", "Document", "outside", false},
        {M, "VeluneX", "Document", "outside", false},
        {W, "Velune.json", "Document", "outside", false},
        // Outside Documents.
        {W, "@/.bashrc", "", "outside", false},
        {W, "@/.bashrc", "Document", "outside", false},
        {E, "/etc/passwd", "", "outside", false},
        {M, "/tmp/x", "", "outside", false},
        // ".." is refused whatever it would reach, with either separator.
        {E, "Velune/../Velune", "Document", "\"..\"", false},
        {W, "Velune/../../.bashrc", "Document", "\"..\"", false},
        {W, "Velune\\..\\..\\.bashrc", "Document", "\"..\"", false},
        {M, "@/Documents/Velune/../Velune/x", "", "\"..\"", false},
        {W, "..", "Document", "\"..\"", false},
        // A relative path needs the Documents base; no other base exists.
        {E, "Velune/copia.json", "", "relative", false},
        {W, "copia.json", "", "relative", false},
        {M, "Velune", "AppData", "base directory", false},
        // Listing, reading and removing: the backup folder and below only.
        {D, "Velune", "Document", "@/Documents/Velune", true},
        {D, "Velune/2024", "Document", "@/Documents/Velune/2024", true},
        {D, "@/Documents/Velune/", "", "@/Documents/Velune", true},
        {R, "Velune/default.json", "Document", "@/Documents/Velune/default.json", true},
        {R, "Velune\\Ana\\Ana-2024-05-01.json", "Document", "@/Documents/Velune/Ana/Ana-2024-05-01.json", true},
        {X, "Velune/default-2024-05-01.json", "Document", "@/Documents/Velune/default-2024-05-01.json", true},
        {X, "@/Documents/Velune/a.json", "", "@/Documents/Velune/a.json", true},
        {R, "Velune", "Document", "outside", false},
        {X, "Velune", "Document", "outside", false},
        {X, "Velune/", "Document", "outside", false},
        {D, "", "Document", "outside", false},
        {D, "@/Documents", "", "outside", false},
        {D, "/", "", "outside", false},
        {R, "diario.json", "Document", "outside", false},
        {R, "/etc/passwd", "", "outside", false},
        {R, "@/.ssh/id_ed25519", "Document", "outside", false},
        {X, "@/.bashrc", "", "outside", false},
        {X, "VeluneX/a.json", "Document", "outside", false},
        {D, "Velune/..", "Document", "\"..\"", false},
        {R, "Velune/../../.bashrc", "Document", "\"..\"", false},
        {X, "Velune\\..\\diario.json", "Document", "\"..\"", false},
        {R, "Velune/default.json", "", "relative", false},
        {X, "Velune/default.json", "Home", "base directory", false},
    };
    const auto r = roots();
    // Nothing is approved, so a row that passes does so through the backup folder alone, and its
    // target must have approved unset.
    const ApprovedPaths none;
    // Takes s by value and swaps its first "@" for the temporary home; text without one, such as
    // "Velune", comes back unchanged.
    auto expand = [](std::string s) {
        if (auto at = s.find('@'); at != std::string::npos) s.replace(at, 1, home());
        return s;
    };
    for (const auto& c : cases) {
        const std::string path = expand(c.path);
        const auto res = resolveFsPath(c.command, path, c.baseDir, r, none);
        const std::string label = std::string(fsCommandName(c.command)) + " " + path + " [" + c.baseDir + "]";
        // An ASSERT, because after a wrong verdict the path or the error compared below would
        // belong to the other outcome.
        ASSERT_EQ(res.ok, c.allowed) << label << " -> " << res.error;
        if (c.allowed) {
            EXPECT_EQ(res.target.path, expand(c.resolvedOrReason)) << label;
            EXPECT_FALSE(res.target.approved) << label;
        } else {
            // A refusal names the command and the path, and says why.
            EXPECT_NE(res.error.find(std::string(fsCommandName(c.command)) + ": path not allowed: " + path),
                      std::string::npos)
                << res.error;
            EXPECT_NE(res.error.find(c.resolvedOrReason), std::string::npos) << label << " -> " << res.error;
        }
    }
}

TEST(FsScope, RefusesAPathWithANulCharacter) {
    // The length of 13 keeps the text after the NUL. Without it the string would end at
    // "Velune/a", eight characters that lie inside the backup folder and would be allowed.
    const std::string path("Velune/a\0/etc", 13);
    EXPECT_FALSE(resolveFsPath(FsCommand::WriteTextFile, path, "Document", roots(), {}).ok);
}

TEST(FsScope, ADialogPathIsWritableOnlyOnceApprovedAndOnlyExactly) {
    const std::string chosen = home() + "/Descargas/copia.json";
    ApprovedPaths approved;
    EXPECT_FALSE(resolveFsPath(FsCommand::WriteTextFile, chosen, "", roots(), approved).ok);

    FileService service(roots());
    service.approve(home() + "//Descargas/./copia.json");  // the same file, spelled otherwise
    service.approve("relativa.json");                       // never a relative path
    approved = service.approved();
    // One entry in the normalized spelling: the doubled slash and the "/./" are gone, and the
    // relative path was not added.
    EXPECT_EQ(approved, ApprovedPaths{chosen});

    const auto after = resolveFsPath(FsCommand::WriteTextFile, chosen, "", roots(), approved);
    ASSERT_TRUE(after.ok) << after.error;
    // The flag travels with the target, so the later disk step knows that the backup folder's
    // limits do not apply to it.
    EXPECT_TRUE(after.target.approved);
    // Only writing, only that file.
    for (auto command : {FsCommand::Exists, FsCommand::Mkdir, FsCommand::ReadDir, FsCommand::ReadTextFile,
                         FsCommand::Remove})
        EXPECT_FALSE(resolveFsPath(command, chosen, "", roots(), approved).ok) << fsCommandName(command);
    EXPECT_FALSE(resolveFsPath(FsCommand::WriteTextFile, home() + "/Descargas/otra.json", "", roots(), approved).ok);
    // An approval covers one file, not what lies below it, unlike the backup folder, whose
    // subfolders are in scope.
    EXPECT_FALSE(resolveFsPath(FsCommand::WriteTextFile, chosen + "/x", "", roots(), approved).ok);
    // Resolving the ".." would give the approved path exactly, yet the path is refused for
    // containing it.
    EXPECT_FALSE(resolveFsPath(FsCommand::WriteTextFile, home() + "/Descargas/../Descargas/copia.json", "", roots(),
                               approved)
                     .ok);
}

// Symbolic links inside the backup folder: what counts is where they lead.
class RealScope : public testing::Test {
protected:
    // Two links are laid in the backup folder: "fuera" leads to a folder in the home, outside
    // Documents, and "atajo" to the backup folder's own subfolder "dentro". The file "secreto" is
    // there to show whether anything outside was changed or removed.
    void SetUp() override {
        test::makeDirs(backup + "/dentro");
        test::makeDirs(outside);
        ASSERT_EQ(symlink(outside.c_str(), (backup + "/fuera").c_str()), 0);
        ASSERT_EQ(symlink((backup + "/dentro").c_str(), (backup + "/atajo").c_str()), 0);
        test::writeFile(outside + "/secreto", "x");
    }

    // Runs the two steps in order: the path is resolved as text, then carried out on disk. "hola"
    // is passed whatever the command, and the tests look for it after writes.
    BridgeReply perform(FsCommand command, const std::string& relative, bool recursive = false) {
        const auto res = resolveFsPath(command, "Velune/" + relative, "Document", r, {});
        EXPECT_TRUE(res.ok) << res.error;  // lexically these are all inside
        return performFsOperation(command, res.target, r, recursive, "hola");
    }

    const FsRoots r = roots();
    const std::string backup = r.backup;
    const std::string outside = home() + "/fuera";
};

TEST_F(RealScope, ALinkLeadingOutIsRefusedAndNothingHappensThere) {
    const struct {
        FsCommand command;
        const char* path;
    } cases[] = {
        {FsCommand::WriteTextFile, "fuera/copia.json"},
        {FsCommand::WriteTextFile, "fuera/secreto"},
        {FsCommand::Mkdir, "fuera/sub"},
        {FsCommand::Mkdir, "fuera"},
        {FsCommand::Exists, "fuera/secreto"},
    };
    for (const auto& c : cases) {
        const auto reply = perform(c.command, c.path, true);
        EXPECT_FALSE(reply.ok) << c.path;
        EXPECT_NE(reply.error.find("leads outside the backup folder"), std::string::npos) << reply.error;
        // The message names the path that was asked for, under the backup folder, and not the
        // place the link leads to.
        EXPECT_NE(reply.error.find(backup + "/" + c.path), std::string::npos) << reply.error;
    }
    EXPECT_EQ(test::listDir(outside), std::vector<std::string>{"secreto"});
    EXPECT_EQ(test::readFile(outside + "/secreto"), "x");
}

// Listing, reading and removing judge what they opened: a link that leads
// out, at the end of the path or in the middle, is refused, and nothing
// outside is read or removed.
TEST_F(RealScope, ListingReadingAndRemovingNeverReachOutThroughALink) {
    // SetUp's links point to folders; this one points straight to a file, for the case where the
    // link is the last part of the path.
    ASSERT_EQ(symlink((outside + "/secreto").c_str(), (backup + "/enlace.json").c_str()), 0);
    FileService service(r);
    const struct {
        const char* op;
        const char* path;
        const char* reason;
    } cases[] = {
        {"readDir", "fuera", "leads outside the backup folder"},
        {"readText", "fuera/secreto", "leads outside the backup folder"},
        {"readText", "enlace.json", "leads outside the backup folder"},
        {"remove", "fuera/secreto", "leads outside the backup folder"},
        {"remove", "enlace.json", "a symbolic link"},
        {"remove", "atajo", "a symbolic link"},
    };
    for (const auto& c : cases) {
        std::vector<BridgeReply> got;
        const std::string op = c.op;
        const std::string path = std::string("Velune/") + c.path;
        auto collect = [&got](BridgeReply reply) { got.push_back(std::move(reply)); };
        const FsOptions docs{"Document", false};
        // The read stops at beginRead: the refusal has to come at opening, before a piece could be
        // asked for.
        if (op == "readDir") service.readDir(path, docs, collect);
        else if (op == "readText") service.beginRead(path, docs, collect);
        else service.remove(path, docs, collect);
        ASSERT_TRUE(test::runLoopUntil([&] { return !got.empty(); })) << path;
        EXPECT_FALSE(got[0].ok) << op << " " << path << " -> " << got[0].json;
        // Two reasons are told apart for removal. A link as the last part is refused for being a
        // link, even "atajo", which stays inside; a link further up is judged by where it leads.
        EXPECT_NE(got[0].error.find(c.reason), std::string::npos) << op << " " << path << " -> " << got[0].error;
        EXPECT_NE(got[0].error.find(backup + "/" + c.path), std::string::npos) << got[0].error;
    }
    EXPECT_EQ(service.openReads(), 0u);
    EXPECT_EQ(test::listDir(outside), std::vector<std::string>{"secreto"});
    EXPECT_EQ(test::readFile(outside + "/secreto"), "x");
    // Removing "atajo" must not have taken the folder behind it.
    EXPECT_TRUE(g_file_test((backup + "/dentro").c_str(), G_FILE_TEST_IS_DIR));
}

TEST_F(RealScope, ALinkThatStaysInsideIsFollowed) {
    EXPECT_TRUE(perform(FsCommand::WriteTextFile, "atajo/copia.json").ok);
    // Written through the link, read back by the real path, which shows the file landed in
    // "dentro".
    EXPECT_EQ(test::readFile(backup + "/dentro/copia.json"), "hola");
    EXPECT_TRUE(perform(FsCommand::Mkdir, "atajo/sub/sub", true).ok);
    EXPECT_TRUE(g_file_test((backup + "/dentro/sub/sub").c_str(), G_FILE_TEST_IS_DIR));
    const auto listed = perform(FsCommand::ReadDir, "atajo");
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_NE(listed.json.find("\"name\":\"copia.json\""), std::string::npos) << listed.json;
    EXPECT_TRUE(perform(FsCommand::Remove, "atajo/copia.json").ok);
    EXPECT_FALSE(g_file_test((backup + "/dentro/copia.json").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(RealScope, ABackupFolderThatIsItselfALinkStillWorks) {
    // The user moved the backup folder elsewhere and left a link behind.
    const std::string moved = home() + "/nube/Velune";
    test::makeDirs(home() + "/nube");
    // After the move the real folder is outside Documents, so scope has to be measured from where
    // the backup folder itself leads; measured from the path as written, the calls below would
    // count as leaving it.
    ASSERT_EQ(rename(backup.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(moved.c_str(), backup.c_str()), 0);
    EXPECT_TRUE(perform(FsCommand::WriteTextFile, "copia.json").ok);
    EXPECT_EQ(test::readFile(moved + "/copia.json"), "hola");
    // The backup folder itself is the target here, so the FsTarget is built by hand; perform would
    // put "Velune/" in front of a name.
    const auto listed = performFsOperation(FsCommand::ReadDir, FsTarget{backup, false, {}}, r, false, {});
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_NE(listed.json.find("\"name\":\"copia.json\""), std::string::npos) << listed.json;
    EXPECT_TRUE(perform(FsCommand::Remove, "copia.json").ok);
    EXPECT_FALSE(g_file_test((moved + "/copia.json").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(RealScope, AnApprovedPathIsWrittenWhereverItIs) {
    // The same outside folder that the links may not reach: with approved set, the check on where
    // the path leads does not stop the write.
    FsTarget target{outside + "/elegido.json", true, {}};
    EXPECT_TRUE(performFsOperation(FsCommand::WriteTextFile, target, r, false, "hola").ok);
    EXPECT_EQ(test::readFile(outside + "/elegido.json"), "hola");
}

}  // namespace
}  // namespace velune
