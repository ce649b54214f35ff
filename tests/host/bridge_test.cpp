/*
 * Sends JSON messages to the bridge as the page would and checks the reply, its error code and
 * what reached the system. Two harnesses carry the messages: Call supplies only an address opener
 * and expects its answer at once, while Session supplies files, media, dialogs, printing, window
 * colour and updates, and runs the main loop until the answer comes. The system side is replaced
 * by callbacks that record what they were given, except for files, which are really written under
 * the test's home folder. State lives in the Session, so an open read or write, or a path approved
 * in the save dialog, lasts only across messages sent through the same one.
 */
#include "core/bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "test_support.h"

namespace velune {
namespace {

// The scheme is compared without regard to case and must be followed by something: "https:" and
// "mailto:" alone are refused, and so is https with a single slash. A newline or tab anywhere
// refuses the address, as does a leading space or a digit before the scheme, so nothing is trimmed
// or repaired first.
TEST(AddressScope, OpensWebMailAndPhoneAddressesOnly) {
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"https://example.org/", true},
        {"http://example.org/a?b=c#d", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"mailto:hola@example.org", true},
        {"tel:+34600000000", true},
        {"ftp://example.org/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"velune://localhost/", false},
        {"data:text/html,<b>x</b>", false},
        {"https:", false},
        {"https:/example.org", false},
        {"mailto:", false},
        {"", false},
        {"://example.org", false},
        {"example.org", false},
        {"https://example.org/\nX-Injected: 1", false},
        {"https://exa\tmple.org", false},
        {" https://example.org", false},
        {"1https://example.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOpenableAddress(c.address), c.allowed) << c.address;
}

TEST(PermissionSet, GrantsTheMainWindowItsOwnOriginOnly) {
    const auto p = PermissionSet::forMainWindow();
    EXPECT_EQ(p.windowLabel, "main");
    EXPECT_TRUE(p.allowsDocument("velune://localhost/"));
    EXPECT_TRUE(p.allowsDocument("velune://localhost/condiciones"));
    EXPECT_FALSE(p.allowsDocument("https://example.org/"));
    EXPECT_FALSE(p.allowsDocument("velune://localhost.example.org/"));
    EXPECT_FALSE(p.allowsDocument("velune://other/"));
    EXPECT_FALSE(p.allowsDocument(""));
    for (const char* op : {"opener.openUrl", "dialog.save", "fs.exists", "fs.mkdir", "fs.writeTextFile",
                           "fs.writeTextFile.begin", "fs.writeTextFile.append", "fs.writeTextFile.finish",
                           "fs.writeTextFile.abort", "fs.readDir", "fs.readTextFile.begin", "fs.readTextFile.next",
                           "fs.readTextFile.abort", "fs.remove", "fs.copyFile", "fs.syncData", "window.setBackground", "media.allow", "crypto.deriveKey", "print.toPdf", "updater.check", "updater.download",
                           "updater.install", "updater.downloadAndInstall"})
        EXPECT_TRUE(p.allowsCommand(op)) << op;
    // Moving, raw bytes and removing folders stay out; so does a whole long
    // file in one answer. (Copying is in, inside the backup folder only.)
    for (const char* op : {"fs.rename", "fs.writeFile", "fs.readFile", "fs.removeDir",
                           "fs.readTextFile", "fs.truncate", "opener.openurl", "opener.openPath"})
        EXPECT_FALSE(p.allowsCommand(op)) << op;
}

// Sends one message and collects what the host did and answered.
struct Call {
    // Addresses that got as far as the system opener. The refusal tests need this to stay empty.
    std::vector<std::string> opened;
    std::vector<BridgeReply> replies;

    // The services live only for the length of this call, so the harness suits messages answered
    // before it returns; its tests read the reply straight away, without running the main loop.
    // The document parameter lets a test speak as a page from another origin.
    void send(std::string_view message, std::string_view document = "velune://localhost/") {
        NativeServices services;
        services.openUrl = [this](const std::string& a) { opened.push_back(a); };
        handleBridgeMessage(message, document, PermissionSet::forMainWindow(), services,
                            [this](BridgeReply r) { replies.push_back(std::move(r)); });
    }
};

TEST(Bridge, OpensAnAllowedAddressAndResolves) {
    Call call;
    call.send(R"({"op":"opener.openUrl","args":["https://example.org/"]})");
    ASSERT_EQ(call.replies.size(), 1u);
    EXPECT_TRUE(call.replies[0].ok);
    // The result is JSON text, so an operation with nothing to return answers the four characters
    // null and not an empty string.
    EXPECT_EQ(call.replies[0].json, "null");
    EXPECT_EQ(call.opened, std::vector<std::string>{"https://example.org/"});
}

TEST(Bridge, RefusesBeforeTouchingTheSystem) {
    const struct {
        const char* message;
        const char* document;
        const char* errorMentions;
    } cases[] = {
        {R"({"op":"opener.openUrl","args":["file:///etc/passwd"]})", "velune://localhost/", "file:///etc/passwd"},
        {R"({"op":"opener.openUrl","args":["https://example.org/"]})", "https://evil.example/", "opener.openUrl"},
        {R"({"op":"fs.rename","args":["/home","/tmp/x"]})", "velune://localhost/", "fs.rename: not allowed"},
        {R"({"op":"opener.openUrl","args":[]})", "velune://localhost/", "openUrl"},
        {R"({"op":"opener.openUrl","args":[42]})", "velune://localhost/", "openUrl"},
        {R"({"op":"opener.openUrl","args":"https://example.org/"})", "velune://localhost/", "list"},
        {R"({"args":[]})", "velune://localhost/", "malformed"},
        {R"([1,2,3])", "velune://localhost/", "malformed"},
        {R"({"op":7})", "velune://localhost/", "malformed"},
        {"not json", "velune://localhost/", "bridge error"},
        {"", "velune://localhost/", "bridge error"},
        {R"({"op":"updater.rollback","args":[]})", "velune://localhost/", "updater.rollback: not allowed"},
        {R"({"op":"fs.writeTextFile","args":["/home/x/.bashrc","x"]})", "velune://evil/", "not allowed from"},
    };
    for (const auto& c : cases) {
        Call call;
        call.send(c.message, c.document);
        ASSERT_EQ(call.replies.size(), 1u) << c.message;
        EXPECT_FALSE(call.replies[0].ok) << c.message;
        EXPECT_NE(call.replies[0].error.find(c.errorMentions), std::string::npos)
            << c.message << " -> " << call.replies[0].error;
        // A reply that says no is not enough; the opener must not have been called on the way to
        // it.
        EXPECT_TRUE(call.opened.empty()) << c.message;
    }
}

// Every message gets exactly one answer, however it is built. Replies that
// come later arrive through the main loop.
struct Session {
    NativeServices services;
    // The session keeps its own pointer to the file service it hands to the bridge, so a test can
    // ask afterwards which paths were approved. The media sources are held in the same way.
    std::shared_ptr<FileService> files =
        std::make_shared<FileService>(FsRoots::forDocuments(test::home() + "/Documents"));
    std::shared_ptr<MediaSources> media =
        std::make_shared<MediaSources>(test::home() + "/config/com.morvanemagazine.velune/media-sources");
    std::vector<BridgeReply> replies;
    std::vector<SaveDialogRequest> dialogs;
    // Read at the moment the dialog is asked for, so a test sets it before sending dialog.save. A
    // path means the user chose it, an error means the dialog failed, and both empty means it was
    // cancelled.
    SaveDialogAnswer dialogAnswer;
    std::vector<std::string> printed;
    // Empty means that printing succeeded. Any other text is handed to the bridge as the reason it
    // failed.
    std::string printError;
    std::vector<Rgb> backgrounds;
    int opened = 0;

    // The callbacks capture this, so a Session must stay where it was built; a copy would go on
    // recording into the first one.
    Session() {
        services.openUrl = [this](const std::string&) { ++opened; };
        // The request is recorded and answered at once, with no real dialog and no wait for a
        // user.
        services.saveDialog = [this](const SaveDialogRequest& r, SaveDialogDone done) {
            dialogs.push_back(r);
            done(dialogAnswer);
        };
        services.printToPdf = [this](const std::string& path, std::function<void(std::string)> done) {
            printed.push_back(path);
            done(printError);
        };
        services.setBackground = [this](Rgb colour) { backgrounds.push_back(colour); };
        services.files = files;
        services.media = media;
        // The update service is given a fetch function that answers 503 to whatever it is asked,
        // so no test here depends on a network.
        services.updater = std::make_shared<UpdateService>(
            UpdateSettings{"https://updates.example/velune/latest.json", "", "1.0.3", "linux-x86_64"},
            [](const std::string&, std::size_t) { return HttpResponse{503, {}, {}}; });
    }

    // Sends one message as the main window's page and waits for its reply. The text beside the
    // message is passed by pointer so that an empty text can be told from none at all: null takes
    // the plain entry point, anything else the one with text.
    BridgeReply send(std::string_view message, const std::string_view* beside = nullptr) {
        // Counting from the replies already held, and not from zero, lets one session send many
        // messages and still pick out the answer to this one.
        const auto before = replies.size();
        const auto collect = [this](BridgeReply r) { replies.push_back(std::move(r)); };
        if (beside)
            handleBridgeMessageWithText(message, *beside, "velune://localhost/", PermissionSet::forMainWindow(),
                                        services, collect);
        else
            handleBridgeMessage(message, "velune://localhost/", PermissionSet::forMainWindow(), services, collect);
        // Only the first 200 characters are printed on failure, since some messages here are
        // longer than 256 MiB.
        EXPECT_TRUE(test::runLoopUntil([&] { return replies.size() > before; })) << message.substr(0, 200);
        // The loop runs a little longer after the first reply, so that a second, late answer to
        // the same message is caught by the count below.
        test::runLoopFor(10);
        EXPECT_EQ(replies.size(), before + 1) << "exactly one reply: " << message.substr(0, 200);
        // The expectations above do not stop the test, so a message left unanswered gives back an
        // empty reply and does not index past the end.
        return replies.size() > before ? replies[before] : BridgeReply{};
    }
};

// Wraps |inner| in |depth| lists: nested(2, "1") gives [[1]], and nested(2) gives [[]].
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The first message exceeds the limit by its envelope, as the path alone already fills
// kMaxBridgeMessageBytes. In "one level over" the 32 lists sit inside the message object, which
// makes 33 levels where 32 are allowed. The run of 100000 opening brackets is also broken JSON,
// yet depth must be the reason given, so it has to be found before the text is judged as JSON.
TEST(BridgeLimits, RefusesOversizedDeepOrBrokenMessagesWithOneReply) {
    const struct {
        const char* name;
        std::string message;
        const char* errorMentions;
    } cases[] = {
        {"over 256 MiB", R"({"op":"fs.exists","args":[")" + std::string(kMaxBridgeMessageBytes, 'a') + R"("]})",
         "too large"},
        {"100000 brackets", std::string(100000, '['), "nested too deeply"},
        {"deep arguments", R"({"op":"fs.exists","args":)" + nested(100000) + "}", "nested too deeply"},
        {"deep objects", std::string(50000, '{') + std::string(50000, '}'), "nested too deeply"},
        {"one level over", R"({"op":"fs.exists","args":)" + nested(32) + "}", "nested too deeply"},
        {"unclosed", R"({"op":"fs.exists","args":["Velune")", "not JSON"},
        {"truncated UTF-8", "{\"op\":\"fs.exists\",\"args\":[\"\xC3\"]}", "not JSON"},
        {"unknown op", R"({"op":"fs.rename","args":["Velune"]})", "fs.rename: not allowed"},
        {"op of another kind", R"({"op":["fs.exists"]})", "malformed"},
    };
    for (const auto& c : cases) {
        Session s;
        const auto r = s.send(c.message);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.error.find(c.errorMentions), std::string::npos) << c.name << " -> " << r.error;
        // The error must not echo the message back, which could be hundreds of megabytes long.
        EXPECT_LT(r.error.size(), 200u) << "a short text: " << c.name;
    }
}

TEST(BridgeLimits, DepthIsCountedOutsideStringsOnly) {
    Session s;
    // Thirty-two levels in all is allowed: the message object, "args" and thirty more.
    auto r = s.send(R"({"op":"fs.exists","args":)" + nested(31) + "}");
    // Only the complaint about depth is ruled out. The argument is still a list where a path
    // belongs, so the message may well be refused for that.
    EXPECT_EQ(r.error.find("nested"), std::string::npos) << r.error;
    // Brackets and escaped quotes inside a string are text.
    r = s.send(R"({"op":"opener.openUrl","args":["https://example.org/\")" + std::string(100000, '[') + R"("]})");
    // The escaped quote comes just before the 100000 brackets. A scan that took it for the end of
    // the string would count them as levels and refuse the message.
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(s.opened, 1);
}

// The error has to name what was wrong, whether the operation, the option or the kind of value
// expected, so that the log is of use. An option is refused when it has the wrong type, not
// ignored: "recursive":"yes" does not pass for true. The media address with a semicolon matters
// because, in a content security policy, a semicolon begins another directive.
TEST(BridgeFiles, ArgumentsOfTheWrongShapeAreRefused) {
    const struct {
        const char* message;
        const char* errorMentions;
    } cases[] = {
        {R"({"op":"fs.exists","args":[]})", "fs.exists"},
        {R"({"op":"fs.exists","args":[7]})", "fs.exists: expected a path"},
        {R"({"op":"fs.exists","args":["Velune", "Document"]})", "options must be an object"},
        {R"({"op":"fs.exists","args":["Velune", {"baseDir": 1}]})", "baseDir"},
        {R"({"op":"fs.mkdir","args":["Velune", {"baseDir":"Document","recursive":"yes"}]})", "recursive"},
        {R"({"op":"fs.writeTextFile","args":["Velune/a.json"]})", "fs.writeTextFile"},
        {R"({"op":"fs.writeTextFile","args":["Velune/a.json", {"t":1}, {"baseDir":"Document"}]})", "a text"},
        {R"({"op":"fs.writeTextFile","args":["Velune/a.json","x",{},4]})", "number of arguments"},
        {R"({"op":"dialog.save","args":[{"filters":"json"}]})", "filters"},
        {R"({"op":"dialog.save","args":[{"filters":[{"name":"JSON"}]}]})", "extensions"},
        {R"({"op":"dialog.save","args":[{"filters":[{"name":"JSON","extensions":["a/b"]}]}]})", "extension"},
        {R"({"op":"dialog.save","args":[{"defaultPath":5}]})", "defaultPath"},
        {R"({"op":"fs.readDir","args":[]})", "fs.readDir: wrong number of arguments"},
        {R"({"op":"fs.readDir","args":[["Velune"]]})", "fs.readDir: expected a path"},
        {R"({"op":"fs.readTextFile.begin","args":["Velune/a.json","Document"]})", "options must be an object"},
        {R"({"op":"fs.readTextFile.next","args":["1"]})", "expected the number of an open read"},
        {R"({"op":"fs.readTextFile.next","args":[-1]})", "expected the number of an open read"},
        {R"({"op":"fs.readTextFile.next","args":[1,2]})", "wrong number of arguments"},
        {R"({"op":"fs.readTextFile.abort","args":[]})", "wrong number of arguments"},
        {R"({"op":"fs.remove","args":["Velune/a.json",{"baseDir":true}]})", "baseDir"},
        {R"({"op":"media.allow","args":[]})", "media.allow: wrong number of arguments"},
        {R"({"op":"media.allow","args":[{"url":"https://a.example/x.mp3"}]})", "media.allow: expected an address"},
        {R"({"op":"media.allow","args":["https://a.example/x.mp3;img-src *"]})", "media.allow: address not allowed"},
        {R"({"op":"media.allow","args":["http://a.example/x.mp3"]})", "not an https address"},
        {R"({"op":"updater.check","args":[1]})", "updater.check: expected no arguments"},
        {R"({"op":"updater.install","args":[{}]})", "updater.install: expected no arguments"},
    };
    for (const auto& c : cases) {
        Session s;
        const auto r = s.send(c.message);
        EXPECT_FALSE(r.ok) << c.message;
        EXPECT_NE(r.error.find(c.errorMentions), std::string::npos) << c.message << " -> " << r.error;
        // No row may get as far as showing a dialog or recording a media source, even when only a
        // later part of its arguments is bad.
        EXPECT_TRUE(s.dialogs.empty()) << c.message;
        EXPECT_TRUE(s.media->sources().empty()) << c.message;
    }
    // Checked once after the loop, so it covers the rows together: no refused mkdir or write left
    // anything in Documents.
    EXPECT_EQ(test::listDir(test::home() + "/Documents"), std::vector<std::string>{});
}

TEST(BridgeFiles, CreatesTheBackupFolderAndWritesInIt) {
    Session s;
    auto r = s.send(R"({"op":"fs.exists","args":["Velune",{"baseDir":"Document"}]})");
    EXPECT_EQ(r.json, "false");
    // Documents is made only now, so the first question was asked while the base folder itself was
    // missing. The answer to that is false, not an error.
    test::makeDirs(test::home() + "/Documents");
    r = s.send(R"({"op":"fs.mkdir","args":["Velune",{"baseDir":"Document","recursive":true}]})");
    ASSERT_TRUE(r.ok) << r.error;
    // In the JSON the doubled backslash stands for one, so the path sent is Velune\copia.json. It
    // must land in the Velune folder as copia.json, which means the bridge takes a backslash for a
    // separator.
    r = s.send(R"({"op":"fs.writeTextFile","args":["Velune\\copia.json","{\"a\":\"ñ\"}",{"baseDir":"Document"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(test::home() + "/Documents/Velune/copia.json"), "{\"a\":\"ñ\"}");
    r = s.send(R"({"op":"fs.exists","args":["Velune/copia.json",{"baseDir":"Document"}]})");
    EXPECT_EQ(r.json, "true");
}

// A long file written in pieces, each beside its message as it is: quotes,
// backslashes, a NUL and every width of character arrive unchanged, and a
// piece sent the older way (inside the message) still joins them.
TEST(BridgeFiles, WritesPiecesSentBesideTheirMessagesAsTheyAre) {
    Session s;
    test::makeDirs(test::home() + "/Documents/Velune");
    auto r = s.send(R"({"op":"fs.writeTextFile.begin","args":["Velune/default.json",{"baseDir":"Document"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    // The reply is the number of the open write as JSON text, so it can be pasted unchanged into
    // the messages that follow.
    const std::string id = r.json;
    // The second piece is built with its length because a NUL would end a plain literal early:
    // newline, a, NUL and b are 4 bytes.
    const std::string pieces[] = {"{\n  \"t\": \"Soñé «faro» — 🌙 \\\" \\\\\"", std::string("\na\0b", 4), "\n}"};
    for (const auto& piece : pieces) {
        const std::string_view text(piece);
        r = s.send(R"({"op":"fs.writeTextFile.append","args":[)" + id + "]}", &text);
        ASSERT_TRUE(r.ok) << r.error;
    }
    r = s.send(R"({"op":"fs.writeTextFile.append","args":[)" + id + R"(,"fin"]})");
    ASSERT_TRUE(r.ok) << r.error;
    r = s.send(R"({"op":"fs.writeTextFile.finish","args":[)" + id + "]}");
    ASSERT_TRUE(r.ok) << r.error;
    // The file is compared with the pieces in the order they were sent, the last one from inside
    // its message, so both ways must feed the same open write.
    EXPECT_EQ(test::readFile(test::home() + "/Documents/Velune/default.json"), pieces[0] + pieces[1] + pieces[2] + "fin");
}

// The text counts as one more argument of fs.writeTextFile.append. With [1,"x"] there is then one
// too many, while [1] has the right shape and fails only because no write numbered 1 is open. For
// an operation that takes no text this is the fault reported, even where the arguments are wrong
// too, as with openUrl and an empty list. The grant is judged earlier still: fs.rename answers
// "not allowed".
TEST(BridgeFiles, ATextBesideAnyOtherMessageIsRefused) {
    const std::string_view text = "{\"a\":1}";
    const struct {
        const char* message;
        const char* errorMentions;
    } cases[] = {
        {R"({"op":"fs.writeTextFile","args":["Velune/a.json",{"baseDir":"Document"}]})", "takes no text"},
        {R"({"op":"fs.writeTextFile.begin","args":["Velune/a.json",{"baseDir":"Document"}]})", "takes no text"},
        {R"({"op":"opener.openUrl","args":[]})", "takes no text"},
        {R"({"op":"fs.writeTextFile.append","args":[1,"x"]})", "wrong number of arguments"},
        {R"({"op":"fs.writeTextFile.append","args":[1]})", "no open write"},
        {R"({"op":"fs.rename","args":[1]})", "not allowed"},
    };
    for (const auto& c : cases) {
        Session s;
        const auto r = s.send(c.message, &text);
        EXPECT_FALSE(r.ok) << c.message;
        EXPECT_NE(r.error.find(c.errorMentions), std::string::npos) << c.message << " -> " << r.error;
        EXPECT_EQ(s.opened, 0) << c.message;
    }
    EXPECT_EQ(test::listDir(test::home() + "/Documents"), std::vector<std::string>{});
}

// A backup listed, read back and removed, as the page does it.
TEST(BridgeFiles, ListsReadsBackAndRemovesABackupInTheFolderOnly) {
    Session s;
    const std::string folder = test::home() + "/Documents/Velune";
    test::makeDirs(folder);
    // Longer than one piece, with characters of every width throughout.
    std::string text = "\xEF\xBB\xBF";
    while (text.size() < 3 * FileService::kReadPieceBytes) text += "{\"t\":\"Soñé «faro» — 🌙\\n\"},";
    test::writeFile(folder + "/default.json", text);
    test::writeFile(folder + "/default-2024-05-01.json", "{}");

    auto r = s.send(R"({"op":"fs.readDir","args":["Velune",{"baseDir":"Document"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    const auto list = nlohmann::json::parse(r.json);
    ASSERT_EQ(list.size(), 2u);
    // The backup with a date comes first because '-' sorts before '.', so default.json is the
    // second entry. Its size is in bytes and includes the three of the byte order mark.
    EXPECT_EQ(list[1]["name"], "default.json");
    EXPECT_EQ(list[1]["size"], text.size());

    r = s.send(R"({"op":"fs.readTextFile.begin","args":["Velune/default.json",{"baseDir":"Document"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    // The same message is sent again for each piece; the open read keeps its own place in the
    // file.
    const std::string next = R"({"op":"fs.readTextFile.next","args":[)" + r.json + "]}";
    std::string back;
    // The limit of ten keeps a read that never ends from hanging the test. The loop normally stops
    // at the first reply that is not text, which is the null that marks the end.
    for (int i = 0; i < 10; ++i) {
        r = s.send(next);
        ASSERT_TRUE(r.ok) << r.error;
        if (!r.isText) break;
        back += r.text;
    }
    EXPECT_EQ(r.json, "null");
    // The reader drops the byte order mark, so the first 3 bytes are left out of the comparison.
    // EXPECT_TRUE is used on the result of == so that a mismatch does not print both long texts.
    EXPECT_TRUE(back == text.substr(3)) << "the text differs from the file";
    r = s.send(next);
    EXPECT_FALSE(r.ok) << "done means closed";

    r = s.send(R"({"op":"fs.remove","args":["Velune/default-2024-05-01.json",{"baseDir":"Document"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::listDir(folder), std::vector<std::string>{"default.json"});
    r = s.send(R"({"op":"fs.copyFile","args":["Velune/default.json","Velune/default-2024-05-02.json",{"baseDir":"Document"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    // A copy is made byte for byte, so here the whole text is expected, byte order mark included,
    // unlike in the read above.
    EXPECT_EQ(test::readFile(folder + "/default-2024-05-02.json"), text);
    r = s.send(R"({"op":"fs.remove","args":["Velune/default-2024-05-02.json",{"baseDir":"Document"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    // Both ends of a copy have to lie in the backup folder, and the folder itself can't be
    // removed. Velune/../Velune/default.json would lead to a file that is allowed, but a path with
    // ".." in it is refused as written.
    for (const char* refusedMessage : {
             R"({"op":"fs.copyFile","args":["/etc/hostname","Velune/x.json",{"baseDir":"Document"}]})",
             R"({"op":"fs.copyFile","args":["Velune/default.json","x.json",{"baseDir":"Document"}]})",
             R"({"op":"fs.remove","args":["Velune/../Velune/default.json",{"baseDir":"Document"}]})",
             R"({"op":"fs.remove","args":["Velune",{"baseDir":"Document"}]})",
             R"({"op":"fs.readTextFile.begin","args":["/etc/hostname"]})",
             R"({"op":"fs.readDir","args":[".",{"baseDir":"Document"}]})",
         }) {
        r = s.send(refusedMessage);
        EXPECT_FALSE(r.ok) << refusedMessage;
        EXPECT_NE(r.error.find("path not allowed"), std::string::npos) << r.error;
    }
    EXPECT_EQ(test::listDir(folder), std::vector<std::string>{"default.json"});
}

// Each refusal crosses to the page as its code, then the text for the log.
TEST(BridgeCodes, EachRefusalCarriesACodeThePageCanActOn) {
    // The code depends on the stage that refused. A missing or badly shaped argument is
    // BAD_REQUEST, a well-formed path or address out of bounds is OUTSIDE_SCOPE, and a piece asked
    // of a read that was never begun is NOT_OPEN. When the system itself refuses, the name of its
    // errno is used: mkdir of Velune/a/b without recursive finds no parent and gives ENOENT.
    const struct {
        const char* message;
        const char* code;
    } cases[] = {
        {R"({"op":"fs.rename","args":["Velune"]})", "NOT_GRANTED"},
        {R"({"op":"updater.rollback","args":[]})", "NOT_GRANTED"},
        {"not json", "BAD_REQUEST"},
        {R"({"args":[]})", "BAD_REQUEST"},
        {R"({"op":"fs.exists","args":[7]})", "BAD_REQUEST"},
        {R"({"op":"fs.exists","args":"Velune"})", "BAD_REQUEST"},
        {R"({"op":"fs.syncData","args":[1]})", "BAD_REQUEST"},
        {R"({"op":"fs.writeTextFile","args":["Velune/a.json",{"baseDir":"Document"}]})", "BAD_REQUEST"},
        {R"({"op":"fs.readTextFile.begin","args":["/etc/hostname"]})", "OUTSIDE_SCOPE"},
        {R"({"op":"fs.writeTextFile","args":["Velune/../../.bashrc","x",{"baseDir":"Document"}]})", "OUTSIDE_SCOPE"},
        {R"({"op":"opener.openUrl","args":["file:///etc/passwd"]})", "OUTSIDE_SCOPE"},
        {R"({"op":"print.toPdf","args":["/tmp/x.pdf"]})", "OUTSIDE_SCOPE"},
        {R"({"op":"media.allow","args":["http://a.example/x.mp3"]})", "OUTSIDE_SCOPE"},
        {R"({"op":"fs.readTextFile.next","args":[99]})", "NOT_OPEN"},
        {R"({"op":"fs.mkdir","args":["Velune/a/b",{"baseDir":"Document"}]})", "ENOENT"},
    };
    for (const auto& c : cases) {
        Session s;
        const auto r = s.send(c.message);
        EXPECT_FALSE(r.ok) << c.message;
        EXPECT_EQ(r.code, c.code) << c.message << " -> " << r.error;
        // What the page receives: the code, a unit separator, the text as it was.
        EXPECT_EQ(rejectionText(r), std::string(c.code) + "\x1f" + r.error) << c.message;
    }
    // A refusal with no code of its own is a plain failure.
    EXPECT_EQ(rejectionText(BridgeReply{false, "null", "dialog.save: no window", false, {}, false, {}}),
              "FAILED\x1f" "dialog.save: no window");
    // An errno on the list crosses under its own name. EHWPOISON is defined by Linux, so this line
    // ties the test to that platform.
    EXPECT_EQ(errnoCode(ENOSPC), "ENOSPC");
    EXPECT_EQ(errnoCode(EHWPOISON), "SYSTEM") << "an errno outside the list";
}

TEST(BridgeFiles, SyncDataTakesNoArgumentsAndAnswersNull) {
    Session s;
    const auto r = s.send(R"({"op":"fs.syncData","args":[]})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "null");
    // A surplus argument is refused, not ignored, although the operation would have no use for it.
    EXPECT_FALSE(s.send(R"({"op":"fs.syncData","args":["Velune"]})").ok);
}

// The theme's background reaches the window only as a colour.
TEST(BridgeWindow, SetBackgroundTakesOneColourAndNothingElse) {
    Session s;
    const auto r = s.send(R"({"op":"window.setBackground","args":["#EDE8DF"]})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "null");
    // The row with url(x) needs the x delimiter, since its text contains a parenthesis followed by
    // a quote, which would end a plain raw string. Five hex digits, a colour name and two colours
    // at once are refused as well.
    for (const char* bad : {R"([])", R"(["#ede8df","#15132b"])", R"([7])", R"(["white"])",
                            R"x(["#ede8df; background-image: url(x)"])x", R"(["#ede8d"])"}) {
        const auto answer = s.send(std::string(R"({"op":"window.setBackground","args":)") + bad + "}");
        EXPECT_FALSE(answer.ok) << bad;
        EXPECT_EQ(answer.code, "BAD_REQUEST") << bad;
    }
    ASSERT_EQ(s.backgrounds.size(), 1u) << "only the one colour reached the window";
    // The digits were sent in capitals and must give the same three bytes. The extra parentheses
    // keep the commas between the braces from being read as separate macro arguments.
    EXPECT_EQ(s.backgrounds[0], (Rgb{0xed, 0xe8, 0xdf}));
}

TEST(BridgeDialogs, APathChosenInTheSaveDialogBecomesWritable) {
    Session s;
    const std::string chosen = test::home() + "/Descargas/velune-copia.json";
    test::makeDirs(test::home() + "/Descargas");
    // The same message is sent before and after the dialog, so the user's choice is the one thing
    // that can change the outcome.
    const std::string write = R"({"op":"fs.writeTextFile","args":[")" + chosen + R"(","copia"]})";
    auto r = s.send(write);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("fs.writeTextFile: path not allowed: " + chosen), std::string::npos) << r.error;

    // The dialog's answer is what grants the path: the page proposes only a file name, and the
    // bridge approves the path that comes back.
    s.dialogAnswer = {chosen, {}};
    r = s.send(R"({"op":"dialog.save","args":[{"defaultPath":"velune-copia.json",)"
               R"("filters":[{"name":"Copia de Velune","extensions":["json"]}]}]})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "\"" + chosen + "\"");
    // What the page asked for must reach the dialog unchanged, the proposed name as well as the
    // filter with its label and extensions.
    ASSERT_EQ(s.dialogs.size(), 1u);
    EXPECT_EQ(s.dialogs[0].defaultPath, "velune-copia.json");
    ASSERT_EQ(s.dialogs[0].filters.size(), 1u);
    EXPECT_EQ(s.dialogs[0].filters[0].name, "Copia de Velune");
    EXPECT_EQ(s.dialogs[0].filters[0].extensions, std::vector<std::string>{"json"});

    r = s.send(write);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(chosen), "copia");
    // Its neighbour is still out of reach.
    r = s.send(R"({"op":"fs.writeTextFile","args":[")" + test::home() + R"(/Descargas/otra.json","x"]})");
    EXPECT_FALSE(r.ok);
}

// Printing accepts only a path that the save dialog returned. Even the backup folder, where the
// page may write texts, is closed to it.
TEST(BridgeDialogs, PrintsOnlyWhereTheSaveDialogPointed) {
    Session s;
    const std::string chosen = test::home() + "/Descargas/diario.pdf";
    const std::string print = R"({"op":"print.toPdf","args":[")" + chosen + R"("]})";
    auto r = s.send(print);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "print.toPdf: path not allowed: " + chosen + " (not chosen in the save dialog)");
    EXPECT_TRUE(s.printed.empty());

    s.dialogAnswer = {chosen, {}};
    ASSERT_TRUE(s.send(R"({"op":"dialog.save","args":[{"defaultPath":"diario.pdf"}]})").ok);
    r = s.send(print);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(s.printed, std::vector<std::string>{chosen});

    // The same path is printed a second time and gets as far as the printer again, so an approval
    // is not used up by one print. The printer's own error comes back with the operation's name in
    // front.
    s.printError = "no pages were written";
    r = s.send(print);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "print.toPdf: no pages were written");
    // The second path leads to the approved file by way of "..", and is refused because the path
    // is compared as written, not by where it leads.
    for (const std::string& other :
         {test::home() + "/Descargas/otro.pdf", test::home() + "/Descargas/../Descargas/diario.pdf", std::string("diario.pdf"),
          test::home() + "/Documents/Velune/diario.pdf"}) {
        r = s.send(R"({"op":"print.toPdf","args":[")" + other + R"("]})");
        EXPECT_FALSE(r.ok) << other;
        EXPECT_NE(r.error.find("not chosen in the save dialog"), std::string::npos) << r.error;
    }
    // Two calls reached the printer, the one that succeeded and the one that failed; the four
    // refused paths added none.
    EXPECT_EQ(s.printed.size(), 2u);
    EXPECT_FALSE(s.send(R"({"op":"print.toPdf","args":[7]})").ok);
}

// Cancelling is an ordinary answer, so it resolves with null and the page need not treat it as an
// error. A path that is not absolute is refused even though it comes from the dialog.
TEST(BridgeDialogs, CancelAnswersNullAndFailuresReject) {
    const struct {
        SaveDialogAnswer answer;
        bool ok;
        const char* result;
    } cases[] = {
        {{"", ""}, true, "null"},
        {{"", "no window"}, false, "dialog.save: no window"},
        {{"relativa.json", ""}, false, "dialog.save: not an absolute path: relativa.json"},
    };
    for (const auto& c : cases) {
        Session s;
        s.dialogAnswer = c.answer;
        const auto r = s.send(R"({"op":"dialog.save","args":[]})");
        EXPECT_EQ(r.ok, c.ok);
        // The expected text is the result when the call succeeds and the error when it fails, so
        // one column serves both.
        EXPECT_EQ(c.ok ? r.json : r.error, c.result);
        // No path may be left approved after a dialog that was cancelled or failed, or whose
        // answer was refused; otherwise a later write could use it.
        EXPECT_TRUE(s.files->approved().empty());
    }
}

}  // namespace
}  // namespace velune
