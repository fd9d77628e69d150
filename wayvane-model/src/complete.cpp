/*
 * Ranks library rows against typed text, giving one inline completion and a list of address-bar
 * suggestions. rank_completions sends the text to complete_host when it holds no slash after its
 * scheme, and otherwise to complete_address; both test candidates through TypedPrefix and keep the
 * best Ranked entry. resolve_address_input takes a finished completion and builds the list around
 * it, using RowText to match words and normalized addresses to avoid listing a page twice.
 * visit_score supplies the base score on both paths. Many helpers pass string views into rows,
 * keys or reused buffers, so those owners must stay alive and unchanged while a view is in use.
 */
#include "wayvane_model/complete.hpp"

#include "simple_url.hpp"
#include "text.hpp"
#include "wayvane_model/address.hpp"

#include "qel_base/ascii.hpp"
#include "qel_url/url.hpp"
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace wayvane_model {

namespace {

std::string_view without_www(std::string_view text)
{
    if (text.size() >= 4 && text.starts_with("www."))
        text.remove_prefix(4);
    return text;
}

// Cuts after the first "://" wherever it stands; text without one comes back whole. The result
// views the argument.
std::string_view after_scheme(std::string_view url)
{
    auto separator = url.find("://");
    return separator == std::string_view::npos ? url : url.substr(separator + 3);
}

// The typed text, prepared once per call so that each row costs one comparison.
class TypedPrefix {
public:
    // Keeps a view of the typed text, which must outlive this object. The lower-cased copy is
    // filled for ASCII text and stays empty otherwise, so match() checks m_ascii before relying on
    // it.
    explicit TypedPrefix(std::string_view typed)
        : m_typed(typed)
        , m_ascii(text::is_ascii(typed))
        , m_lower(m_ascii ? text::ascii_lowercase(typed) : std::string {})
    { }

    // The length in bytes of the candidate's part that the typed text covers, or none.
    std::optional<size_t> match(std::string_view candidate) const
    {
        // The byte comparison holds when the compared head of the candidate is ASCII too. A
        // non-ASCII character can lower-case to an ASCII letter, as the Kelvin sign does to "k",
        // so such a head goes to the slower walk instead of being rejected.
        if (m_ascii && text::is_ascii(candidate.substr(0, std::min(candidate.size(), m_lower.size())))) {
            if (candidate.size() < m_lower.size())
                return std::nullopt;
            for (size_t i = 0; i < m_lower.size(); ++i) {
                if (text::ascii_lower(candidate[i]) != m_lower[i])
                    return std::nullopt;
            }
            return m_lower.size();
        }
        return unicode_match(candidate);
    }

private:
    // Walks both texts one character at a time, since equal characters may take different numbers
    // of bytes. A candidate that ends first is no match.
    std::optional<size_t> unicode_match(std::string_view candidate) const
    {
        size_t typed_pos = 0;
        size_t candidate_pos = 0;
        while (typed_pos < m_typed.size()) {
            if (candidate_pos >= candidate.size())
                return std::nullopt;
            char32_t a = text::next_char(m_typed, typed_pos);
            char32_t b = text::next_char(candidate, candidate_pos);
            if (a == b)
                continue;
            if (a < 0x80 && b < 0x80) {
                if (text::ascii_lower(char(a)) != text::ascii_lower(char(b)))
                    return std::nullopt;
                continue;
            }
            if (text::lower_mapping(a) != text::lower_mapping(b))
                return std::nullopt;
        }
        // This counts bytes of the candidate, not of the typed text. A typed "k" that meets the
        // Kelvin sign covers three bytes, and callers cut the candidate at this position.
        return candidate_pos;
    }

    std::string_view m_typed;
    bool m_ascii;
    std::string m_lower;
};

// Steps down with age, and each bound belongs to the lower step: an age of exactly 345,600,000
// weighs 70, not 100. A last visit later than now gives a negative age and so weighs 100.
double recency_weight(int64_t last_visit, int64_t now)
{
    // Zero is handled before the subtraction and gets a fixed weight between the two lowest steps,
    // 30 and 10.
    if (last_visit == 0)
        return 20;
    int64_t age = 0;
    // On overflow the age is clamped to the end it ran past. A positive last_visit means now lies
    // far below it, so the age becomes the minimum and weighs 100; a negative one means a huge
    // age, which weighs 10.
    if (__builtin_sub_overflow(now, last_visit, &age))
        age = last_visit > 0 ? INT64_MIN : INT64_MAX;
    if (age < 345'600'000)
        return 100;
    if (age < 1'209'600'000)
        return 70;
    if (age < 2'678'400'000)
        return 50;
    if (age < 7'776'000'000)
        return 30;
    return 10;
}

// Ranking order: score descending, then a text ascending, then input order.
struct Ranked {
    double score;
    std::string_view key;
    size_t index;

    // "Less" means better, so the smallest entry wins and an ascending sort puts the best first.
    // The index settles full ties, which keeps the outcome the same even with a sort that is not
    // stable.
    friend bool operator<(const Ranked& a, const Ranked& b)
    {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.key != b.key)
            return a.key < b.key;
        return a.index < b.index;
    }
};

// The host is a view, either into the row's address or into the storage string given to web_host,
// so it holds until that storage is next written.
struct WebHost {
    bool https = false;
    std::string_view host; // lower-cased
    std::optional<uint16_t> port;
};

// The host of an http(s) row; `storage` keeps a host that had to be parsed.
bool web_host(std::string_view url, WebHost& out, std::string& storage)
{
    // The quick path avoids a full parse. Addresses it does not accept go through the URL parser,
    // where other schemes and addresses without a host are refused; out is then left as it was.
    if (auto simple = simple_web_authority(url)) {
        out = { simple->https, simple->host, simple->port };
        return true;
    }
    auto parsed = qel_url::Url::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https"))
        return false;
    auto host = parsed->host_string();
    if (!host)
        return false;
    storage = text::ascii_lowercase(*host);
    out = { parsed->scheme() == "https", storage, parsed->port_number() };
    return true;
}

// Together with std::equal_to<>, is_transparent lets the map be searched with a string_view,
// without building a std::string for each lookup.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};

// Sums up the rows that share a host and port. It owns its strings because the views it is made
// from may point into buffers that the next row overwrites.
struct HostRecord {
    std::string host;
    std::string with_port; // the host, then ':' and the port when there is one
    bool https = false;
    double score = 0;
    std::optional<uint16_t> port;
};

// Replaces the old contents of out but can reuse its capacity, which is why the row loop passes
// the same string again and again. Host "example.org" with port 8080 gives "example.org:8080".
void assign_with_port(std::string& out, std::string_view host, std::optional<uint16_t> port)
{
    out.assign(host);
    if (port) {
        // A 16-bit port has at most five digits, so to_chars cannot run out of room. It writes no
        // terminator, hence the append by range.
        char digits[8];
        auto end = std::to_chars(digits, digits + sizeof digits, *port).ptr;
        out += ':';
        out.append(digits, end);
    }
}

std::string with_port(std::string_view host, std::optional<uint16_t> port)
{
    std::string out;
    assign_with_port(out, host, port);
    return out;
}

// Candidates of a host, in order: without "www." (when it has one), then as it is.
template<typename F>
std::optional<std::pair<std::string, size_t>> first_candidate_match(const HostRecord& record, const F& match)
{
    std::string bare = with_port(without_www(record.host), record.port);
    if (auto covered = match(bare))
        return std::pair { std::move(bare), *covered };
    if (bare != record.with_port) {
        if (auto covered = match(record.with_port))
            return std::pair { record.with_port, *covered };
    }
    return std::nullopt;
}

enum class RequiredScheme : uint8_t {
    None,
    Http,
    Https,
};

std::optional<InlineCompletion> complete_host(std::string_view typed, std::string_view match_text,
    RequiredScheme required, std::span<const LibraryMatch> rows, int64_t now)
{
    TypedPrefix prefix(match_text);
    auto match = [&](std::string_view candidate) { return prefix.match(candidate); };

    // Only records with a matching candidate can decide, and a host's rows all share its candidates, so rows of
    // other hosts are passed over before any record is made.
    std::vector<HostRecord> records;
    std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> by_key;
    WebHost host;
    std::string storage;
    std::string key;
    std::string bare_key;
    for (const auto& row : rows) {
        if (!web_host(row.url, host, storage))
            continue;
        std::string_view candidate = host.host;
        if (host.port) {
            assign_with_port(key, host.host, host.port);
            candidate = key;
        }
        auto bare = without_www(host.host);
        bool matches = match(candidate).has_value();
        if (!matches && bare.size() != host.host.size()) {
            assign_with_port(bare_key, bare, host.port);
            matches = match(bare_key).has_value();
        }
        if (!matches)
            continue;
        // The map stores positions rather than pointers, because push_back may move the records.
        // For the same reason the reference below is taken after the insertion.
        auto found = by_key.find(candidate);
        if (found == by_key.end()) {
            found = by_key.emplace(std::string(candidate), records.size()).first;
            records.push_back(HostRecord { std::string(host.host), std::string(candidate), host.https, 0, host.port });
        }
        auto& record = records[found->second];
        double score = visit_score(row, now);
        record.score += score;
        record.https = record.https || host.https;
    }

    std::optional<Ranked> best;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        if (required == RequiredScheme::Https && !record.https)
            continue;
        if (required == RequiredScheme::Http && record.https)
            continue;
        // The key views the record's host, which holds because no record is added after this
        // point. Hosts that differ by port alone tie on the key and fall back to the order in
        // which they were first met.
        Ranked ranked { record.score, record.host, i };
        if (!best || ranked < *best)
            best = ranked;
    }
    if (!best)
        return std::nullopt;
    const auto& record = records[best->index];
    auto decided = first_candidate_match(record, match);
    // When the typed text already covers the whole candidate there is nothing to add, and the next
    // best host is not tried.
    if (!decided || decided->second == decided->first.size())
        return std::nullopt;
    std::string url = std::string(record.https ? "https" : "http") + "://" + record.with_port + "/";
    return InlineCompletion {
        std::string(typed) + decided->first.substr(decided->second),
        std::move(url),
        qel::utf8::scalar_count(typed),
    };
}

// Ranks single rows by their own scores instead of summing them per host, because typed text with
// a slash points at a particular page.
std::optional<InlineCompletion> complete_address(std::string_view typed, std::string_view match_text,
    std::string_view typed_scheme_prefix, std::span<const LibraryMatch> rows, int64_t now)
{
    TypedPrefix prefix(match_text);
    auto rest_of = [&](const LibraryMatch& row) -> std::optional<std::string_view> {
        auto candidate = after_scheme(row.url);
        auto bare = without_www(candidate);
        if (auto covered = prefix.match(bare))
            return bare.substr(*covered);
        if (bare.size() != candidate.size()) {
            if (auto covered = prefix.match(candidate))
                return candidate.substr(*covered);
        }
        return std::nullopt;
    };

    std::optional<Ranked> best;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (!typed_scheme_prefix.empty() && !row.url.starts_with(typed_scheme_prefix))
            continue;
        if (!rest_of(row))
            continue;
        Ranked ranked { visit_score(row, now), row.url, i };
        if (!best || ranked < *best)
            best = ranked;
    }
    if (!best)
        return std::nullopt;
    const auto& row = rows[best->index];
    auto rest = *rest_of(row);
    // The best row is already typed in full, so there is no completion, even if a lower-ranked row
    // is longer.
    if (rest.empty())
        return std::nullopt;
    return InlineCompletion { std::string(typed) + std::string(rest), row.url, qel::utf8::scalar_count(typed) };
}

// Gives the text by which two addresses count as the same page. An address that cannot be made
// canonical stands for itself, so there is always a key to compare.
std::string normalized_address(std::string_view url)
{
    if (auto simple = simple_web_url(url))
        return simple_canonical(url, *simple);
    return canonical_page_url(url).value_or(std::string(url));
}

// Whether a row is the page with the given normalised address. Rows of another site are told apart by their
// authority alone, without normalising them.
class SamePage {
public:
    // m_key is declared before m_authority and so is initialised first. Swapping the two members
    // would make the authority read a key that does not exist yet.
    explicit SamePage(std::string key)
        : m_key(std::move(key))
        , m_authority(simple_web_authority(m_key))
    { }
    // The authority views the key.
    SamePage(const SamePage&) = delete;
    SamePage& operator=(const SamePage&) = delete;

    bool operator()(std::string_view url) const
    {
        // Rejects early only when both authorities can be read the simple way; in other cases the
        // full comparison decides.
        if (m_authority) {
            if (auto authority = simple_web_authority(url)) {
                if (authority->https != m_authority->https || authority->host != m_authority->host
                    || authority->port != m_authority->port)
                    return false;
            }
        }
        // Compares against the key directly, which avoids building a normalized string for each
        // row.
        if (auto simple = simple_web_url(url))
            return simple_canonical_equals(url, *simple, m_key);
        return normalized_address(url) == m_key;
    }

    const std::string& key() const { return m_key; }

private:
    std::string m_key;
    std::optional<SimpleAuthority> m_authority;
};

bool all_ascii(std::span<const std::string> words)
{
    return std::ranges::all_of(words, [](const std::string& word) { return text::is_ascii(word); });
}

// ASCII lower-casing of every byte, eight at a time; other bytes are kept. Answers whether any byte was not ASCII.
bool ascii_lower_into(std::string& out, std::string_view from)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t high_bits = 0x8080808080808080ull;
    // The output has the same length as the input, and each byte keeps its position.
    out.resize(from.size());
    char* destination = out.data();
    const char* source = from.data();
    size_t size = from.size();
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, source + i, 8);
        // With the top bit cleared, a byte is at most 0x7F and the larger addend is 0x3F. The sum
        // stays below 0x100, so nothing carries into the neighbouring byte.
        uint64_t low7 = word & ~high_bits;
        uint64_t at_least_a = low7 + (0x80 - 'A') * ones;
        uint64_t above_z = low7 + (0x80 - 'Z' - 1) * ones;
        // The top bit ends up set for 'A' to 'Z' alone. 'A' (0x41) gives 0x80 and 0x66, which
        // differ in that bit; '[' (0x5B) gives 0x9A and 0x80, which do not. Masking with ~word
        // drops bytes that were not ASCII.
        uint64_t upper = (at_least_a ^ above_z) & ~word & high_bits;
        // Moves 0x80 down to 0x20, the bit that separates the cases: 0x41 becomes 0x61. The top
        // bits stay untouched, so they can still be collected in high.
        word |= upper >> 2;
        high |= word;
        std::memcpy(destination + i, &word, 8);
    }
    // Handles the last bytes, fewer than eight. Their top bits land in the lowest byte of high,
    // which the final mask covers as well.
    for (; i < size; ++i) {
        auto c = static_cast<unsigned char>(source[i]);
        high |= c;
        destination[i] = qel::ascii_lower(char(c));
    }
    return high & high_bits;
}

// Lower-cased fields of a row, built into buffers that live across rows.
class RowText {
public:
    // Views the words, which must outlive this object. They must already be lower-cased, as
    // query_words leaves them, because matches() looks for them exactly.
    explicit RowText(std::span<const std::string> words)
        : m_words(words)
        , m_ascii_words(all_ascii(words))
    { }

    bool matches(const LibraryMatch& row)
    {
        fill(m_title, row.title);
        fill(m_address, without_www(after_scheme(row.url)));
        return std::ranges::all_of(m_words, [&](const std::string& word) {
            return m_title.find(word) != std::string::npos || m_address.find(word) != std::string::npos;
        });
    }

    // Belongs to the row last given to matches() and changes with the next call.
    const std::string& address() const { return m_address; }

private:
    void fill(std::string& out, std::string_view from)
    {
        // An ASCII word can only meet ASCII characters of the lowered text, and those come from ASCII characters
        // of the original, save for two characters whose lower-case forms hold ASCII letters.
        if (m_ascii_words) {
            if (!ascii_lower_into(out, from))
                return;
            if (from.find("\xC4\xB0") == std::string_view::npos && from.find("\xE2\x84\xAA") == std::string_view::npos)
                return;
        }
        text::lower_into(out, from);
    }

    std::span<const std::string> m_words;
    bool m_ascii_words;
    std::string m_title;
    std::string m_address;
};

std::vector<std::string> query_words(std::string_view trimmed)
{
    // A query made up of '?' alone finds no other character; the clamp to the size then leaves it
    // empty.
    trimmed.remove_prefix(std::min(trimmed.find_first_not_of('?'), trimmed.size()));
    std::string lower = text::lowered(trimmed);
    std::vector<std::string> words;
    std::string_view rest = lower;
    size_t pos = 0;
    size_t word_start = 0;
    auto take = [&](std::string_view word) {
        for (std::string_view prefix : { "https://", "http://", "www." }) {
            while (word.starts_with(prefix))
                word.remove_prefix(prefix.size());
        }
        // Runs of white space, and words that were nothing but a prefix, end up empty here and are
        // dropped.
        if (!word.empty())
            words.emplace_back(word);
    };
    while (pos < rest.size()) {
        // The start is saved before next_char moves pos, so that the word ends before the white
        // space and the next one begins after it, however many bytes that character takes.
        size_t char_start = pos;
        if (text::is_white_space(text::next_char(rest, pos))) {
            take(rest.substr(word_start, char_start - word_start));
            word_start = pos;
        }
    }
    take(rest.substr(word_start));
    return words;
}

} // namespace

// Three visits, two of them typed, at weight 100 and bookmarked give (3 + 2 * 2) * 100 * 1.4 =
// 980.
double visit_score(const LibraryMatch& row, int64_t now)
{
    // A row without visits counts as one, so a bookmark that was never opened still scores 1 * 20
    // * 1.4 = 28 instead of zero.
    double count = double(std::max<uint32_t>(row.visits, 1)) + 2.0 * double(row.typed);
    return recency_weight(row.last_visit, now) * count * (row.bookmarked ? 1.4 : 1.0);
}

// Returns the rest of the candidate in its own spelling: "EXA" against "example.org" gives
// "mple.org". A candidate covered in full gives an empty string, while a mismatch gives none.
std::optional<std::string> strip_typed_prefix(std::string_view typed, std::string_view candidate)
{
    auto covered = TypedPrefix(typed).match(candidate);
    if (!covered)
        return std::nullopt;
    return std::string(candidate.substr(*covered));
}

std::optional<InlineCompletion> rank_completions(
    std::string_view typed, std::span<const LibraryMatch> rows, int64_t now)
{
    if (typed.empty() || typed.front() == '?' || text::has_white_space(typed))
        return std::nullopt;
    std::string lower = text::lowered(typed);
    RequiredScheme required = RequiredScheme::None;
    std::string_view match_text = typed;
    std::string_view scheme_prefix;
    // The scheme is recognised in the lowered copy but cut from the typed text itself, so
    // match_text and the completed text keep the user's spelling.
    if (lower.starts_with("https://")) {
        required = RequiredScheme::Https;
        scheme_prefix = "https://";
        match_text = typed.substr(8);
    } else if (lower.starts_with("http://")) {
        required = RequiredScheme::Http;
        scheme_prefix = "http://";
        match_text = typed.substr(7);
    }
    // An empty prefix would match each candidate, so a bare scheme would complete to whichever
    // host ranks highest.
    if (required != RequiredScheme::None && match_text.empty())
        return std::nullopt;
    if (match_text.find('/') != std::string_view::npos)
        return complete_address(typed, match_text, scheme_prefix, rows, now);
    return complete_host(typed, match_text, required, rows, now);
}

// Suits a single check, since the buffers are built anew per call; resolve_address_input keeps one
// RowText for all its rows.
bool row_matches_words(std::span<const std::string> words, const LibraryMatch& row)
{
    if (words.empty())
        return true;
    return RowText(words).matches(row);
}

std::string address_without_scheme(std::string_view url)
{
    return std::string(without_www(after_scheme(url)));
}

// False when the new query is a beginning of the previous one, equal text included. Going from
// "exam" to "exa" gives false; from "exa" to "exam" or "exb" gives true.
bool query_not_shortened(std::string_view previous, std::string_view query)
{
    return !previous.starts_with(query);
}

// The list runs in a fixed order: the completion or else the typed address, the search for the
// typed text, engine suggestions, then library pages by rank. Blank input gives an empty list.
std::vector<Suggestion> resolve_address_input(std::string_view query, const std::optional<InlineCompletion>& completion,
    std::span<const LibraryMatch> rows, std::span<const std::string> open_tabs,
    std::span<const std::string> engine_suggestions, int64_t now, SuggestionLimits limits)
{
    std::vector<Suggestion> list;
    auto trimmed = text::trim(query);
    if (trimmed.empty())
        return list;
    auto input = classify_address_input(trimmed);
    std::vector<std::string> seen;
    auto is_seen = [&](const std::string& key) { return std::ranges::find(seen, key) != seen.end(); };

    if (completion) {
        SamePage same_page(normalized_address(completion->url));
        std::string title;
        for (const auto& row : rows) {
            // The first row for the completed page lends its title; without such a row the title
            // stays empty.
            if (same_page(row.url)) {
                title = row.title;
                break;
            }
        }
        list.push_back({ Suggestion::Page { completion->url, std::move(title), SuggestionKind::Completion } });
        seen.push_back(same_page.key());
    } else if (auto* address = std::get_if<AddressInput::Address>(&input.value)) {
        list.push_back({ Suggestion::OpenAddress { address->url } });
        seen.push_back(normalized_address(address->url));
    }

    auto* search = std::get_if<AddressInput::Search>(&input.value);
    // Input classified as something other than a search is still offered as one, with the whole
    // trimmed text as its terms.
    std::string search_text = search ? search->terms : std::string(trimmed);
    list.push_back({ Suggestion::SearchTerms { search_text, false } });

    size_t engine_pushed = 0;
    for (const auto& suggestion : engine_suggestions) {
        if (engine_pushed >= limits.engine)
            break;
        // Equal size plus a matching prefix means equal text apart from ASCII case. Such an echo
        // of the search entry is skipped and does not use up the engine limit.
        if (suggestion.size() == search_text.size() && text::starts_with_ascii_ci(suggestion, search_text))
            continue;
        list.push_back({ Suggestion::SearchTerms { suggestion, true } });
        ++engine_pushed;
    }

    auto words = query_words(trimmed);
    if (words.empty() || limits.library == 0)
        return list;
    std::string joined;
    for (const auto& word : words) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }

    std::vector<Ranked> taking_part;
    RowText row_text(words);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!row_text.matches(rows[i]))
            continue;
        double score = visit_score(rows[i], now);
        // address() must be read right after matches() on the same row. An address that begins
        // with the query is lifted by half, for example from 100 to 150.
        if (row_text.address().starts_with(joined))
            score *= 1.5;
        taking_part.push_back({ score, rows[i].url, i });
    }

    std::vector<std::string> open_keys;
    for (const auto& tab : open_tabs)
        open_keys.push_back(normalized_address(tab));

    // Rows already listed are skipped, so the best few may not be enough: widen the selection until the limit is
    // met or every row has been walked.
    size_t pushed = 0;
    size_t walked = 0;
    size_t selected = 0;
    while (pushed < limits.library && walked < taking_part.size()) {
        if (walked == selected) {
            size_t next
                = std::min(taking_part.size(), std::max<size_t>(selected * 2, limits.library + seen.size() + 4));
            // Entries before selected are already the best ones in order, so sorting from there
            // extends the sorted part without redoing it.
            std::partial_sort(taking_part.begin() + std::ptrdiff_t(selected),
                taking_part.begin() + std::ptrdiff_t(next), taking_part.end());
            selected = next;
        }
        // The position advances before the duplicate check, so skipped rows also bring the loop
        // closer to its end.
        const auto& row = rows[taking_part[walked++].index];
        auto key = normalized_address(row.url);
        if (is_seen(key))
            continue;
        // An open tab takes precedence over a bookmark, and a bookmark over plain history.
        SuggestionKind kind = std::ranges::find(open_keys, key) != open_keys.end() ? SuggestionKind::OpenTab
            : row.bookmarked                                                       ? SuggestionKind::Bookmark
                                                                                   : SuggestionKind::History;
        // The key is moved away here, so it must not be used below this line. Recording it keeps
        // another row for the same page off the list.
        seen.push_back(std::move(key));
        list.push_back({ Suggestion::Page { row.url, row.title, kind } });
        ++pushed;
    }
    return list;
}

} // namespace wayvane_model
