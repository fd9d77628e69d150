// The piece's side of the view's events: the routing record of a built piece, the dispatch of each channel event by
// its code to the application's handlers, the link decision for refused navigations, the bounded backlog of
// blocked-load reports with its consumer task, and the targets that coalesce state reports into at most one signal
// write per 16 milliseconds. Interface thread only, but for the backlog, which producers on any thread may fill.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/future.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_piece_webview/channels.hpp"
#include "qel_piece_webview/delivery.hpp"
#include "qel_piece_webview/prompts.hpp"
#include "qel_piece_webview/records.hpp"
#include "qel_piece_webview/resources.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_piece_webview {

// Page messages under `name` go to `handler`; its answer is the reply the page's promise resolves with.
struct MessageHandler {
    std::string name;
    qel::SharedFn<std::optional<std::string>(const content::ScriptMessage&)> handler;
};

// Links may ask for new tabs; the two labels name the view's link menu items.
struct NewTabs {
    std::string open_label;
    std::string background_label;
    qel::SharedFn<void(const content::NewTabRequest&)> on_new_tab;
};

// What the application decides for an address the view refused to open itself.
enum class LinkDecision : uint8_t { OpenWithDesktop = 0, LoadHere = 1, Ignore = 2 };
using LinkHandler = qel::SharedFn<LinkDecision(std::string_view address)>;

// The queue of blocked-load reports between the dispatch (and any producer thread) and the piece's consumer task:
// at most `capacity` reports wait; more are only counted, and the count is logged at the next take.
class BlockedLoadBacklog {
public:
    static constexpr size_t capacity = 2000;

    void push(content::BlockedLoad report);
    void push_all(std::vector<content::BlockedLoad> reports);
    // Every queued report in arrival order, or, when none waits, nothing: the waker is kept for the next push.
    std::optional<std::vector<content::BlockedLoad>> take(const qel::Waker& waker);
    // No more reports will come: the consumer is woken and ends.
    void close();
    bool is_closed() const;
    // Stores the waker unless reports wait or the backlog is closed; answers whether they did.
    bool wait_unless_news(const qel::Waker& waker);

private:
    void wake();
    mutable std::mutex m_lock;
    std::deque<content::BlockedLoad> m_queue;
    uint64_t m_dropped { 0 };
    std::optional<qel::Waker> m_waker;
    bool m_closed { false };
};

// Delivers the consumer's batches: all waiting reports in one call, then at most one batch per 100 milliseconds;
// ends when the backlog is closed.
uint64_t spawn_blocked_load_pump(
    std::shared_ptr<BlockedLoadBacklog> backlog, qel::SharedFn<void(std::vector<content::BlockedLoad>)> handler);

// A signal the piece writes with the latest of a burst of reports: each report replaces the pending one, and one task
// per burst writes it after 16 milliseconds unless every report of the burst equalled what the signal holds. A burst
// that left the held value and came back to it is written all the same: a load of the page already shown can start
// and finish within one burst, and its readers still have to see that it ended.
template<typename T> class DeliveryTarget : public std::enable_shared_from_this<DeliveryTarget<T>> {
public:
    explicit DeliveryTarget(qel_reactive::Signal<T> signal)
        : m_signal(signal)
    { }
    void store(T value);
    // Cancels a scheduled delivery; nothing is written afterwards.
    void cancel();
    bool scheduled() const;

private:
    static qel::Task<void> deliver(std::shared_ptr<DeliveryTarget> target);
    qel_reactive::Signal<T> m_signal;
    qel::BorrowCell<std::optional<T>> m_pending;
    uint64_t m_task { 0 };
    bool m_left_held { false };
};

using NavigationStateTarget = DeliveryTarget<content::NavigationState>;
using MetricsTarget = DeliveryTarget<std::optional<MetricsReport>>;

// Everything a built piece's event handler routes to.
struct WebViewRouting {
    std::vector<MessageHandler> message_handlers;
    std::optional<NewTabs> new_tabs;
    qel_reactive::Signal<std::string> url;
    std::shared_ptr<resources::ResourceRoot> resource_root;
    std::shared_ptr<NavigationStateTarget> state;
    std::shared_ptr<MetricsTarget> metrics;
    std::shared_ptr<BlockedLoadBacklog> blocked_loads;
    std::optional<qel::SharedFn<void(const content::ContentRulesError&)>> on_rules_error;
    std::optional<qel::SharedFn<bool(const content::MediaRequest&)>> on_media_request;
    PromptHandlers prompts;
    std::optional<LinkHandler> on_external_link;
    std::optional<LinkHandler> on_link;
    std::optional<qel::SharedFn<void(std::string_view address)>> on_window_refused;
    std::optional<qel::SharedFn<void()>> on_url_change;
    CommandTarget target;
};

// Routes one event by its code, with `owner` current (restored afterwards, also when a handler fails).
void dispatch_webview_event(qel_reactive::NodeKey owner, const WebViewRouting& routing, const ChannelEvent& event);
// A refused navigation: the application's handler decides, else the address leaves for the desktop.
void link_decision(const WebViewRouting& routing, std::string_view address);
// Installs the node's event handler under the current owner; events stop once that owner is disposed.
void attach_webview_handler(NodeId node, std::shared_ptr<const WebViewRouting> routing);

} // namespace qel_piece_webview
