/*
 * Maps http and https addresses onto a tree of fixture files and finds the file for a request.
 * fixture_page and rewrite_fixture_links turn addresses into the fixture root followed by scheme,
 * host and path, and parse_fixture_path splits a path of that shape, without the root, back into
 * its parts. find_fixture_file then tries the names from fixture_file_candidates in order. The
 * root is joined to the scheme with nothing in between, so it must bring its own separator.
 */
#include "wayvane_model/fixtures.hpp"

#include "text.hpp"

#include <algorithm>

namespace wayvane_model {

std::string fixture_page(std::string_view fixture_root, std::string_view address)
{
    std::string_view scheme;
    if (address.starts_with("https://"))
        scheme = "https";
    else if (address.starts_with("http://"))
        scheme = "http";
    else
        return std::string(address);
    auto rest = address.substr(scheme.size() + 3);
    // Stopping at ':' leaves the port out, so "localhost:8000" is recognised as local too.
    auto host = rest.substr(0, rest.find_first_of("/?:#"));
    // Local servers are reached directly.
    if (host == "127.0.0.1" || host == "localhost")
        return std::string(address);

    std::string out(fixture_root);
    out += scheme;
    out += '/';
    if (rest.find('/') != std::string_view::npos) {
        out += rest;
    } else {
        // Without any slash the host has no path, so one is put in before the query or fragment,
        // or at the end when there is neither.
        auto split = rest.find_first_of("?#");
        out += rest.substr(0, split);
        out += '/';
        if (split != std::string_view::npos)
            out += rest.substr(split);
    }
    return out;
}

std::string rewrite_fixture_links(std::string_view html, std::string_view fixture_root)
{
    std::string out;
    out.reserve(html.size());
    for (size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        out += c;
        if (c != '"' && c != '\'' && c != '(')
            continue;
        auto rest = html.substr(i + 1);
        std::string_view scheme;
        if (rest.starts_with("https://"))
            scheme = "https";
        else if (rest.starts_with("http://"))
            scheme = "http";
        else
            continue;
        out += fixture_root;
        out += scheme;
        out += '/';
        // Moves to the last slash of "://"; the loop's own increment then lands on the first
        // character of the host.
        i += scheme.size() + 3;
    }
    return out;
}

// Handles each input character once, so the ampersands of the inserted entities are not escaped
// again. Both kinds of quotes are replaced, so the result fits in an attribute quoted either way.
std::string escape_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// "/https/Example.org/a/b" gives "https", "example.org" and "/a/b". Leading slashes are optional,
// the scheme must be in lower case, and a missing host gives none.
std::optional<FixtureRequest> parse_fixture_path(std::string_view path)
{
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    auto slash = path.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto scheme = path.substr(0, slash);
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    auto rest = path.substr(slash + 1);
    auto host_end = rest.find('/');
    auto host = rest.substr(0, host_end);
    if (host.empty())
        return std::nullopt;
    // The request path begins with a slash even when nothing follows the host.
    std::string request_path = host_end == std::string_view::npos ? "/" : "/" + std::string(rest.substr(host_end + 1));
    return FixtureRequest { std::string(scheme), text::ascii_lowercase(host), std::move(request_path) };
}

std::vector<std::string> fixture_file_candidates(std::string_view host, std::string_view path)
{
    if (host.starts_with("www."))
        host.remove_prefix(4);
    auto rest = path.substr(std::min(path.find_first_not_of('/'), path.size()));
    std::string base = std::string(host) + "/" + std::string(rest);
    if (rest.empty() || path.ends_with('/'))
        return { base + "index.html" };
    auto last_segment = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
    // A dot in the last segment is taken as a file extension, so that name stands alone. Dots in
    // earlier segments do not count: "/v1.2/docs" still yields "docs", "docs.html" and
    // "docs/index.html" under its folder.
    if (last_segment.find('.') != std::string_view::npos)
        return { base };
    return { base, base + ".html", base + "/index.html" };
}

std::string fixture_mime_type(std::string_view file_name)
{
    auto dot = file_name.rfind('.');
    // A name without a dot is looked up whole, so a file called "html" counts as HTML.
    // Lower-casing makes "A.PNG" an image as well.
    auto extension = text::ascii_lowercase(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
    struct Row {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Row s_types[] = {
        { "html", "text/html; charset=utf-8" },
        { "htm", "text/html; charset=utf-8" },
        { "css", "text/css; charset=utf-8" },
        { "js", "text/javascript; charset=utf-8" },
        { "json", "application/json" },
        { "txt", "text/plain; charset=utf-8" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "svg", "image/svg+xml" },
        { "ico", "image/x-icon" },
    };
    for (const auto& row : s_types) {
        if (row.extension == extension)
            return std::string(row.type);
    }
    return "application/octet-stream";
}

// The first candidate present in files wins, so an exact name goes before its ".html" form. The
// lookup does not change case; parse_fixture_path already gives the host in lower case.
std::optional<FixtureFile> find_fixture_file(const FixtureFiles& files, std::string_view host, std::string_view path)
{
    for (const auto& name : fixture_file_candidates(host, path)) {
        if (auto found = files.find(name); found != files.end())
            return FixtureFile { found->first, found->second };
    }
    return std::nullopt;
}

} // namespace wayvane_model
