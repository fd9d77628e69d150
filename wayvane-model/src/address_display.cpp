#include "wayvane_model/address.hpp"

#include "text.hpp"

#include "qel_base/hash.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"
#include "qel_url/host_display.hpp"
#include "qel_url/url.hpp"

namespace wayvane_model {

namespace {

using qel_url::Url;

bool is_web_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https";
}

std::string_view without_www(std::string_view host)
{
    if (host.size() >= 4 && host.starts_with("www."))
        host.remove_prefix(4);
    return host;
}

struct SiteKey {
    std::string key;
    bool is_domain;
};

std::optional<SiteKey> site_key(std::string_view text)
{
    auto url = Url::parse(text);
    if (!url)
        return std::nullopt;
    auto host = url->host_string();
    // A file address's empty host is no host.
    if (!host || host->empty())
        return std::nullopt;
    return SiteKey { std::string(without_www(text::ascii_lowercase(*host))), url->host_is_domain() };
}

// In an http, https or file address the first "#" starts the fragment and the first "?" before it the query, so
// the page without them is found before parsing, and a page address megabytes long is never parsed whole.
std::string_view without_fragment_text(std::string_view text)
{
    return text.substr(0, text.find('#'));
}

// Where the host starts in the serialisation: after "scheme://" and any "user:password@".
size_t host_offset(const Url& url)
{
    size_t at = url.scheme().size() + 3;
    if (url.has_credentials()) {
        std::string password = url.password();
        at += url.username().size() + (password.empty() ? 0 : 1 + password.size()) + 1;
    }
    return at;
}

} // namespace

std::optional<std::string> canonical_page_url(std::string_view text)
{
    auto url = Url::parse(text);
    if (!url)
        return std::nullopt;
    auto scheme = url->scheme();
    if (scheme != "http" && scheme != "https" && scheme != "file")
        return std::nullopt;
    return url->without_fragment().href();
}

std::optional<std::string> history_page_url(std::string_view text)
{
    // The size is tested twice: before parsing, to turn away huge text cheaply, and again on the
    // result, because serialising can lengthen it, as when a blank becomes "%20".
    std::string_view page = without_fragment_text(text);
    if (page.size() > max_stored_address_bytes)
        return std::nullopt;
    auto canonical = canonical_page_url(page);
    if (!canonical || canonical->size() > max_stored_address_bytes)
        return std::nullopt;
    return canonical;
}

std::string session_tab_url(std::string_view text)
{
    // Text that fits is returned as it stands, unparsed, whatever its scheme.
    if (text.size() <= max_stored_address_bytes)
        return std::string(text);
    std::string_view page = without_fragment_text(text);
    // The milder cut is tried first. With 100 bytes of path and a 70,000-byte query, the first cut
    // is too long and skipped unparsed, and the second keeps the page. A scheme other than http,
    // https or file ends the search at once, since cutting further would not change it.
    for (std::string_view cut : { page, page.substr(0, page.find('?')) }) {
        if (cut.size() > max_stored_address_bytes)
            continue;
        auto url = Url::parse(cut);
        if (!url || (!is_web_scheme(url->scheme()) && url->scheme() != "file"))
            return {};
        if (url->href().size() <= max_stored_address_bytes)
            return std::move(*url).take_href();
    }
    return {};
}

std::optional<std::string> normalized_host(std::string_view text)
{
    auto key = site_key(text);
    if (!key)
        return std::nullopt;
    return std::move(key->key);
}

std::string address_display_text(std::string_view text, AddressForm form)
{
    auto url = Url::parse(text);
    if (!url || !is_web_scheme(url->scheme()))
        return qel::utf8::elide_end(text, max_shown_address_length);
    std::string host = url->host_string().value_or(std::string {});
    if (form == AddressForm::Full) {
        std::string href = url->href();
        if (url->pathname() == "/" && !url->query() && !url->fragment()) {
            while (href.ends_with('/'))
                href.pop_back();
        }
        // The size is in bytes and the limit in characters; since a character takes at least one
        // byte, text that passes here is within the limit.
        if (href.size() <= max_shown_address_length)
            return href;
        // A host no resolver takes would push all the rest out of sight: it shows by its end, as everywhere.
        if (size_t at = host_offset(*url);
            host.size() > qel_url::max_shown_host_length && href.compare(at, host.size(), host) == 0)
            href.replace(at, host.size(), qel::utf8::elide_start(host, qel_url::max_shown_host_length));
        return qel::utf8::elide_end(href, max_shown_address_length);
    }
    // The copy into out is made within this statement, while the temporary host text that
    // without_www points into still exists.
    std::string out(without_www(qel_url::host_display_text(host)));
    if (auto port = url->port_number()) {
        out += ':';
        out += qel::format_integer(*port);
    }
    return out;
}

std::string readable_address(std::string_view text)
{
    if (text == "about:blank")
        return {};
    auto url = Url::parse(text);
    if (!url || !is_web_scheme(url->scheme()))
        return std::string(text);
    std::string decoded = qel_url::percent_decode(url->href());
    if (!qel::utf8::is_valid(decoded))
        return url->href();
    // One blank or control character keeps the whole address encoded: "/a%20b" stays as it is,
    // while "/%C3%A9" is shown as "/é".
    for (size_t pos = 0; pos < decoded.size();) {
        char32_t c = text::next_char(decoded, pos);
        if (text::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return url->href();
    }
    return decoded;
}

uint16_t site_hue(std::string_view text)
{
    auto key = normalized_host(text);
    // Text without a host gets one fixed hue; otherwise the hash of the key gives a site the same
    // hue each time.
    if (!key || key->empty())
        return 61;
    return uint16_t(qel::fnv1a32(*key) % 360);
}

std::string site_monogram(std::string_view text)
{
    auto key = site_key(text);
    if (!key)
        return "•";
    // The letter of the host as it is shown: a look-alike's is taken from its "xn--" form.
    std::string host = key->is_domain ? qel_url::host_display_text(key->key) : key->key;
    // Takes the first letter or digit and passes over punctuation, so "[::1]" gives "1".
    for (size_t pos = 0; pos < host.size();) {
        char32_t c = text::next_char(host, pos);
        // The range test must come before the casts to char, which would cut U+0141 down to 0x41,
        // an "A".
        bool ascii_alnum = c < 0x80 && (text::is_ascii_alpha(char(c)) || text::is_ascii_digit(char(c)));
        if (ascii_alnum || (c >= 0xAA && text::is_unicode_alphanumeric(c)))
            return text::upper_mapping(c);
    }
    return "•";
}

bool is_secure_address(std::string_view text)
{
    auto url = Url::parse(text);
    if (!url)
        return false;
    auto scheme = url->scheme();
    // The about and data schemes count although no https connection is involved; http, file and
    // text that does not parse do not.
    return scheme == "https" || scheme == "about" || scheme == "data";
}

std::string display_url(std::string_view fixture_root, std::string_view text)
{
    if (!text.starts_with(fixture_root))
        return std::string(text);
    // The root must end with its separator: after "root/", the rest "https/a.test/p" splits at its
    // first slash into the scheme and "a.test/p". Without it the rest would start with "/", the
    // scheme would be empty and the text would come back unchanged.
    auto rest = text.substr(fixture_root.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::string(text);
    auto scheme = rest.substr(0, slash);
    if (!is_web_scheme(scheme))
        return std::string(text);
    return std::string(scheme) + "://" + std::string(rest.substr(slash + 1));
}

std::string address_wrap_text(std::string_view address)
{
    constexpr std::string_view may_break = "\u200B";
    constexpr std::string_view no_break = "\u2060";
    constexpr size_t none = std::string_view::npos;
    size_t colon = address.find(':');
    size_t start = colon == none ? 0 : colon + 1;
    bool authority = address.substr(start).starts_with("//");
    if (authority)
        start += 2;
    // The part that holds together: the host (with its user and port), else what comes before the query (a mailbox).
    size_t end = address.find_first_of(authority ? "/?#" : "?#", start);
    if (end == none)
        end = address.size();
    std::string out(address.substr(0, start));
    out.reserve(address.size() * 2);
    if (start > 0 && start < address.size())
        out += may_break;
    for (size_t at = start; at < end; ++at) {
        // Between its characters, a hyphen's or an ideograph's break opportunity included.
        if (at > start && (uint8_t(address[at]) & 0xC0) != 0x80)
            out += no_break;
        out += address[at];
    }
    for (size_t at = end; at < address.size(); ++at) {
        char c = address[at];
        if (c == '/' || c == '?' || c == '&' || c == '#')
            out += may_break;
        out += c;
    }
    return out;
}

} // namespace wayvane_model
