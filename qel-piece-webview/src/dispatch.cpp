/*
 * Takes the events a web view posts to its node and routes each one, by its number, to a signal,
 * an application handler or a delivery queue; answers go back to the view as commands. Blocked
 * loads pass through a bounded backlog that a pump task empties in batches. Navigation state and
 * metrics go through DeliveryTarget, which gathers quick changes into one signal write.
 * attach_webview_handler connects all this to a node.
 */
#include "qel_piece_webview/dispatch.hpp"

#include "qel_base/log.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_piece_webview/requests.hpp"
#include "qel_piece_webview/webview.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

namespace qel_piece_webview {

namespace present = qel_core::present;

void send_web_command(WebViewNode node, WebCommand command)
{
    qel_core::tree::send_value(node, std::move(command), 0);
}

// A suppressed target drops the command silently, so answers to messages and permission requests
// are dropped with it.
void send_view_command(const CommandTarget& target, WebCommand command)
{
    if (!target.suppressed)
        send_web_command(target.node, std::move(command));
}

// When the backlog is full the new report is only counted and the older ones stay. The guard ends
// before wake, which takes the same lock.
void BlockedLoadBacklog::push(content::BlockedLoad report)
{
    {
        std::lock_guard guard(m_lock);
        if (m_queue.size() >= capacity)
            ++m_dropped;
        else
            m_queue.push_back(std::move(report));
        if (m_queue.empty())
            return;
    }
    wake();
}

void BlockedLoadBacklog::push_all(std::vector<content::BlockedLoad> reports)
{
    {
        std::lock_guard guard(m_lock);
        for (content::BlockedLoad& report : reports) {
            if (m_queue.size() >= capacity)
                ++m_dropped;
            else
                m_queue.push_back(std::move(report));
        }
        // An empty batch on an empty queue must not wake the consumer, which would find nothing to
        // take.
        if (m_queue.empty())
            return;
    }
    wake();
}

// Takes everything that waits, or stores the waker and returns nothing. Both happen under one
// lock, so a push cannot slip in between the empty check and the storing of the waker.
std::optional<std::vector<content::BlockedLoad>> BlockedLoadBacklog::take(const qel::Waker& waker)
{
    // Declared outside the locked block so that the replaced waker is destroyed after the lock is
    // released.
    std::optional<qel::Waker> released;
    uint64_t dropped = 0;
    std::vector<content::BlockedLoad> taken;
    {
        std::lock_guard guard(m_lock);
        if (m_queue.empty()) {
            released = std::exchange(m_waker, waker);
            return std::nullopt;
        }
        dropped = std::exchange(m_dropped, 0);
        taken.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
        m_queue.clear();
    }
    if (dropped)
        QEL_LOG_DEBUG(log_target::content, "qel-piece-webview: {} blocked loads not reported (backlog full)", dropped);
    return taken;
}

// Leaves queued reports in place; the pump still hands them over before it ends.
void BlockedLoadBacklog::close()
{
    {
        std::lock_guard guard(m_lock);
        m_closed = true;
    }
    wake();
}

bool BlockedLoadBacklog::is_closed() const
{
    std::lock_guard guard(m_lock);
    return m_closed;
}

// Returns true when the consumer should go on, because reports wait or the backlog is closed.
// Otherwise it stores the waker, again under the lock that push uses.
bool BlockedLoadBacklog::wait_unless_news(const qel::Waker& waker)
{
    std::lock_guard guard(m_lock);
    if (m_closed || !m_queue.empty())
        return true;
    m_waker = waker;
    return false;
}

void BlockedLoadBacklog::wake()
{
    std::optional<qel::Waker> waker;
    {
        std::lock_guard guard(m_lock);
        // Clearing the slot means a stored waker is used once; the consumer has to store one again
        // at its next wait.
        waker = std::exchange(m_waker, std::nullopt);
    }
    // Outside the lock: the consumer may take at once.
    if (waker)
        waker->wake();
}

namespace {

// Completes with the reports waiting now, or, when none wait, once reports arrive or the backlog closes (then with
// none).
class BacklogTake final : public qel::Future<std::optional<std::vector<content::BlockedLoad>>> {
public:
    explicit BacklogTake(std::shared_ptr<BlockedLoadBacklog> backlog)
        : m_backlog(std::move(backlog))
    { }
    qel::Poll<std::optional<std::vector<content::BlockedLoad>>> poll(qel::Context& cx) override
    {
        if (!m_waiting) {
            if (auto reports = m_backlog->take(cx.waker()))
                return std::optional(std::move(*reports));
            m_waiting = true;
        }
        // Also runs right after an empty take, since take does not look at the closed flag and a
        // backlog closed earlier would otherwise wait forever.
        if (!m_backlog->wait_unless_news(cx.waker()))
            return qel::pending;
        // Completes without reports even when some arrived. The pump then sleeps and takes them on
        // its next turn, so a burst after a quiet time becomes one batch.
        return std::optional<std::vector<content::BlockedLoad>>();
    }

private:
    std::shared_ptr<BlockedLoadBacklog> m_backlog;
    bool m_waiting { false };
};

// Parameters are taken by value so that the backlog and handler live in the coroutine for as long
// as it runs.
qel::Task<void> blocked_load_pump(
    std::shared_ptr<BlockedLoadBacklog> backlog, qel::SharedFn<void(std::vector<content::BlockedLoad>)> handler)
{
    for (;;) {
        std::optional<std::vector<content::BlockedLoad>> reports = co_await BacklogTake(backlog);
        if (reports) {
            // Reports are handled before the closed flag is checked, so closing the backlog loses
            // none that were queued by then.
            handler(std::move(*reports));
        } else if (backlog->is_closed()) {
            co_return;
        }
        // Reports reach the handler in batches at most every 100 milliseconds.
        co_await present::sleep(100);
    }
}

bool is_code(double number, double code)
{
    return number == code;
}

void dispatch_in_owner(const WebViewRouting& routing, const ChannelEvent& event)
{
    double number = event.number;
    const std::string& text = event.value;
    // Script results use their request id as the number, so the fixed codes tested below must stay
    // under 1. NaN and unknown numbers match no branch and are ignored.
    if (number >= 1) {
        eval_reply_received(qel::saturating_cast<uint64_t>(number), text);
    } else if (is_code(number, code::url)) {
        // The signal is set first because the callback gets no address and can then read the new
        // one from the signal.
        routing.url.set(text);
        if (routing.on_url_change)
            (*routing.on_url_change)();
    } else if (is_code(number, code::link)) {
        link_decision(routing, text);
    } else if (is_code(number, code::new_tab)) {
        if (!routing.new_tabs)
            return;
        if (auto request = content::decode_new_tab_request(text))
            routing.new_tabs->on_new_tab(*request);
    } else if (is_code(number, code::window_refused)) {
        if (routing.on_window_refused)
            (*routing.on_window_refused)(text);
    } else if (is_code(number, code::state)) {
        if (!routing.state)
            return;
        if (auto state = decode_navigation_state(text))
            routing.state->store(std::move(*state));
    } else if (is_code(number, code::metrics)) {
        if (!routing.metrics)
            return;
        if (auto report = decode_metrics_report(text))
            routing.metrics->store(std::optional<MetricsReport>(*report));
    } else if (is_code(number, code::blocked_loads)) {
        if (!routing.blocked_loads)
            return;
        // The text may hold a batch or a single report; the batch form is tried first.
        if (auto reports = content::decode_blocked_loads(text))
            routing.blocked_loads->push_all(std::move(*reports));
        else if (auto report = content::decode_blocked_load(text))
            routing.blocked_loads->push(std::move(*report));
    } else if (is_code(number, code::message)) {
        auto report = content::decode_message_report(text);
        if (!report)
            return;
        std::optional<std::string> reply;
        // The first handler with the matching name answers. The command below is sent even when
        // none matches, with an empty reply, so that the view can finish the request.
        for (const MessageHandler& entry : routing.message_handlers) {
            if (entry.name == report->message.name) {
                reply = entry.handler(report->message);
                break;
            }
        }
        send_view_command(routing.target, WebCommand { command::ReplyMessage { report->id, std::move(reply) } });
    } else if (is_code(number, code::rules)) {
        if (!routing.on_rules_error)
            return;
        if (auto error = content::decode_content_rules_error(text))
            (*routing.on_rules_error)(*error);
    } else if (is_code(number, code::media)) {
        auto report = content::decode_media_report(text);
        if (!report)
            return;
        // Without a handler the request is refused, and the view still gets its answer.
        bool allowed = routing.on_media_request && (*routing.on_media_request)(report->request);
        send_view_command(routing.target, WebCommand { command::AnswerPermission { report->id, allowed } });
    } else if (is_code(number, code::prompt)) {
        route_prompt_report(routing.prompts, text, routing.target);
    } else if (is_code(number, code::notice)) {
        route_notice(routing.prompts, text);
    }
}

} // namespace

uint64_t spawn_blocked_load_pump(
    std::shared_ptr<BlockedLoadBacklog> backlog, qel::SharedFn<void(std::vector<content::BlockedLoad>)> handler)
{
    return present::spawn_local_task(blocked_load_pump(std::move(backlog), std::move(handler)));
}

// Keeps only the newest value until the delivery task runs, so many stores within 16 milliseconds
// lead to one write.
template<typename T> void DeliveryTarget<T>::store(T value)
{
    // Remembers whether a value since the last delivery differed from the signal. If the signal
    // holds A and B then A are stored, A is written again, so its readers still learn of the
    // change; storing A alone writes nothing.
    if (!m_left_held) {
        std::optional<T> held = m_signal.try_get_untracked();
        m_left_held = !held || *held != value;
    }
    *m_pending.borrow_mut() = std::move(value);
    if (m_task && !present::is_task_finished(m_task))
        return;
    // 0 when the executor is shut down: then nothing is delivered.
    m_task = present::spawn_local_task(deliver(this->shared_from_this()));
}

// Drops the waiting value along with the task, so the next store starts afresh.
template<typename T> void DeliveryTarget<T>::cancel()
{
    if (m_task)
        present::cancel_task(std::exchange(m_task, 0));
    *m_pending.borrow_mut() = std::nullopt;
    m_left_held = false;
}

template<typename T> bool DeliveryTarget<T>::scheduled() const
{
    // m_task keeps its id after the task ends, so a nonzero id alone does not mean that a delivery
    // is due.
    return m_task && !present::is_task_finished(m_task);
}

// Holds the target by shared pointer, because its owner may let go of it during the sleep.
template<typename T> qel::Task<void> DeliveryTarget<T>::deliver(std::shared_ptr<DeliveryTarget> target)
{
    co_await present::sleep(16);
    std::optional<T> value = std::exchange(*target->m_pending.borrow_mut(), std::nullopt);
    bool left_held = std::exchange(target->m_left_held, false);
    if (!value)
        co_return;
    // A signal the application already disposed takes no write.
    std::optional<T> current = target->m_signal.try_get_untracked();
    if (!current || (!left_held && *current == *value))
        co_return;
    target->m_signal.set(std::move(*value));
}

// The member templates are defined in this source file, so a further value type needs its own line
// here.
template class DeliveryTarget<content::NavigationState>;
template class DeliveryTarget<std::optional<MetricsReport>>;

void dispatch_webview_event(qel_reactive::NodeKey owner, const WebViewRouting& routing, const ChannelEvent& event)
{
    qel_reactive::with_owner(owner, [&] { dispatch_in_owner(routing, event); });
}

// Addresses with a non-web scheme go to on_external_link if set, and otherwise to on_link like the
// rest. With no handler the address goes to open_refused_address.
void link_decision(const WebViewRouting& routing, std::string_view address)
{
    bool internal = browsing::is_web_scheme(address);
    const std::optional<LinkHandler>& handler
        = routing.on_external_link && !internal ? routing.on_external_link : routing.on_link;
    if (!handler) {
        open_refused_address(address);
        return;
    }
    LinkDecision decision = (*handler)(address);
    if (decision == LinkDecision::OpenWithDesktop)
        open_refused_address(address);
    else if (decision == LinkDecision::LoadHere && internal)
        send_view_command(routing.target, WebCommand { command::Load { std::string(address) } });
}

void attach_webview_handler(NodeId node, std::shared_ptr<const WebViewRouting> routing)
{
    // Captured now because events arrive later, when another owner or none may be current; the
    // handlers then run under the owner that attached them.
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    qel_pieces::attach_node_handler(node, [routing = std::move(routing), owner](qel_core::tree::NodeEventValue& event) {
        if (const auto* named = std::get_if<qel_core::tree::event::Named>(&event))
            dispatch_webview_event(owner, *routing, *named);
    });
}

} // namespace qel_piece_webview
