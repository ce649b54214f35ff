// The bridge is listed once, in core/bridge.cpp; the page's client, the
// document and the main window's grant must say the same. The checks are
// proved on small fixtures first: each fault below is caught, and named.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_agreement.h"
#include "core/bridge.h"
#include "core/page_scripts.h"

namespace velune {
namespace {

using Lines = std::vector<std::string>;

// Reads in binary, so the text compared is the file's own bytes with no newline translation. A
// file that cannot be opened is reported by its relative name without stopping the test; the
// caller then goes on with an empty string, and its own checks run on that.
std::string sourceFile(const std::string& relative) {
    std::ifstream in(std::string(VELUNE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every line starts with a newline and two spaces, so the problems stand as an indented list under
// the text streamed before them. An empty list gives an empty string.
std::string joined(const Lines& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

// |text| with |from| replaced by |to|; |from| must be there.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // An edit that matched nothing would hand back the clean fixture, and the row would test
    // something other than its fault. The check is an EXPECT because ASSERT needs a function
    // returning void. Only the first occurrence is replaced.
    EXPECT_NE(at, std::string::npos) << "the fixture holds no " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A table of two namespaces: a method in one call, one in three steps whose
// middle one takes a text beside its message, and one not granted.
constexpr BridgeOperation kTable[] = {
    {"ns.get", "ns.get", false, true, nullptr},
    {"ns.put.begin", "ns.put", false, true, nullptr},
    {"ns.put.append", "ns.put", true, true, nullptr},
    {"ns.put.finish", "ns.put", false, true, nullptr},
    {"other.ping", "other.ping", false, false, nullptr},
};

// The clean client, for which no disagreement is expected. It also holds text that a plain search
// would misread: a call inside a comment, arguments with nested brackets and commas, the
// definition of call itself, and Kind, a frozen object of constants that must not count as a
// method.
const std::string kClient = R"JS((() => {
  const call = (op, args, text) => send(op, args, text);
  // call('ns.gone', []) was here once.
  const put = async (v) => {
    const id = await call('ns.put.begin', []);
    await call('ns.put.append', [id], v);
    return call('ns.put.finish', [id]);
  };
  const ns = Object.freeze({
    Kind: Object.freeze({ A: 'A' }),
    get: (k) => call('ns.get', [String(k), { a: [1, 2] }]),
    put: (v) => put(v),
  });
  const other = Object.freeze({ ping: () => call('other.ping', []) });
  Object.defineProperty(window, '__VELUNE__', { value: Object.freeze({ ns, other }), writable: false });
})();
)JS";

// Each row but the first spoils the clean client and gives the complete answer expected, in order.
// A fault may cost more than one line: with call(PING, []) the call is reported as not written
// out, and other.ping is also reported, as nothing calls it by name any more. Leaving a namespace
// out of the global costs one line only, because its call is still in the script.
TEST(BridgeTableCheck, NamesEachWayAClientDisagrees) {
    const struct {
        const char* fault;
        std::string client;
        Lines expected;
    } cases[] = {
        {"none", kClient, {}},
        {"an operation never called", edited(kClient, "call('ns.get', [String(k), { a: [1, 2] }])", "null"),
         {"ns.get: in the table, never called by the client"}},
        {"an operation not in the table",
         edited(kClient, "call('other.ping', [])", "call('other.ping', []).then(() => call('other.pong', []))"),
         {"other.pong: called by the client, not in the table"}},
        {"a text inside its message", edited(kClient, "call('ns.put.append', [id], v)", "call('ns.put.append', [id, v])"),
         {"ns.put.append: the client sends its text inside the message"}},
        {"a text beside the wrong message", edited(kClient, "call('ns.put.finish', [id])", "call('ns.put.finish', [id], '')"),
         {"ns.put.finish: the client sends a text beside the message"}},
        {"an operation not written out", edited(kClient, "call('other.ping', [])", "call(PING, [])"),
         {"the client makes a call whose operation is not written out",
          "other.ping: in the table, never called by the client"}},
        {"a method missing", edited(kClient, "    put: (v) => put(v),\n", ""),
         {"ns.put: in the table, not a method of the client"}},
        {"a method not in the table", edited(kClient, "put: (v) => put(v),", "put: (v) => put(v), drop: async () => null,"),
         {"ns.drop: a method of the client, not in the table"}},
        {"a namespace missing", edited(kClient, "{ ns, other }", "{ ns }"),
         {"__VELUNE__.other: in the table, not exposed by the client"}},
        {"a namespace not in the table", edited(kClient, "{ ns, other }", "{ ns, other, extra: ns }"),
         {"__VELUNE__.extra: exposed by the client, not in the table"}},
        {"a namespace not frozen",
         edited(kClient, "const other = Object.freeze({ ping: () => call('other.ping', []) });",
                "const other = { ping: () => call('other.ping', []) };"),
         {"__VELUNE__.other: not a frozen object of the client"}},
        {"no global", edited(kClient, "Object.defineProperty(window, '__VELUNE__', { value: Object.freeze({ ns, other }), writable: false });", ""),
         {"the client defines no frozen window.__VELUNE__"}},
    };
    // Whole lists are compared, so a surplus or misordered line fails the row just as a missing
    // one does.
    for (const auto& c : cases)
        EXPECT_EQ(test::clientDisagreements(kTable, c.client), c.expected) << c.fault;
}

// The clean document uses both permitted forms, a table row for get and a heading for put, and
// names the three steps in prose. The Paths section mentions calls such as `location.reload()`
// that must not be taken for operations, since it is no namespace of the table.
const std::string kDocument = R"MD(# The bridge

## Paths

Prose may name `syncfs()`, `File.text()` or `location.reload()`.

## `ns`

| Call | Result |
|---|---|
| `get(key)` | the value |

### `put(value)` → `null`

Internally: `ns.put.begin()`, `ns.put.append(n, text)` and `ns.put.finish(n)`.

## `other`

### `ping()` → `true`
)MD";

// Where a name stands matters as much as whether it is there. Naming ns.put.begin under `other`
// leaves it missing from `ns`. Moving the ping heading above `other` gives two lines, as
// other.ping is now undocumented and the heading reads as ns.ping. A namespace with no section is
// reported once, without a further line for its methods.
TEST(BridgeTableCheck, NamesEachWayADocumentDisagrees) {
    const struct {
        const char* fault;
        std::string document;
        Lines expected;
    } cases[] = {
        {"none", kDocument, {}},
        {"a method undocumented", edited(kDocument, "| `get(key)` | the value |\n", ""),
         {"ns.get: in the table, not documented in its section"}},
        {"a step unnamed", edited(kDocument, "`ns.put.append(n, text)` and ", ""),
         {"ns.put.append: in the table, not named in its section"}},
        {"a step named in another section", edited(edited(kDocument, "`ns.put.begin()`, ", ""), "### `ping()` → `true`\n",
                                                     "### `ping()` → `true`\n\nSee `ns.put.begin()`.\n"),
         {"ns.put.begin: in the table, not named in its section"}},
        {"a namespace without a section", edited(kDocument, "## `other`\n\n### `ping()` → `true`\n", ""),
         {"`other`: in the table, no section of the document"}},
        {"a method in the wrong section", edited(kDocument, "## `other`\n\n### `ping()`", "### `ping()`\n\n## `other`\n"),
         {"other.ping: in the table, not documented in its section", "ns.ping: documented, not in the table"}},
        {"a method no longer in the table", edited(kDocument, "| `get(key)` | the value |\n",
                                                   "| `get(key)` | the value |\n| `drop(key)` | gone |\n"),
         {"ns.drop: documented, not in the table"}},
        {"a step no longer in the table", edited(kDocument, "`ns.put.finish(n)`.", "`ns.put.finish(n)`; `ns.put.abort(n)`."),
         {"ns.put.abort: documented, not in the table"}},
        {"a namespace no longer in the table", kDocument + "\n## `gone`\n\n### `away()`\n",
         {"gone.away: documented, not in the table"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::docsDisagreements(kTable, c.document), c.expected) << c.fault;
}

TEST(BridgeTableCheck, NamesEachWayAGrantDisagrees) {
    // These are the four names whose fourth field in kTable is true. The fifth, other.ping, has
    // false there and so stands for an operation that exists but is withheld.
    const Lines granted = {"ns.get", "ns.put.begin", "ns.put.append", "ns.put.finish"};
    const struct {
        const char* fault;
        Lines grant;
        Lines expected;
    } cases[] = {
        {"none", granted, {}},
        {"a granted operation left out", {"ns.put.begin", "ns.put.append", "ns.put.finish"},
         {"ns.get: granted in the table, not in the grant"}},
        {"a withheld operation granted", {"ns.get", "ns.put.begin", "ns.put.append", "ns.put.finish", "other.ping"},
         {"other.ping: withheld in the table, in the grant"}},
        {"an operation not in the table", {"ns.get", "ns.put.begin", "ns.put.append", "ns.put.finish", "ns.drop"},
         {"ns.drop: in the grant, not in the table"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::grantDisagreements(kTable, c.grant), c.expected) << c.fault;
}

TEST(BridgeTable, NamesEachOperationOnceWithinItsMethod) {
    // A method is a lowercase namespace, one dot and a name of letters only. Steps are not matched
    // against this; they are checked below as extensions of their method.
    static const std::regex kMethod(R"([a-z]+\.[A-Za-z]+)");
    std::set<std::string_view> names;
    for (const auto& op : bridgeOperations()) {
        EXPECT_TRUE(names.insert(op.name).second) << op.name << " twice: the second is never reached";
        EXPECT_TRUE(std::regex_match(op.method.begin(), op.method.end(), kMethod)) << op.method;
        // The index stays in range because it is reached only when the name starts with the method
        // and differs from it, so the name is longer. For fs.writeTextFile.begin the method has 16
        // characters and position 16 holds the dot. Without the dot test, a name such as
        // fs.readDirs would pass as a step of fs.readDir.
        EXPECT_TRUE(op.name == op.method || (op.name.starts_with(op.method) && op.name[op.method.size()] == '.'))
            << op.name << " is no step of " << op.method;
        // Addresses are compared, so the lookup has to return this very entry and not an equal
        // one. That is why the loop takes op by reference.
        EXPECT_EQ(findBridgeOperation(op.name), &op) << op.name;
    }
}

TEST(BridgeTable, ThePageClientCallsEveryOperationAndNoOther) {
    const auto problems = test::clientDisagreements(bridgeOperations(), sourceFile("ui/bridge/client.js"));
    EXPECT_TRUE(problems.empty()) << "ui/bridge/client.js:" << joined(problems);
    // The bridge's own world posts one call by itself, for external links.
    static const std::regex kPosted(R"(\bop:\s*'([^']*)')");
    // The regex iterator and its matches point into this string, so it has to be a named copy that
    // outlives the loop.
    const std::string world(bridgeWorldScript());
    int posted = 0;
    for (auto it = std::sregex_iterator(world.begin(), world.end(), kPosted); it != std::sregex_iterator(); ++it, ++posted)
        EXPECT_NE(findBridgeOperation((*it)[1].str()), nullptr) << (*it)[1].str();
    // If the script came to write its operation in another form, the pattern would find nothing
    // and the loop would pass without checking. Requiring at least one match rules that out.
    EXPECT_GT(posted, 0);
}

// The same check that was proved on kDocument, run on the real table and the real document. The
// problems are printed together, so one run shows everything to correct.
TEST(BridgeTable, TheDocumentDescribesEveryOperationAndNoOther) {
    const auto problems = test::docsDisagreements(bridgeOperations(), sourceFile("docs/bridge.md"));
    EXPECT_TRUE(problems.empty()) << "docs/bridge.md:" << joined(problems);
}

TEST(BridgeTable, TheMainWindowIsGrantedWhatTheTableGrants) {
    // The permission set is a temporary that lives until the call has returned. The result holds
    // strings of its own, so nothing refers to the set afterwards.
    const auto problems = test::grantDisagreements(bridgeOperations(), PermissionSet::forMainWindow().commands);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// Each granted operation reaches a handler: the answer is the handler's own
// refusal of no arguments and no services, never an unknown operation.
TEST(BridgeTable, EveryGrantedOperationIsDispatched) {
    for (const auto& op : bridgeOperations()) {
        if (!op.mainWindow) continue;
        // Nothing is set in the services, so a handler that is reached has no system to act on and
        // has to refuse.
        NativeServices none;
        std::vector<BridgeReply> replies;
        handleBridgeMessage(R"({"op":")" + std::string(op.name) + R"(","args":[]})", "velune://localhost/",
                            PermissionSet::forMainWindow(), none, [&](BridgeReply r) { replies.push_back(std::move(r)); });
        // No main loop is run here, so the refusal must have been given by the time the call
        // returns. ASSERT guards the indexing below, and ends the whole test at the first
        // operation without exactly one reply.
        ASSERT_EQ(replies.size(), 1u) << op.name;
        EXPECT_FALSE(replies[0].ok) << op.name;
        EXPECT_EQ(replies[0].error.find("unknown operation"), std::string::npos) << op.name << ": " << replies[0].error;
        EXPECT_EQ(replies[0].error.find("not allowed"), std::string::npos) << op.name << ": " << replies[0].error;
    }
}

// The client is the file under ui/, as the embedded table serves it, and
// never one of the page's own scripts.
TEST(BridgeTable, TheHostInstallsTheClientAtDocumentStartOnly) {
    // The same text is sought in the installed script and in the source file, so rewording it in
    // only one place fails. The page itself must not name the client's file, or it would be loaded
    // a second time as an ordinary script.
    const std::string installed = pageStartScript();
    EXPECT_NE(installed.find("Object.defineProperty(window, '__VELUNE__'"), std::string::npos);
    EXPECT_NE(sourceFile("ui/bridge/client.js").find("Object.defineProperty(window, '__VELUNE__'"), std::string::npos);
    EXPECT_EQ(sourceFile("ui/index.html").find("bridge/client.js"), std::string::npos);
}

}  // namespace
}  // namespace velune
