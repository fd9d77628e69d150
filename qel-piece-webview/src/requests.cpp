/*
 * Sends scripts to web views and routes each textual reply back to whoever asked, by request id. A
 * per-thread registry maps an id to its view, its fallback script and either a waiting cell, for a
 * polled WebViewRequest, or a callback, for webview_evaluator. A reply enters at
 * eval_reply_received, may trigger one resend with the inline wrapper, and ends in complete, which
 * stores the outcome and wakes the poller or runs the callback. Entries must be registered before
 * the command is sent, because a view can answer during the send.
 */
#include "qel_piece_webview/requests.hpp"

#include "qel_base/thread_slot.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_piece_webview/delivery.hpp"
#include "qel_piece_webview/webview.hpp"
#include "qel_reactive/effect.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

namespace qel_piece_webview {

namespace {

// The inline wrapper tried when the page refuses eval, in the world of the first attempt.
struct Fallback {
    std::string script;
    ScriptWorld world { ScriptWorld::Page };
};

// State of one thread's requests, so a reply has to be reported on the thread that sent the
// script. An id sits in waiting or in callbacks, not both, and in request_nodes while an answer is
// owed.
struct RequestRegistry {
    uint64_t next_id { 1 };
    qel::BorrowCell<std::unordered_set<NodeId>> unsupported;
    qel::BorrowCell<std::unordered_map<uint64_t, WebViewNode>> request_nodes;
    qel::BorrowCell<std::unordered_map<uint64_t, std::shared_ptr<ReplyCell>>> waiting;
    qel::BorrowCell<std::unordered_map<uint64_t, EvalCallback>> callbacks;
    qel::BorrowCell<std::unordered_map<uint64_t, Fallback>> fallbacks;
};

thread_local qel::ThreadSlot<RequestRegistry> registry_slot;

RequestRegistry& registry()
{
    return registry_slot.expect("qel-piece-webview request registry");
}

// A handle's node and the nodes automation evaluates on are the ones the web-view piece built, of its kind.
WebViewNode web_view_node(NodeId node)
{
    return qel_core::tree::kind_node<WebViewKind>(node);
}

uint64_t next_request_id()
{
    // Polled and callback requests draw from one sequence, so an id cannot name one of each. Ids
    // start at 1 and grow, which fail_pending_requests uses for its order.
    return registry().next_id++;
}

// Moves the entry out and erases it, so a second reply with the same id finds nothing. The map's
// borrow has ended by the time the caller uses the value.
template<typename Map>
auto take_entry(qel::BorrowCell<Map>& cell, uint64_t id) -> std::optional<typename Map::mapped_type>
{
    auto map = cell.borrow_mut();
    auto it = map->find(id);
    if (it == map->end())
        return std::nullopt;
    std::optional<typename Map::mapped_type> value(std::move(it->second));
    map->erase(it);
    return value;
}

void store_outcome(ReplyCell& cell, WebViewOutcome outcome)
{
    *cell.outcome.borrow_mut() = std::move(outcome);
    // The waker leaves the cell before it is called, so waking may poll again and store a new
    // waker without meeting an open borrow.
    std::optional<qel::Waker> waker = std::exchange(*cell.waker.borrow_mut(), std::nullopt);
    if (waker)
        waker->wake();
}

// Completes the request: a callback gets the text, a waiting cell the outcome; an id known nowhere is dropped.
void complete(uint64_t id, WebViewOutcome outcome)
{
    RequestRegistry& reg = registry();
    reg.request_nodes.borrow_mut()->erase(id);
    if (auto callback = take_entry(reg.callbacks, id)) {
        if (outcome)
            (*callback)(EvalResult(std::move(*outcome)));
        else
            (*callback)(std::unexpected(webview_error_text(outcome.error())));
        return;
    }
    if (auto cell = take_entry(reg.waiting, id))
        store_outcome(**cell, std::move(outcome));
}

std::string storage_script(std::string_view json)
{
    std::string script(storage_request_prefix);
    script += json;
    return script;
}

} // namespace

WebViewHandle webview_handle_new()
{
    return WebViewHandle { qel_reactive::create_signal<std::optional<NodeId>>(std::nullopt),
        qel_reactive::create_signal(HandleStatus::Usable), qel_reactive::create_signal(false) };
}

// Building a request takes an id but sends nothing: the script goes out on the first poll.
WebViewRequest::WebViewRequest(
    const WebViewHandle& handle, std::string script, std::optional<std::string> fallback, ScriptWorld world)
    : m_script(std::move(script))
    , m_fallback(std::move(fallback))
    , m_world(world)
    , m_node(handle.node)
    , m_status(handle.status)
    , m_cell(std::make_shared<ReplyCell>())
    , m_id(next_request_id())
{ }

WebViewRequest::WebViewRequest(WebViewRequest&& other) noexcept
    : m_script(std::move(other.m_script))
    , m_fallback(std::move(other.m_fallback))
    , m_world(other.m_world)
    , m_node(other.m_node)
    , m_status(other.m_status)
    , m_cell(std::move(other.m_cell))
    , m_id(other.m_id)
    , m_sent(other.m_sent)
{
    // Both objects now carry the same id, so the source must not unregister it when destroyed.
    other.m_moved = true;
}

WebViewRequest::~WebViewRequest()
{
    if (m_moved)
        return;
    // The thread's registry may already be gone at thread exit; then there is nothing left to forget.
    RequestRegistry* reg = registry_slot.get();
    if (!reg)
        return;
    // Dropping the request before its reply removes its entries, so a late reply finds no cell and
    // no fallback and is discarded.
    reg->request_nodes.borrow_mut()->erase(m_id);
    reg->waiting.borrow_mut()->erase(m_id);
    reg->fallbacks.borrow_mut()->erase(m_id);
}

std::optional<WebViewOutcome> WebViewRequest::take_outcome()
{
    return std::exchange(*m_cell->outcome.borrow_mut(), std::nullopt);
}

qel::Poll<WebViewOutcome> WebViewRequest::poll(qel::Context& cx)
{
    // A stored outcome wins over the handle's status, so an answer that arrived before the view
    // went away still reaches the caller.
    if (auto outcome = take_outcome())
        return std::move(*outcome);
    std::optional<HandleStatus> status = m_status.try_get_untracked();
    if (!status || *status == HandleStatus::Gone)
        return WebViewOutcome(std::unexpected(webview_error::Gone {}));
    if (*status == HandleStatus::Unsupported)
        return WebViewOutcome(std::unexpected(webview_error::NotSupported {}));
    if (!m_sent) {
        m_sent = true;
        // The outer optional is empty when the signal cannot be read, the inner one when the
        // handle names no view. Both end the request as Gone; it does not wait for a view to
        // appear.
        std::optional<std::optional<NodeId>> node = m_node.try_get_untracked();
        if (!node || !*node)
            return WebViewOutcome(std::unexpected(webview_error::Gone {}));
        RequestRegistry& reg = registry();
        WebViewNode view = web_view_node(**node);
        (*reg.request_nodes.borrow_mut())[m_id] = view;
        if (m_fallback)
            (*reg.fallbacks.borrow_mut())[m_id]
                = Fallback { std::move(*std::exchange(m_fallback, std::nullopt)), m_world };
        (*reg.waiting.borrow_mut())[m_id] = m_cell;
        send_web_command(view, WebCommand { command::Evaluate { m_id, m_script, m_world } });
        // A view can answer during the send.
        if (auto outcome = take_outcome())
            return std::move(*outcome);
    }
    *m_cell->waker.borrow_mut() = cx.waker();
    return qel::pending;
}

WebViewRequest evaluate_script_request(const WebViewHandle& handle, std::string_view script, ScriptWorld world)
{
    return WebViewRequest(handle, eval_wrapper_script(script), inline_wrapper_script(script), world);
}

void allow_certificate(const WebViewHandle& handle, std::string_view host, std::string_view certificate)
{
    std::optional<std::optional<NodeId>> node = handle.node.try_get_untracked();
    if (!node || !*node)
        return;
    send_web_command(web_view_node(**node),
        WebCommand { command::AllowCertificate { std::string(host), std::string(certificate) } });
}

WebViewRequest eval_request_start(const WebViewHandle& handle, std::string_view json)
{
    return WebViewRequest(handle, storage_script(json), std::nullopt);
}

WebViewRequest webview_request_build(
    const WebViewHandle& handle, std::string_view operation, std::string_view url, std::string_view cookie)
{
    nlohmann::ordered_json request;
    request["operation"] = std::string(operation);
    request["url"] = std::string(url);
    request["cookie"] = std::string(cookie);
    // The -1 keeps the dump compact, and replace turns invalid UTF-8 in the arguments into U+FFFD,
    // where the default handler would throw.
    return eval_request_start(handle, request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

WebViewRequest clear_website_data_request(const WebViewHandle& handle)
{
    return webview_request_build(handle, "clear", "", "");
}

WebViewRequest snapshot_request(const WebViewHandle& handle, uint32_t width)
{
    nlohmann::ordered_json request;
    request["operation"] = "snapshot";
    request["width"] = width;
    return eval_request_start(handle, request.dump());
}

// Takes the fallback out on every reply, so a request is resent at most once. A refusal resends
// under the same id and returns without complete, leaving the cell or callback registered for the
// second reply. With no fallback or no node, the caller gets the refusal under the name EvalError.
void eval_reply_received(uint64_t id, std::string_view text)
{
    RequestRegistry& reg = registry();
    std::optional<Fallback> fallback = take_entry(reg.fallbacks, id);
    WebViewOutcome outcome = decode_eval_reply(text);
    if (!outcome) {
        auto* script = std::get_if<webview_error::Script>(&outcome.error());
        if (script && script->name == eval_refused_name) {
            std::optional<WebViewNode> node;
            {
                auto nodes = reg.request_nodes.borrow();
                if (auto it = nodes->find(id); it != nodes->end())
                    node = it->second;
            }
            // The page refuses eval: its answer comes from the inline wrapper instead.
            if (fallback && node) {
                send_web_command(
                    *node, WebCommand { command::Evaluate { id, std::move(fallback->script), fallback->world } });
                return;
            }
            // The name directly follows the status and the first separator, so the first match is
            // the name field and the message stays as it was.
            std::string renamed(text);
            renamed.replace(renamed.find(eval_refused_name), eval_refused_name.size(), "EvalError");
            outcome = decode_eval_reply(renamed);
        }
    }
    complete(id, std::move(outcome));
}

void register_eval_support()
{
    // The handler's 0 says nothing about the script's result, which arrives through the callback.
    // A record of another type is ignored.
    auto replaced_webview = qel_core::tree::piece_op_insert(piece_kind, eval_service_key,
        qel_core::PieceOpHandler([](NodeId node, std::string_view script, qel::ErasedBox record) -> uint64_t {
            if (auto* box = record.downcast<EvalCallbackBox>())
                webview_evaluator(node, script, std::move(box->callback));
            return 0;
        }));
    auto replaced_canvas = qel_core::tree::piece_op_insert(canvas_kind, eval_service_key,
        qel_core::PieceOpHandler([](NodeId node, std::string_view script, qel::ErasedBox record) -> uint64_t {
            if (auto* box = record.downcast<EvalCallbackBox>())
                canvas_evaluator(node, script, std::move(box->callback));
            return 0;
        }));
}

// Unlike a WebViewRequest, this sends at once. A view marked unsupported is answered through the
// callback straight away, without using up an id.
void webview_evaluator(NodeId node, std::string_view script, EvalCallback callback)
{
    RequestRegistry& reg = registry();
    if (reg.unsupported.borrow()->contains(node)) {
        callback(std::unexpected(std::string(not_supported_text)));
        return;
    }
    uint64_t id = next_request_id();
    std::string wrapped = eval_wrapper_script(script);
    (*reg.request_nodes.borrow_mut())[id] = web_view_node(node);
    (*reg.fallbacks.borrow_mut())[id] = Fallback { inline_wrapper_script(script), ScriptWorld::Page };
    (*reg.callbacks.borrow_mut())[id] = std::move(callback);
    send_web_command(web_view_node(node), WebCommand { command::Evaluate { id, std::move(wrapped) } });
}

void canvas_evaluator(NodeId, std::string_view, EvalCallback callback)
{
    callback(std::unexpected(std::string(not_supported_text)));
}

void mark_requests_unsupported(NodeId node)
{
    registry().unsupported.borrow_mut()->insert(node);
}

// Reads the slot with get rather than expect, so a call after the registry is gone does nothing.
void forget_requests_unsupported(NodeId node)
{
    if (RequestRegistry* reg = registry_slot.get())
        reg->unsupported.borrow_mut()->erase(node);
}

void fail_pending_requests(NodeId node)
{
    RequestRegistry* reg = registry_slot.get();
    if (!reg)
        return;
    // The ids are copied first because complete erases from request_nodes, which would break the
    // iteration. Sorting fails the requests in the order their ids were handed out instead of hash
    // order.
    std::vector<uint64_t> ids;
    for (const auto& [id, target] : *reg->request_nodes.borrow())
        if (target.id == node)
            ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (uint64_t id : ids) {
        // complete leaves fallbacks alone, so the entry is removed here; otherwise it would
        // outlive its request.
        reg->fallbacks.borrow_mut()->erase(id);
        complete(id, std::unexpected(webview_error::Gone {}));
    }
}

} // namespace qel_piece_webview
