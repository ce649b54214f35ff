#pragma once
// The audio addresses a person saved as their own tracks, which the page's
// policy lets it play. The page cannot tell the host its data, so it names
// each address it means to play; the list survives restarts in a small file.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bridge_reply.h"

namespace velune {

/// The source expression that allows exactly |url| in a content-security
/// policy, or nothing with |error| set. Only absolute https addresses
/// without credentials pass; the host is ASCII letters, digits, "-" and "."
/// (an international name is turned into its ASCII form); the path keeps
/// only characters a source expression can carry, with bytes beyond ASCII
/// percent-encoded; the query and fragment are dropped (a policy never
/// matches them). Anything that could end a source or a directive (";",
/// ",", white space, quotes) or widen it ("*") is refused.
std::optional<std::string> mediaSourceFor(std::string_view url, std::string& error);

/// What the bridge asks of the list. An interface so that the bridge
/// builds without the disk code behind it.
class MediaAllowList {
public:
    virtual ~MediaAllowList() = default;
    /// Adds |url| and answers true once the list is on disk; refuses an
    /// address that mediaSourceFor refuses.
    virtual void allow(const std::string& url, BridgeReplyFn reply) = 0;
    /// The source expressions, oldest first.
    virtual std::vector<std::string> sources() const = 0;
};

class MediaSources : public MediaAllowList {
public:
    /// Reads the list kept at |path| (one address a line); lines that no
    /// longer pass mediaSourceFor are dropped. A missing file is an empty
    /// list.
    explicit MediaSources(std::string path);
    ~MediaSources() override;

    void allow(const std::string& url, BridgeReplyFn reply) override;
    std::vector<std::string> sources() const override;

    /// Allowing one more than this forgets the address allowed longest ago.
    static constexpr std::size_t kMaxSources = 64;
    static constexpr std::size_t kMaxUrlBytes = 2048;

    struct State;

private:
    std::string path_;
    std::shared_ptr<State> state_;
};

}  // namespace velune
