/*
 * Converts between typed reports and the channel events that the view posts to its node. The event
 * builders pair a channel name with a number: a fixed code, or the request id for script results,
 * and the dispatcher chooses its route by that number. Navigation state and metrics travel as
 * fields divided by unit_separator, and their decoders return nothing for malformed text.
 * NavigationStateCell drops a state whose line equals the last one it sent.
 */
#include "qel_piece_webview/channels.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"
#include "qel_piece_webview/reply.hpp"

#include <algorithm>
#include <cmath>

namespace qel_piece_webview {

namespace {

ChannelEvent event(std::string_view name, double number, std::string text)
{
    ChannelEvent out;
    out.value = std::move(text);
    out.name = name;
    out.number = number;
    return out;
}

double clamp_progress(double progress)
{
    // std::clamp would hand NaN back unchanged, so it is caught first; infinity ends up as 1.
    if (std::isnan(progress))
        return 0;
    return std::clamp(progress, 0.0, 1.0);
}

std::optional<double> finite_number(std::string_view text)
{
    auto value = qel::parse_double(qel::utf8::trim(text));
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

} // namespace

// The id takes the place of a code, so it must be at least 1 for the dispatcher to see a reply. A
// double holds whole numbers exactly only up to 9,007,199,254,740,992.
ChannelEvent eval_reply_event(uint64_t request_id, std::string text)
{
    return event(channel::eval, double(request_id), std::move(text));
}

ChannelEvent url_change_event(std::string address)
{
    return event(channel::url, code::url, std::move(address));
}

ChannelEvent link_refused_event(std::string address)
{
    return event(channel::link, code::link, std::move(address));
}

ChannelEvent new_tab_request_post(std::string_view address, bool background)
{
    return event(channel::new_tab, code::new_tab,
        content::write_new_tab_request(content::NewTabRequest { std::string(address), background }));
}

ChannelEvent window_refused_event(std::string address)
{
    return event(channel::window_refused, code::window_refused, std::move(address));
}

ChannelEvent post_script_message(const content::MessageReport& report)
{
    return event(channel::message, code::message, content::write_message_report(report));
}

ChannelEvent post_content_rules_error(std::string_view id, std::string_view message)
{
    return event(channel::rules, code::rules,
        content::write_content_rules_error(content::ContentRulesError { std::string(id), std::string(message) }));
}

ChannelEvent state_event(std::string line)
{
    return event(channel::state, code::state, std::move(line));
}

ChannelEvent notice_event(const content::Notice& notice)
{
    return event(channel::notice, code::notice, content::write_notice(notice));
}

ChannelEvent prompt_event(const content::PromptReport& report)
{
    return event(channel::prompt, code::prompt, content::write_prompt_report(report));
}

ChannelEvent blocked_load_event(const content::BlockedLoad& load)
{
    return event(channel::blocked_loads, code::blocked_loads, content::write_blocked_load(load));
}

ChannelEvent metrics_event(std::string record)
{
    return event(channel::metrics, code::metrics, std::move(record));
}

// Writes three flag digits, the progress, the address and the title. A loading page at 0.5 that
// can only go back gives "110", "0.50" and the two texts. The title goes last because the decoder
// takes all that remains as the title, separators included.
std::string write_navigation_state_line(const content::NavigationState& state)
{
    std::string line;
    line += state.loading ? '1' : '0';
    line += state.can_go_back ? '1' : '0';
    line += state.can_go_forward ? '1' : '0';
    line += unit_separator;
    // A page that is not loading is written as 1.00 whatever its progress says, so a leftover
    // value cannot make two finished states differ.
    line += qel::format_fixed(state.loading ? clamp_progress(state.progress) : 1.0, 2);
    line += unit_separator;
    line += state.url;
    line += unit_separator;
    line += state.title;
    return line;
}

std::optional<content::NavigationState> decode_navigation_state(std::string_view line)
{
    size_t first = line.find(unit_separator);
    if (first == std::string_view::npos)
        return std::nullopt;
    size_t second = line.find(unit_separator, first + 1);
    // Exactly three characters must stand before the first separator; the reads of line[0] to
    // line[2] below rely on this.
    if (second == std::string_view::npos || first != 3)
        return std::nullopt;
    auto progress = finite_number(line.substr(first + 1, second - first - 1));
    if (!progress)
        return std::nullopt;
    content::NavigationState state;
    state.loading = line[0] == '1';
    state.can_go_back = line[1] == '1';
    state.can_go_forward = line[2] == '1';
    // Rounds to hundredths, the precision of the written line: 0.456 becomes 0.46.
    state.progress = std::round(clamp_progress(*progress) * 100) / 100;
    std::string_view rest = line.substr(second + 1);
    size_t third = rest.find(unit_separator);
    // A line without a third separator is accepted, with the title left empty.
    if (third == std::string_view::npos) {
        state.url = std::string(rest);
    } else {
        state.url = std::string(rest.substr(0, third));
        state.title = std::string(rest.substr(third + 1));
    }
    return state;
}

// Compares written lines rather than states, so a progress change too small to show in two
// decimals sends no event.
std::optional<ChannelEvent> NavigationStateCell::next(const content::NavigationState& state)
{
    std::string line = write_navigation_state_line(state);
    if (line == m_last)
        return std::nullopt;
    m_last = line;
    return state_event(std::move(line));
}

// Expects three finite numbers, each followed by a separator, then exactly "0" or "1". The fields
// 12, 0.5, 3 and 1 give those numbers and true; an extra field stays in the last text and makes
// the report invalid.
std::optional<MetricsReport> decode_metrics_report(std::string_view text)
{
    double numbers[3];
    for (double& number : numbers) {
        size_t at = text.find(unit_separator);
        if (at == std::string_view::npos)
            return std::nullopt;
        auto value = qel::parse_double(text.substr(0, at));
        if (!value || !std::isfinite(*value))
            return std::nullopt;
        number = *value;
        text.remove_prefix(at + 1);
    }
    if (text != "0" && text != "1")
        return std::nullopt;
    return MetricsReport { numbers[0], numbers[1], numbers[2], text == "1" };
}

} // namespace qel_piece_webview
