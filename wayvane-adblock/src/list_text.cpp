/*
 * Inspects the text of a filter list before it is parsed: which format it has, how many rules of
 * each sort, and what its header says about expiry and title. Each check walks the lines through
 * for_each_line with a callback that answers false to stop early. The format test comes first when
 * counting, since hosts lines and filter rules are counted differently. Nothing is kept between
 * calls.
 */
#include "wayvane_adblock/list_text.hpp"

#include "lines.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/utf8.hpp"

#include <charconv>
#include <vector>

namespace wayvane_adblock {

namespace {

using qel::utf8::trim;

// Pieces separated by Unicode white space; ill-formed bytes are not white space.
std::vector<std::string_view> split_white(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    // npos means that no piece is open; otherwise this is the offset where the current one began.
    size_t piece = std::string_view::npos;
    while (at < s.size()) {
        auto step = qel::utf8::decode_step(s.substr(at));
        bool white = step.valid && qel::utf8::is_white_space(step.scalar);
        if (white && piece != std::string_view::npos) {
            out.push_back(s.substr(piece, at - piece));
            piece = std::string_view::npos;
        } else if (!white && piece == std::string_view::npos) {
            piece = at;
        }
        at += step.length;
    }
    if (piece != std::string_view::npos)
        out.push_back(s.substr(piece));
    return out;
}

// Calls `f(line)` for each line until it answers false; the text after the last line end is the last line.
template<typename F> void for_each_line(std::string_view text, F&& f)
{
    // A text that ends in a line end yields one more, empty line, and an empty text yields a
    // single empty one, so callbacks must cope with empty lines.
    while (true) {
        auto line = detail::take_line(text);
        if (!f(line.text) || !line.ended)
            return;
    }
}

bool contains(std::string_view s, std::string_view part)
{
    return s.find(part) != std::string_view::npos;
}

bool is_hosts_address(std::string_view s)
{
    return s == "0.0.0.0" || s == "127.0.0.1" || s == "::" || s == "::1";
}

// Stops at the maximum, so a count never wraps back to zero.
void bump(uint32_t& n)
{
    if (n != UINT32_MAX)
        ++n;
}

} // namespace

// Looks for the markers anywhere in the line, since a rule may begin with the domains it applies
// to, as in "shop##.banner".
bool is_cosmetic_rule(std::string_view line)
{
    for (std::string_view marker : { "##", "#@#", "#?#", "#@?#", "#$#", "#@$#", "#%#" }) {
        if (contains(line, marker))
            return true;
    }
    return false;
}

bool is_hosts_list(std::string_view text, DeclaredFormat declared)
{
    if (declared == DeclaredFormat::Hosts)
        return true;
    int content = 0;
    bool hosts = true;
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '!' || line.front() == '#')
            return true;
        auto pieces = split_white(line.substr(0, line.find('#')));
        if (pieces.size() != 2 || !is_hosts_address(pieces[0])) {
            hosts = false;
            return false;
        }
        return ++content < 20;
    });
    // A text of comments alone has nothing against it but is still not taken as hosts.
    return hosts && content > 0;
}

engine::ParseFormat detect_list_format(std::string_view text, DeclaredFormat declared)
{
    return is_hosts_list(text, declared) ? engine::ParseFormat::Hosts : engine::ParseFormat::Standard;
}

// Counts the rules, or explains why the text is no list. Unsupported rules are also counted as
// network or cosmetic, so the three numbers must not be added up.
std::expected<RuleCounts, std::string> validate_list(std::string_view text, DeclaredFormat declared)
{
    std::string_view start = text;
    while (start.starts_with("\xEF\xBB\xBF"))
        start.remove_prefix(3);
    start = trim(start);
    if (start.starts_with('<'))
        return std::unexpected(std::string("the response is an HTML page, not a filter list"));
    bool hosts = is_hosts_list(text, declared);
    RuleCounts counts;
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '!' || line.front() == '[')
            return true;
        if (hosts) {
            if (line.front() == '#')
                return true;
            auto pieces = split_white(line.substr(0, line.find('#')));
            // One piece is a bare host name, two are an address and a name. Other lines are passed
            // over without an error.
            if (pieces.size() == 1 || pieces.size() == 2)
                bump(counts.network);
            return true;
        }
        // A leading "#" alone does not make a comment here, because generic cosmetic rules start
        // with "##".
        if (line == "#" || line.starts_with("# "))
            return true;
        bool cosmetic = is_cosmetic_rule(line);
        bump(cosmetic ? counts.cosmetic : counts.network);
        bool unsupported = false;
        for (std::string_view marker : { "##+js(", "#@#+js(", "#%#", "#$#", "$$", "##^" }) {
            if (contains(line, marker))
                unsupported = true;
        }
        // Looks at the options after the last "$", each without its leading "~". Names listed with
        // "=" need a value to count, while "removeparam" matches with or without one.
        if (!unsupported && !cosmetic) {
            if (size_t dollar = line.rfind('$'); dollar != std::string_view::npos) {
                std::string_view options = line.substr(dollar + 1);
                while (!unsupported) {
                    size_t comma = options.find(',');
                    std::string_view option = options.substr(0, comma);
                    while (option.starts_with('~'))
                        option.remove_prefix(1);
                    for (std::string_view name :
                        { "redirect=", "redirect-rule=", "replace=", "removeparam", "urltransform", "hls=" }) {
                        if (option.starts_with(name))
                            unsupported = true;
                    }
                    if (comma == std::string_view::npos)
                        break;
                    options.remove_prefix(comma + 1);
                }
            }
        }
        if (unsupported)
            bump(counts.unsupported);
        return true;
    });
    // A list whose rules are all unsupported still passes, as those were counted above too.
    if (counts.network == 0 && counts.cosmetic == 0)
        return std::unexpected(std::string("the list has no rules"));
    return counts;
}

// Gives the expiry in seconds, or none if it is absent or unreadable. "! Expires: 4 days" splits
// into "4" and "days" and gives 4 * 86400 = 345600. The search ends after 64 lines.
std::optional<uint64_t> list_expires(std::string_view text)
{
    std::optional<uint64_t> result;
    int seen = 0;
    for_each_line(text, [&](std::string_view raw) {
        if (++seen > 64)
            return false;
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '[' || line.front() == '#')
            return true;
        // The first rule ends the header, so a later "Expires" comment is not considered.
        if (line.front() != '!')
            return false;
        std::string_view rest = trim(line.substr(1));
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
            return true;
        std::string_view key = trim(rest.substr(0, colon));
        if (!qel::ascii_equal_ignoring_case(key, "expires"))
            return true;
        auto pieces = split_white(rest.substr(colon + 1));
        if (pieces.empty())
            return false;
        std::string_view number = pieces[0];
        // from_chars does not accept a leading plus sign.
        if (number.starts_with('+'))
            number.remove_prefix(1);
        uint64_t value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The whole piece must be digits: "4days" stops at the "d" and gives no expiry.
        if (number.empty() || ec != std::errc() || end != number.data() + number.size())
            return false;
        char unit = 'd';
        // Only the first letter of the unit counts, so "h", "Hours" and "hrs" are alike. A number
        // alone means days.
        if (pieces.size() > 1) {
            unit = qel::ascii_lower(pieces[1].front());
        }
        uint64_t factor = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 0;
        // Refuses other units, and values whose product would overflow 64 bits.
        if (factor == 0 || value > UINT64_MAX / factor)
            return false;
        result = value * factor;
        return false;
    });
    return result;
}

// Takes the first non-empty title within 40 lines. Unlike list_expires it skips over rules instead
// of stopping at them, and the key must be spelled exactly "Title:".
std::optional<std::string> list_title(std::string_view text)
{
    std::optional<std::string> result;
    int seen = 0;
    for_each_line(text, [&](std::string_view raw) {
        if (++seen > 40)
            return false;
        std::string_view line = trim(raw);
        if (!line.starts_with('!'))
            return true;
        std::string_view rest = trim(line.substr(1));
        if (!rest.starts_with("Title:"))
            return true;
        std::string_view value = trim(rest.substr(6));
        if (value.empty())
            return true;
        // The first 80 characters, not bytes.
        size_t at = 0;
        // Advances by whole decoded steps, so the cut never splits a valid multi-byte character.
        for (int n = 0; n < 80 && at < value.size(); ++n)
            at += qel::utf8::decode_step(value.substr(at)).length;
        result = std::string(value.substr(0, at));
        return false;
    });
    return result;
}

} // namespace wayvane_adblock
