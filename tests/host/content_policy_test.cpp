#include "core/content_policy.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "core/page_service.h"
#include "services/media_sources.h"
#include "test_support.h"

namespace velune {
namespace {

// An address a person may paste, and the source expression it becomes; or
// a refusal, with a word of its reason.
TEST(MediaSource, AllowsExactlyTheAddressAndNothingThatCouldWidenThePolicy) {
    const struct {
        std::string url;
        std::string sourceOrReason;
        bool allowed;
    } cases[] = {
        {"https://audio.example.org/velune/alpha.mp3", "https://audio.example.org/velune/alpha.mp3", true},
        {"HTTPS://Audio.Example.ORG/Pistas/A.mp3", "https://audio.example.org/Pistas/A.mp3", true},
        {"https://a.example/x.mp3?token=1;2,3'4#t=10", "https://a.example/x.mp3", true},
        {"https://a.example:8443/x.mp3", "https://a.example:8443/x.mp3", true},
        {"https://a.example:443/x.mp3", "https://a.example/x.mp3", true},
        {"https://a.example/m%C3%BAsica%20nocturna.mp3", "https://a.example/m%C3%BAsica%20nocturna.mp3", true},
        {"https://a.example/música.mp3", "https://a.example/m%C3%BAsica.mp3", true},
        {"https://música.example/pista.mp3", "https://xn--msica-7ua.example/pista.mp3", true},
        {"https://a.example", "https://a.example", true},
        {"https://a.example/carpeta/", "https://a.example/carpeta/", true},
        {"https://a.example/(1)!$&+=:@~_.mp3", "https://a.example/(1)!$&+=:@~_.mp3", true},
        // Another scheme, or none.
        {"http://a.example/x.mp3", "not an https", false},
        {"ftp://a.example/x.mp3", "not an https", false},
        {"data:audio/mpeg;base64,AAAA", "not an https", false},
        {"blob:https://a.example/1", "not an https", false},
        {"javascript:alert(1)", "not an https", false},
        {"'self'", "not an https", false},
        {"", "not an https", false},
        {"https:a.example/x.mp3", "not an https", false},
        // Credentials, or no host to speak of.
        {"https://ana:secreto@a.example/x.mp3", "credentials", false},
        {"https://@a.example/x.mp3", "credentials", false},
        {"https:///x.mp3", "no host", false},
        {"https://:8080/x.mp3", "no host", false},
        {"https://a.example:99999/x.mp3", "port", false},
        {"https://a.example:/x.mp3", "port", false},
        {"https://a.example:80a/x.mp3", "port", false},
        {"https://a..example/x.mp3", "host name", false},
        {"https://-a.example/x.mp3", "host name", false},
        {"https://[::1]/x.mp3", "host", false},
        {"https://a%2eexample/x.mp3", "host", false},
        // What would end this source or directive, or widen it.
        {"https://a.example/x.mp3;script-src", "cannot carry (;)", false},
        {"https://a.example/x.mp3,default-src", "cannot carry (,)", false},
        {"https://a.example/x.mp3 'unsafe-inline'", "white space", false},
        {"https://a.example/x.mp3\t", "white space", false},
        {"https://a.example/x.mp3\nscript-src *", "white space", false},
        {"https://a.example/x.mp3\r", "white space", false},
        {"https://a.example/x'.mp3", "cannot carry (')", false},
        {"https://a.example/x\".mp3", "cannot carry (\")", false},
        {"https://*.example/x.mp3", "host", false},
        {"https://a.example/*", "cannot carry (*)", false},
        {"https://a.example/a\\b.mp3", "cannot carry (\\)", false},
        {"https://a.example\\b/x.mp3", "cannot carry (\\)", false},
        {"https://a.example/<x>.mp3", "cannot carry (<)", false},
        {"https://a.example/x%zz.mp3", "escapes nothing", false},
        {"https://a.example/x%4", "escapes nothing", false},
        {std::string("https://a.example/x\0.mp3", 24), "control", false},
        {"https://a.example/x\x7f.mp3", "control", false},
        {"https://a.example/" + std::string(2100, 'a') + ".mp3", "over 2048", false},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto source = mediaSourceFor(c.url, error);
        ASSERT_EQ(source.has_value(), c.allowed) << c.url << " -> " << source.value_or(error);
        if (c.allowed) {
            EXPECT_EQ(*source, c.sourceOrReason) << c.url;
            // What comes out passes again, unchanged: the kept list reads back.
            EXPECT_EQ(mediaSourceFor(*source, error), source) << c.url;
        } else {
            EXPECT_NE(error.find(c.sourceOrReason), std::string::npos) << c.url << " -> " << error;
        }
    }
}

// The directives of a policy by name; a name twice fails the test.
std::map<std::string, std::string> directives(const std::string& policy) {
    std::map<std::string, std::string> out;
    std::istringstream in(policy);
    std::string part;
    while (std::getline(in, part, ';')) {
        const auto start = part.find_first_not_of(' ');
        part = part.substr(start);
        const auto space = part.find(' ');
        const std::string name = part.substr(0, space);
        EXPECT_TRUE(out.emplace(name, space == std::string::npos ? "" : part.substr(space + 1)).second)
            << name << " twice in " << policy;
    }
    return out;
}

TEST(ContentPolicy, AllowsMediaFromTheAudioFolderAndTheAllowedAddressesOnly) {
    const std::string base = "https://audio.example.org/velune/";
    const auto policy = contentSecurityPolicy(
        base, {"https://mis.pistas.example/alpha.mp3", "https://audio.example.org/velune/", "HTTPS://MIS.PISTAS.EXAMPLE/alpha.mp3#x"});
    const std::map<std::string, std::string> expected = {
        {"default-src", "'self'"},
        {"script-src", std::string(kPageScriptSources)},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data: blob:"},
        {"font-src", "'self'"},
        {"connect-src", "'self'"},
        {"media-src", "https://audio.example.org/velune/ https://mis.pistas.example/alpha.mp3"},
        {"object-src", "'none'"},
        {"frame-src", "'none'"},
        {"child-src", "'none'"},
        {"worker-src", "'none'"},
        {"base-uri", "'none'"},
        {"form-action", "'none'"},
    };
    EXPECT_EQ(directives(policy), expected) << policy;
    EXPECT_EQ(kPageScriptSources, "'self'");
}

TEST(ContentPolicy, LeavesOutEveryAddressThatCouldAddASourceOrADirective) {
    // As if the kept list had been edited by hand: the builder checks again.
    const std::vector<std::string> hostile = {
        "https://a.example/x.mp3; script-src *",
        "https://a.example/x.mp3 'unsafe-eval'",
        "*",
        "https:",
        "'unsafe-inline'",
        "https://a.example/x.mp3,script-src *",
        "https://b.example/y.mp3\nscript-src *",
        "http://a.example/x.mp3",
        "https://ana:pw@a.example/x.mp3",
    };
    const auto policy = contentSecurityPolicy("", hostile);
    EXPECT_EQ(directives(policy)["media-src"], "'none'") << policy;
    EXPECT_EQ(directives(policy)["script-src"], std::string(kPageScriptSources));
    EXPECT_EQ(policy.find('\n'), std::string::npos);
    EXPECT_EQ(policy.find('*'), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    // A build whose audio folder is not an address allows no media at all.
    EXPECT_EQ(directives(contentSecurityPolicy("http://audio.example/", {}))["media-src"], "'none'");
}

TEST(ContentPolicy, EveryResponseOfTheOriginCarriesIt) {
    const std::string policy = contentSecurityPolicy("https://audio.example.org/velune/", {});
    for (const char* path : {"/", "/index.html", "/scripts/app.js", "/content/diccionario.json", "/icon-512.png",
                             "/condiciones", "/nada/que/ver.png", "/%zz", "/fonts/inter-latin-400-normal.woff2"}) {
        const auto response = servePage(path);
        std::map<std::string, std::string> got;
        for (const auto& h : pageHeaders(response, policy)) got[std::string(h.name)] = h.value;
        EXPECT_EQ(got["Content-Security-Policy"], policy) << path;
        EXPECT_EQ(got["Content-Type"], response.contentType) << path;
        EXPECT_EQ(got["X-Content-Type-Options"], "nosniff") << path;
    }
}

// The kept list: on disk after each allow, read back at the next start,
// bounded, and checked again when read.
class KeptMediaSources : public testing::Test {
protected:
    BridgeReply allow(MediaSources& list, const std::string& url) {
        std::vector<BridgeReply> got;
        list.allow(url, [&got](BridgeReply r) { got.push_back(std::move(r)); });
        EXPECT_TRUE(test::runLoopUntil([&] { return !got.empty(); })) << url;
        test::runLoopFor(5);
        EXPECT_EQ(got.size(), 1u) << url;
        return got.empty() ? BridgeReply{} : got[0];
    }

    const std::string dir = test::home() + "/config/com.morvanemagazine.velune";
    const std::string path = dir + "/media-sources";
};

TEST_F(KeptMediaSources, EachAllowedAddressIsOnDiskBeforeTheAnswerAndReadBackAtTheNextStart) {
    {
        MediaSources list(path);
        EXPECT_TRUE(list.sources().empty());
        auto r = allow(list, "https://a.example/uno.mp3");
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.json, "true");
        EXPECT_EQ(test::readFile(path), "https://a.example/uno.mp3\n");
        EXPECT_TRUE(allow(list, "https://b.example/dos.mp3?x=1").ok);
        EXPECT_TRUE(allow(list, "HTTPS://A.EXAMPLE/uno.mp3").ok);  // the same address: once, now last
        r = allow(list, "https://a.example/x.mp3;script-src");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "media.allow: address not allowed: a character a policy cannot carry (;)");
        EXPECT_EQ(list.sources(), (std::vector<std::string>{"https://b.example/dos.mp3", "https://a.example/uno.mp3"}));
    }
    MediaSources again(path);
    EXPECT_EQ(again.sources(), (std::vector<std::string>{"https://b.example/dos.mp3", "https://a.example/uno.mp3"}));
}

TEST_F(KeptMediaSources, ManyAllowsAtOnceAllLandAndTheListStaysBounded) {
    MediaSources list(path);
    std::vector<BridgeReply> got;
    const std::size_t n = MediaSources::kMaxSources + 6;
    for (std::size_t i = 0; i < n; ++i)
        list.allow("https://a.example/" + std::to_string(i) + ".mp3", [&got](BridgeReply r) { got.push_back(std::move(r)); });
    ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == n; }));
    for (const auto& r : got) EXPECT_TRUE(r.ok) << r.error;
    const auto sources = list.sources();
    ASSERT_EQ(sources.size(), MediaSources::kMaxSources);
    EXPECT_EQ(sources.front(), "https://a.example/6.mp3") << "the oldest are forgotten first";
    EXPECT_EQ(sources.back(), "https://a.example/" + std::to_string(n - 1) + ".mp3");
    EXPECT_EQ(MediaSources(path).sources(), sources) << "the file holds the last state";
}

TEST_F(KeptMediaSources, AnEditedFileCannotSlipAnythingIn) {
    test::makeDirs(dir);
    test::writeFile(path,
                    "https://a.example/uno.mp3\n"
                    "https://a.example/x.mp3; script-src *\n"
                    "'unsafe-inline'\n"
                    "*\n"
                    "http://b.example/dos.mp3\n"
                    "https://a.example/uno.mp3\n"
                    "\n"
                    "https://c.example/tres.mp3");
    MediaSources list(path);
    EXPECT_EQ(list.sources(), (std::vector<std::string>{"https://a.example/uno.mp3", "https://c.example/tres.mp3"}));
}

TEST_F(KeptMediaSources, AFailedWriteIsNotReportedAsStored) {
    test::makeDirs(test::home() + "/config");
    test::writeFile(dir, "a file where the folder should be");
    MediaSources list(path);
    const auto r = allow(list, "https://a.example/uno.mp3");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("media.allow: " + path + ": ", 0), 0u) << r.error;
    // It still counts for this run.
    EXPECT_EQ(list.sources(), std::vector<std::string>{"https://a.example/uno.mp3"});
}

// A list not made yet is the usual case; one that cannot be read is said in
// the log, with its place, and nothing is taken from it.
TEST_F(KeptMediaSources, AListThatCannotBeReadIsLoggedAndOneNotMadeYetIsNot) {
    const struct {
        const char* what;
        std::function<void()> make;
        bool logged;
    } cases[] = {
        {"no list yet", [] {}, false},
        {"a folder in its place", [this] { test::makeDirs(path); }, true},
    };
    for (const auto& c : cases) {
        c.make();
        const test::CapturedWarnings warnings;
        const MediaSources list(path);
        EXPECT_TRUE(list.sources().empty()) << c.what;
        const auto texts = warnings.texts();
        if (!c.logged) {
            EXPECT_TRUE(texts.empty()) << c.what << ": " << (texts.empty() ? "" : texts[0]);
            continue;
        }
        ASSERT_EQ(texts.size(), 1u) << c.what;
        EXPECT_NE(texts[0].find(path), std::string::npos) << texts[0];
    }
}

}  // namespace
}  // namespace velune
