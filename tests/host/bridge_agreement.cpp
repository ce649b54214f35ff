/*
 * Compares the table of bridge operations with three other accounts of it: the client script, the
 * Markdown document and the list of granted names. Each comparison runs in both directions and
 * returns one message per mismatch, so an empty vector means agreement. The script is not really
 * parsed: comments are blanked out, then small scanners that step over string literals and match
 * brackets cut out call arguments and object bodies. Those scanners return views into the text
 * they were given, which must outlive the results.
 */
#include "bridge_agreement.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

namespace velune::test {
namespace {

// Without a dot, find gives npos and substr returns the whole name: "fs.read" gives "fs", and "fs"
// gives "fs" too.
std::string_view namespaceOf(std::string_view method) { return method.substr(0, method.find('.')); }

// Splits at the first dot only, so "a.b.c" gives "b.c".
std::string_view methodOf(std::string_view method) {
    const auto dot = method.find('.');
    return dot == std::string_view::npos ? std::string_view() : method.substr(dot + 1);
}

// The casts are needed because std::isspace is undefined for negative values, which the bytes of
// non-ASCII text become where char is signed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool holds(std::span<const BridgeOperation> table, std::string_view name) {
    return std::any_of(table.begin(), table.end(), [&](const BridgeOperation& op) { return op.name == name; });
}

bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Just past the string literal that starts at |at|. Enough for the client's
// own style: no template literal holds a ${...} with a quote in it.
std::size_t afterString(std::string_view s, std::size_t at) {
    const char quote = s[at];
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        // Skips the character after a backslash, so the inner quote of 'it\'s' does not end the
        // literal.
        if (s[i] == '\\') ++i;
        else if (s[i] == quote) return i + 1;
    }
    // An unterminated literal runs to the end of the text, so the callers' loops still move
    // forward and finish.
    return s.size();
}

bool isQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// The script with its comments blanked out, so that a call in a comment
// counts for nothing and every offset still holds.
std::string withoutComments(std::string_view js) {
    std::string out(js);
    for (std::size_t i = 0; i < js.size();) {
        // Strings are tested before comments, so the slashes in 'a//b' do not start one.
        if (isQuote(js[i])) {
            i = afterString(js, i);
        } else if (js.substr(i, 2) == "//") {
            // npos is the largest value, so min turns a missing newline into the end of the
            // script. The newline itself is left in place.
            const auto end = std::min(js.find('\n', i), js.size());
            std::fill(out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(end), ' ');
            i = end;
        } else if (js.substr(i, 2) == "/*") {
            const auto close = js.find("*/", i + 2);
            const auto end = close == std::string_view::npos ? js.size() : close + 2;
            for (std::size_t j = i; j < end; ++j)
                if (out[j] != '\n') out[j] = ' ';
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

// The index of the bracket that closes the one at |open|, or npos.
std::size_t closing(std::string_view s, std::size_t open) {
    // One counter serves all three kinds of bracket, which is enough for balanced text: in "(a,
    // [b])" the depth goes 1, 2, 1, 0, and the last bracket is returned.
    int depth = 0;
    for (std::size_t i = open; i < s.size();) {
        const char c = s[i];
        if (isQuote(c)) {
            i = afterString(s, i);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if ((c == ')' || c == ']' || c == '}') && --depth == 0) return i;
        ++i;
    }
    return std::string_view::npos;
}

// The comma-separated parts of a list, split at its own level only.
std::vector<std::string_view> parts(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one step past the last character, so that the final part is closed as if by a comma.
    // Empty parts are dropped: "a, f(b, c)," gives "a" and "f(b, c)".
    for (std::size_t i = 0; i <= list.size();) {
        if (i < list.size() && isQuote(list[i])) {
            i = afterString(list, i);
            continue;
        }
        if (i < list.size() && (list[i] == '(' || list[i] == '[' || list[i] == '{')) {
            const auto close = closing(list, i);
            // A nested bracket that never closes swallows the rest of the list into the current
            // part.
            i = close == std::string_view::npos ? list.size() : close + 1;
            continue;
        }
        if (i == list.size() || list[i] == ',') {
            if (const auto part = trim(list.substr(start, i - start)); !part.empty()) out.push_back(part);
            start = i + 1;
        }
        ++i;
    }
    return out;
}

// What lies between the braces of the object literal whose "{" is the first
// one at or after |from|.
std::string_view objectBody(std::string_view s, std::size_t from) {
    const auto open = s.find('{', from);
    if (open == std::string_view::npos) return {};
    const auto close = closing(s, open);
    if (close == std::string_view::npos) return {};
    return s.substr(open + 1, close - open - 1);
}

struct Property {
    std::string_view key;
    std::string_view value;  // the key again for a shorthand property
};

std::vector<Property> properties(std::string_view body) {
    std::vector<Property> out;
    for (const auto part : parts(body)) {
        const auto colon = part.find(':');
        // Only the first colon separates key from value, so "a: x ? 1 : 2" keeps "x ? 1 : 2"
        // whole.
        if (colon == std::string_view::npos) out.push_back({part, part});
        else out.push_back({trim(part.substr(0, colon)), trim(part.substr(colon + 1))});
    }
    return out;
}

bool isFunction(std::string_view value) {
    // Judged by how the value begins: "(a) => b", "async (a) => b", "a => b" and "function" all
    // count. A bare name does not, so a shorthand property is not taken for a method.
    static const std::regex kFunction(R"(^(async\s*)?(\(|function\b|[A-Za-z_$][\w$]*\s*=>))");
    return std::regex_search(value.begin(), value.end(), kFunction);
}

struct Call {
    std::string name;  // empty when the operation is not written out
    bool textBeside;
};

std::vector<Call> callsOf(std::string_view js) {
    std::vector<Call> out;
    // The search resumes one character on, not after the closing bracket, so a call nested in
    // another's arguments is found as well.
    for (std::size_t at = js.find("call("); at != std::string_view::npos; at = js.find("call(", at + 1)) {
        // Leaves out longer names such as "recall(" and member calls such as "f.call(".
        if (at > 0 && (isIdentifierChar(js[at - 1]) || js[at - 1] == '.')) continue;
        const auto open = at + 4;
        const auto close = closing(js, open);
        if (close == std::string_view::npos) continue;
        const auto args = parts(js.substr(open + 1, close - open - 1));
        // A third argument is what counts as text beside the message: call('x', {}, t) sets the
        // flag, call('x', {}) does not.
        Call call{{}, args.size() >= 3};
        if (!args.empty() && args[0].size() >= 2 && (args[0].front() == '\'' || args[0].front() == '"') &&
            args[0].back() == args[0].front())
            call.name = std::string(args[0].substr(1, args[0].size() - 2));
        out.push_back(std::move(call));
    }
    return out;
}

}  // namespace

// Makes two checks on the blanked script: the operations passed to call(), then the methods
// exposed through __VELUNE__. The local js owns the text that the views in objects, exposed and
// given point into, so it must not change or be moved before the end.
std::vector<std::string> clientDisagreements(std::span<const BridgeOperation> table, std::string_view script) {
    const std::string js = withoutComments(script);
    std::vector<std::string> out;

    // The set can hold both values, so an operation called correctly in one place and wrongly in
    // another is still reported.
    std::map<std::string, std::set<bool>, std::less<>> called;  // name -> with a text beside, or not
    for (const auto& call : callsOf(js)) {
        if (call.name.empty()) out.push_back("the client makes a call whose operation is not written out");
        else called[call.name].insert(call.textBeside);
    }
    for (const auto& op : table) {
        const auto it = called.find(op.name);
        if (it == called.end()) {
            out.push_back(std::string(op.name) + ": in the table, never called by the client");
            continue;
        }
        // Looks for the opposite of what the table says: when textBeside is true, a recorded false
        // means some call passed no third argument.
        if (it->second.count(!op.textBeside))
            out.push_back(std::string(op.name) + (op.textBeside ? ": the client sends its text inside the message"
                                                                : ": the client sends a text beside the message"));
    }
    for (const auto& [name, beside] : called)
        if (!holds(table, name)) out.push_back(name + ": called by the client, not in the table");

    std::map<std::string_view, std::set<std::string_view>> methods;  // namespace -> its methods
    // Operations that are steps of the same method collapse into one entry here.
    for (const auto& op : table) methods[namespaceOf(op.method)].insert(methodOf(op.method));

    std::map<std::string, std::string_view> objects;  // "const fs = Object.freeze({...})" -> its body
    static const std::regex kFrozen(R"(\bconst\s+([A-Za-z_$][\w$]*)\s*=\s*Object\.freeze\(\s*\{)");
    // The match runs from "const" to the opening brace, so objectBody, starting at the match
    // position, lands on that same brace.
    for (auto it = std::cregex_iterator(js.data(), js.data() + js.size(), kFrozen); it != std::cregex_iterator(); ++it)
        objects[(*it)[1].str()] = objectBody(js, static_cast<std::size_t>(it->position(0)));

    std::set<std::string_view> exposed;
    const auto global = js.find("__VELUNE__");
    const auto freeze = global == std::string::npos ? global : js.find("Object.freeze(", global);
    // Without the frozen object this one message stands for the whole check: the loops below that
    // depend on it are skipped rather than reporting each namespace as well.
    if (freeze == std::string::npos) out.push_back("the client defines no frozen window.__VELUNE__");
    for (const auto& [key, value] : freeze == std::string::npos ? std::vector<Property>{}
                                                                 : properties(objectBody(js, freeze))) {
        exposed.insert(key);
        if (!methods.count(key)) {
            out.push_back("__VELUNE__." + std::string(key) + ": exposed by the client, not in the table");
            continue;
        }
        // The value is the name of a constant, the same as the key for a shorthand property, and
        // must be among the frozen objects collected above.
        const auto object = objects.find(std::string(value));
        if (object == objects.end()) {
            out.push_back("__VELUNE__." + std::string(key) + ": not a frozen object of the client");
            continue;
        }
        // Only function-valued properties are gathered, so plain constants in the object are not
        // reported as unknown methods.
        std::set<std::string_view> given;
        for (const auto& p : properties(object->second))
            if (isFunction(p.value)) given.insert(p.key);
        for (const auto m : methods[key])
            if (!given.count(m)) out.push_back(std::string(key) + "." + std::string(m) + ": in the table, not a method of the client");
        for (const auto m : given)
            if (!methods[key].count(m)) out.push_back(std::string(key) + "." + std::string(m) + ": a method of the client, not in the table");
    }
    for (const auto& [ns, _] : methods)
        if (freeze != std::string::npos && !exposed.count(ns))
            out.push_back("__VELUNE__." + std::string(ns) + ": in the table, not exposed by the client");
    return out;
}

std::vector<std::string> docsDisagreements(std::span<const BridgeOperation> table, std::string_view markdown) {
    static const std::regex kSection(R"(^## `([a-z][\w]*)`\s*$)");
    // A method is documented by a heading or table row that opens with its quoted name and a
    // bracket; a mention later in a line does not count.
    static const std::regex kDocumented(R"(^(?:###|\|)\s*`([A-Za-z_]\w*)\()");
    static const std::regex kStep(R"(`([a-z]\w*\.\w+\.\w+)\()");

    // The transparent comparator lets find take a string_view without building a string first.
    std::map<std::string, std::set<std::string>, std::less<>> documented;  // namespace -> its methods
    std::map<std::string, std::set<std::string>, std::less<>> steps;       // namespace -> full names there
    std::set<std::string> stepsAnywhere;
    std::string section;  // the namespace of the section, "" outside one
    for (std::size_t start = 0; start < markdown.size();) {
        const auto end = std::min(markdown.find('\n', start), markdown.size());
        const std::string line(markdown.substr(start, end - start));
        // After a last line without a newline this passes the size, which ends the loop.
        start = end + 1;
        std::smatch m;
        if (line.starts_with("## ")) {
            // Any other second-level heading closes the section, so what follows it is not
            // credited to the previous namespace.
            section = std::regex_match(line, m, kSection) ? m[1].str() : "";
            // The bare subscript creates the entry, so a section that documents nothing is
            // reported method by method and not as a missing section.
            if (!section.empty()) documented[section];
            continue;
        }
        if (!section.empty() && std::regex_search(line, m, kDocumented)) documented[section].insert(m[1].str());
        for (auto it = std::sregex_iterator(line.begin(), line.end(), kStep); it != std::sregex_iterator(); ++it) {
            // Kept twice: overall, so that an unknown step is reported once wherever it appears,
            // and by section, because a known step must be named under its own namespace.
            stepsAnywhere.insert((*it)[1].str());
            if (!section.empty()) steps[section].insert((*it)[1].str());
        }
    }

    std::vector<std::string> out;
    std::set<std::string_view> methods;
    for (const auto& op : table) {
        const auto ns = namespaceOf(op.method);
        const auto m = methodOf(op.method);
        // insert succeeds only for the first operation of a method, so a method with several steps
        // yields one message.
        if (methods.insert(op.method).second) {
            const auto it = documented.find(ns);
            if (it == documented.end())
                out.push_back("`" + std::string(ns) + "`: in the table, no section of the document");
            else if (!it->second.count(std::string(m)))
                out.push_back(std::string(op.method) + ": in the table, not documented in its section");
        }
        // An operation whose name differs from its method is a step, and must be named in the
        // section in addition to the method itself.
        if (op.name != op.method) {
            const auto it = steps.find(ns);
            if (it == steps.end() || !it->second.count(std::string(op.name)))
                out.push_back(std::string(op.name) + ": in the table, not named in its section");
        }
    }
    for (const auto& [ns, names] : documented)
        for (const auto& m : names)
            if (!methods.count(ns + "." + m))
                out.push_back(ns + "." + m + ": documented, not in the table");
    for (const auto& name : stepsAnywhere)
        if (!holds(table, name)) out.push_back(name + ": documented, not in the table");
    return out;
}

std::vector<std::string> grantDisagreements(std::span<const BridgeOperation> table,
                                            const std::vector<std::string>& granted) {
    std::vector<std::string> out;
    for (const auto& op : table) {
        const bool given = std::find(granted.begin(), granted.end(), op.name) != granted.end();
        // mainWindow is binding both ways: true requires the name in the grant, false requires its
        // absence.
        if (op.mainWindow && !given) out.push_back(std::string(op.name) + ": granted in the table, not in the grant");
        if (!op.mainWindow && given) out.push_back(std::string(op.name) + ": withheld in the table, in the grant");
    }
    // Catches granted names the table has never heard of, which the loop over the table cannot
    // see.
    for (const auto& name : granted)
        if (!holds(table, name)) out.push_back(name + ": in the grant, not in the table");
    return out;
}

}  // namespace velune::test
