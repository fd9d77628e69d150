/*
 * Answers JSON messages from a page's script with JSON replies about what the page should hide. A
 * message is decoded into a Page or an Ids value, then reply_for picks the engine set by the host
 * of its url and builds the reply. A Page reply carries the hiding selectors plus, where generic
 * hiding applies, generic selectors or a key filter; an Ids message asks about concrete classes
 * and ids. An empty optional covers undecodable input as well as nothing to hide. The other
 * queries, including the verdict on a network request, choose their engine set by host too.
 */
#include "wayvane_adblock/page_queries.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/strict_json.hpp"
#include "qel_base/strict_json_nlohmann.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace wayvane_adblock {

namespace {

constexpr size_t message_depth_limit = 127;

std::unexpected<std::string> fail(std::string text)
{
    return std::unexpected(std::move(text));
}

// All or nothing: one item that is not a string fails the whole list, while an empty array gives
// an empty vector.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_strings(const qel::JsonValue& value)
{
    const auto* items = value.as_array();
    if (!items)
        return fail("expected a sequence of strings");
    std::vector<std::string> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
        const auto* text = item.as_string();
        if (!text)
            return fail("expected a string");
        out.push_back(*text);
    }
    return out;
}

// Members with other names are ignored. An absent `classes` or `ids` leaves that list empty, but
// one that is present must be an array of strings or the message is refused.
[[nodiscard]] std::expected<ScriptMessage, std::string> read_object(const qel::JsonObject& members)
{
    // The reader has already refused duplicate keys.
    auto member = [&](std::string_view key) -> const qel::JsonValue* {
        for (auto const& [name, value] : members) {
            if (name == key)
                return &value;
        }
        return nullptr;
    };
    const auto* tag = member("type");
    if (!tag)
        return fail("missing field `type`, expected internally tagged enum ScriptMessage");
    const auto* word = tag->as_string();
    if (!word || (*word != "page" && *word != "ids"))
        return fail("unknown variant, expected internally tagged enum ScriptMessage");
    // The check above leaves just two words, so anything that is not "page" is "ids" from here on.
    bool page = *word == "page";
    const auto* url = member("url");
    if (!url || !url->as_string())
        return fail(page ? "missing field `url`, expected struct variant ScriptMessage::Page"
                         : "missing field `url`, expected struct variant ScriptMessage::Ids");
    if (page)
        return message::Page { *url->as_string() };
    message::Ids ids { *url->as_string(), {}, {} };
    if (const auto* classes = member("classes")) {
        auto read = read_strings(*classes);
        if (!read)
            return fail(read.error() + ", expected struct variant ScriptMessage::Ids");
        ids.classes = std::move(*read);
    }
    if (const auto* list = member("ids")) {
        auto read = read_strings(*list);
        if (!read)
            return fail(read.error() + ", expected struct variant ScriptMessage::Ids");
        ids.ids = std::move(*read);
    }
    return ids;
}

// The array form: the type word, then the fields in declaration order (url, classes, ids).
[[nodiscard]] std::expected<ScriptMessage, std::string> read_array(const qel::JsonArray& items)
{
    if (items.empty() || !items[0].as_string())
        return fail("expected internally tagged enum ScriptMessage");
    const std::string& word = *items[0].as_string();
    if (word != "page" && word != "ids")
        return fail("unknown variant, expected internally tagged enum ScriptMessage");
    // The type word is not counted, and the check for an empty array above keeps the subtraction
    // from wrapping. ["ids", url, ["a"]] has three items and so two fields: classes becomes ["a"]
    // and ids stays empty.
    size_t fields = items.size() - 1;
    if (fields < 1 || !items[1].as_string())
        return fail("expected a url string");
    if (word == "page") {
        if (fields != 1)
            return fail("invalid length, expected struct variant ScriptMessage::Page with 1 element");
        return message::Page { *items[1].as_string() };
    }
    if (fields > 3)
        return fail("invalid length, expected struct variant ScriptMessage::Ids with 3 elements");
    message::Ids ids { *items[1].as_string(), {}, {} };
    if (fields >= 2) {
        auto read = read_strings(items[2]);
        if (!read)
            return fail(read.error());
        ids.classes = std::move(*read);
    }
    if (fields == 3) {
        auto read = read_strings(items[3]);
        if (!read)
            return fail(read.error());
        ids.ids = std::move(*read);
    }
    return ids;
}

// Returns null when the blocker has no set for the host, so callers test it before use. Holding
// the shared pointer keeps the set alive until the caller has finished its query.
std::shared_ptr<const EngineSet> engine_for_url(const ContentBlocker& blocker, std::string_view url)
{
    return blocker.engine_for_host(host_of(url));
}

template<typename T> void keep_first(std::vector<T>& items, size_t count)
{
    if (items.size() > count)
        items.resize(count);
}

std::optional<std::string> reply_for(const ContentBlocker& blocker, ScriptMessage message)
{
    // Compact output on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where
    // the default handler would throw.
    auto dump = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    if (const auto* page = std::get_if<message::Page>(&message)) {
        auto set = engine_for_url(blocker, page->url);
        if (!set)
            return std::nullopt;
        CosmeticAnswer answer = cosmetic_resources(*set, page->url);
        // The script reports the frame's classes and ids only after an answer, so a page whose classes and ids could
        // be hidden is answered even with nothing to hide yet; one where nothing could is left without an answer.
        if (answer.hide.empty() && !answer.generichide && !hides_by_class_or_id(*set))
            return std::nullopt;
        // A std::map-backed object: "generichide" sorts before "hide", "hide" before "keys".
        nlohmann::json reply = nlohmann::json::object();
        reply["generichide"] = answer.generichide;
        reply["hide"] = answer.hide;
        if (!answer.generichide && hides_by_class_or_id(*set)) {
            // Few generic selectors keyed by a class or an id are given whole, so that the frame hides them with
            // its style sheet and reports nothing; else the filter of their keys, so that it reports only what may
            // be hidden.
            bool built = !set->key_filter.empty();
            std::vector<std::string> listed = built ? set->generic_selectors : listed_generic_selectors(*set);
            // Emptiness is tested before the page's exceptions are removed. If they remove every
            // listed selector, the reply carries an empty "generic" array and no "keys".
            if (!listed.empty()) {
                std::erase_if(listed, [&](const std::string& selector) {
                    // The binary search relies on answer.exceptions being sorted in plain string
                    // order.
                    return std::binary_search(answer.exceptions.begin(), answer.exceptions.end(), selector);
                });
                reply["generic"] = std::move(listed);
            } else {
                reply["keys"] = built ? set->key_filter : generic_key_filter(*set);
            }
        }
        return dump(reply);
    }
    auto& ids = std::get<message::Ids>(message);
    // Both lists are cut before the lookup, which bounds the work one message can cause; entries
    // past the limit are dropped without an error.
    keep_first(ids.ids, max_hiding_entries);
    keep_first(ids.classes, max_hiding_entries);
    auto set = engine_for_url(blocker, ids.url);
    if (!set)
        return std::nullopt;
    // The exceptions are worked out again from the set and the url, since the message does not
    // carry them.
    CosmeticAnswer answer = cosmetic_resources(*set, ids.url);
    if (answer.generichide)
        return std::nullopt;
    auto selectors = hidden_selectors(*set, ids.classes, ids.ids, answer.exceptions);
    if (selectors.empty())
        return std::nullopt;
    nlohmann::json reply = nlohmann::json::object();
    reply["hide"] = std::move(selectors);
    return dump(reply);
}

bool same_host(std::string_view a, std::string_view b)
{
    return qel::ascii_equal_ignoring_case(a, b);
}

// Returns a copy, and needs a `url` member in each alternative of ScriptMessage.
std::string message_url(const ScriptMessage& message)
{
    return std::visit([](const auto& m) { return m.url; }, message);
}

} // namespace

// Accepts the object form and the array form; a bare string, number or null at the top level is an
// error.
std::expected<ScriptMessage, std::string> decode_script_message(std::string_view text)
{
    auto value = qel::parse_strict_json(text, message_depth_limit);
    if (!value)
        return fail(value.error().text());
    if (const auto* object = value->as_object())
        return read_object(*object);
    if (const auto* array = value->as_array())
        return read_array(*array);
    return fail("expected internally tagged enum ScriptMessage");
}

std::string_view host_of(std::string_view url)
{
    if (size_t scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    // The path, query and fragment go first, so that an '@' or ':' inside them is not taken for a
    // user part or a port.
    url = url.substr(0, url.find_first_of("/?#"));
    if (size_t at = url.rfind('@'); at != std::string_view::npos)
        url.remove_prefix(at + 1);
    // An IPv6 address has colons of its own, so it must be handled before the cut at the port:
    // "[::1]:80" gives "::1".
    if (url.starts_with('[')) {
        url.remove_prefix(1);
        return url.substr(0, url.find(']'));
    }
    return url.substr(0, url.find(':'));
}

CosmeticAnswer cosmetic_for(const ContentBlocker& blocker, std::string_view url)
{
    auto set = engine_for_url(blocker, url);
    if (!set)
        return {};
    return cosmetic_resources(*set, url);
}

// The caller supplies the exceptions here, and the lists are not shortened as they are in
// reply_for.
std::vector<std::string> hidden_selectors_for(const ContentBlocker& blocker, std::string_view url,
    std::span<std::string const> classes, std::span<std::string const> ids, std::span<std::string const> exceptions)
{
    auto set = engine_for_url(blocker, url);
    if (!set)
        return {};
    return hidden_selectors(*set, classes, ids, exceptions);
}

std::optional<std::string> hiding_reply(const ContentBlocker& blocker, std::string_view message_text)
{
    auto message = decode_script_message(message_text);
    if (!message)
        return std::nullopt;
    return reply_for(blocker, std::move(*message));
}

RequestVerdict classify_request(const ContentBlocker& blocker, const RequestInfo& request)
{
    // The page decides which set applies, not the resource: a request to cdn.example from a page
    // on news.example uses the set for news.example. A top-level load, or a request with no page
    // url, is judged by its own host.
    std::string_view host
        = request.top_level || request.page_url.empty() ? host_of(request.url) : host_of(request.page_url);
    auto set = blocker.engine_for_host(host);
    if (!set)
        return RequestVerdict::not_blocked();
    return check_request(*set, request);
}

std::optional<std::string> answer_page_message(const std::shared_ptr<ContentBlocker>& blocker,
    const PageMessage& page_message, const PublicAddress& public_address)
{
    if (!blocker)
        return std::nullopt;
    auto message = decode_script_message(page_message.payload);
    if (!message)
        return std::nullopt;
    // The page names its own address; it may only ask about the host of the frame that sent the message.
    std::string_view origin_host = host_of(page_message.origin);
    // This compares the address as the page sent it, so it has to come before public_address
    // replaces the url. An empty origin host is refused first, because two empty hosts would
    // compare equal.
    if (origin_host.empty() || !same_host(host_of(message_url(*message)), origin_host))
        return std::nullopt;
    if (public_address) {
        // Lets the lists see a fixture page's public address instead of its internal one.
        std::string text = page_message.payload;
        if (auto value = qel::parse_strict_json(text, message_depth_limit); value && value->is_object()) {
            if (const auto* url = value->find("url"); url && url->is_string()) {
                auto json = qel::to_ordered_json(*value);
                json["url"] = public_address(*url->as_string());
                text = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            }
        }
        // Decoding the rewritten text again puts the replaced url through the same checks as the
        // first message.
        message = decode_script_message(text);
        if (!message)
            return std::nullopt;
    }
    if (auto* ids = std::get_if<message::Ids>(&*message)) {
        // reply_for applies max_hiding_entries afterwards, so the smaller of the two limits
        // decides.
        keep_first(ids->ids, max_message_entries);
        keep_first(ids->classes, max_message_entries);
    }
    return reply_for(*blocker, std::move(*message));
}

} // namespace wayvane_adblock
