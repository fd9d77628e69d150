/*
 * Turns a page script into a wrapper whose result is one string, and turns that string back into a
 * value or an error. A reply is a status character, a separator and a payload: "1" carries JSON,
 * "0" carries an error name, a second separator and a message. The two wrapper builders produce
 * that form inside the page, success_reply and failure_reply produce it natively, and
 * decode_eval_reply reads it. The base64 decoder stands apart from this exchange.
 */
#include "qel_piece_webview/reply.hpp"

#include <fmt/format.h>

namespace qel_piece_webview {

std::string webview_error_text(const WebViewError& error)
{
    if (std::holds_alternative<webview_error::NotSupported>(error))
        return std::string(not_supported_text);
    if (const auto* script = std::get_if<webview_error::Script>(&error))
        return script->name + ": " + script->message;
    if (std::holds_alternative<webview_error::Gone>(error))
        return std::string(gone_text);
    return "undecodable reply: " + std::get<webview_error::Undecodable>(error).reply;
}

WebViewOutcome decode_eval_reply(std::string_view text)
{
    // The status is exactly one character, so the first separator has to sit at index 1; that also
    // makes substr(2) below valid. Writing the separator as |, "0|TypeError|x is null" gives the
    // name TypeError and the message "x is null", while "0|boom" gives the name Error.
    size_t first = text.find(unit_separator);
    if (first != 1)
        return std::unexpected(webview_error::Undecodable { std::string(text) });
    std::string_view rest = text.substr(2);
    if (text[0] == '1')
        return std::string(rest);
    if (text[0] != '0')
        return std::unexpected(webview_error::Undecodable { std::string(text) });
    size_t second = rest.find(unit_separator);
    if (second == std::string_view::npos)
        return std::unexpected(webview_error::Script { "Error", std::string(rest) });
    return std::unexpected(
        webview_error::Script { std::string(rest.substr(0, second)), std::string(rest.substr(second + 1)) });
}

std::string success_reply(std::string_view json)
{
    std::string out = "1";
    out += unit_separator;
    out += json;
    return out;
}

std::string failure_reply(std::string_view name, std::string_view message)
{
    std::string out = "0";
    out += unit_separator;
    out += name;
    out += unit_separator;
    out += message;
    return out;
}

std::string js_string_literal(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        default:
            break;
        }
        // U+2028 and U+2029 end a line in older JavaScript string literals.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (c < 0x20)
            out += fmt::format("\\u{:04x}", c);
        else
            out += char(c);
    }
    out += '"';
    return out;
}

namespace {

// Closes the parenthesis the builders leave open. JSON.stringify has a try of its own because a
// cyclic value throws there after the script itself succeeded; undefined has no JSON form and is
// sent as null.
constexpr std::string_view wrapper_tail
    = R"js();}catch(e){return "0\u001f"+((e&&e.name)||"Error")+"\u001f"+((e&&e.message)||String(e));}try{var s=JSON.stringify(v);return "1\u001f"+(s===undefined?"null":s);}catch(e){return "0\u001f"+((e&&e.name)||"TypeError")+"\u001f"+((e&&e.message)||String(e));}})())js";

} // namespace

std::string eval_wrapper_script(std::string_view script)
{
    // Probing eval first separates a page that forbids eval, reported under eval_refused_name,
    // from an error thrown by the script itself.
    std::string out = R"js((function(){var v;try{eval("0");}catch(e){return "0\u001f)js";
    out += eval_refused_name;
    out += R"js(\u001f"+((e&&e.message)||String(e));}try{v=eval()js";
    out += js_string_literal(script);
    out += wrapper_tail;
    return out;
}

std::string inline_wrapper_script(std::string_view script)
{
    // The script must be an expression, as it lands inside parentheses. The newline after it ends
    // a trailing // comment, which would otherwise swallow the wrapper's tail.
    std::string out = "(function(){var v;try{v=(\n";
    out += script;
    out += '\n';
    out += wrapper_tail;
    return out;
}

std::optional<std::vector<uint8_t>> decode_snapshot_base64(std::string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+' || c == '-')
            value = 62;
        else if (c == '/' || c == '_')
            value = 63;
        else if (c == '\n' || c == '\r' || c == ' ' || c == '=')
            continue;
        else
            return std::nullopt;
        // Six bits enter per character and a byte leaves once eight are held: "TWFu" enters as 19,
        // 22, 5, 46 and leaves as 77, 97, 110. The mask keeps only bits not yet written, and fewer
        // than eight left at the end are dropped.
        bits = (bits << 6) | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    return out;
}

} // namespace qel_piece_webview
