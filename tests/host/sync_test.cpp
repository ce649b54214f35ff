// Syncing a profile through a folder another program carries: what the page
// may reach there (only the sync format, each computer writing in its own
// folder), the folders kept across runs with this computer's name, the
// watch that says when another computer's files arrive, and Syncthing's
// REST API, spoken to on this computer only, against a fake of it.

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/bridge.h"
#include "services/file_service.h"
#include "services/sync_folders.h"
#include "services/sync_scope.h"
#include "services/syncthing_client.h"
#include "test_support.h"

namespace velune {
namespace {

using nlohmann::json;
using test::home;

// Both names are 26 lower-case letters, the shape isSyncDeviceName accepts. They must differ,
// since the rules tested here depend on whose folder a path lies in.
const std::string kMe = "abcdefghijklmnopqrstuvwxyz";
const std::string kOther = "zyxwvutsrqponmlkjihgfedcba";

// The one ordinary root is Documents. The sync folders used below lie beside it, so a path in them
// can be granted only through a sync scope.
FsRoots roots() { return FsRoots::forDocuments(home() + "/Documents"); }

// Each case is a command, a path and the expected verdict. The same path may be allowed for one
// command and refused for another, so a new command needs its own rows.
TEST(SyncScope, ReachesOnlyTheSyncFormatAndWritesOnlyInThisComputersFolder) {
    const std::string sync = home() + "/Sync/Velune/Ana";
    const SyncScope scope{{sync}, kMe};
    const std::string mine = sync + "/" + kMe, theirs = sync + "/" + kOther;
    // A conflict copy's name is the usual stem, then .sync-conflict- with a date, a time and an
    // ID. It may be read, and removed even from another computer's folder, but not written, not
    // even in this computer's own.
    const std::string conflict = "log-000000000007.sync-conflict-20240501-101010-ABCDEFG.vsync";
    const struct {
        FsCommand command;
        std::string path;
        bool allowed;
    } cases[] = {
        // The folder and each computer's folder: seen and listed.
        {FsCommand::Exists, sync, true},
        {FsCommand::ReadDir, sync, true},
        {FsCommand::ReadDir, theirs, true},
        {FsCommand::Exists, mine, true},
        // Only this computer's folder is made, and only its files written.
        {FsCommand::Mkdir, mine, true},
        {FsCommand::Mkdir, theirs, false},
        {FsCommand::Mkdir, sync, false},
        {FsCommand::WriteTextFile, mine + "/log-000000000001.vsync", true},
        {FsCommand::WriteTextFile, theirs + "/log-000000000001.vsync", false},
        {FsCommand::WriteTextFile, mine + "/" + conflict, false},
        // Everyone's files are read; a conflict copy too, and removed once merged.
        {FsCommand::ReadTextFile, theirs + "/snapshot-000000000009.vsync", true},
        {FsCommand::ReadTextFile, theirs + "/" + conflict, true},
        {FsCommand::Remove, mine + "/log-000000000001.vsync", true},
        {FsCommand::Remove, theirs + "/log-000000000001.vsync", false},
        {FsCommand::Remove, theirs + "/" + conflict, true},
        // Nothing but the format: no other name, nothing hidden or deeper,
        // no copy, nothing beside it.
        {FsCommand::WriteTextFile, mine + "/notas.txt", false},
        {FsCommand::WriteTextFile, mine + "/.bashrc", false},
        {FsCommand::WriteTextFile, mine + "/Log.vsync", false},
        {FsCommand::WriteTextFile, mine + "/.vsync", false},
        {FsCommand::WriteTextFile, sync + "/log-1.vsync", false},
        {FsCommand::ReadTextFile, sync + "/.stfolder", false},
        {FsCommand::ReadTextFile, sync + "/otro/log-1.vsync", false},
        {FsCommand::ReadDir, sync + "/otro", false},
        {FsCommand::Mkdir, mine + "/sub", false},
        {FsCommand::WriteTextFile, mine + "/sub/log-1.vsync", false},
        {FsCommand::CopyFile, mine + "/log-1.vsync", false},
        {FsCommand::WriteTextFile, mine + "/../" + kOther + "/log-1.vsync", false},
        {FsCommand::ReadDir, home() + "/Sync/Velune", false},
        {FsCommand::WriteTextFile, home() + "/Sync/Velune/Ana2/" + kMe + "/log-1.vsync", false},
    };
    for (const auto& c : cases) {
        // Resolved first with no sync scope, where even the allowed cases must fail. This shows
        // that the grant in the second call comes from the scope and not from the Documents root.
        const auto without = resolveFsPath(c.command, c.path, "", roots(), {});
        EXPECT_FALSE(without.ok) << fsCommandName(c.command) << " " << c.path << " with no sync folder";
        const auto r = resolveFsPath(c.command, c.path, "", roots(), {}, {}, scope);
        EXPECT_EQ(r.ok, c.allowed) << fsCommandName(c.command) << " " << c.path << " " << r.error;
        if (r.ok) {
            // A granted path is tied to the sync folder itself, not to the computer's folder
            // inside it, and is marked as sync so that it can be told from an ordinary grant.
            EXPECT_EQ(r.target.folder, sync) << c.path;
            EXPECT_TRUE(r.target.sync) << c.path;
        }
    }
    // Without a name of its own, a computer writes nothing.
    EXPECT_FALSE(resolveFsPath(FsCommand::WriteTextFile, mine + "/log-1.vsync", "", roots(), {}, {}, SyncScope{{sync}, ""}).ok);
}

TEST(SyncScope, NamesComputersAndFilesExactly) {
    EXPECT_TRUE(isSyncDeviceName(kMe));
    // The wrong names differ from a right one in length, case or a digit: "abc" is too short, the
    // one ending in 1 has 26 characters but a digit among them, and the one ending in 0 has 27.
    for (const char* bad : {"", "abc", "abcdefghijklmnopqrstuvwxy1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz0",
                            "abcdefghijklmnopqrstuvwxy8"})
        EXPECT_FALSE(isSyncDeviceName(bad)) << bad;
    for (const char* good : {"log-000000000001.vsync", "device.vsync", "snapshot-1.vsync",
                             "log-1.sync-conflict-20240501-101010-ABCDEFG.vsync"})
        EXPECT_TRUE(isSyncFileName(good)) << good;
    // Each of these breaks one part of the format: no stem before .vsync, another ending, an
    // upper-case letter, a space, a further .tmp, a leading dot, a conflict mark with nothing or a
    // space after it, and a slash, which would make it a path.
    for (const char* bad : {".vsync", "a.json", "A.vsync", "a b.vsync", "a.vsync.tmp", ".syncthing.a.vsync.tmp",
                            "a.sync-conflict-.vsync", "a.sync-conflict-2024 01.vsync", "a/b.vsync"})
        EXPECT_FALSE(isSyncFileName(bad)) << bad;
    // A conflict name is a sync file name too, as the good list above shows, so code that must
    // tell the two apart has to ask isSyncConflictName as well.
    EXPECT_TRUE(isSyncConflictName("log-1.sync-conflict-20240501-101010-ABCDEFG.vsync"));
    EXPECT_FALSE(isSyncConflictName("log-1.vsync"));
    // Each new name is one, and none repeats.
    const std::string a = newSyncDeviceName(), b = newSyncDeviceName();
    EXPECT_TRUE(isSyncDeviceName(a)) << a;
    EXPECT_NE(a, b);
}

// Gathers the replies of a whole test in the order they come. Counts run from the start of the
// test and not from the last wait, so a test's third call is awaited with wait(3).
struct Replies {
    std::vector<BridgeReply> got;
    // The callback holds a bare pointer to this object, which must therefore outlive whatever may
    // still answer through it.
    BridgeReplyFn collect() {
        return [this](BridgeReply r) { got.push_back(std::move(r)); };
    }
    // Runs the main loop until count replies have come, then returns the one numbered count,
    // starting at 1. When time runs out it records a failure and returns a default reply, so the
    // index never goes past the end. EXPECT is used because ASSERT can't stand in a function that
    // returns a value.
    BridgeReply wait(std::size_t count, int ms = 10000) {
        EXPECT_TRUE(test::runLoopUntil([&] { return got.size() >= count; }, ms));
        return got.size() >= count ? got[count - 1] : BridgeReply{};
    }
};

class SyncFoldersTest : public ::testing::Test {
protected:
    // Makes a directory of its own for each test, so that the folder list and device name kept by
    // one are not found by the next. Neither of those files is created here: a test starts as a
    // first run.
    void SetUp() override {
        base = home() + "/sync-" + std::to_string(++runs);
        test::makeDirs(base + "/config");
        test::makeDirs(base + "/data");
        test::makeDirs(base + "/Sync/Ana");
        files = std::make_shared<FileService>(roots());
    }
    std::string listPath() const { return base + "/config/sync-folders"; }
    std::string devicePath() const { return base + "/data/sync-device"; }

    // Static because googletest builds a new fixture object for each test; a plain member would
    // start from 0 each time and give every test the same directory.
    static inline int runs = 0;
    std::string base;
    std::shared_ptr<FileService> files;
    Replies replies;
};

TEST_F(SyncFoldersTest, AFolderChosenIsKeptWithThisComputersNameAndOpensItsFormatToThePage) {
    const std::string folder = base + "/Sync/Ana";
    std::string device;
    {
        // This object lives only in the inner block. It is gone before the second one is made, so
        // what the second one knows must come from the two files on disk.
        SyncFolders folders(listPath(), devicePath(), files);
        device = folders.device();
        ASSERT_TRUE(isSyncDeviceName(device));
        EXPECT_TRUE(files->syncScope().folders.empty());
        // The added "/./" is there to be tidied away: the reply, the file service's scope and the
        // kept list must all hold the plain path.
        folders.setFolder("Ana", folder + "/./", replies.collect());
        auto r = replies.wait(1);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(json::parse(r.json), folder);
        EXPECT_EQ(files->syncScope().folders, ApprovedPaths{folder});
        EXPECT_EQ(files->syncScope().device, device);
        // A trailing slash makes no difference to the question, but the parent of a sync folder is
        // not one itself.
        EXPECT_TRUE(folders.isSyncFolder(folder + "/"));
        EXPECT_FALSE(folders.isSyncFolder(base + "/Sync"));
    }
    // The next run finds both: the same folder, the same computer.
    auto again = std::make_shared<FileService>(roots());
    SyncFolders folders(listPath(), devicePath(), again);
    EXPECT_EQ(folders.device(), device);
    EXPECT_EQ(folders.folders(), (std::map<std::string, std::string>{{"Ana", folder}}));
    // No setFolder was called in this run. The constructor alone has read the list and handed the
    // scope to the new file service.
    EXPECT_EQ(again->syncScope().folders, ApprovedPaths{folder});
    folders.folder("Ana", replies.collect());
    // The second reply, because setFolder in the block above gave the first one to the same
    // collector.
    auto r = replies.wait(2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(json::parse(r.json), (json{{"folder", folder}, {"device", device}}));
    // A profile with no folder is answered with a null folder, and the device name is still given,
    // since it belongs to the computer and not to a profile.
    folders.folder("Luis", replies.collect());
    EXPECT_EQ(json::parse(replies.wait(3).json), (json{{"folder", nullptr}, {"device", device}}));

    // Turned off: kept off, and the page reaches nothing there any more.
    folders.setFolder("Ana", std::nullopt, replies.collect());
    // No folder means forget it. The reply is JSON null, and the change must reach both the live
    // scope and the file on disk, or the folder would be open again on the next run.
    r = replies.wait(4);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "null");
    EXPECT_TRUE(again->syncScope().folders.empty());
    EXPECT_TRUE(parseSyncFolderList(test::readFile(listPath())).empty());
}

TEST_F(SyncFoldersTest, TheFileServiceWritesHereReadsEveryoneAndFollowsNoLinkOut) {
    const std::string folder = base + "/Sync/Ana";
    // The scope is set by hand here, without SyncFolders, so that only the file service's own
    // handling of it is tested.
    files->setSyncScope(SyncScope{{folder}, kMe});
    const std::string mine = folder + "/" + kMe, theirs = folder + "/" + kOther;
    test::makeDirs(theirs);
    test::writeFile(theirs + "/log-1.vsync", "{\"de\": \"otro equipo\"}");
    test::makeDirs(base + "/fuera");
    test::writeFile(base + "/fuera/log-2.vsync", "secreto");
    // The link's own name fits the format and its place may be read, so checking the name alone
    // would let it through. Only finding out where it leads can refuse it.
    ASSERT_EQ(symlink((base + "/fuera/log-2.vsync").c_str(), (theirs + "/log-2.vsync").c_str()), 0);
    const FsOptions none;
    // Counts the calls made so far. Each call gives one reply, so ++n before a wait names the
    // reply of the call just made.
    std::size_t n = 0;
    files->mkdir(mine, none, replies.collect());
    ASSERT_TRUE(replies.wait(++n).ok) << replies.got.back().error;
    files->writeTextFile(mine + "/log-1.vsync", "{\"sueño\": 1}", none, replies.collect());
    ASSERT_TRUE(replies.wait(++n).ok) << replies.got.back().error;
    EXPECT_EQ(test::readFile(mine + "/log-1.vsync"), "{\"sueño\": 1}");
    files->writeTextFile(theirs + "/log-3.vsync", "x", none, replies.collect());
    // The code alone would not show that the disk was left as it was, so the next line checks that
    // no file was created.
    EXPECT_EQ(replies.wait(++n).code, "OUTSIDE_SCOPE");
    EXPECT_FALSE(g_file_test((theirs + "/log-3.vsync").c_str(), G_FILE_TEST_EXISTS));
    // Another computer's file, read in pieces through the sync folder's scope.
    files->beginRead(theirs + "/log-1.vsync", none, replies.collect());
    auto r = replies.wait(++n);
    ASSERT_TRUE(r.ok) << r.error;
    // beginRead answers with a number that stands for the open read, and nextRead takes it to
    // fetch a piece. The piece comes in the reply's text field, not in json.
    files->nextRead(std::stoull(r.json), replies.collect());
    r = replies.wait(++n);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, "{\"de\": \"otro equipo\"}");
    // A link there that leads out of the folder is refused, not followed.
    files->beginRead(theirs + "/log-2.vsync", none, replies.collect());
    r = replies.wait(++n);
    EXPECT_EQ(r.code, "OUTSIDE_SCOPE") << r.error;
    EXPECT_NE(r.error.find("leads outside the sync folder"), std::string::npos) << r.error;
    files->readDir(folder, none, replies.collect());
    r = replies.wait(++n);
    ASSERT_TRUE(r.ok) << r.error;
    // The two entries are the computers' folders, one made by mkdir above and one by the test. The
    // directory the link leads to lies outside this folder and is not listed.
    EXPECT_EQ(json::parse(r.json).size(), 2u);
}

TEST_F(SyncFoldersTest, RefusesWhatCannotBeASyncFolder) {
    SyncFolders folders(listPath(), devicePath(), files);
    test::writeFile(base + "/Sync/archivo", "x");
    // The first three are refused for their form: a relative path, the root, and a path with "..",
    // even though that one leads back to a folder that exists. The last two are well formed, and
    // the reply tells a missing folder from a plain file.
    const struct {
        std::string folder;
        std::string code;
    } cases[] = {
        {"Sync/Ana", "OUTSIDE_SCOPE"},
        {"/", "OUTSIDE_SCOPE"},
        {base + "/Sync/Ana/../Ana", "OUTSIDE_SCOPE"},
        {base + "/Sync/Falta", "ENOENT"},
        {base + "/Sync/archivo", "ENOTDIR"},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        folders.setFolder("Ana", c.folder, replies.collect());
        const auto r = replies.wait(++n);
        EXPECT_FALSE(r.ok) << c.folder;
        EXPECT_EQ(r.code, c.code) << c.folder << ": " << r.error;
    }
    // A refused choice must leave no trace, in the live scope or on disk. One case that was kept
    // by mistake would fail both checks, as all of them use the same SyncFolders.
    EXPECT_TRUE(files->syncScope().folders.empty());
    EXPECT_FALSE(g_file_test(listPath().c_str(), G_FILE_TEST_EXISTS)) << "nothing was kept";
}

// changes(count, reply) holds its reply back until the number of changes has passed count, or
// until its time is up. The page can thus ask again and again with the last number it got and miss
// nothing in between.
TEST_F(SyncFoldersTest, TellsThePageWhenAnotherComputersFileArrivesAndNotOfSyncthingsFilesOnTheirWay) {
    const std::string folder = base + "/Sync/Ana";
    SyncFolders folders(listPath(), devicePath(), files, 400);
    folders.setFolder("Ana", folder, replies.collect());
    ASSERT_TRUE(replies.wait(1).ok);

    // Nothing happens: the wait ends on its own, with the count unchanged.
    folders.changes(0, replies.collect());
    // The 3000 ms are the test's own limit, well above the shortened wait given to the
    // constructor, so the reply must come from the wait ending and not from a change.
    auto r = replies.wait(2, 3000);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.json, "0");

    // A computer's folder appears, then a file in it.
    folders.changes(0, replies.collect());
    test::makeDirs(folder + "/" + kOther);
    r = replies.wait(3);
    // Only a rise is checked, not an exact number, because one step on disk may be told as more
    // than one change.
    const auto first = std::stoull(r.json);
    EXPECT_GT(first, 0u);
    // A hidden file on its way is not a change; its rename into place is.
    test::runLoopFor(100);
    // The loop has run a little longer so that late events of the new folder are counted first.
    // The count is read afresh because first may already be out of date, and a wait opened with an
    // old count would be answered at once.
    const auto settled = folders.changeCount();
    folders.changes(settled, replies.collect());
    test::writeFile(folder + "/" + kOther + "/.syncthing.log-1.vsync.tmp", "{}");
    // This pause has to be shorter than the wait's own limit. Otherwise the wait would end by
    // itself and its reply would look like a counted change.
    test::runLoopFor(300);
    EXPECT_EQ(replies.got.size(), 3u) << "a hidden file counted as a change";
    // A rename within one folder makes the finished file appear in a single step, so the visible
    // name is never seen half written.
    ASSERT_EQ(g_rename((folder + "/" + kOther + "/.syncthing.log-1.vsync.tmp").c_str(),
                       (folder + "/" + kOther + "/log-1.vsync").c_str()), 0);
    r = replies.wait(4);
    EXPECT_GT(std::stoull(r.json), settled);

    // A count already passed answers at once.
    folders.changes(0, replies.collect());
    // Checked without running the loop: the count is already above 0, so the reply must have been
    // given inside the call itself.
    EXPECT_EQ(replies.got.size(), 5u);
}

TEST_F(SyncFoldersTest, AWaitStillOpenWhenTheHostEndsIsAnswered) {
    // Declared outside the block so that it outlives folders, whose destructor gives the reply.
    // The end of the host counts as an ordinary end of the wait, with ok true, and not as an
    // error.
    Replies early;
    {
        SyncFolders folders(listPath(), devicePath(), files);
        folders.changes(0, early.collect());
        EXPECT_TRUE(early.got.empty());
    }
    ASSERT_EQ(early.got.size(), 1u);
    EXPECT_TRUE(early.got[0].ok);
}

TEST_F(SyncFoldersTest, TheBridgeTakesAFolderOrNullAndAProfile) {
    // Only the sync service is filled in, which is enough for the sync operations called here.
    NativeServices services;
    auto folders = std::make_shared<SyncFolders>(listPath(), devicePath(), files);
    services.sync = folders;
    const auto perms = PermissionSet::forMainWindow();
    // Sends one message as the main window's page would and runs the loop until the answer comes,
    // so that operations which reply at once and those which reply later can be tested alike.
    const auto call = [&](const json& msg) {
        BridgeReply out;
        bool got = false;
        handleBridgeMessage(msg.dump(), "velune://localhost/", perms, services, [&](BridgeReply r) {
            out = std::move(r);
            got = true;
        });
        EXPECT_TRUE(test::runLoopUntil([&] { return got; }));
        return out;
    };
    // The arguments go by position: the profile, then the folder or null. Null is a real value
    // that turns syncing off, which is why a missing second argument is refused below and not
    // taken as null.
    auto r = call({{"op", "sync.setFolder"}, {"args", {"Ana", base + "/Sync/Ana"}}});
    ASSERT_TRUE(r.ok) << r.error;
    r = call({{"op", "sync.folder"}, {"args", {"Ana"}}});
    EXPECT_EQ(json::parse(r.json)["folder"], base + "/Sync/Ana");
    r = call({{"op", "sync.setFolder"}, {"args", {"Ana", nullptr}}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "null");
    // In turn: no folder argument, a folder that is a number, a profile that is null, and no
    // arguments at all. They are refused as malformed, before any question of which folders are
    // allowed.
    for (const json& args : {json{"Ana"}, json{"Ana", 3}, json{nullptr, base}, json::array()}) {
        r = call({{"op", "sync.setFolder"}, {"args", args}});
        EXPECT_FALSE(r.ok) << args.dump();
        EXPECT_EQ(r.code, "BAD_REQUEST") << args.dump();
    }
    // A count of changes can't be negative, so -1 is refused and not turned into a huge unsigned
    // number that would keep the wait open.
    r = call({{"op", "sync.changes"}, {"args", {-1}}});
    EXPECT_EQ(r.code, "BAD_REQUEST");
}

// ---- Syncthing ------------------------------------------------------------------

constexpr const char* kKey = "k7TAEaomt2gj5FGLULMoTLRhzKYfb7NM";
// Both IDs are in the form normalizeSyncthingDeviceId returns: eight groups of seven characters,
// in upper case, joined by dashes.
const std::string kSyncthingMe = "DXZQKZ3-HEXYJW3-SVKRIDY-DTG4XVL-6JD7SYH-VKRAUH4-RXZPGOF-IGWUOAP";
const std::string kSyncthingOther = "MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGZDMM-FZWI3DP-BONSGYY-LTMRWAD";

// Builds a config.xml with just what the parser is tested on: the address, the key and the tls
// attribute. The defaults give a usable file, so a case need name only what it changes.
std::string configXml(const std::string& address, bool tls = false, const std::string& key = kKey) {
    return "<configuration version=\"36\">\n  <device id=\"" + kSyncthingMe + "\" name=\"vm\"></device>\n"
           "  <gui enabled=\"true\" tls=\"" + std::string(tls ? "true" : "false") + "\" debugging=\"false\">\n"
           "    <address>" + address + "</address>\n    <apikey>" + key + "</apikey>\n  </gui>\n</configuration>\n";
}

TEST(SyncthingConfig, FindsTheLocalAddressAndKeyAndNothingElse) {
    const struct {
        std::string xml;
        std::string base;  // "" when refused
    } cases[] = {
        {configXml("127.0.0.1:8384"), "http://127.0.0.1:8384"},
        {configXml("127.0.0.1:8384", true), "https://127.0.0.1:8384"},
        {configXml("0.0.0.0:8385"), "http://127.0.0.1:8385"},
        {configXml(":8386"), "http://127.0.0.1:8386"},
        {configXml("[::1]:8384"), "http://[::1]:8384"},
        {configXml("[::]:8384"), "http://[::1]:8384"},
        {configXml("localhost:8384"), "http://localhost:8384"},
        {configXml("http://127.0.0.2:9000/"), "http://127.0.0.2:9000"},
        // Another computer's address, a name, no port, no key, no gui.
        {configXml("192.168.1.10:8384"), ""},
        {configXml("example.org:8384"), ""},
        {configXml("127.0.0.1"), ""},
        {configXml("127.0.0.1:99999"), ""},
        {configXml("127.0.0.1:8384", false, ""), ""},
        {configXml("127.0.0.1:8384", false, "a b"), ""},
        {"<configuration><device/></configuration>", ""},
        {"no xml at all", ""},
    };
    for (const auto& c : cases) {
        const auto gui = parseSyncthingConfig(c.xml);
        // Checked both ways: a case with a base must parse, and one without must give nothing.
        EXPECT_EQ(gui.has_value(), !c.base.empty()) << c.xml;
        if (gui) {
            EXPECT_EQ(syncthingBaseUrl(*gui), c.base);
            EXPECT_EQ(gui->apiKey, kKey);
        }
    }
    // Any 127.x.x.x address counts, with or without a port, and IPv6 with or without brackets.
    for (const char* host : {"127.0.0.1", "127.1.2.3:80", "localhost", "[::1]:8384", "::1"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    for (const char* host : {"128.0.0.1", "127.0.0.256", "127.0.0", "10.0.0.1:8384", "example.org", "[::2]", "127.0.0.1:0"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    EXPECT_EQ(syncthingConfigPaths("/home/ana", "/home/ana/.config", ""),
              (std::vector<std::string>{"/home/ana/.local/state/syncthing/config.xml", "/home/ana/.config/syncthing/config.xml"}));
    // Case is ignored, and spaces, dashes or no separator at all are taken alike, as people copy
    // IDs in different ways. What counts is the 56 characters: 14 are too few and 57 too many.
    EXPECT_EQ(normalizeSyncthingDeviceId("mfzwi3d bonsgyc ylTMRWG-C43ENR5 qxgzdmm-fzwi3dp-bonsgyy-ltmrwad"), kSyncthingOther);
    EXPECT_FALSE(normalizeSyncthingDeviceId("MFZWI3D-BONSGYC"));
    EXPECT_FALSE(normalizeSyncthingDeviceId(kSyncthingOther + "1"));
}

// Syncthing as the client sees it: answers by method and path, and a log of
// every request made.
struct FakeSyncthing {
    // Held for the length of each request, so the log and the answers stay whole if the service
    // calls from another thread. The tests take no lock, so they touch the fields only once a call
    // has been answered.
    std::mutex mutex;
    std::vector<LoopbackRequest> requests;
    json folders = json::array();
    // The list starts with this computer itself. A first shared device therefore makes its size 2,
    // while the service's own status leaves this entry out.
    json devices = json::array({{{"deviceID", kSyncthingMe}, {"name", "yo"}}});
    json connections = {{"connections", json::object()}};
    json db = {{"state", "idle"}, {"needTotalItems", 0}};
    bool running = true;

    // The request is logged before anything is decided, so even a refused one counts, and an
    // unchanged log proves that nothing was sent. Then come the ways to fail, in order: not
    // running gives an error, a wrong key 403, and an unknown method or path 404.
    LoopbackHttp client() {
        return [this](const LoopbackRequest& r, std::size_t) {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(r);
            HttpResponse out;
            if (!running) {
                out.error = "Could not connect: Connection refused";
                return out;
            }
            if (r.apiKey != kKey) {
                out.status = 403;
                return out;
            }
            out.status = 200;
            const std::string path = r.url.substr(r.url.find('/', 8));
            if (r.method == "GET" && path == "/rest/system/status") out.body = json{{"myID", kSyncthingMe}}.dump();
            else if (r.method == "GET" && path == "/rest/config/folders") out.body = folders.dump();
            else if (r.method == "GET" && path == "/rest/config/devices") out.body = devices.dump();
            else if (r.method == "GET" && path == "/rest/system/connections") out.body = connections.dump();
            else if (r.method == "GET" && path.starts_with("/rest/db/status?folder=")) out.body = db.dump();
            else if (r.method == "POST" && path == "/rest/config/folders") folders.push_back(json::parse(r.body));
            else if (r.method == "POST" && path == "/rest/config/devices") devices.push_back(json::parse(r.body));
            else if (r.method == "PATCH" && path.starts_with("/rest/config/folders/")) {
                // The fields sent replace those of the folder and the others stay. A devices list
                // is replaced whole, not added to, so whoever sends it must include the devices
                // already there.
                for (auto& f : folders)
                    if ("/rest/config/folders/" + f["id"].get<std::string>() == path) f.update(json::parse(r.body));
            } else out.status = 404;
            return out;
        };
    }
};

class SyncthingTest : public SyncFoldersTest {
protected:
    void SetUp() override {
        // Must come first, as it sets base and files, which the lines below use.
        SyncFoldersTest::SetUp();
        folder = base + "/Sync/Ana";
        sync = std::make_shared<SyncFolders>(listPath(), devicePath(), files);
        // The service accepts only a folder that SyncFolders knows, so the profile's folder is
        // registered first. This uses up the first reply, which is why call() works out its number
        // from the replies already there.
        sync->setFolder("Ana", folder, replies.collect());
        ASSERT_TRUE(replies.wait(1).ok);
        config = base + "/config/syncthing/config.xml";
        test::makeDirs(base + "/config/syncthing");
        test::writeFile(config, configXml("127.0.0.1:8384"));
    }
    // Each call gets a new service, so anything remembered between calls lives in the fake or on
    // disk. The first path is not created by these tests, which shows that a missing file there
    // leads on to the second.
    SyncthingService service() { return SyncthingService({base + "/state/syncthing/config.xml", config}, sync, fake.client()); }
    // The number to wait for is taken before fn runs, because the reply may come during it. A
    // failed call gives JSON null; a test that needs its code or error passes raw.
    json call(const std::function<void(SyncthingService&, BridgeReplyFn)>& fn, BridgeReply* raw = nullptr) {
        auto s = service();
        const auto n = replies.got.size() + 1;
        fn(s, replies.collect());
        const auto r = replies.wait(n);
        if (raw) *raw = r;
        return r.ok ? json::parse(r.json) : json(nullptr);
    }

    std::string folder, config;
    std::shared_ptr<SyncFolders> sync;
    FakeSyncthing fake;
};

TEST_F(SyncthingTest, AddsTheFolderOnceSharesItAndSaysWhatSyncthingSees) {
    auto status = call([&](SyncthingService& s, BridgeReplyFn r) { s.status(folder, std::move(r)); });
    EXPECT_EQ(status["available"], true);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["device"], kSyncthingMe);
    // Null until Syncthing has a folder with this path, even though the profile already syncs
    // through it.
    EXPECT_TRUE(status["folder"].is_null());
    EXPECT_EQ(status["devices"], json::array());

    auto id = call([&](SyncthingService& s, BridgeReplyFn r) { s.addFolder(folder, "velune-ana", "Velune · Ana", std::move(r)); });
    EXPECT_EQ(id, "velune-ana");
    ASSERT_EQ(fake.folders.size(), 1u);
    EXPECT_EQ(fake.folders[0]["path"], folder);
    EXPECT_EQ(fake.folders[0]["devices"], json::array({{{"deviceID", kSyncthingMe}}}));
    // Asked again (or kept by Syncthing under a path with "~"), it is the same folder.
    fake.folders[0]["path"] = "~" + folder.substr(std::string(g_get_home_dir()).size());
    // The path is the same with the home directory written as "~", so the ID asked for, "otro", is
    // ignored and the ID Syncthing already has comes back. Matching by ID would add the folder a
    // second time.
    id = call([&](SyncthingService& s, BridgeReplyFn r) { s.addFolder(folder, "otro", "x", std::move(r)); });
    EXPECT_EQ(id, "velune-ana");
    EXPECT_EQ(fake.folders.size(), 1u);

    auto shared = call([&](SyncthingService& s, BridgeReplyFn r) {
        s.share(folder, "mfzwi3d-bonsgyc-yltmrwg-c43enr5-qxgzdmm-fzwi3dp-bonsgyy-ltmrwad", "portátil", std::move(r));
    });
    // The reply is the ID in its normal form, though it was given in lower case. The same form
    // goes to Syncthing, so sharing again below with the upper-case ID finds the device already
    // there.
    EXPECT_EQ(shared, kSyncthingOther);
    ASSERT_EQ(fake.devices.size(), 2u);
    EXPECT_EQ(fake.devices[1]["name"], "portátil");
    // The new device is added beside this computer, which must stay in the list that is sent.
    EXPECT_EQ(fake.folders[0]["devices"].size(), 2u);
    // Shared twice, added once.
    call([&](SyncthingService& s, BridgeReplyFn r) { s.share(folder, kSyncthingOther, "portátil", std::move(r)); });
    EXPECT_EQ(fake.devices.size(), 2u);
    EXPECT_EQ(fake.folders[0]["devices"].size(), 2u);

    fake.connections["connections"][kSyncthingOther] = {{"connected", true}};
    fake.db = {{"state", "syncing"}, {"needTotalItems", 3}};
    status = call([&](SyncthingService& s, BridgeReplyFn r) { s.status(folder, std::move(r)); });
    EXPECT_EQ(status["folder"]["id"], "velune-ana");
    // This comes from needTotalItems in the fake's answer. With 3 items still to fetch and the
    // state not idle, the folder is not in sync.
    EXPECT_EQ(status["folder"]["needItems"], 3);
    EXPECT_EQ(status["folder"]["inSync"], false);
    EXPECT_EQ(status["devices"], json::array({{{"id", kSyncthingOther}, {"name", "portátil"}, {"connected", true},
                                                {"paused", false}, {"shared", true}}}));

    // Every request went to the address of the config, with its key, and
    // nothing the page got holds the key.
    for (const auto& r : fake.requests) {
        EXPECT_TRUE(r.url.starts_with("http://127.0.0.1:8384/rest/")) << r.url;
        EXPECT_EQ(r.apiKey, kKey);
    }
    for (const auto& r : replies.got) {
        EXPECT_EQ(r.json.find(kKey), std::string::npos);
        EXPECT_EQ(r.error.find(kKey), std::string::npos);
    }
}

TEST_F(SyncthingTest, SaysWhenSyncthingIsNotThereOrNotRunningAndRefusesOtherFolders) {
    fake.running = false;
    // available says that a usable config was found, running that Syncthing answered. Here the
    // config is good and the connection fails, so only the second is false, and status itself
    // still succeeds.
    auto status = call([&](SyncthingService& s, BridgeReplyFn r) { s.status(folder, std::move(r)); });
    EXPECT_EQ(status["available"], true);
    EXPECT_EQ(status["running"], false);
    BridgeReply raw;
    // Unlike status, adding a folder can't be done without Syncthing, so it fails. The error text
    // is checked because it reaches the page and must not carry the key.
    call([&](SyncthingService& s, BridgeReplyFn r) { s.addFolder(folder, "velune-ana", "Velune", std::move(r)); }, &raw);
    EXPECT_FALSE(raw.ok);
    EXPECT_EQ(raw.error.find(kKey), std::string::npos) << raw.error;

    // No config.xml at all: not set up, and nothing was asked of anyone.
    ASSERT_EQ(g_remove(config.c_str()), 0);
    // The failed attempts above are in the log too, so the count is taken here. It must stay the
    // same until the end of the test.
    const auto asked = fake.requests.size();
    status = call([&](SyncthingService& s, BridgeReplyFn r) { s.status(folder, std::move(r)); });
    EXPECT_EQ(status["available"], false);
    EXPECT_EQ(fake.requests.size(), asked);

    // A config that points elsewhere is not followed.
    test::writeFile(config, configXml("192.168.1.10:8384"));
    status = call([&](SyncthingService& s, BridgeReplyFn r) { s.status(folder, std::move(r)); });
    // An address on another computer is treated like no config at all, not as Syncthing being
    // stopped.
    EXPECT_EQ(status["available"], false);
    EXPECT_EQ(fake.requests.size(), asked);

    // Only a profile's sync folder, a real device ID and a plain folder ID.
    test::writeFile(config, configXml("127.0.0.1:8384"));
    fake.running = true;
    // The home directory holds the sync folder but is not one, so it is refused.
    call([&](SyncthingService& s, BridgeReplyFn r) { s.status(home(), std::move(r)); }, &raw);
    EXPECT_EQ(raw.code, "OUTSIDE_SCOPE");
    call([&](SyncthingService& s, BridgeReplyFn r) { s.share(folder, "no es un id", "x", std::move(r)); }, &raw);
    EXPECT_EQ(raw.code, "BAD_REQUEST");
    call([&](SyncthingService& s, BridgeReplyFn r) { s.addFolder(folder, "a/b", "x", std::move(r)); }, &raw);
    EXPECT_EQ(raw.code, "BAD_REQUEST");
    // Syncthing is running and the config is good again, so requests could have been made. The
    // unchanged count shows that the arguments are checked before anything is sent.
    EXPECT_EQ(fake.requests.size(), asked);
}

// Uses the real client, not the fake, to show that it checks addresses by itself and does not
// depend on the config parser having done so.
TEST(LoopbackHttp, RefusesEveryAddressThatIsNotThisComputers) {
    const auto http = makeLoopbackHttpClient();
    // 127.0.0.1.example.org only starts like a local address and is really a name, so the whole
    // host must be compared. The ftp address has a local host but the wrong scheme.
    for (const char* url : {"http://example.org/rest/system/status", "http://192.168.1.1:8384/", "file:///etc/passwd",
                            "http://127.0.0.1.example.org/", "ftp://127.0.0.1/"}) {
        const auto r = http(LoopbackRequest{"GET", url, kKey, ""}, 1024);
        // Status 0 means that no HTTP answer was received, and the fixed error text tells this
        // refusal from a connection that failed.
        EXPECT_EQ(r.status, 0) << url;
        EXPECT_EQ(r.error, "not an address of this computer") << url;
    }
}

}  // namespace
}  // namespace velune
