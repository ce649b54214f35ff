// A folder the person picks in the folder dialog: what the page may then do
// there (only what a Markdown export needs), where links really lead, and
// the bridge calls that open it; the save dialog's starting folder.

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/bridge.h"
#include "services/file_service.h"
#include "services/save_dialog.h"
#include "test_support.h"

namespace velune {
namespace {

using test::home;

FsRoots roots() { return FsRoots::forDocuments(home() + "/Documents"); }

TEST(ChosenFolder, ReachesTheMarkdownFilesOfAnExportAndNothingElse) {
    const std::string usb = home() + "/USB";
    const ApprovedPaths chosen{usb};
    const struct {
        FsCommand command;
        std::string path;
        bool allowed;
    } cases[] = {
        // The export's folder inside the chosen one, and its files.
        {FsCommand::Mkdir, usb + "/Velune-Ana", true},
        {FsCommand::Mkdir, usb, true},
        {FsCommand::ReadDir, usb + "/Velune-Ana", true},
        {FsCommand::ReadDir, usb, true},
        {FsCommand::Exists, usb + "/Velune-Ana", true},
        {FsCommand::WriteTextFile, usb + "/Velune-Ana/2024-05-01-el-rio.md", true},
        {FsCommand::WriteTextFile, usb + "/2024-05-01-el-rio.md", true},
        {FsCommand::WriteTextFile, usb + "/Velune-Ana/NOTAS.MD", true},
        {FsCommand::Remove, usb + "/Velune-Ana/2024-05-01-el-rio.md", true},
        // Nothing deeper, nothing hidden, nothing but Markdown files.
        {FsCommand::Mkdir, usb + "/Velune-Ana/sub", false},
        {FsCommand::ReadDir, usb + "/Velune-Ana/sub", false},
        {FsCommand::WriteTextFile, usb + "/Velune-Ana/sub/2024-05-01-el-rio.md", false},
        {FsCommand::Mkdir, usb + "/.oculta", false},
        {FsCommand::WriteTextFile, usb + "/.oculta/a.md", false},
        {FsCommand::WriteTextFile, usb + "/.a.md", false},
        {FsCommand::WriteTextFile, usb + "/.md", false},
        {FsCommand::WriteTextFile, usb + "/Velune-Ana/a.txt", false},
        {FsCommand::WriteTextFile, usb + "/Velune-Ana/a.md.sh", false},
        {FsCommand::WriteTextFile, usb + "/Velune-Ana", false},
        {FsCommand::Remove, usb + "/Velune-Ana", false},
        {FsCommand::Remove, usb + "/default.json", false},
        // Other commands never, and never a step up or a neighbour.
        {FsCommand::ReadTextFile, usb + "/Velune-Ana/2024-05-01-el-rio.md", false},
        {FsCommand::CopyFile, usb + "/Velune-Ana/2024-05-01-el-rio.md", false},
        {FsCommand::WriteTextFile, usb + "/../a.md", false},
        {FsCommand::WriteTextFile, usb + "/Velune-Ana/../../a.md", false},
        {FsCommand::WriteTextFile, home() + "/USB2/a.md", false},
        {FsCommand::WriteTextFile, home() + "/a.md", false},
        {FsCommand::Mkdir, home() + "/Otra", false},
        {FsCommand::WriteTextFile, "USB/a.md", false},
    };
    for (const auto& c : cases) {
        const auto before = resolveFsPath(c.command, c.path, "", roots(), {});
        EXPECT_FALSE(before.ok) << fsCommandName(c.command) << " " << c.path << " before the folder was chosen";
        const auto r = resolveFsPath(c.command, c.path, "", roots(), {}, chosen);
        EXPECT_EQ(r.ok, c.allowed) << fsCommandName(c.command) << " " << c.path << " " << r.error;
        if (r.ok) EXPECT_EQ(r.target.folder, usb) << c.path;
        else EXPECT_NE(r.error.find("path not allowed"), std::string::npos) << r.error;
    }
}

TEST(ChosenFolder, LeavesTheBackupFolderToItsOwnRules) {
    // Documents chosen: the backup folder inside it keeps its own rules, and
    // the page gets no more of it than it had.
    const ApprovedPaths chosen{home() + "/Documents"};
    auto r = resolveFsPath(FsCommand::ReadTextFile, "Velune/default.json", "Document", roots(), {}, chosen);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.target.folder.empty());
    r = resolveFsPath(FsCommand::WriteTextFile, "Velune/x.json", "Document", roots(), {}, chosen);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.target.folder.empty());
    EXPECT_FALSE(resolveFsPath(FsCommand::WriteTextFile, "notas.txt", "Document", roots(), {}, chosen).ok);
    EXPECT_FALSE(resolveFsPath(FsCommand::ReadTextFile, "a.md", "Document", roots(), {}, chosen).ok);
}

TEST(ChosenFolder, OnlyAbsoluteFoldersAreApproved) {
    FileService service(roots());
    service.approveFolder("USB");
    EXPECT_TRUE(service.chosenFolders().empty());
    service.approveFolder(home() + "//USB/./");
    EXPECT_EQ(service.chosenFolders(), ApprovedPaths{home() + "/USB"});
    // A folder is not a file the save dialog chose.
    EXPECT_FALSE(service.isApproved(home() + "/USB/a.md"));
    EXPECT_TRUE(service.approved().empty());
}

// On the disk: a chosen folder holding links that lead out of it.
class ChosenOnDisk : public testing::Test {
protected:
    void SetUp() override {
        test::makeDirs(chosen + "/Velune-Ana");
        test::makeDirs(outside);
        test::writeFile(outside + "/secreto.md", "x");
        ASSERT_EQ(symlink(outside.c_str(), (chosen + "/fuera").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/secreto.md").c_str(), (chosen + "/Velune-Ana/enlace.md").c_str()), 0);
    }
    void TearDown() override { test::run({"rm", "-rf", chosen, outside}); }

    BridgeReply perform(FsCommand command, const std::string& path, bool recursive = false) {
        const auto res = resolveFsPath(command, path, "", r, {}, ApprovedPaths{chosen});
        EXPECT_TRUE(res.ok) << res.error;  // lexically these are all allowed
        return performFsOperation(command, res.target, r, recursive, "# hola\n");
    }

    const FsRoots r = roots();
    const std::string chosen = home() + "/Memoria";
    const std::string outside = home() + "/fuera-de-la-memoria";
};

TEST_F(ChosenOnDisk, WritesListsAndRemovesTheExportsFiles) {
    ASSERT_TRUE(perform(FsCommand::Mkdir, chosen + "/Velune-Bea", true).ok);
    auto w = perform(FsCommand::WriteTextFile, chosen + "/Velune-Bea/2024-05-01-el-rio.md");
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(test::readFile(chosen + "/Velune-Bea/2024-05-01-el-rio.md"), "# hola\n");
    const auto list = perform(FsCommand::ReadDir, chosen + "/Velune-Bea");
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(nlohmann::json::parse(list.json)[0]["name"], "2024-05-01-el-rio.md");
    ASSERT_TRUE(perform(FsCommand::Remove, chosen + "/Velune-Bea/2024-05-01-el-rio.md").ok);
    EXPECT_EQ(test::listDir(chosen + "/Velune-Bea"), std::vector<std::string>{});
}

TEST_F(ChosenOnDisk, NeverReachesOutThroughALink) {
    const struct {
        FsCommand command;
        std::string path;
    } cases[] = {
        {FsCommand::WriteTextFile, chosen + "/fuera/nuevo.md"},
        {FsCommand::WriteTextFile, chosen + "/fuera/secreto.md"},
        {FsCommand::Mkdir, chosen + "/fuera"},
        {FsCommand::ReadDir, chosen + "/fuera"},
        {FsCommand::Remove, chosen + "/fuera/secreto.md"},
        // A link to a file is neither followed nor removed.
        {FsCommand::Remove, chosen + "/Velune-Ana/enlace.md"},
    };
    for (const auto& c : cases) {
        const auto reply = perform(c.command, c.path);
        EXPECT_FALSE(reply.ok) << fsCommandName(c.command) << " " << c.path;
    }
    EXPECT_EQ(test::listDir(outside), std::vector<std::string>{"secreto.md"});
    EXPECT_EQ(test::readFile(outside + "/secreto.md"), "x");
    EXPECT_EQ(test::listDir(chosen + "/Velune-Ana"), std::vector<std::string>{"enlace.md"});
    // Writing over the link replaces the link, never the file it led to.
    ASSERT_TRUE(perform(FsCommand::WriteTextFile, chosen + "/Velune-Ana/enlace.md").ok);
    EXPECT_EQ(test::readFile(outside + "/secreto.md"), "x");
    EXPECT_FALSE(g_file_test((chosen + "/Velune-Ana/enlace.md").c_str(), G_FILE_TEST_IS_SYMLINK));
}

TEST_F(ChosenOnDisk, NeverMakesTheChosenFolderAgain) {
    test::run({"rm", "-rf", chosen});
    EXPECT_FALSE(perform(FsCommand::Mkdir, chosen + "/Velune-Ana", true).ok);
    EXPECT_FALSE(g_file_test(chosen.c_str(), G_FILE_TEST_EXISTS));
}

// The bridge: the folder dialog's answer, and the save dialog's folder.
struct Session {
    NativeServices services;
    std::shared_ptr<FileService> files = std::make_shared<FileService>(roots());
    std::vector<FolderDialogRequest> folderDialogs;
    std::vector<SaveDialogRequest> saveDialogs;
    SaveDialogAnswer answer;
    std::vector<BridgeReply> replies;

    Session() {
        services.files = files;
        services.pickFolder = [this](const FolderDialogRequest& r, SaveDialogDone done) {
            folderDialogs.push_back(r);
            done(answer);
        };
        services.saveDialog = [this](const SaveDialogRequest& r, SaveDialogDone done) {
            saveDialogs.push_back(r);
            done(answer);
        };
    }

    BridgeReply send(const std::string& message) {
        const auto before = replies.size();
        handleBridgeMessage(message, "velune://localhost/", PermissionSet::forMainWindow(), services,
                            [this](BridgeReply r) { replies.push_back(std::move(r)); });
        EXPECT_TRUE(test::runLoopUntil([&] { return replies.size() > before; })) << message;
        test::runLoopFor(10);
        EXPECT_EQ(replies.size(), before + 1) << "exactly one reply: " << message;
        return replies.size() > before ? replies[before] : BridgeReply{};
    }
};

TEST(BridgeFolderDialog, TheFolderChosenTakesTheExportsFilesForTheRestOfTheRun) {
    EXPECT_TRUE(PermissionSet::forMainWindow().allowsCommand("dialog.pickFolder"));
    Session s;
    const std::string usb = home() + "/Pendrive";
    test::makeDirs(usb);
    const std::string write = R"({"op":"fs.writeTextFile","args":[")" + usb + R"(/2024-05-01-el-rio.md","# río"]})";
    EXPECT_FALSE(s.send(write).ok);

    s.answer = {usb + "/", {}};
    auto r = s.send(R"({"op":"dialog.pickFolder","args":[{"title":"Dónde guardar los sueños"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "\"" + usb + "\"");
    ASSERT_EQ(s.folderDialogs.size(), 1u);
    EXPECT_EQ(s.folderDialogs[0].title, "Dónde guardar los sueños");
    EXPECT_EQ(folderDialogLogLine(s.folderDialogs[0]), "folder-dialog Dónde guardar los sueños");

    r = s.send(write);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(usb + "/2024-05-01-el-rio.md"), "# río");
    // Still only Markdown files, and only there.
    EXPECT_FALSE(s.send(R"({"op":"fs.writeTextFile","args":[")" + usb + R"(/a.json","{}"]})").ok);
    EXPECT_FALSE(s.send(R"({"op":"fs.writeTextFile","args":[")" + home() + R"(/a.md","x"]})").ok);
    EXPECT_FALSE(s.send(R"({"op":"print.toPdf","args":[")" + usb + R"(/libro.pdf"]})").ok);
}

TEST(BridgeFolderDialog, CancelAnswersNullAndFailuresReject) {
    const struct {
        SaveDialogAnswer answer;
        std::string args;
        bool ok;
        const char* result;
    } cases[] = {
        {{"", ""}, "[]", true, "null"},
        {{"", ""}, R"([{"title":"Elegir"}])", true, "null"},
        {{"", "no window"}, "[]", false, "dialog.pickFolder: no window"},
        {{"relativa", ""}, "[]", false, "dialog.pickFolder: not an absolute path: relativa"},
        {{"/tmp", ""}, R"([{"title":5}])", false, "dialog.pickFolder: option title has the wrong type"},
        {{"/tmp", ""}, R"([{"title":")" + std::string(300, 'x') + R"("}])", false, "dialog.pickFolder: title too long"},
        {{"/tmp", ""}, R"(["titulo"])", false, "dialog.pickFolder: options must be an object"},
    };
    for (const auto& c : cases) {
        Session s;
        s.answer = c.answer;
        const auto r = s.send(R"({"op":"dialog.pickFolder","args":)" + c.args + "}");
        EXPECT_EQ(r.ok, c.ok) << c.args;
        EXPECT_EQ(c.ok ? r.json : r.error, c.result) << c.args;
        EXPECT_TRUE(s.files->chosenFolders().empty()) << c.args;
    }
}

TEST(BridgeSaveDialog, OpensInTheHomeFolderWhenAsked) {
    const struct {
        std::string options;
        bool ok;
        DialogFolder folder;
        const char* logEnds;
    } cases[] = {
        {R"({"defaultPath":"clave.txt"})", true, DialogFolder::Documents, "[]"},
        {R"({"defaultPath":"clave.txt","folder":"documents"})", true, DialogFolder::Documents, "[]"},
        {R"({"defaultPath":"clave.txt","folder":"home"})", true, DialogFolder::Home, "[] folder=home"},
        {R"({"defaultPath":"clave.txt","folder":"usb"})", false, DialogFolder::Documents, ""},
        {R"({"defaultPath":"clave.txt","folder":1})", false, DialogFolder::Documents, ""},
    };
    for (const auto& c : cases) {
        Session s;
        s.answer = {"", ""};
        const auto r = s.send(R"({"op":"dialog.save","args":[)" + c.options + "]}");
        EXPECT_EQ(r.ok, c.ok) << c.options << " " << r.error;
        if (!c.ok) {
            EXPECT_TRUE(s.saveDialogs.empty());
            continue;
        }
        ASSERT_EQ(s.saveDialogs.size(), 1u);
        EXPECT_EQ(s.saveDialogs[0].folder, c.folder) << c.options;
        EXPECT_EQ(saveDialogLogLine(s.saveDialogs[0]), std::string("save-dialog clave.txt ") + c.logEnds);
    }
    // A bare name is proposed in the folder the dialog opens in.
    const auto inHome = suggestSaveLocation("clave.txt", std::string_view(home()));
    EXPECT_EQ(inHome.folder, home());
    EXPECT_EQ(inHome.name, "clave.txt");
    EXPECT_EQ(suggestSaveLocation("clave.txt", roots()).folder, home() + "/Documents");
}

}  // namespace
}  // namespace velune
