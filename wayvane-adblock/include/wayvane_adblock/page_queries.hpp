// The blocker's answers about a page: the element-hiding messages of the injected script (the page asks for its
// hiding rules, then reports the ids and classes it contains) and the classification of a page's requests. Each is
// answered from the engine set of the level that applies to the page's host. Stateless; any thread; no query fails.
#pragma once

#include "wayvane_adblock/blocker.hpp"
#include "wayvane_adblock/engines.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wayvane_adblock {

// The element-hiding script's message, tagged by "type": "page" asks for the page's rules, "ids" reports element
// ids and class names seen since the last report.
namespace message {
struct Page {
    std::string url;
    bool operator==(const Page&) const = default;
};
struct Ids {
    std::string url;
    std::vector<std::string> classes;
    std::vector<std::string> ids;
    bool operator==(const Ids&) const = default;
};
} // namespace message
using ScriptMessage = std::variant<message::Page, message::Ids>;

// Strict: exactly one JSON value (object or array form); the wording of an error is shown nowhere.
[[nodiscard]] std::expected<ScriptMessage, std::string> decode_script_message(std::string_view text);

// The host of a URL as a slice of it: after "://", before "/", "?" or "#", after the last "@", between brackets for
// an IPv6 address, else before ":". Case is kept; may be empty.
std::string_view host_of(std::string_view url);

// The request kind a URL's file name extension suggests.
RequestKind kind_from_extension(std::string_view url);

CosmeticAnswer cosmetic_for(const ContentBlocker& blocker, std::string_view url);
std::vector<std::string> hidden_selectors_for(const ContentBlocker& blocker, std::string_view url,
    std::span<std::string const> classes, std::span<std::string const> ids, std::span<std::string const> exceptions);

// The most ids and classes of one message that are matched.
constexpr size_t max_hiding_entries = 2000;

// The JSON reply to an element-hiding message, or none (undecodable, nothing to hide, generic hiding off). A page
// message is answered, even with nothing to hide, while its lists could hide by the page's classes and ids: the answer
// then has those generic selectors whole ("generic": at most `max_listed_generic_selectors`, without the page's
// exceptions), or else the filter of their keys ("keys") by which the script reports the names that may be hidden.
std::optional<std::string> hiding_reply(const ContentBlocker& blocker, std::string_view message_text);

// Judged by the engine set of the page's host (of the request's own host for a top-level request or one without a
// page address).
RequestVerdict classify_request(const ContentBlocker& blocker, const RequestInfo& request);

// A page message as the web view delivers it on the channel "qelAdblock": the script's text and the origin of the
// frame that sent it.
struct PageMessage {
    std::string payload;
    std::string origin;
};

// The most ids and classes that one page message may carry; the script splits longer batches.
constexpr size_t max_message_entries = 500;

// Turns an internal fixture address into its public form; the browser supplies one in fixture mode only.
using PublicAddress = std::function<std::string(std::string_view url)>;

// The handler of the channel "qelAdblock". No reply without a blocker, for a message whose "url" is not on the
// sending frame's host (a page may only ask about itself; in fixture mode both are compared before the address is
// made public), or when `hiding_reply` has none. Each message is held to 500 ids and 500 classes.
std::optional<std::string> answer_page_message(const std::shared_ptr<ContentBlocker>& blocker,
    const PageMessage& message, const PublicAddress& public_address = {});

} // namespace wayvane_adblock
