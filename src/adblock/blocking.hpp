// The browser's side of the process-wide content blocker: when it is available, the status line, the apply-on-change
// effect that hands changed preferences over under a new generation, the content-rule lists a page installs (one
// cache entry per level, filled by a background task), the request classifier, the level that applies to a page and
// the write-back of the blocker's configuration. Interface thread only; the blocker itself is shared with background
// work by reference counting.
#pragma once

#include "adblock/levels.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_piece_webview/commands.hpp"
#include "qel_reactive/node_key.hpp"
#include "wayvane_adblock/blocker.hpp"

#include "qel_base/future.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelapp::adblock {

using wayvane_adblock::BlockerConfig;
using wayvane_adblock::BlockingStatus;
using wayvane_adblock::ContentBlocker;
using WebRuleList = qel_piece_webview::RuleList;

inline constexpr std::string_view log_target = "qelapp::adblock";

// The blocker of this process; null while it is unavailable (not created yet, or its creation failed).
std::shared_ptr<ContentBlocker> content_blocker();
// The once-only creation: opens the blocker on the application's cache folder ("adblock-fixtures" there in fixture
// mode) with the configuration the preferences give, registers the listener that reports its changes to the
// interface thread and starts its refresh. Later calls answer the blocker of the first (null when that failed).
std::shared_ptr<ContentBlocker> start_content_blocker();
// Makes an opened blocker the process's, as the creation does (listener included); for tests and the creation.
void install_content_blocker(std::shared_ptr<ContentBlocker> blocker);

// The configuration the preferences describe, untracked; an unreadable sites text gives no per-site levels.
BlockerConfig blocker_config_from_prefs();
// The comparison of the apply effect, member by member in its order.
bool same_blocker_config(const BlockerConfig& a, const BlockerConfig& b);

// "Off", "WaitingForLists", "Loading", "Ready { lists: 3, missing: [\"x\"] }", "Failed { error: \"…\" }".
std::string describe_status(const BlockingStatus& status);
std::string describe_status(const std::optional<BlockingStatus>& status);

// Tracked: the status line of the settings.
qel_localization_ui::LocalizedText blocking_status_text();

// The body of the apply-on-change effect: hands a changed configuration to the apply task under a new generation.
void apply_blocking_changes();
// Fixture mode takes a preset from WAYVANE_BLOCKING; then the blocker is created and the apply effect made under
// the current owner.
qel_reactive::NodeKey apply_blocking_env();

// Tracked (the blocking tick and the level): the level for a page, from the blocker's per-site map.
Level effective_blocking_level(std::string_view url);
// Tracked: the cached rule lists of the page's level; empty while they are being prepared (the task is started).
std::vector<WebRuleList> page_content_rules(std::string_view url);
// Writes the configuration in effect back to the preferences.
void store_blocker_config(const BlockerConfig& config);
void accept_blocking_reload_offer();

// The web view's request check, when the blocker is available.
struct ClassifiedRequest {
    std::string url;
    std::optional<std::string> page_url;
    wayvane_adblock::RequestKind kind { wayvane_adblock::RequestKind::Other };
    bool loads_page { false };
};
using RequestClassifier = qel::SharedFn<wayvane_adblock::RequestVerdict(const ClassifiedRequest& request)>;
std::optional<RequestClassifier> request_classifier();

// Fixture mode only: whether the fixture web refuses a request for `internal_url` (an address under its root). The
// lists know public addresses and judge a request by the page that made it, which the fixture web is not told; the
// last page it served (see `fixture_page_served`) stands for it, and before any page a request is its own page.
bool fixture_request_blocked(std::string_view internal_url);
// Fixture mode only: the fixture web served a page (a document it did not refuse) at `internal_url`; an empty address
// forgets the last one.
void fixture_page_served(std::string_view internal_url);

// The reply to an element-hiding message on "qelAdblock" from a frame of `origin`, which may ask only about its own
// host; none without a blocker or an answer. The fixture web serves every pretend site from one origin of its own, so
// there a frame is known by the public address of its document. What the chrome's hiding answer calls.
std::optional<std::string> blocking_hiding_answer(std::string_view origin, std::string_view message);

// How long the first load of a page waits for its level's rules before it goes ahead without them.
inline constexpr uint32_t first_load_hold_ms = 1500;

// Ready once the page's level has its rule lists cached (at once for Off, without a blocker, or when they already
// are), or after `bound_ms`, whichever comes first; starts the level's rules task when needed. The chrome awaits it
// before a tab's first load so that the page does not run unblocked while its level is prepared.
qel::Task<void> hold_first_load(std::string url, uint32_t bound_ms = first_load_hold_ms);
// Untracked: reads the rules an earlier run compiled for the level of a page at `url` into the cache, when there is
// a blocker, the level is not Off and its rules are not cached yet (a small manifest and the rule files, no
// compilation, no compile lock); answers whether the level's rules are cached now. The first load's step before it
// asks whether to wait, so that a first page waits only for a compilation, never for a worker's answer queued behind
// the window's start-up.
bool load_compiled_level_rules(std::string_view url);
// Starts reading, on a worker, the rules an earlier run compiled for the level in effect, which the first
// `load_compiled_level_rules` of that level then takes instead of reading them itself; the blocker's start calls it.
void start_compiled_read(const std::shared_ptr<ContentBlocker>& blocker);
// Untracked: whether a page at `url` would be held at all (a blocker, a level other than Off, its rules not cached).
bool first_load_waits(std::string_view url);

// The per-thread rule-list cache and pending set of levels, as the tasks use them.
std::optional<std::vector<WebRuleList>> cached_level_rules(const Level& level);
void cache_level_rules(const Level& level, std::vector<WebRuleList> rules);
bool level_rules_pending(const Level& level);
void set_level_rules_pending(const Level& level, bool pending);

} // namespace qelapp::adblock
