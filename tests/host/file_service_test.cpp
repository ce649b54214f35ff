/*
 * Tests how files are written, read back, listed, copied, removed and synced, down to what is left
 * on disk after a failure. The first tests call the atomic writer directly, and InterruptedWrite
 * runs it in a child process that is killed or limited. The rest go through FileService: a call
 * takes a callback, and a BridgeReply comes back with a result, or with an error text and a code,
 * in most cases once the main loop runs. Work in pieces follows an order: begin answers with a
 * number, the later calls quote it, and finishing, aborting or failing makes that number useless.
 */
#include "services/file_service.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "services/atomic_file.h"
#include "test_support.h"

namespace velune {
namespace {

using test::home;

TEST(AtomicFile, ReplacesAFileWholeAndLeavesNothingElse) {
    const std::string dir = home() + "/Documents/Velune";
    const std::string target = dir + "/copia.json";
    test::makeDirs(dir);
    // 100000 bytes, so a write in place without truncating would leave 99995 of them behind the
    // five of "corto".
    test::writeFile(target, std::string(100000, 'a'));
    ASSERT_EQ(writeFileAtomically(target, "corto"), 0);
    EXPECT_EQ(test::readFile(target), "corto");  // not "corto" followed by the old tail
    ASSERT_EQ(writeFileAtomically(target, ""), 0);
    EXPECT_EQ(test::readFile(target), "");
    EXPECT_EQ(test::listDir(dir), std::vector<std::string>{"copia.json"});
}

TEST(AtomicFile, NewFilesArePrivate) {
    const std::string target = home() + "/nuevo.json";
    ASSERT_EQ(writeFileAtomically(target, "{}"), 0);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // 0777 masks off the file type bits, leaving the permissions: read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, ReportsTheSystemErrorAndLeavesTheTargetAlone) {
    // The return value is the errno number itself, with 0 for success; here the parent folder is
    // missing.
    EXPECT_EQ(writeFileAtomically(home() + "/no/existe/copia.json", "x"), ENOENT);
    const std::string dir = home() + "/cerrado";
    test::makeDirs(dir);
    EXPECT_EQ(writeFileAtomically(dir, "x"), EISDIR);  // a folder is never replaced by a file
    EXPECT_TRUE(g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR));
}

// A text given a piece at a time shows at its path only when committed,
// and a writer dropped or failed on the way leaves the folder as it was.
TEST(AtomicFile, APieceWriterShowsNothingUntilCommittedAndNothingIfDropped) {
    const std::string dir = home() + "/Documents/Piezas";
    const std::string target = dir + "/copia.json";
    test::makeDirs(dir);
    test::writeFile(target, "la anterior");
    {
        AtomicFileWriter dropped;
        ASSERT_EQ(dropped.open(target), 0);
        ASSERT_EQ(dropped.append(std::string(300000, 'x')), 0);
    }
    EXPECT_EQ(test::readFile(target), "la anterior");
    EXPECT_EQ(test::listDir(dir), std::vector<std::string>{"copia.json"});

    AtomicFileWriter writer;
    ASSERT_EQ(writer.open(target), 0);
    // An empty piece in the middle is accepted and adds nothing. The bytes C3 B1 and C3 A9 are "ñ"
    // and "é" in UTF-8.
    for (const char* piece : {"{\"t\":", "", "\"So\xC3\xB1\xC3\xA9\"}"}) {
        ASSERT_EQ(writer.append(piece), 0);
        EXPECT_EQ(test::readFile(target), "la anterior") << "shown before the end";
    }
    ASSERT_EQ(writer.commit(), 0);
    EXPECT_EQ(test::readFile(target), "{\"t\":\"So\xC3\xB1\xC3\xA9\"}");
    EXPECT_EQ(test::listDir(dir), std::vector<std::string>{"copia.json"});
    EXPECT_EQ(writer.append("más"), EBADF) << "a committed writer takes nothing more";

    AtomicFileWriter nowhere;
    EXPECT_EQ(nowhere.open(home() + "/no/existe/copia.json"), ENOENT);
    // open failed with ENOENT, and append and commit return that same number although neither had
    // a file to work on.
    EXPECT_EQ(nowhere.append("x"), ENOENT) << "the first failure is the answer from then on";
    EXPECT_EQ(nowhere.commit(), ENOENT);
}

// Bytes the child has written so far, from the kernel's own count.
long long bytesWritten(pid_t pid) {
    // Each line of this file is a name with a colon and a number, which is why two extractions per
    // turn are enough. The wchar line counts bytes handed to write calls, whether or not they have
    // reached the disk.
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    // Reached when the file cannot be opened or has no such line; -1 is below the threshold, so
    // the caller goes on polling until its time runs out.
    return -1;
}

class InterruptedWrite : public testing::Test {
protected:
    void SetUp() override {
        test::makeDirs(dir);
        test::writeFile(target, previous);
    }

    // Starts the writer program on the target and returns at once with its process id, which stays
    // 0 if the spawn fails. The caller has to collect the child with waitpid.
    pid_t start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{VELUNE_ATOMIC_WRITER, target, "200"};
        // Arguments are added before the pointers below are taken, because a growing vector moves
        // its strings and would leave those pointers dangling.
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        GPid pid = 0;
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD keeps GLib from collecting the child, so the test can read its
        // exit status itself. Until then the process id cannot pass to another process.
        EXPECT_TRUE(g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                  &error))
            << (error ? error->message : "");
        g_clear_error(&error);
        return pid;
    }

    void expectPreviousContentAlone() {
        EXPECT_EQ(test::readFile(target), previous);
        EXPECT_EQ(test::listDir(dir), std::vector<std::string>{"diario.json"});
    }

    const std::string dir = home() + "/Documents/Velune";
    const std::string target = dir + "/diario.json";
    const std::string previous = "{\"sueños\": [\"el faro\"]}\n";
};

TEST_F(InterruptedWrite, AKillHalfWayLeavesThePreviousFileWhole) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = start();
    ASSERT_GT(pid, 0);
    // Kill once a good part of the 200 MB has gone out, well before the end.
    constexpr long long kHalfWay = 40ll << 20;
    long long written = 0;
    // Sleeps 200 microseconds between looks and stops at 40 << 20 bytes, which is 41943040, or
    // after 20 seconds, so a writer that does not get going cannot hang the test.
    while ((written = bytesWritten(pid)) < kHalfWay && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // WIFSIGNALED is true only if a signal ended the process; had the writer already exited,
    // killing it would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it could be killed";
    ASSERT_GE(written, kHalfWay) << "the writer never got going";
    std::printf("killed after %lld MiB written, %lld ms after start\n", written >> 20,
                static_cast<long long>(ms.count()));
    // SIGKILL leaves the writer no chance to clean up, so this passes only if the unfinished text
    // had no name in the folder.
    expectPreviousContentAlone();
}

TEST_F(InterruptedWrite, AFullDiskLeavesThePreviousFileWholeAndSaysWhy) {
    std::string out;
    // The last argument is 8388608. The failure looked for is EFBIG, what a write past a file size
    // limit returns, so its text is matched and not that of a full disk; exit status 1 reports it.
    EXPECT_EQ(test::run({VELUNE_ATOMIC_WRITER, target, "32", std::to_string(8u << 20)}, &out), 1);
    EXPECT_NE(out.find(g_strerror(EFBIG)), std::string::npos) << out;
    expectPreviousContentAlone();
}

// The asynchronous path, as the bridge uses it: replies come through the
// main loop, never before it runs.
class FileServiceAsync : public testing::Test {
protected:
    struct Replies {
        std::vector<BridgeReply> got;
        // Recorded so a test can show that replies arrive on the thread running the main loop and
        // not on a worker.
        std::vector<std::thread::id> threads;
    };

    // The callback keeps a pointer to the fixture and may run after the call returns, so the
    // fixture has to outlive the replies it waits for.
    BridgeReplyFn collect() {
        return [this](BridgeReply r) {
            replies.got.push_back(std::move(r));
            replies.threads.push_back(std::this_thread::get_id());
        };
    }

    BridgeReply wait() {
        // answered counts the replies already handed out. A reply that came before wait was called
        // still counts as new, so a call refused at once works here too; if several are new, the
        // last is returned and the others are skipped.
        const std::size_t before = answered;
        EXPECT_TRUE(test::runLoopUntil([&] { return replies.got.size() > before; }));
        answered = replies.got.size();
        return replies.got.empty() ? BridgeReply{} : replies.got.back();
    }

    FileService service{FsRoots::forDocuments(home() + "/Documents")};
    FsOptions docs{"Document", false};
    FsOptions docsRecursive{"Document", true};
    Replies replies;
    std::size_t answered = 0;
};

TEST_F(FileServiceAsync, ExistsMkdirAndWriteAnswerThroughTheMainLoop) {
    service.exists("Velune", docs, collect());
    EXPECT_TRUE(replies.got.empty()) << "answered before the main loop ran";
    auto r = wait();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "false");

    service.mkdir("Velune/2024/enero", docsRecursive, collect());
    r = wait();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "null");
    service.mkdir("Velune/2024", docs, collect());  // already there: fine
    EXPECT_TRUE(wait().ok);

    service.exists("Velune\\2024\\enero", docs, collect());
    EXPECT_EQ(wait().json, "true");

    // EF BB BF is the UTF-8 byte-order mark; it leads the text given and is missing from the file
    // compared below.
    const std::string text = "\xEF\xBB\xBF{\"título\": \"Soñé\"}";
    service.writeTextFile("Velune/2024/enero/copia.json", text, docs, collect());
    r = wait();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "null");
    // UTF-8 without a byte-order mark.
    EXPECT_EQ(test::readFile(home() + "/Documents/Velune/2024/enero/copia.json"), "{\"título\": \"Soñé\"}");

    for (auto id : replies.threads) EXPECT_EQ(id, std::this_thread::get_id());
    test::runLoopFor(50);
    // exists, mkdir, mkdir, exists and writeTextFile make five; the extra time in the loop would
    // let a second reply to one of them show up.
    EXPECT_EQ(replies.got.size(), 5u) << "one reply per call";
}

TEST_F(FileServiceAsync, ALaterSaveOfTheSameFileAlwaysLandsLast) {
    test::makeDirs(home() + "/Documents/Velune");
    // 64 MiB against a few bytes: if the two saves ran side by side, the short one would likely
    // finish first and then be overwritten by the long one.
    const std::string big(64u << 20, 'v');
    service.writeTextFile("Velune/copia.json", big, docs, collect());
    service.writeTextFile("Velune/copia.json", "la última", docs, collect());
    service.exists("Velune/copia.json", docs, collect());
    ASSERT_TRUE(test::runLoopUntil([&] { return replies.got.size() == 3; }));
    for (const auto& r : replies.got) EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(replies.got[2].json, "true");
    EXPECT_EQ(test::readFile(home() + "/Documents/Velune/copia.json"), "la última");
}

TEST_F(FileServiceAsync, SystemFailuresCarryTheSystemsText) {
    service.writeTextFile("Velune/falta/copia.json", "x", docs, collect());
    auto r = wait();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "fs.writeTextFile: " + home() + "/Documents/Velune/falta/copia.json: " + g_strerror(ENOENT));
    EXPECT_FALSE(g_file_test((home() + "/Documents/Velune/falta").c_str(), G_FILE_TEST_EXISTS))
        << "writing never creates a folder";

    service.mkdir("Velune/a/b", docs, collect());  // without recursive, the parent must exist
    r = wait();
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find(g_strerror(ENOENT)), std::string::npos) << r.error;

    test::makeDirs(home() + "/Documents/Velune");
    test::writeFile(home() + "/Documents/Velune/archivo", "x");
    service.mkdir("Velune/archivo", docsRecursive, collect());
    r = wait();
    ASSERT_FALSE(r.ok);
    // The start alone is compared: rfind with position 0 matches at the beginning or not at all.
    EXPECT_EQ(r.error.rfind("fs.mkdir: " + home() + "/Documents/Velune/archivo: ", 0), 0u) << r.error;
}

TEST_F(FileServiceAsync, RefusalsAnswerAtOnceWithoutTouchingTheDisk) {
    service.writeTextFile(home() + "/.bashrc", "rm -rf ~", {}, collect());
    // Checked without running the main loop: a path refused as text is answered inside the call
    // itself.
    ASSERT_EQ(replies.got.size(), 1u);
    EXPECT_FALSE(replies.got[0].ok);
    EXPECT_NE(replies.got[0].error.find("fs.writeTextFile: path not allowed: " + home() + "/.bashrc"),
              std::string::npos);
    EXPECT_FALSE(g_file_test((home() + "/.bashrc").c_str(), G_FILE_TEST_EXISTS));
}

// A long text sent in pieces lands as one atomic write, byte for byte; a
// write the page left open is forgotten rather than kept forever.
TEST_F(FileServiceAsync, PiecesLandAsOneWholeFileOnlyWhenFinished) {
    test::makeDirs(home() + "/Documents/Velune");
    test::writeFile(home() + "/Documents/Velune/copia.json", "la anterior");
    service.beginWrite("Velune/copia.json", docs, collect());
    auto r = wait();
    ASSERT_TRUE(r.ok) << r.error;
    // beginWrite answers with the number of the open write as JSON text, which the later calls
    // quote.
    const auto id = std::stoull(r.json);
    // A four-byte character split across two pieces must come out whole.
    const std::vector<std::string> pieces = {"{\"t\":\"So\xC3\xB1\xC3\xA9 \xF0\x9F", "\x8C\x99\"}", ""};
    // F0 9F ends the first piece and 8C 99 opens the second, so neither is valid UTF-8 alone;
    // pieces have to be joined as bytes, without a check on each.
    for (const auto& piece : pieces) {
        service.appendWrite(id, piece, collect());
        ASSERT_TRUE(wait().ok);
        EXPECT_EQ(test::readFile(home() + "/Documents/Velune/copia.json"), "la anterior") << "written before the end";
    }
    service.finishWrite(id, collect());
    r = wait();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(home() + "/Documents/Velune/copia.json"), "{\"t\":\"So\xC3\xB1\xC3\xA9 \xF0\x9F\x8C\x99\"}");
    EXPECT_EQ(service.openWrites(), 0u);

    // Finished means gone: the number cannot be used twice.
    service.appendWrite(id, "más", collect());
    r = wait();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "fs.writeTextFile: no open write " + std::to_string(id));
}

// Pieces reach the disk as they come: a piece the disk refuses (a file
// size limit stands in for a full disk) says why, ends the write and
// leaves the previous file whole. A byte-order mark is dropped only at the
// very start of the text.
TEST_F(FileServiceAsync, APieceTheDiskRefusesEndsTheWriteAndKeepsThePreviousFile) {
    const std::string dir = home() + "/Documents/Velune";
    test::makeDirs(dir);
    test::writeFile(dir + "/copia.json", "la anterior");

    service.beginWrite("Velune/marca.json", docs, collect());
    auto r = wait();
    ASSERT_TRUE(r.ok) << r.error;
    auto id = std::stoull(r.json);
    // The empty piece does not use up the start of the text: the mark in the second piece is still
    // dropped, while the mark in the third is kept, giving "{}" and then EF BB BF.
    for (const char* piece : {"", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF"}) {
        service.appendWrite(id, piece, collect());
        ASSERT_TRUE(wait().ok);
    }
    service.finishWrite(id, collect());
    ASSERT_TRUE(wait().ok);
    EXPECT_EQ(test::readFile(dir + "/marca.json"), "{}\xEF\xBB\xBF");

    // The old limit is kept for the end of the test, since it applies to the whole process and not
    // to this fixture.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write past the
    // limit fails with EFBIG instead.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    // The soft limit alone drops to 65536 bytes. The hard limit stays, because an unprivileged
    // process could not raise it again.
    const rlimit small{64 * 1024, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    service.beginWrite("Velune/copia.json", docs, collect());
    r = wait();
    ASSERT_TRUE(r.ok) << r.error;
    id = std::stoull(r.json);
    // 40 KiB fits under 64 KiB; the second 40 KiB would bring the file to 80 KiB and goes over.
    service.appendWrite(id, std::string(40 * 1024, 'a'), collect());
    const auto first = wait();
    service.appendWrite(id, std::string(40 * 1024, 'b'), collect());
    const auto second = wait();
    service.finishWrite(id, collect());
    const auto finished = wait();
    // Limit and signal go back before the three replies are judged, because a failed ASSERT leaves
    // the test at once.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousSignal);

    EXPECT_TRUE(first.ok) << first.error;
    ASSERT_FALSE(second.ok);
    EXPECT_EQ(second.error, "fs.writeTextFile: " + dir + "/copia.json: " + g_strerror(EFBIG));
    EXPECT_EQ(second.code, "EFBIG");
    EXPECT_FALSE(finished.ok) << "a write that failed half way is never finished";
    EXPECT_EQ(service.openWrites(), 0u);
    EXPECT_EQ(test::readFile(dir + "/copia.json"), "la anterior");
    EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"copia.json", "marca.json"}));
}

TEST_F(FileServiceAsync, PiecesAreRefusedWhereAWholeWriteWouldBe) {
    service.beginWrite(home() + "/.bashrc", {}, collect());
    ASSERT_EQ(replies.got.size(), 1u) << "refused at once";
    EXPECT_FALSE(replies.got[0].ok);
    EXPECT_NE(replies.got[0].error.find("path not allowed"), std::string::npos) << replies.got[0].error;
    // Under the right base but with ".." in it: beginWrite applies the same path rules as a whole
    // write, and a refusal opens nothing.
    service.beginWrite("Velune/../../.bashrc", docs, collect());
    ASSERT_EQ(replies.got.size(), 2u);
    EXPECT_FALSE(replies.got[1].ok);
    EXPECT_EQ(service.openWrites(), 0u);
}

TEST_F(FileServiceAsync, AbortedAndAbandonedWritesLeaveNothing) {
    test::makeDirs(home() + "/Documents/Velune");
    std::vector<std::uint64_t> ids;
    // One more than the limit, all for the same path and all left open; the last one pushes out
    // the first.
    for (std::size_t i = 0; i < FileService::kMaxOpenWrites + 1; ++i) {
        service.beginWrite("Velune/abandonada.json", docs, collect());
        ids.push_back(std::stoull(wait().json));
    }
    EXPECT_EQ(service.openWrites(), FileService::kMaxOpenWrites);
    service.appendWrite(ids.front(), "x", collect());
    EXPECT_FALSE(wait().ok) << "the oldest open write is dropped for the newest";
    service.appendWrite(ids.back(), "x", collect());
    EXPECT_TRUE(wait().ok);

    service.abortWrite(ids.back(), collect());
    EXPECT_TRUE(wait().ok);
    service.finishWrite(ids.back(), collect());
    EXPECT_FALSE(wait().ok);
    test::runLoopFor(50);
    EXPECT_FALSE(g_file_test((home() + "/Documents/Velune/abandonada.json").c_str(), G_FILE_TEST_EXISTS));
}

// Listing, reading back and removing files in the backup folder.
class BackupFolderFiles : public testing::Test {
protected:
    void SetUp() override { test::makeDirs(folder); }

    // |atOnce|: a refusal that needs no disk may answer before the loop runs.
    BridgeReply call(const std::function<void(BridgeReplyFn)>& start, bool atOnce = false) {
        // Makes one call and waits for its first reply. With atOnce unset it also demands that the
        // reply did not come inside the call; with it set, both an early and a late reply pass.
        std::vector<BridgeReply> got;
        start([&got](BridgeReply r) { got.push_back(std::move(r)); });
        if (!atOnce) {
            EXPECT_TRUE(got.empty()) << "answered before the main loop ran";
        }
        EXPECT_TRUE(test::runLoopUntil([&] { return !got.empty(); }));
        return got.empty() ? BridgeReply{} : got[0];
    }

    struct ReadResult {
        bool ok = false;
        std::string textOrError;
        std::size_t pieces = 0;
    };

    // As the page does it: begin, then next until null.
    ReadResult readAll(FileService& s, const std::string& path) {
        // Two ways to fail come back alike: the file is refused at beginRead, or a later nextRead
        // finds bad content. In the second case the text read so far is given up and the error
        // takes its place.
        auto begun = call([&](BridgeReplyFn r) { s.beginRead(path, docs, std::move(r)); });
        if (!begun.ok) return {false, begun.error, 0};
        const auto id = std::stoull(begun.json);
        ReadResult out{true, {}, 0};
        for (;;) {
            auto piece = call([&](BridgeReplyFn r) { s.nextRead(id, std::move(r)); });
            if (!piece.ok) return {false, piece.error, out.pieces};
            // A piece of text has isText set; the end is a reply without it, with null as its
            // JSON, so an empty piece could not be mistaken for the end.
            if (!piece.isText) {
                EXPECT_EQ(piece.json, "null");
                return out;
            }
            // Up to three bytes can be the unfinished start of a four-byte character, so a piece
            // of seven may come out as ten.
            EXPECT_LE(piece.text.size(), pieceBytes + 3);
            out.textOrError += piece.text;
            ++out.pieces;
        }
    }

    const std::string folder = home() + "/Documents/Velune";
    const FsOptions docs{"Document", false};
    static constexpr std::size_t pieceBytes = 7;
    FileService service{FsRoots::forDocuments(home() + "/Documents"), pieceBytes};
};

TEST_F(BackupFolderFiles, ListsAFolderSortedWithWhatEachEntryIs) {
    test::writeFile(folder + "/default.json", "{\"a\":1}");
    test::writeFile(folder + "/Ana-2024-05-01.json", "");
    test::makeDirs(folder + "/Ana");
    ASSERT_EQ(symlink("default.json", (folder + "/atajo.json").c_str()), 0);
    test::writeFile(folder + "/Soñé.json", "ñ");
    test::writeFile(folder + "/mal\xFF.json", "x");  // no UTF-8 name: left out
    const auto r = call([&](BridgeReplyFn reply) { service.readDir("Velune", docs, std::move(reply)); });
    ASSERT_TRUE(r.ok) << r.error;
    const auto list = nlohmann::json::parse(r.json);
    struct stat st {};
    ASSERT_EQ(stat((folder + "/default.json").c_str(), &st), 0);
    // Milliseconds with a fraction: seconds times 1000 plus nanoseconds over 1000000, so 2 s and
    // 500000 ns give 2000.5.
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
    // The order is by byte value: capitals before small letters, and "Ana" before the longer name
    // that starts with it. The link is reported as a link and not as the file behind it. Size
    // counts bytes: "ñ" is 2 and {"a":1} is 7.
    const struct {
        const char* name;
        bool isFile, isDirectory, isSymlink;
        long long size;  // -1: not checked
    } expected[] = {
        {"Ana", false, true, false, -1},
        {"Ana-2024-05-01.json", true, false, false, 0},
        {"Soñé.json", true, false, false, 2},
        {"atajo.json", false, false, true, -1},
        {"default.json", true, false, false, 7},
    };
    ASSERT_EQ(list.size(), std::size(expected)) << r.json;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& e = list[i];
        EXPECT_EQ(e["name"], expected[i].name);
        EXPECT_EQ(e["isFile"], expected[i].isFile) << expected[i].name;
        EXPECT_EQ(e["isDirectory"], expected[i].isDirectory) << expected[i].name;
        EXPECT_EQ(e["isSymlink"], expected[i].isSymlink) << expected[i].name;
        if (expected[i].size >= 0) {
            EXPECT_EQ(e["size"], expected[i].size) << expected[i].name;
        }
        EXPECT_TRUE(e["mtimeMs"].is_number()) << expected[i].name;
    }
    EXPECT_DOUBLE_EQ(list[4]["mtimeMs"].get<double>(), mtime);

    const auto missing = call([&](BridgeReplyFn reply) { service.readDir("Velune/nada", docs, std::move(reply)); });
    EXPECT_EQ(missing.error, "fs.readDir: " + folder + "/nada: " + g_strerror(ENOENT));
    const auto file = call([&](BridgeReplyFn reply) { service.readDir("Velune/default.json", docs, std::move(reply)); });
    EXPECT_EQ(file.error, "fs.readDir: " + folder + "/default.json: " + g_strerror(ENOTDIR));
}

// Pieces of seven bytes cut through every width of character; joined, they
// are the file exactly, less a leading byte-order mark.
TEST_F(BackupFolderFiles, ReadsATextBackWholeInPiecesThatNeverSplitACharacter) {
    const std::string body = "{\"t\":\"Soñé 🌙 «faro» — ✦ sí\",\"n\":\"a\xF0\x9F\x8C\x99\xF0\x9F\x8C\x99\"}\n";
    // exact.json is one full piece, so the end falls on a piece boundary; only-bom.json reads as
    // empty once the mark is gone; nul.json needs its length of 3, or the string would stop at the
    // NUL.
    const struct {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"plain.json", body, body},
        {"bom.json", "\xEF\xBB\xBF" + body, body},
        {"empty.json", "", ""},
        {"only-bom.json", "\xEF\xBB\xBF", ""},
        {"exact.json", "1234567", "1234567"},
        {"nul.json", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        test::writeFile(folder + "/" + c.name, c.content);
        const auto got = readAll(service, std::string("Velune/") + c.name);
        ASSERT_TRUE(got.ok) << c.name << ": " << got.textOrError;
        EXPECT_EQ(got.textOrError, c.expected) << c.name;
    }
    // Guards against a reader that hands out the whole text at once, which would pass the
    // comparison above.
    EXPECT_GT(readAll(service, "Velune/plain.json").pieces, body.size() / pieceBytes);
    EXPECT_EQ(service.openReads(), 0u) << "a read ends with its last piece";
}

TEST_F(BackupFolderFiles, RefusesWhatIsNotAWholeUtf8TextFile) {
    // Nine bytes with pieces of seven: the unfinished character lies past the first piece, so the
    // error can come after text has been handed out.
    test::writeFile(folder + "/cortado.json", "abcdefgh\xC3");           // ends inside a character
    test::writeFile(folder + "/latin1.json", "caf\xE9 con leche y m\xE1s");  // another encoding
    // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 does not allow.
    test::writeFile(folder + "/suplente.json", "x\xED\xA0\x80y");         // a surrogate
    test::makeDirs(folder + "/carpeta");
    // A plain open of a pipe for reading waits for a writer, and none comes here; a reader that
    // opened it that way would hang.
    ASSERT_EQ(mkfifo((folder + "/tubo").c_str(), 0600), 0);
    // Sparse: claims more than the limit without taking the disk.
    {
        const int fd = open((folder + "/enorme.json").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(FileService::kMaxFileBytes) + 1), 0);
        close(fd);
    }
    const struct {
        const char* name;
        std::string error;
    } cases[] = {
        {"cortado.json", "not UTF-8 text"},
        {"latin1.json", "not UTF-8 text"},
        {"suplente.json", "not UTF-8 text"},
        {"carpeta", g_strerror(EISDIR)},
        {"tubo", "not a regular file"},
        {"enorme.json", "file too large (over 512 MiB)"},
        {"nada.json", g_strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        const auto got = readAll(service, std::string("Velune/") + c.name);
        EXPECT_FALSE(got.ok) << c.name;
        EXPECT_EQ(got.textOrError.rfind("fs.readTextFile: ", 0), 0u) << got.textOrError;
        EXPECT_NE(got.textOrError.find(folder + "/" + c.name), std::string::npos) << got.textOrError;
        EXPECT_NE(got.textOrError.find(c.error), std::string::npos) << c.name << " -> " << got.textOrError;
    }
    EXPECT_EQ(service.openReads(), 0u) << "a failed read is closed";
}

TEST_F(BackupFolderFiles, OpenReadsAreBoundedAndEndWhenAbortedOrDone) {
    test::writeFile(folder + "/a.json", "0123456789");
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < FileService::kMaxOpenReads + 1; ++i) {
        const auto r = call([&](BridgeReplyFn reply) { service.beginRead("Velune/a.json", docs, std::move(reply)); });
        ASSERT_TRUE(r.ok) << r.error;
        ids.push_back(std::stoull(r.json));
    }
    EXPECT_EQ(service.openReads(), FileService::kMaxOpenReads);
    auto r = call([&](BridgeReplyFn reply) { service.nextRead(ids.front(), std::move(reply)); }, true);
    EXPECT_EQ(r.error, "fs.readTextFile: no open read " + std::to_string(ids.front())) << "the oldest is dropped";
    r = call([&](BridgeReplyFn reply) { service.nextRead(ids.back(), std::move(reply)); });
    ASSERT_TRUE(r.ok && r.isText) << r.error;
    // The first seven of the file's ten bytes, since the service was built with pieceBytes.
    EXPECT_EQ(r.text, "0123456");

    std::vector<BridgeReply> got;
    service.abortRead(ids.back(), [&got](BridgeReply reply) { got.push_back(std::move(reply)); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ok);
    r = call([&](BridgeReplyFn reply) { service.nextRead(ids.back(), std::move(reply)); }, true);
    EXPECT_FALSE(r.ok) << "an aborted read cannot go on";
    // Opening one over the limit left kMaxOpenReads, and the abort took away one more; asking for
    // the dropped number changed nothing.
    EXPECT_EQ(service.openReads(), FileService::kMaxOpenReads - 1);
}

TEST_F(BackupFolderFiles, RemovesOneRegularFileAndNothingElse) {
    test::writeFile(folder + "/default-2024-05-01.json", "{}");
    test::writeFile(folder + "/default.json", "{}");
    test::makeDirs(folder + "/Ana");
    ASSERT_EQ(mkfifo((folder + "/tubo").c_str(), 0600), 0);
    // The rows depend on their order: the first removes the file, so the same path in the second
    // gives ENOENT.
    const struct {
        const char* path;
        const char* error;  // empty: removed
    } cases[] = {
        {"Velune/default-2024-05-01.json", ""},
        {"Velune/default-2024-05-01.json", g_strerror(ENOENT)},
        {"Velune/Ana", g_strerror(EISDIR)},
        {"Velune/tubo", "not a regular file"},
        {"Velune/nada/x.json", g_strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        const auto r = call([&](BridgeReplyFn reply) { service.remove(c.path, docs, std::move(reply)); });
        if (*c.error == '\0') {
            EXPECT_TRUE(r.ok) << c.path << " -> " << r.error;
            EXPECT_EQ(r.json, "null");
        } else {
            EXPECT_FALSE(r.ok) << c.path;
            EXPECT_EQ(r.error.rfind("fs.remove: ", 0), 0u) << r.error;
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.path << " -> " << r.error;
        }
    }
    EXPECT_EQ(test::listDir(folder), (std::vector<std::string>{"Ana", "default.json", "tubo"}));
}

// A copy inside the backup folder: the same bytes, a file that appears
// whole, and nothing read or written anywhere else.
TEST_F(BackupFolderFiles, CopiesOneRegularFileInsideTheFolderAndNothingElse) {
    // Longer than one kernel copy step, with a byte-order mark kept as it is.
    std::string big = "\xEF\xBB\xBF{";
    // Grows to at least 9 << 20, which is 9437184 bytes. The running number makes the entries
    // differ, so a block copied twice or in the wrong place would show in the comparison.
    for (int i = 0; big.size() < (9u << 20); ++i) big += "\"sueño " + std::to_string(i) + "\",";
    test::writeFile(folder + "/default.json", big);
    test::writeFile(folder + "/Ana.json", "de Ana");
    test::writeFile(folder + "/Ana-2024-05-01.json", "la de ayer");
    test::makeDirs(folder + "/Ana");
    ASSERT_EQ(mkfifo((folder + "/tubo").c_str(), 0600), 0);
    const std::string outside = home() + "/fuera-copia";
    test::makeDirs(outside);
    test::writeFile(outside + "/secreto.json", "secreto");
    // One link is a file to copy from and the other a folder to copy into, so both ends of a copy
    // are tried against leaving the folder.
    ASSERT_EQ(symlink((outside + "/secreto.json").c_str(), (folder + "/atajo.json").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/salida").c_str()), 0);

    // The last four rows are refused as text, whichever end is wrong; the rows with links look
    // fine as text and fail once the folder or file is opened.
    const struct {
        const char* from;
        const char* to;
        const char* error;  // empty: copied
        bool atOnce;        // refused before the disk is touched
    } cases[] = {
        {"Velune/default.json", "Velune/default-2024-05-02.json", "", false},
        {"Velune/Ana.json", "Velune/Ana-2024-05-01.json", "", false},  // replaces it
        {"Velune/nada.json", "Velune/x.json", g_strerror(ENOENT), false},
        {"Velune/Ana", "Velune/x.json", g_strerror(EISDIR), false},
        {"Velune/tubo", "Velune/x.json", "not a regular file", false},
        {"Velune/atajo.json", "Velune/x.json", "leads outside the backup folder", false},
        {"Velune/default.json", "Velune/salida/x.json", "leads outside the backup folder", false},
        {"Velune/default.json", "Velune/nada/x.json", g_strerror(ENOENT), false},
        {"Velune/default.json", "Velune", "path not allowed", true},
        {"Velune/default.json", "Velune/../x.json", "path not allowed", true},
        {"/etc/hostname", "Velune/x.json", "path not allowed", true},
        {"Velune/default.json", "/tmp/x.json", "path not allowed", true},
    };
    for (const auto& c : cases) {
        const auto r = call([&](BridgeReplyFn reply) { service.copyFile(c.from, c.to, docs, std::move(reply)); },
                            c.atOnce);
        if (*c.error == '\0') {
            EXPECT_TRUE(r.ok) << c.from << " -> " << c.to << ": " << r.error;
            EXPECT_EQ(r.json, "null");
        } else {
            EXPECT_FALSE(r.ok) << c.from << " -> " << c.to;
            EXPECT_EQ(r.error.rfind("fs.copyFile: ", 0), 0u) << r.error;
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.from << " -> " << c.to << ": " << r.error;
        }
    }
    // EXPECT_TRUE on ==, because EXPECT_EQ would print both texts of 9 MiB on a mismatch.
    EXPECT_TRUE(test::readFile(folder + "/default-2024-05-02.json") == big) << "the copy differs";
    EXPECT_EQ(test::readFile(folder + "/Ana-2024-05-01.json"), "de Ana");
    struct stat st {};
    ASSERT_EQ(stat((folder + "/default-2024-05-02.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No x.json and no temporary file is left by the refused copies. "Ana-" sorts before "Ana."
    // because the hyphen has the lower byte value.
    EXPECT_EQ(test::listDir(folder), (std::vector<std::string>{"Ana", "Ana-2024-05-01.json", "Ana.json", "atajo.json",
                                                               "default-2024-05-02.json", "default.json", "salida",
                                                               "tubo"}));
    EXPECT_EQ(test::listDir(outside), std::vector<std::string>{"secreto.json"});
}

// Every failure says what it is in a code the page can act on, the text
// staying as it was for the log.
TEST_F(BackupFolderFiles, EachFailureCarriesAStableCode) {
    test::writeFile(folder + "/latin1-c.json", "caf\xE9");
    test::writeFile(folder + "/default.json", "{}");
    test::makeDirs(folder + "/carpeta-c");
    ASSERT_EQ(mkfifo((folder + "/tubo-c").c_str(), 0600), 0);
    ASSERT_EQ(symlink("default.json", (folder + "/atajo-c.json").c_str()), 0);
    const std::string outside = home() + "/fuera-codigos";
    test::makeDirs(outside);
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/salida-c").c_str()), 0);
    for (const char* name : {"/enorme-c.json"}) {
        const int fd = open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(FileService::kMaxFileBytes) + 1), 0);
        close(fd);
    }
    // Returns a callable that keeps its own copy of the path, since the table is filled first and
    // the calls are made later in the loop.
    const auto read = [&](const std::string& path) { return [this, path](BridgeReplyFn r) { service.beginRead(path, docs, std::move(r)); }; };
    // The codes are of two kinds: errno names for what the system refused, and the service's own
    // words, such as NOT_UTF8 or TOO_LARGE, for its own checks. A path refused as text and a link
    // leading out both give OUTSIDE_SCOPE.
    const struct {
        const char* name;
        std::function<void(BridgeReplyFn)> call;
        const char* code;
        bool atOnce;
    } cases[] = {
        {"read, not UTF-8", [&](BridgeReplyFn r) {
             // Opening need not look at the content, so this row chains nextRead onto the reply to
             // get as far as the bad byte. r is copied into the inner callback because it is
             // needed after the outer one returns.
             service.beginRead("Velune/latin1-c.json", docs, [this, r](BridgeReply begun) {
                 if (!begun.ok) return r(std::move(begun));
                 service.nextRead(std::stoull(begun.json), r);
             });
         }, "NOT_UTF8", false},
        {"read, a pipe", read("Velune/tubo-c"), "NOT_REGULAR", false},
        {"read, a folder", read("Velune/carpeta-c"), "EISDIR", false},
        {"read, missing", read("Velune/nada.json"), "ENOENT", false},
        {"read, over the limit", read("Velune/enorme-c.json"), "TOO_LARGE", false},
        {"read, through a link out", read("Velune/salida-c/x.json"), "OUTSIDE_SCOPE", false},
        {"read, outside", read("/etc/hostname"), "OUTSIDE_SCOPE", true},
        {"read, a number never opened", [&](BridgeReplyFn r) { service.nextRead(999, std::move(r)); }, "NOT_OPEN", true},
        {"write, no folder", [&](BridgeReplyFn r) { service.writeTextFile("Velune/falta/a.json", "x", docs, std::move(r)); },
         "ENOENT", false},
        {"write, over a folder", [&](BridgeReplyFn r) { service.writeTextFile("Velune/carpeta-c", "x", docs, std::move(r)); },
         "EISDIR", false},
        {"write, through a link out",
         [&](BridgeReplyFn r) { service.writeTextFile("Velune/salida-c/a.json", "x", docs, std::move(r)); }, "OUTSIDE_SCOPE",
         false},
        {"write, \"..\"", [&](BridgeReplyFn r) { service.writeTextFile("Velune/../a.json", "x", docs, std::move(r)); },
         "OUTSIDE_SCOPE", true},
        {"write in pieces, a number never opened", [&](BridgeReplyFn r) { service.appendWrite(999, "x", std::move(r)); },
         "NOT_OPEN", true},
        {"mkdir over a file", [&](BridgeReplyFn r) { service.mkdir("Velune/default.json", docs, std::move(r)); },
         "EEXIST", false},
        {"mkdir below a file",
         [&](BridgeReplyFn r) { service.mkdir("Velune/default.json/x", FsOptions{"Document", true}, std::move(r)); },
         "ENOTDIR", false},
        {"list a file", [&](BridgeReplyFn r) { service.readDir("Velune/default.json", docs, std::move(r)); }, "ENOTDIR",
         false},
        {"remove a link", [&](BridgeReplyFn r) { service.remove("Velune/atajo-c.json", docs, std::move(r)); }, "NOT_REGULAR",
         false},
        {"remove a pipe", [&](BridgeReplyFn r) { service.remove("Velune/tubo-c", docs, std::move(r)); }, "NOT_REGULAR", false},
        {"copy, over the limit",
         [&](BridgeReplyFn r) { service.copyFile("Velune/enorme-c.json", "Velune/b.json", docs, std::move(r)); },
         "TOO_LARGE", false},
        {"copy, into a link out",
         [&](BridgeReplyFn r) { service.copyFile("Velune/default.json", "Velune/salida-c/b.json", docs, std::move(r)); },
         "OUTSIDE_SCOPE", false},
    };
    for (const auto& c : cases) {
        const auto r = call(c.call, c.atOnce);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.error;
        EXPECT_EQ(r.error.rfind("fs.", 0), 0u) << c.name << ": the text for the log is kept: " << r.error;
    }
    EXPECT_EQ(test::listDir(outside), std::vector<std::string>{});
}

// What the host writes it can read back: one limit for both, and a text
// over it is refused before a byte of it is kept.
TEST_F(BackupFolderFiles, TheLimitOfWhatIsWrittenIsTheLimitOfWhatIsRead) {
    const int fd = open((folder + "/justo.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(FileService::kMaxFileBytes)), 0);  // sparse: no disk taken
    close(fd);
    // The opening alone is tried, since that is where the size is judged; reading 512 MiB in
    // pieces of seven bytes would take far too long.
    const auto begun = call([&](BridgeReplyFn r) { service.beginRead("Velune/justo.json", docs, std::move(r)); });
    EXPECT_TRUE(begun.ok) << "a file exactly at the limit is read: " << begun.error;

    // A view of untouched pages: nothing is copied unless it is accepted.
    const std::size_t over = FileService::kMaxFileBytes + 1;
    // The test itself does not touch these pages and MAP_NORESERVE reserves no swap for them, so a
    // view of over 512 MiB costs almost no memory.
    void* memory = mmap(nullptr, over, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    const std::string_view huge(static_cast<const char*>(memory), over);
    // Second row: 2 bytes and then kMaxFileBytes - 1 more make kMaxFileBytes + 1, so the limit
    // holds for the sum and not just for one piece.
    const struct {
        const char* name;
        std::string_view first, second;
    } cases[] = {
        {"one piece over", huge, {}},
        {"two pieces over together", "ab", huge.substr(0, FileService::kMaxFileBytes - 1)},
    };
    for (const auto& c : cases) {
        auto r = call([&](BridgeReplyFn reply) { service.beginWrite("Velune/grande.json", docs, std::move(reply)); });
        ASSERT_TRUE(r.ok) << r.error;
        const auto id = std::stoull(r.json);
        // atOnce, because the huge piece may be refused within the call while the short one may be
        // answered later.
        r = call([&](BridgeReplyFn reply) { service.appendWrite(id, c.first, std::move(reply)); }, true);
        if (!c.second.empty()) {
            ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
            r = call([&](BridgeReplyFn reply) { service.appendWrite(id, c.second, std::move(reply)); }, true);
        }
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.code, "TOO_LARGE") << c.name;
        EXPECT_NE(r.error.find("text too large (over 512 MiB)"), std::string::npos) << r.error;
        EXPECT_EQ(service.openWrites(), 0u) << c.name << ": the write goes with the refusal";
    }
    // The string views do not own their bytes, so the mapping has to stay until the loop above is
    // done with them.
    munmap(memory, over);
    test::runLoopFor(20);
    EXPECT_FALSE(g_file_test((folder + "/grande.json").c_str(), G_FILE_TEST_EXISTS));
}

// A folder of the backup folder swapped, again and again, for a link that
// leads outside while calls run: whatever the timing, nothing is made,
// written or copied outside. Each call opens its folder once, checks that,
// and acts inside it.
TEST_F(BackupFolderFiles, AFolderSwappedForALinkMeanwhileNeverRedirectsACall) {
    const std::string outside = home() + "/fuera-carrera";
    test::makeDirs(outside);
    test::makeDirs(folder + "/sub");
    test::writeFile(folder + "/default.json", "{}");
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/otro").c_str()), 0);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        // "sub" and "otro" trade places in one step, as fast as they can.
        while (!stop) {
            // RENAME_EXCHANGE swaps the two names atomically, so there is no moment in which "sub"
            // is missing; it is either the real folder or the link out.
            if (renameat2(AT_FDCWD, (folder + "/sub").c_str(), AT_FDCWD, (folder + "/otro").c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    const FsRoots r = FsRoots::forDocuments(home() + "/Documents");
    int done = 0, refusedOutside = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Ends after 4000 rounds or 3 seconds, whichever comes first, so a slow machine does not hold
    // up the run.
    for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < until; ++i) {
        const std::string n = std::to_string(i);
        // The targets are built by hand and not by resolveFsPath, as if the text check were long
        // past and the folder changed after it.
        const FsTarget made{folder + "/sub/nueva-" + n, false, {}};
        const FsTarget written{folder + "/sub/copia-" + n + ".json", false, {}};
        const auto a = performFsOperation(FsCommand::Mkdir, made, r, true, {});
        // One round in eight writes, with i = 0, 8, 16 and so on; the rest ask whether the file is
        // there.
        const auto b = i % 8 == 0 ? performFsOperation(FsCommand::WriteTextFile, written, r, false, "x")
                                  : performFsOperation(FsCommand::Exists, written, r, false, {});
        for (const auto* reply : {&a, &b}) {
            if (reply->ok) ++done;
            else if (reply->code == "OUTSIDE_SCOPE") ++refusedOutside;
        }
    }
    std::vector<BridgeReply> copies;
    // The same race through the service: the 200 copies are asked for first and run while the
    // swapper goes on, and a refusal counts as an answer too.
    for (int i = 0; i < 200; ++i)
        service.copyFile("Velune/default.json", "Velune/sub/dup-" + std::to_string(i) + ".json", docs,
                         [&copies](BridgeReply reply) { copies.push_back(std::move(reply)); });
    // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
    // ends the whole program.
    EXPECT_TRUE(test::runLoopUntil([&] { return copies.size() == 200; }, 60000));
    // The swapper uses locals of this test by reference, so it is stopped and joined before they
    // go, and before the outside folder is examined.
    stop = true;
    swapper.join();
    std::printf("%ld swaps, %d calls done inside, %d refused as leading outside\n", swaps.load(), done, refusedOutside);
    // Without swaps the check on the outside folder would pass for nothing, for instance where the
    // file system cannot exchange names.
    EXPECT_GT(swaps.load(), 100) << "the folders hardly moved";
    EXPECT_GT(done, 0);
    EXPECT_EQ(test::listDir(outside), std::vector<std::string>{}) << "a call reached outside";
}

// A disk that is full or read-only: the calls say so in the system's own
// code, and the file that was there stays whole. Needs a small file system
// of its own, which only root may mount.
class SmallDisk : public BackupFolderFiles {
protected:
    // The base SetUp makes the backup folder the mount point goes into, so it has to run first.
    // GTEST_SKIP leaves SetUp here, the test body is not run, and TearDown still is.
    void SetUp() override {
        BackupFolderFiles::SetUp();
        if (getuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        test::makeDirs(disk);
        ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << g_strerror(errno);
        // Set once the mount has worked, so that TearDown does not unmount a disk that was never
        // there after a skip or a failed mount.
        mounted = true;
        test::writeFile(disk + "/default.json", "la anterior");
    }
    void TearDown() override {
        // MNT_DETACH takes the mount out of the tree even if a file on it is still open, for
        // example one held by the service, which outlives TearDown.
        if (mounted) umount2(disk.c_str(), MNT_DETACH);
    }
    void readOnly() {
        // MS_REMOUNT changes the mount in place, so default.json stays on it and can be checked
        // afterwards.
        ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"), 0) << g_strerror(errno);
    }

    const std::string disk = folder + "/disco";
    bool mounted = false;
};

TEST_F(SmallDisk, AFullDiskSaysENOSPCAndKeepsThePreviousFile) {
    const std::string big(200 * 1024, 'x');
    auto r = call([&](BridgeReplyFn reply) { service.writeTextFile("Velune/disco/default.json", big, docs, std::move(reply)); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, "ENOSPC") << r.error;
    EXPECT_EQ(r.error, "fs.writeTextFile: " + disk + "/default.json: " + g_strerror(ENOSPC));

    r = call([&](BridgeReplyFn reply) { service.beginWrite("Velune/disco/default.json", docs, std::move(reply)); });
    ASSERT_TRUE(r.ok) << r.error;
    const auto id = std::stoull(r.json);
    BridgeReply piece;
    // Stops at the first refusal and leaves it in piece. Eight pieces of 32 KiB ask for 256 KiB,
    // four times the disk, so a refusal is due well before the turns run out.
    for (int i = 0; i < 8 && (piece = call([&](BridgeReplyFn reply) { service.appendWrite(id, big.substr(0, 32 * 1024), std::move(reply)); })).ok; ++i) {
    }
    EXPECT_EQ(piece.code, "ENOSPC") << piece.error;
    EXPECT_EQ(test::readFile(disk + "/default.json"), "la anterior");
    EXPECT_EQ(test::listDir(disk), std::vector<std::string>{"default.json"});
}

TEST_F(SmallDisk, AReadOnlyDiskSaysEROFSForEveryChange) {
    readOnly();
    // beginWrite is expected to fail by itself, before a piece is sent, so the page learns early
    // that the disk takes nothing.
    const struct {
        const char* name;
        std::function<void(BridgeReplyFn)> call;
    } cases[] = {
        {"write", [&](BridgeReplyFn r) { service.writeTextFile("Velune/disco/default.json", "x", docs, std::move(r)); }},
        {"write in pieces", [&](BridgeReplyFn r) { service.beginWrite("Velune/disco/otro.json", docs, std::move(r)); }},
        {"mkdir", [&](BridgeReplyFn r) { service.mkdir("Velune/disco/sub", docs, std::move(r)); }},
        {"remove", [&](BridgeReplyFn r) { service.remove("Velune/disco/default.json", docs, std::move(r)); }},
        {"copy", [&](BridgeReplyFn r) { service.copyFile("Velune/disco/default.json", "Velune/disco/b.json", docs, std::move(r)); }},
    };
    for (const auto& c : cases) {
        const auto r = call(c.call);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.code, "EROFS") << c.name << ": " << r.error;
    }
    EXPECT_EQ(test::readFile(disk + "/default.json"), "la anterior");
}

// syncData puts the web view's data and the backups on the disk: it answers
// null once done, after what was asked before it, and says why it could not.
TEST(FileSync, SyncsTheDataFoldersAndSaysWhyWhenItCannot) {
    const std::string data = home() + "/data/sync-web";
    test::makeDirs(data);
    // A missing Documents folder is no failure, as there are no backups to sync yet, but the web
    // view's folder has to exist and be a folder.
    const struct {
        const char* name;
        std::string webData, documents;
        const char* code;  // empty: resolved
    } cases[] = {
        {"both folders there", data, home() + "/Documents", ""},
        {"no Documents folder yet", data, home() + "/sin-documentos", ""},
        {"no web view data folder", home() + "/data/no-existe", home() + "/Documents", "ENOENT"},
        {"the data folder is a file", home() + "/data/archivo", home() + "/Documents", "ENOTDIR"},
    };
    // The table above just names this path; the file that makes ENOTDIR come about is made here,
    // before the loop.
    test::writeFile(home() + "/data/archivo", "x");
    test::makeDirs(home() + "/Documents/Velune");
    for (const auto& c : cases) {
        FsRoots roots = FsRoots::forDocuments(c.documents);
        roots.webData = c.webData;
        FileService service(roots);
        std::vector<BridgeReply> got;
        // A write asked first is answered first.
        service.writeTextFile("Velune/antes.json", "x", FsOptions{"Document", false},
                              [&got](BridgeReply r) { got.push_back(std::move(r)); });
        // Asked while the write is still waiting, so its reply has to be got[1]. The write's own
        // result is not judged: with no Documents folder it cannot succeed.
        service.syncData([&got](BridgeReply r) { got.push_back(std::move(r)); });
        EXPECT_TRUE(got.empty()) << c.name << ": answered before the main loop ran";
        ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 2; })) << c.name;
        const auto& r = got[1];
        if (*c.code == '\0') {
            EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
            EXPECT_EQ(r.json, "null") << c.name;
        } else {
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_EQ(r.code, c.code) << c.name << ": " << r.error;
            // The path in the message is the web view's folder, the one that failed, and not
            // Documents.
            EXPECT_EQ(r.error.rfind("fs.syncData: " + c.webData + ": ", 0), 0u) << r.error;
        }
    }
}

}  // namespace
}  // namespace velune
