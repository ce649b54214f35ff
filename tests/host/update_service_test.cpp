/*
 * Checks the updater from version comparison up to the bridge message a page sends, without
 * touching the real network. Pure functions are tested with tables, while the service tests use a
 * fixture that signs a package with the real minisign tool and serves it, with a manifest, from an
 * in-memory server. A service method is started, the main loop runs until its reply arrives, and
 * the test then looks at the reply, the verified version and the list of requested addresses. That
 * list matters as much as the reply, since many cases demand that a refusal comes before the
 * package is fetched.
 */
#include "services/update_service.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>

#include "core/app_context.h"
#include "core/bridge.h"
#include "services/minisign.h"
#include "core/native_services.h"
#include "services/update_manifest.h"
#include "test_support.h"

namespace velune {
namespace {

using nlohmann::json;
using test::home;

TEST(Versions, CompareNumericallyPerComponent) {
    // The third field is the sign of a compared with b. Components compare as numbers, so 1.0.10
    // is above 1.0.9; missing ones count as zero, build metadata is ignored, and a pre-release
    // sorts below its release.
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.0.3", "1.0.3", 0},   {"1.0.4", "1.0.3", 1},       {"1.0.10", "1.0.9", 1},
        {"1.1", "1.0.3", 1},     {"1.0", "1.0.0", 0},         {"2.0.0", "1.99.99", 1},
        {"0.9.9", "1.0.0", -1},  {"10.0.0", "9.0.0", 1},      {"1.0.3+build.7", "1.0.3", 0},
        {"1.0.4-beta.1", "1.0.4", -1}, {"1.0.4-beta.1", "1.0.3", 1}, {"1.0.4-beta.10", "1.0.4-beta.2", 1},
        {"1.0.4-alpha", "1.0.4-beta", -1}, {"1.0.4-1", "1.0.4-alpha", -1}, {"1.0.4-beta", "1.0.4-beta.1", -1},
        {"01.0.3", "1.0.3", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row also checks the opposite
        // direction.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
    // Malformed text must not pass for a version: empty parts, a leading v, surrounding spaces, a
    // fifth component and a number too long to hold are all refused.
    for (const char* bad : {"", "1..3", "1.0.x", "v1.0.3", "1.0.3-", "1.0.3-beta..1", "1.2.3.4.5", " 1.0.3",
                            "1.0.3 ", "-1.0", "1.0.99999999999999999999", "latest"})
        EXPECT_FALSE(compareVersions(bad, "1.0.3")) << bad;
}

TEST(UpdateEndpoint, MustBeHttpsAtTheManifestPath) {
    // The path must match exactly and the scheme must be https. A port is allowed, but a query, a
    // user part before the host or an empty host is refused.
    const struct {
        const char* address;
        bool ok;
    } cases[] = {
        {"https://updates.morvanemagazine.com/velune/latest.json", true},
        {"https://localhost:8443/velune/latest.json", true},
        {"http://updates.morvanemagazine.com/velune/latest.json", false},
        {"https://updates.morvanemagazine.com/velune/latest.json?x=1", false},
        {"https://updates.morvanemagazine.com/latest.json", false},
        {"https://evil.example@updates.morvanemagazine.com/velune/latest.json", false},
        {"https:///velune/latest.json", false},
        {"ftp://updates.morvanemagazine.com/velune/latest.json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUpdateEndpoint(c.address), c.ok) << c.address;
}

TEST(UpdateSettings, AreCompiledInWithAUsableKey) {
    const auto ctx = buildAppContext();
    const auto& s = ctx.update;
    EXPECT_TRUE(isUpdateEndpoint(s.endpoint)) << s.endpoint;
    // The version is pinned twice, as a literal and as the build's macro, so raising the project
    // version means changing this line too.
    EXPECT_EQ(s.currentVersion, "1.0.3");
    EXPECT_EQ(s.currentVersion, VELUNE_PROJECT_VERSION);
    EXPECT_EQ(s.platform, currentUpdatePlatform());
    // This is the base64 of the whole key file, not of the bare key: a 55-character comment line,
    // a newline, 56 characters of key and a newline make 113 bytes, which encode to 38 groups of
    // 4, or 152.
    EXPECT_EQ(s.publicKey.size(), 152u);
    std::string error;
    const auto key = parseMinisignPublicKeyFileBase64(s.publicKey, error);
    // Must be fatal, because the key is dereferenced below.
    ASSERT_TRUE(key) << error;
    // The comment line names the same key id as the key itself.
    gsize len = 0;
    guchar* raw = g_base64_decode(s.publicKey.c_str(), &len);
    const std::string text(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    EXPECT_EQ(text.substr(0, text.find('\n')), "untrusted comment: minisign public key " + minisignKeyIdHex(key->keyId));
}

TEST(HttpClient, FetchesOnlyOverHttps) {
    const auto http = makeHttpClient("Velune/test");
    for (const char* address : {"http://127.0.0.1:9/velune/latest.json", "file:///etc/passwd", "no address"}) {
        const auto r = http(address, 1024);
        // Status 0 stands for no HTTP answer at all; the reason is then in the error text.
        EXPECT_EQ(r.status, 0) << address;
        EXPECT_NE(r.error.find("HTTPS"), std::string::npos) << address << ": " << r.error;
    }
}

// Answers from a table of addresses and counts every request. Called on
// worker threads.
struct FakeServer {
    std::map<std::string, HttpResponse> pages;
    mutable std::mutex lock;
    mutable std::vector<std::string> requested;
    // Atomic because it is raised before the lock is taken, and shared so that a test can hold the
    // counter on its own.
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);

    HttpClient client() {
        // The returned function keeps a plain pointer to this server, so the server must outlive
        // every service given the client.
        return [this](const std::string& url, std::size_t maxBytes) {
            ++*count;
            std::lock_guard<std::mutex> g(lock);
            // The address is recorded before the lookup, so requests that end in 404 are listed as
            // well.
            requested.push_back(url);
            const auto it = pages.find(url);
            if (it == pages.end()) return HttpResponse{404, "not found", {}};
            // A page over the caller's limit is reported like a transport failure: status 0, no
            // body and an error.
            if (it->second.body.size() > maxBytes) return HttpResponse{0, {}, "too large"};
            return it->second;
        };
    }
};

constexpr const char* kEndpoint = "https://updates.example/velune/latest.json";
constexpr const char* kPackageUrl = "https://updates.example/velune/velune_1.0.4_amd64.deb";

// Sets up a service at version 1.0.3 that is offered a correctly signed 1.0.4. Tests then change
// one thing, such as the manifest, the package bytes or the signature, and call the service again.
class Updater : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs without a key pair.
        ASSERT_TRUE(signer.ok());
        test::writeFile(packagePath, package);
        // The name in the trusted comment matches the end of the package address, not the local
        // file, which is called velune.deb.
        signature = sign("timestamp:1 file:velune_1.0.4_amd64.deb version:1.0.4");
        gchar* key = g_base64_encode(reinterpret_cast<const guchar*>(signer.publicKeyText().data()),
                                     signer.publicKeyText().size());
        // The platform is fixed here rather than taken from the machine, so that it matches the
        // manifest entry written by publish().
        settings = UpdateSettings{kEndpoint, key, "1.0.3", "linux-x86_64"};
        g_free(key);
        publish("1.0.4", kPackageUrl, signature);
        server.pages[kPackageUrl] = HttpResponse{200, package, {}};
        service = std::make_shared<UpdateService>(settings, server.client());
    }

    // The package signed with |trustedComment|.
    std::string sign(const std::string& trustedComment) {
        // Each call writes the same signature file again; tests keep the returned text, so earlier
        // signatures stay usable.
        return signer.sign(packagePath, home() + "/velune.deb.minisig", trustedComment);
    }

    // Replaces the manifest page. The second platform carries a signature that is not one, so a
    // service reading the wrong entry would not get through.
    void publish(const std::string& version, const std::string& url, const std::string& sig) {
        const json manifest = {{"version", version},
                               {"notes", "Más calma al guardar."},
                               {"platforms",
                                {{"linux-x86_64", {{"url", url}, {"signature", sig}}},
                                 {"windows-x86_64", {{"url", "https://x/y.msi"}, {"signature", "z"}}}}}};
        server.pages[kEndpoint] = HttpResponse{200, manifest.dump(), {}};
    }

    // Runs one service method to its end and returns its reply. The reply is collected by
    // reference in a local vector while the default main loop turns, so this must be called from
    // the thread that runs the loop.
    BridgeReply call(void (UpdateService::*method)(BridgeReplyFn)) {
        std::vector<BridgeReply> got;
        (service.get()->*method)([&](BridgeReply r) { got.push_back(std::move(r)); });
        EXPECT_TRUE(test::runLoopUntil([&] { return !got.empty(); }));
        // The loop runs on for 20 ms after the first reply, so that a second one would be seen by
        // the count below.
        test::runLoopFor(20);
        EXPECT_EQ(got.size(), 1u) << "one reply per call";
        return got.empty() ? BridgeReply{} : got.front();
    }

    test::Minisign signer{home() + "/signer"};
    const std::string packagePath = home() + "/velune.deb";
    // 300,000 filler bytes plus the 12 of "velune 1.0.4" make 300,012, the size the download must
    // report.
    const std::string package = std::string(300000, 'P') + "velune 1.0.4";
    std::string signature;
    UpdateSettings settings;
    FakeServer server;
    // Declared after the server, so it is destroyed first; its client points into the server.
    std::shared_ptr<UpdateService> service;
};

// What counts is the version the package's signature names, for the file
// offered; the manifest's own word counts for nothing.
TEST_F(Updater, APackageIsNewerOnlyByItsSignedVersion) {
    const std::string base = "https://updates.example/velune/";
    // The installed version is 1.0.3 throughout. In the second row the comment has no version
    // field, so 1.0.10 has to come from the file name; in the third, the manifest's 1.0.9 loses to
    // the signed 1.0.2.
    const struct {
        const char* name;
        const char* manifestVersion;
        const char* file;     // offered at base + file
        std::string comment;  // the signed trusted comment
        const char* checkError;  // empty: check answers
        bool available;
        const char* downloadError;  // empty: downloaded and verified
    } cases[] = {
        {"newer signed", "1.0.4", "velune_1.0.4_amd64.deb", "timestamp:1 file:velune_1.0.4_amd64.deb version:1.0.4",
         "", true, ""},
        {"newer by the file name alone", "1.0.10", "velune_1.0.10_amd64.deb",
         "timestamp:1\tfile:velune_1.0.10_amd64.deb\thashed", "", true, ""},
        {"older signed, the manifest claims newer", "1.0.9", "velune_1.0.2_amd64.deb",
         "timestamp:1 file:velune_1.0.2_amd64.deb version:1.0.2", "the manifest says 1.0.9 but its package is signed as 1.0.2",
         false, "signed as 1.0.2"},
        {"older signed, renamed as newer", "1.0.4", "velune_1.0.4_amd64.deb",
         "timestamp:1 file:velune_1.0.2_amd64.deb version:1.0.2",
         "the signature is for velune_1.0.2_amd64.deb, not velune_1.0.4_amd64.deb", false, "signature is for"},
        {"older signed, said so", "1.0.2", "velune_1.0.2_amd64.deb", "timestamp:1 file:velune_1.0.2_amd64.deb version:1.0.2",
         "", false, "no newer version is available (the package is signed as 1.0.2, this is 1.0.3)"},
        {"equal", "1.0.3", "velune_1.0.3_amd64.deb", "timestamp:1 file:velune_1.0.3_amd64.deb version:1.0.3", "", false,
         "no newer version is available"},
        {"another file", "1.0.4", "velune_1.0.4_amd64.deb", "timestamp:1 file:velune_1.0.4_arm64.deb version:1.0.4",
         "the signature is for velune_1.0.4_arm64.deb, not velune_1.0.4_amd64.deb", false, "signature is for"},
        {"a version the file name denies", "1.0.5", "velune_1.0.4_amd64.deb",
         "timestamp:1 file:velune_1.0.4_amd64.deb version:1.0.5", "names version 1.0.5 for the file", false,
         "names version 1.0.5"},
        {"no file named", "1.0.4", "velune_1.0.4_amd64.deb", "timestamp:1 version:1.0.4", "names no file", false,
         "names no file"},
        {"no version named", "1.0.4", "paquete.deb", "timestamp:1 file:paquete.deb", "no valid version", false,
         "no valid version"},
    };
    for (const auto& c : cases) {
        const std::string url = base + c.file;
        publish(c.manifestVersion, url, sign(c.comment));
        // Every case serves the same bytes; only the trusted comment, the address and the
        // manifest's version differ.
        server.pages[url] = HttpResponse{200, package, {}};
        server.requested.clear();
        // A new service for each case, so that a package verified in an earlier one cannot show up
        // in verifiedVersion().
        service = std::make_shared<UpdateService>(settings, server.client());

        auto r = call(&UpdateService::check);
        if (*c.checkError == '\0') {
            ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
            const auto answer = json::parse(r.json);
            EXPECT_EQ(answer["available"], c.available) << c.name;
        } else {
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_NE(r.error.find(c.checkError), std::string::npos) << c.name << ": " << r.error;
        }
        r = call(&UpdateService::download);
        if (*c.downloadError == '\0') {
            ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
            EXPECT_EQ(service->verifiedVersion(), json::parse(r.json)["version"]) << c.name;
            // check reads the manifest once and download reads it again before fetching the
            // package, hence the endpoint twice.
            EXPECT_EQ(server.requested, (std::vector<std::string>{kEndpoint, kEndpoint, url})) << c.name;
        } else {
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_NE(r.error.find(c.downloadError), std::string::npos) << c.name << ": " << r.error;
            EXPECT_EQ(service->verifiedVersion(), "") << c.name;
            // The signature travels in the manifest, so its trusted comment can be judged and
            // refused before the package is requested.
            EXPECT_EQ(server.requested, (std::vector<std::string>{kEndpoint, kEndpoint})) << c.name << ": no package fetched";
            EXPECT_FALSE(call(&UpdateService::install).ok) << c.name;
        }
    }
}

TEST_F(Updater, CheckAnswersTheSignedVersionAndTheNotes) {
    auto r = call(&UpdateService::check);
    ASSERT_TRUE(r.ok) << r.error;
    // The whole object is compared, so an extra or missing field fails too.
    EXPECT_EQ(json::parse(r.json), json({{"available", true}, {"version", "1.0.4"}, {"notes", "Más calma al guardar."}}));
    // A trusted comment changed after signing is caught without the package.
    auto lines = signature;
    const auto at = lines.find("version:1.0.4");
    ASSERT_NE(at, std::string::npos);
    // "version:1.0.4" is 13 characters long, and the new text has the same length, so the rest of
    // the signature stays as it was.
    lines.replace(at, 13, "version:9.9.9");
    // The manifest claims 9.9.9 as well, so the two versions agree and only the broken signature
    // can cause the refusal.
    publish("9.9.9", kPackageUrl, lines);
    r = call(&UpdateService::check);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("the trusted comment's signature does not match"), std::string::npos) << r.error;
    EXPECT_EQ(server.requested, (std::vector<std::string>{kEndpoint, kEndpoint})) << "only the manifest";
}

TEST_F(Updater, CheckRefusesWhatIsNotAManifest) {
    // The rows go from transport to content: an HTTP error, a failed connection, a body that is
    // not JSON, bad versions, a platform entry of the wrong shape, and 100,000 nested arrays that
    // must end in an error instead of exhausting the stack.
    const struct {
        HttpResponse answer;
        const char* why;
    } cases[] = {
        {{404, "", {}}, "answered 404"},
        {{0, {}, "Could not connect: Connection refused"}, "Connection refused"},
        {{200, "<html>", {}}, "not a JSON object"},
        {{200, R"({"version": 4})", {}}, "no valid version"},
        {{200, R"({"version": "latest"})", {}}, "no valid version"},
        {{200, R"({"version": "1.0.4", "platforms": {"linux-x86_64": {"url": 1}}})", {}}, "url and a signature"},
        {{200, std::string(100000, '[') + std::string(100000, ']'), {}}, "nested too deeply"},
    };
    for (const auto& c : cases) {
        server.pages[kEndpoint] = c.answer;
        const auto r = call(&UpdateService::check);
        EXPECT_FALSE(r.ok);
        // rfind with position 0 tests for a prefix: every error starts with the name of the
        // operation that failed.
        EXPECT_EQ(r.error.rfind("updater.check: ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
    }
}

TEST_F(Updater, InstallRefusesAPackageNeverDownloaded) {
    const auto r = call(&UpdateService::install);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "updater.install: no verified update has been downloaded");
    EXPECT_TRUE(server.requested.empty());
}

TEST_F(Updater, ADownloadThatDoesNotVerifyIsRefusedAndNotKept) {
    test::Minisign stranger{home() + "/stranger"};
    // Same package and same trusted comment as the good signature, so the key is the only
    // difference.
    const std::string strangerSig =
        stranger.sign(packagePath, home() + "/s.minisig", "timestamp:1 file:velune_1.0.4_amd64.deb version:1.0.4");
    const struct {
        const char* name;
        std::string body, sig;
        const char* why;
    } cases[] = {
        {"altered package", package + "!", signature, "file's signature"},
        {"signed by another key", package, strangerSig, "another key"},
        {"no signature", package, "", "signature: expected four lines"},
    };
    // The cases share one service, so a package wrongly kept by one of them would also be visible
    // to the next.
    for (const auto& c : cases) {
        server.pages[kPackageUrl] = HttpResponse{200, c.body, {}};
        // The version stays newer than the installed one; in the first two rows the download gets
        // as far as verifying the package.
        publish("1.0.4", kPackageUrl, c.sig);
        auto r = call(&UpdateService::download);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.error.find("updater.download: the package's signature does not verify"), std::string::npos)
            << r.error;
        EXPECT_NE(r.error.find(c.why), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(service->verifiedVersion(), "") << c.name;
        r = call(&UpdateService::install);
        EXPECT_FALSE(r.ok) << c.name;
    }
}

TEST_F(Updater, AVerifiedDownloadIsKeptAndNeverClaimedInstalled) {
    auto r = call(&UpdateService::download);
    ASSERT_TRUE(r.ok) << r.error;
    // The size is that of the package body, 300,012 bytes.
    EXPECT_EQ(json::parse(r.json), json({{"version", "1.0.4"}, {"size", package.size()}}));
    EXPECT_EQ(service->verifiedVersion(), "1.0.4");
    r = call(&UpdateService::install);
    ASSERT_TRUE(r.ok) << r.error;
    const auto answer = json::parse(r.json);
    // The call succeeds yet reports false: a verified package is there, but nothing was installed.
    EXPECT_EQ(answer["installed"], false);
    EXPECT_EQ(answer["version"], "1.0.4");
    EXPECT_EQ(answer["message"], "Velune 1.0.4 is downloaded and its signature verified; this build does not install updates");

    // A later download that fails does not keep anything unverified either.
    server.pages[kPackageUrl] = HttpResponse{200, package + "!", {}};
    r = call(&UpdateService::downloadAndInstall);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("updater.downloadAndInstall: the package's signature does not verify", 0), 0u) << r.error;
}

TEST_F(Updater, DownloadFetchesNothingOverPlainHttp) {
    publish("1.0.4", "http://updates.example/velune/velune_1.0.4_amd64.deb", signature);
    const auto r = call(&UpdateService::downloadAndInstall);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not HTTPS"), std::string::npos) << r.error;
    // The fake server would have recorded a request for the plain address, so its absence shows
    // that the service refused before calling the client.
    EXPECT_EQ(server.requested, std::vector<std::string>{kEndpoint});
}

// Start-up builds every service the window uses; none of them may reach
// the network until the page asks.
TEST(UpdaterAtStartUp, MakesNoRequestUntilThePageAsks) {
    // Declared before the services, whose updater holds a client pointing to it.
    FakeServer server;
    auto count = server.count;
    NativeServices services;
    const auto ctx = buildAppContext();
    addWindowlessServices(services, ctx, server.client());
    ASSERT_TRUE(services.updater);
    // Gives timers and worker threads started by the set-up 300 ms to show themselves before the
    // count is read.
    test::runLoopFor(300);
    EXPECT_EQ(*count, 0);

    std::vector<BridgeReply> replies;
    // Goes in by the same door as a message from the page: JSON text, the page's address and the
    // permissions.
    handleBridgeMessage(R"({"op":"updater.check","args":[]})", "velune://localhost/", ctx.permissions, services,
                        [&](BridgeReply r) { replies.push_back(std::move(r)); });
    ASSERT_TRUE(test::runLoopUntil([&] { return !replies.empty(); }));
    // The server has no pages, so the manifest request gets a 404. Only the reply's arrival and
    // the single request are checked, not success.
    EXPECT_EQ(*count, 1);
    EXPECT_EQ(server.requested, std::vector<std::string>{ctx.update.endpoint});
}

}  // namespace
}  // namespace velune
