// The records that travel between a realised web view and its piece inside event texts, and the records the piece
// hands to the application's handlers: their compact JSON writers and strict readers. A reader takes an object (any
// member order, unknown members skipped, duplicates refused, defaults for missing optional members) or an array of
// the member values in order, and nothing but white space after it. Pure functions: no toolkit, no state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_piece_webview::content {

// Why a text did not decode; no part of the system shows it to a user.
struct DecodeError {
    std::string message;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template<typename T> using Decoded = std::expected<T, DecodeError>;

enum class BlockedLoadKind : uint8_t {
    Document,
    Subdocument,
    Script,
    Stylesheet,
    Image,
    Font,
    Media,
    Xhr,
    Fetch,
    WebSocket,
    Ping,
    Object,
    Other,
    Unknown,
};
inline constexpr std::array<std::string_view, 14> blocked_load_kind_names { "document", "subdocument", "script",
    "stylesheet", "image", "font", "media", "xhr", "fetch", "web-socket", "ping", "object", "other", "unknown" };

enum class DialogKind : uint8_t { Alert, Confirm, Prompt };
inline constexpr std::array<std::string_view, 3> dialog_kind_names { "alert", "confirm", "prompt" };

enum class LoadErrorKind : uint8_t {
    Offline,
    HostNotFound,
    Timeout,
    Connection,
    Certificate,
    Secure,
    Unsupported,
    Other
};
inline constexpr std::array<std::string_view, 8> load_error_kind_names { "offline", "host-not-found", "timeout",
    "connection", "certificate", "secure", "unsupported", "other" };

// The JSON members, and the storage answer "navigation"; the state line adds the load progress (1 when not loading).
struct NavigationState {
    std::string url;
    std::string title;
    bool can_go_back { false };
    bool can_go_forward { false };
    bool loading { false };
    double progress { 1.0 };
    friend bool operator==(const NavigationState&, const NavigationState&) = default;
};

struct NewTabRequest {
    std::string url;
    bool background { false };
    friend bool operator==(const NewTabRequest&, const NewTabRequest&) = default;
};

struct BlockedLoad {
    std::string url;
    std::string page_url;
    BlockedLoadKind kind { BlockedLoadKind::Unknown };
    friend bool operator==(const BlockedLoad&, const BlockedLoad&) = default;
};

struct ScriptMessage {
    std::string name;
    std::string payload;
    std::string origin;
    bool main_frame { false };
    friend bool operator==(const ScriptMessage&, const ScriptMessage&) = default;
};

// A script message awaiting a reply under `id`.
struct MessageReport {
    uint64_t id { 0 };
    ScriptMessage message;
    friend bool operator==(const MessageReport&, const MessageReport&) = default;
};

struct ContentRulesError {
    std::string id;
    std::string message;
    friend bool operator==(const ContentRulesError&, const ContentRulesError&) = default;
};

struct MediaRequest {
    std::string origin;
    bool camera { false };
    bool microphone { false };
    friend bool operator==(const MediaRequest&, const MediaRequest&) = default;
};

struct MediaReport {
    uint64_t id { 0 };
    MediaRequest request;
    friend bool operator==(const MediaReport&, const MediaReport&) = default;
};

namespace notice {
struct LoadError {
    std::string url;
    LoadErrorKind error { LoadErrorKind::Other };
    int64_t code { 0 };
    std::string text;
    // The certificate the engine refused (PEM), for a certificate failure whose certificate the view has.
    std::string certificate;
    // The load went from redirect to redirect until the engine's limit stopped it (a loop, as a rule).
    bool redirect_loop { false };
    friend bool operator==(const LoadError&, const LoadError&) = default;
};
struct RendererGone {
    bool crashed { false };
    friend bool operator==(const RendererGone&, const RendererGone&) = default;
};
// After a main-frame load commits: whether the page came with a certificate the engine verified. True where there is
// nothing to verify (http, the resource scheme, about: and data: pages); false for a page shown under a certificate
// the user accepted although the engine did not trust it.
struct PageCertificate {
    std::string url;
    bool trusted { true };
    friend bool operator==(const PageCertificate&, const PageCertificate&) = default;
};
// The page asked whether to let the user leave it, and the user stayed: the load asked for does not happen, and the
// view still shows the page at `url`.
struct LeaveRefused {
    std::string url;
    friend bool operator==(const LeaveRefused&, const LeaveRefused&) = default;
};
} // namespace notice
using Notice = std::variant<notice::LoadError, notice::RendererGone, notice::PageCertificate, notice::LeaveRefused>;

namespace prompt {
struct Dialog {
    uint64_t id { 0 };
    DialogKind dialog { DialogKind::Alert };
    std::string message;
    std::string default_text;
    std::string url;
    friend bool operator==(const Dialog&, const Dialog&) = default;
};
struct Auth {
    uint64_t id { 0 };
    std::string host;
    std::string realm;
    bool proxy { false };
    uint32_t failures { 0 };
    friend bool operator==(const Auth&, const Auth&) = default;
};
struct Files {
    uint64_t id { 0 };
    std::vector<std::string> accept;
    bool multiple { false };
    friend bool operator==(const Files&, const Files&) = default;
};
struct Download {
    uint64_t id { 0 };
    std::string url;
    std::string name;
    std::string mime;
    int64_t size { -1 };
    friend bool operator==(const Download&, const Download&) = default;
};
} // namespace prompt
using PromptReport = std::variant<prompt::Dialog, prompt::Auth, prompt::Files, prompt::Download>;
uint64_t prompt_id(const PromptReport& report);

// The answer to a prompt. The empty reply (ok false, nothing else) is the cancel answer.
struct PromptReply {
    bool ok { false };
    std::optional<std::string> text;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::vector<std::string> paths;
    std::optional<std::string> name;
    friend bool operator==(const PromptReply&, const PromptReply&) = default;
};

// Writers: compact JSON, members in the order listed above. A text that is not valid UTF-8 is written with U+FFFD in
// place of the bad bytes.
std::string write_navigation_state(const NavigationState& state); // "can_go_back" … "url", sorted by name
std::string write_new_tab_request(const NewTabRequest& request);
std::string write_blocked_load(const BlockedLoad& load);
std::string write_message_report(const MessageReport& report);
std::string write_content_rules_error(const ContentRulesError& error);
std::string write_media_report(const MediaReport& report);
std::string write_notice(const Notice& notice);
std::string write_prompt_report(const PromptReport& report);
std::string write_prompt_reply(const PromptReply& reply);

// Readers.
[[nodiscard]] Decoded<NavigationState> decode_navigation_state_json(std::string_view text);
[[nodiscard]] Decoded<NewTabRequest> decode_new_tab_request(std::string_view text);
[[nodiscard]] Decoded<std::vector<BlockedLoad>> decode_blocked_loads(std::string_view text);
[[nodiscard]] Decoded<BlockedLoad> decode_blocked_load(std::string_view text);
[[nodiscard]] Decoded<MessageReport> decode_message_report(std::string_view text);
[[nodiscard]] Decoded<ContentRulesError> decode_content_rules_error(std::string_view text);
[[nodiscard]] Decoded<MediaReport> decode_media_report(std::string_view text);
[[nodiscard]] Decoded<Notice> decode_notice(std::string_view text);
[[nodiscard]] Decoded<PromptReport> decode_prompt_report(std::string_view text);
[[nodiscard]] Decoded<PromptReply> decode_prompt_reply(std::string_view text);

} // namespace qel_piece_webview::content
