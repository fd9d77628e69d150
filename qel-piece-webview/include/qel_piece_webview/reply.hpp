// The texts of script evaluation: the JavaScript string quoting, the evaluation wrapper that frames any value or
// exception as one reply text, the inline fallback for pages that refuse eval, the reply framing with its decoding,
// the request errors and the lenient Base64 reading of snapshot answers. Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_piece_webview {

inline constexpr char unit_separator = '\x1f';
// The error name a page answers with when it refuses eval; the piece then sends the inline wrapper instead.
inline constexpr std::string_view eval_refused_name = "QelEvalRefused";
// The prefix that turns an evaluation into a website-data request.
inline constexpr std::string_view storage_request_prefix = "qel-web-data:";

namespace webview_error {
struct NotSupported {
    friend bool operator==(const NotSupported&, const NotSupported&) = default;
};
struct Script {
    std::string name;
    std::string message;
    friend bool operator==(const Script&, const Script&) = default;
};
struct Gone {
    friend bool operator==(const Gone&, const Gone&) = default;
};
struct Undecodable {
    std::string reply;
    friend bool operator==(const Undecodable&, const Undecodable&) = default;
};
} // namespace webview_error
using WebViewError
    = std::variant<webview_error::NotSupported, webview_error::Script, webview_error::Gone, webview_error::Undecodable>;

inline constexpr std::string_view not_supported_text = "javascript evaluation is unsupported here";
inline constexpr std::string_view gone_text = "the web view is gone";

std::string webview_error_text(const WebViewError& error);

// A request's outcome: the JSON text of the value, or the error.
using WebViewOutcome = std::expected<std::string, WebViewError>;

// "1", U+001F, the JSON text; "0", U+001F, name, U+001F, message; anything else is undecodable.
[[nodiscard]] WebViewOutcome decode_eval_reply(std::string_view text);
std::string success_reply(std::string_view json);
std::string failure_reply(std::string_view name, std::string_view message);

// The text as a double-quoted JavaScript string literal (the one quoting of scripts built here).
std::string js_string_literal(std::string_view text);

std::string eval_wrapper_script(std::string_view script);
std::string inline_wrapper_script(std::string_view script);

// Both Base64 alphabets; line breaks, blanks and "=" skipped; any other character fails.
std::optional<std::vector<uint8_t>> decode_snapshot_base64(std::string_view text);

} // namespace qel_piece_webview
