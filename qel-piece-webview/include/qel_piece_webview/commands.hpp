// What the piece asks of its realised view: the command kinds, the content-rule lists they carry, and the
// zoom limits both the build and the zoom effect apply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_piece_webview {

// One content-rule list: its id names the compiled list in the engine's store; a new version forces recompilation.
struct RuleList {
    std::string id;
    std::string version;
    std::shared_ptr<const std::string> source; // content-blocker rules in JSON
    // The file holding the source when `source` is not given, read only when the list must be compiled: a list the
    // store already holds in this version costs the program no copy of its text (megabytes for real filter lists).
    std::string source_file {};
    // Equal lists have the same id, version, source file and source text.
    friend bool operator==(const RuleList& a, const RuleList& b);
};

// Where an evaluated script runs: the page's own world, or the view's isolated world, which shares the page's document
// but not its globals, so page scripts can neither call nor replace what the script defines there.
enum class ScriptWorld : uint8_t { Page = 0, Isolated = 1 };

namespace command {
struct Load {
    std::string url;
    friend bool operator==(const Load&, const Load&) = default;
};
struct Back {
    friend bool operator==(const Back&, const Back&) = default;
};
struct Forward {
    friend bool operator==(const Forward&, const Forward&) = default;
};
struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
};
struct Reload {
    friend bool operator==(const Reload&, const Reload&) = default;
};
struct ReloadBypassingCache {
    friend bool operator==(const ReloadBypassingCache&, const ReloadBypassingCache&) = default;
};
struct Evaluate {
    uint64_t id { 0 };
    std::string script;
    ScriptWorld world { ScriptWorld::Page };
    friend bool operator==(const Evaluate&, const Evaluate&) = default;
};
// Sent once after every build; no realisation here acts on it.
struct AfterBuild {
    friend bool operator==(const AfterBuild&, const AfterBuild&) = default;
};
struct Zoom {
    double level { 1.0 };
    friend bool operator==(const Zoom&, const Zoom&) = default;
};
// The piece's further flag; no realisation here acts on it.
struct AuxFlag {
    bool flag { false };
    friend bool operator==(const AuxFlag&, const AuxFlag&) = default;
};
struct JavaScript {
    bool enabled { true };
    friend bool operator==(const JavaScript&, const JavaScript&) = default;
};
struct ContentRules {
    std::vector<RuleList> lists;
    friend bool operator==(const ContentRules&, const ContentRules&) = default;
};
struct ReplyMessage {
    uint64_t id { 0 };
    std::optional<std::string> text;
    friend bool operator==(const ReplyMessage&, const ReplyMessage&) = default;
};
struct AnswerPermission {
    uint64_t id { 0 };
    bool allowed { false };
    friend bool operator==(const AnswerPermission&, const AnswerPermission&) = default;
};
struct AnswerPrompt {
    uint64_t id { 0 };
    std::string reply; // the reply's JSON
    friend bool operator==(const AnswerPrompt&, const AnswerPrompt&) = default;
};
// Trusts exactly this certificate (PEM) for the host in the view's network session from now on.
struct AllowCertificate {
    std::string host;
    std::string certificate;
    friend bool operator==(const AllowCertificate&, const AllowCertificate&) = default;
};
// The user agent of the view's requests from now on, none for the engine's own; a view showing a page fetches it again.
struct UserAgent {
    std::optional<std::string> agent;
    friend bool operator==(const UserAgent&, const UserAgent&) = default;
};
} // namespace command

// The variant's index is the command kind.
using WebCommandKind = std::variant<command::Load, command::Back, command::Forward, command::Stop, command::Reload,
    command::ReloadBypassingCache, command::Evaluate, command::AfterBuild, command::Zoom, command::AuxFlag,
    command::JavaScript, command::ContentRules, command::ReplyMessage, command::AnswerPermission, command::AnswerPrompt,
    command::AllowCertificate, command::UserAgent>;

// The boxed value the renderer's update receives.
struct WebCommand {
    WebCommandKind kind;
    uint8_t code() const { return uint8_t(kind.index()); }
    static constexpr std::string_view qel_type_name = "WebCommand";
    friend bool operator==(const WebCommand&, const WebCommand&) = default;
};

inline constexpr double min_zoom = 0.25;
inline constexpr double max_zoom = 5.0;
// A level that is not a finite number above 0 becomes 1.0; any other is clamped to 0.25..5.0.
double adjust_zoom(double level);

} // namespace qel_piece_webview
