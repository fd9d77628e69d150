/*
 * Turns authentication challenge headers into a list of schemes with parameters, picks one to
 * answer and builds the Basic or Digest authorization text. parse_challenges appends to a list the
 * caller owns, so several header values can be gathered before choose_challenge takes one from it.
 * digest_authorization then reads that challenge's parameters by name and combines them with the
 * user, password, method, URI and client nonce in its input. Nothing is kept between calls.
 */
#include "qel_part_http/client/auth.hpp"

#include "qel_part_http/client/codec.hpp"
#include "text_util.hpp"

#include "qel_base/panic.hpp"
#include "qel_url/url.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <sys/random.h>

namespace qel_part_http::client {

// The comparison is exact, and parse_param stores names in lower case, so callers must ask in
// lower case. Of duplicate parameters the first wins.
std::optional<std::string> Challenge::param(std::string_view name) const
{
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

namespace {

std::pair<std::string, std::string> parse_param(std::string_view piece)
{
    // The name is the text before the first "=" that has non-whitespace text before it.
    size_t equals = std::string_view::npos;
    for (size_t i = 0; i < piece.size(); ++i) {
        // A leading "=" is no separator: "=abc" is stored whole as a token68, while "a=b=c" splits
        // at the first "=" into "a" and "b=c".
        if (piece[i] == '=' && !trim_unicode(piece.substr(0, i)).empty()) {
            equals = i;
            break;
        }
    }
    if (equals == std::string_view::npos)
        return { "token68", std::string(piece) };
    std::string name = ascii_lowercase(trim_unicode(piece.substr(0, equals)));
    std::string_view value = trim_unicode(piece.substr(equals + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one,
    // which would make the length below wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string unquoted;
        std::string_view inner = value.substr(1, value.size() - 2);
        for (size_t i = 0; i < inner.size(); ++i) {
            // The backslash goes and the character after it stays, whatever it is, so \" yields a
            // plain quote. A backslash with nothing after it is dropped.
            if (inner[i] == '\\' && i + 1 < inner.size())
                ++i;
            else if (inner[i] == '\\')
                continue;
            unquoted.push_back(inner[i]);
        }
        return { name, unquoted };
    }
    return { name, std::string(value) };
}

// RFC 7235's token68: base64-like characters followed by at least one "=" of padding.
bool is_padded_token68(std::string_view text)
{
    // Padding may stand only at the end and must exist: "YWI=" passes, "a=b" and "abc" do not.
    size_t padding = text.find('=');
    if (padding == 0 || padding == std::string_view::npos
        || text.find_first_not_of('=', padding) != std::string_view::npos)
        return false;
    for (char c : text.substr(0, padding)) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '+' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}

// Matching ignores case. An unrecognised scheme keeps the spelling it was received in.
ChallengeScheme scheme_from_word(std::string_view word)
{
    std::string lower = ascii_lowercase(word);
    if (lower == "basic")
        return { SchemeKind::Basic, {} };
    if (lower == "bearer")
        return { SchemeKind::Bearer, {} };
    if (lower == "digest")
        return { SchemeKind::Digest, {} };
    if (lower == "ntlm")
        return { SchemeKind::Ntlm, {} };
    if (lower == "negotiate")
        return { SchemeKind::Negotiate, {} };
    return { SchemeKind::Other, std::string(word) };
}

// A quoted-string with backslash and double quote escaped.
std::string quoted(std::string_view text)
{
    // Restores the escapes parse_param removed: a realm is hashed in its plain form but sent in
    // its quoted one.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace

// Works in two passes: split at commas outside quotes, then group the pieces. A piece whose first
// word has no "=" opens a challenge; the others are parameters of the one before. So Digest
// realm="a,b", nonce="x", Basic realm="c" gives three pieces and two challenges.
void parse_challenges(std::string_view value, std::vector<Challenge>& challenges)
{
    std::vector<std::string_view> pieces;
    auto add_piece = [&pieces](std::string_view raw) {
        std::string_view piece = trim_unicode(raw);
        if (!piece.empty())
            pieces.push_back(piece);
    };
    bool in_quotes = false;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Steps over the escaped character, so that \" inside a quoted string does not end it and
        // expose its commas.
        if (in_quotes && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"')
            in_quotes = !in_quotes;
        else if (c == ',' && !in_quotes) {
            add_piece(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece has no comma behind it. After an unclosed quote it holds everything that
    // remains.
    add_piece(value.substr(std::min(start, value.size())));

    auto is_param = [](std::string_view piece) {
        return piece.substr(0, find_unicode_space(piece)).find('=') != std::string_view::npos;
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        size_t word_end = find_unicode_space(piece);
        std::string_view word = piece.substr(0, word_end);
        // The list may already hold challenges from an earlier call, and a leading parameter then
        // joins the last of them. With an empty list it is dropped.
        if (word.find('=') != std::string_view::npos) {
            if (!challenges.empty())
                challenges.back().params.push_back(parse_param(piece));
            continue;
        }
        Challenge challenge { scheme_from_word(word), {} };
        std::string_view rest = word_end < piece.size() ? trim_unicode(piece.substr(word_end)) : std::string_view {};
        if (!rest.empty()) {
            // Base64 credentials end in "=" padding; alone in their challenge they are a token68, not a parameter.
            bool alone = i + 1 == pieces.size() || !is_param(pieces[i + 1]);
            // Without this test "Negotiate YWI=" would yield a parameter "ywi" with an empty
            // value, its letter case lost.
            if (alone && is_padded_token68(rest))
                challenge.params.emplace_back("token68", std::string(rest));
            else
                challenge.params.push_back(parse_param(rest));
        }
        challenges.push_back(std::move(challenge));
    }
    // A line break in a text the Digest answer repeats would make that answer an unsendable header.
    auto breaks_answer = [](const Challenge& challenge) {
        if (challenge.scheme.kind != SchemeKind::Digest)
            return false;
        // These are the received texts copied into the answer as they stand. The algorithm is
        // copied too, but digest_hash accepts only spellings of two names, which leaves no room
        // for a line break.
        for (const char* name : { "realm", "nonce", "opaque" }) {
            auto text = challenge.param(name);
            if (text && text->find_first_of("\r\n") != std::string::npos)
                return true;
        }
        return false;
    };
    // Checks the whole list, because a parameter from this value may have joined a challenge that
    // was there before.
    std::erase_if(challenges, breaks_answer);
}

// A higher rank is preferred. Schemes at 0 are still eligible, since choose_challenge starts from
// -1.
int scheme_rank(const ChallengeScheme& scheme)
{
    switch (scheme.kind) {
    case SchemeKind::Digest:
        return 3;
    case SchemeKind::Basic:
        return 2;
    case SchemeKind::Bearer:
        return 1;
    default:
        return 0;
    }
}

std::optional<Challenge> choose_challenge(std::vector<Challenge> challenges, bool bearer_only)
{
    std::optional<Challenge> best;
    int best_rank = -1;
    for (auto& challenge : challenges) {
        bool candidate
            = !bearer_only || challenge.scheme.kind == SchemeKind::Bearer || challenge.scheme.kind == SchemeKind::Other;
        if (!candidate)
            continue;
        int rank = scheme_rank(challenge.scheme);
        // On equal rank the later challenge replaces the earlier one. The result is empty when
        // there is no candidate.
        if (rank >= best_rank) {
            best = std::move(challenge);
            best_rank = rank;
        }
    }
    return best;
}

// A port given by the URL wins over the scheme's default; 0 means that neither is known.
uint16_t credentials_port(const qel_url::Url& url)
{
    if (auto port = url.port_number())
        return *port;
    std::string_view scheme = url.scheme();
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return 0;
}

// User "a" with password "b" is joined as "a:b" and gives "Basic YTpi".
std::string basic_authorization(std::string_view user, std::string_view password)
{
    std::string joined = fmt::format("{}:{}", user, password);
    return "Basic " + base64_encode(as_bytes(joined));
}

// Any other algorithm, "MD5-sess" included, yields none, and digest_authorization then gives no
// answer.
std::optional<std::string> digest_hash(std::string_view algorithm, std::string_view text)
{
    std::string name = ascii_uppercase(algorithm);
    if (name == "SHA-256")
        return to_lower_hex(sha256(as_bytes(text)));
    if (name == "MD5")
        return to_lower_hex(md5(as_bytes(text)));
    return std::nullopt;
}

std::string make_client_nonce()
{
    uint8_t bytes[8];
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 8 are filled; they become 16 hex digits.
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0)
            filled += size_t(got);
        else if (errno != EINTR)
            qel::panic("qel_part_http: the system's random source is unavailable");
    }
    return to_lower_hex(bytes);
}

// Path and query without scheme, host or fragment, such as "/a?b=1". The server hashes this text
// too, so it must match the target the request is sent with.
std::string digest_uri(const qel_url::Url& url)
{
    std::string uri = url.pathname();
    if (auto query = url.query())
        uri += "?" + *query;
    return uri;
}

std::optional<std::string> digest_authorization(const Challenge& challenge, const DigestInput& input)
{
    auto realm = challenge.param("realm");
    auto nonce = challenge.param("nonce");
    if (!realm || !nonce)
        return std::nullopt;
    // A challenge that names no algorithm means MD5, and the answer then states that default.
    std::string algorithm = challenge.param("algorithm").value_or("MD5");
    auto ha1 = digest_hash(algorithm, fmt::format("{}:{}:{}", input.user, *realm, input.password));
    if (!ha1)
        return std::nullopt;
    // Cannot be none here: the same algorithm has just produced ha1.
    auto ha2 = *digest_hash(algorithm, fmt::format("{}:{}", input.method, input.uri));

    bool qop_auth = false;
    if (auto qop = challenge.param("qop")) {
        std::string_view rest = *qop;
        while (true) {
            size_t comma = rest.find(',');
            // Compares whole list entries, so "auth-int, auth" matches through its second entry
            // and "auth-int" alone does not. On the last entry, comma is npos and substr takes all
            // that is left.
            if (trim_unicode(rest.substr(0, comma)) == "auth")
                qop_auth = true;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }

    // With qop the hash also covers the count and the client nonce; without it only ha1, the
    // server's nonce and ha2 are joined.
    std::string response = qop_auth
        ? *digest_hash(algorithm, fmt::format("{}:{}:00000001:{}:auth:{}", *ha1, *nonce, input.client_nonce, ha2))
        : *digest_hash(algorithm, fmt::format("{}:{}:{}", *ha1, *nonce, ha2));

    // The algorithm is written back unquoted as received; it can only be a spelling of MD5 or SHA-256 here.
    std::string value = fmt::format("Digest username={}, realm={}, nonce={}, uri={}, algorithm={}, response={}",
        quoted(input.user), quoted(*realm), quoted(*nonce), quoted(input.uri), algorithm, quoted(response));
    // The server recomputes the response from these fields, so the count, nonce and qop must equal
    // those hashed above.
    if (qop_auth)
        value += fmt::format(", qop=auth, nc=00000001, cnonce={}", quoted(input.client_nonce));
    if (auto opaque = challenge.param("opaque"))
        value += fmt::format(", opaque={}", quoted(*opaque));
    return value;
}

} // namespace qel_part_http::client
