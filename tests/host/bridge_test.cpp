#include "bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velune {
namespace {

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
    EXPECT_TRUE(p.allowsCommand("opener.openUrl"));
    EXPECT_FALSE(p.allowsCommand("fs.remove"));
    EXPECT_FALSE(p.allowsCommand("opener.openurl"));
}

// Sends one message and collects what the host did and answered.
struct Call {
    std::vector<std::string> opened;
    std::vector<BridgeReply> replies;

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
        {R"({"op":"fs.remove","args":["/home"]})", "velune://localhost/", "fs.remove"},
        {R"({"op":"opener.openUrl","args":[]})", "velune://localhost/", "openUrl"},
        {R"({"op":"opener.openUrl","args":[42]})", "velune://localhost/", "openUrl"},
        {R"({"op":"opener.openUrl","args":"https://example.org/"})", "velune://localhost/", "list"},
        {R"({"args":[]})", "velune://localhost/", "malformed"},
        {R"([1,2,3])", "velune://localhost/", "malformed"},
        {R"({"op":7})", "velune://localhost/", "malformed"},
        {"not json", "velune://localhost/", "bridge error"},
        {"", "velune://localhost/", "bridge error"},
    };
    for (const auto& c : cases) {
        Call call;
        call.send(c.message, c.document);
        ASSERT_EQ(call.replies.size(), 1u) << c.message;
        EXPECT_FALSE(call.replies[0].ok) << c.message;
        EXPECT_NE(call.replies[0].error.find(c.errorMentions), std::string::npos)
            << c.message << " -> " << call.replies[0].error;
        EXPECT_TRUE(call.opened.empty()) << c.message;
    }
}

}  // namespace
}  // namespace velune
