// What the application asks of a live web view: a script's value, or a website-data request (navigation state,
// snapshot, cookies, clearing). Every question is a `WebViewRequest` future with a per-thread id; it travels to the
// view as the Evaluate command and is completed by the view's "webview:eval" answer, or with `Gone` when the piece
// goes first. The same road serves the automation evaluator registered under "qel.webview.eval". Interface thread
// only: the registry is per thread, behind borrow flags.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/future.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_piece_webview/commands.hpp"
#include "qel_piece_webview/reply.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel_piece_webview {

using qel_core::tree::NodeId;

// What the status cell of a handle holds.
enum class HandleStatus : uint8_t { Usable = 0, Unsupported = 1, Gone = 2 };

// The application's handle on one web-view piece: the piece writes its node, whether it refuses requests, and its
// strictness into these cells when it is built.
struct WebViewHandle {
    qel_reactive::Signal<std::optional<NodeId>> node;
    qel_reactive::Signal<HandleStatus> status;
    qel_reactive::Signal<bool> strict;
};

// Cells under the current owner: no node, usable, not strict.
WebViewHandle webview_handle_new();

// Where a request's answer lands: shared by the request and the registry.
struct ReplyCell {
    qel::BorrowCell<std::optional<WebViewOutcome>> outcome;
    qel::BorrowCell<std::optional<qel::Waker>> waker;
};

// One question to a view. Sent at its first poll; yields its outcome once. Dropping it forgets its bookkeeping, so a
// late answer changes nothing.
class WebViewRequest final : public qel::Future<WebViewOutcome> {
public:
    WebViewRequest(const WebViewHandle& handle, std::string script, std::optional<std::string> fallback,
        ScriptWorld world = ScriptWorld::Page);
    WebViewRequest(WebViewRequest&& other) noexcept;
    WebViewRequest& operator=(WebViewRequest&&) = delete;
    ~WebViewRequest() override;

    qel::Poll<WebViewOutcome> poll(qel::Context& cx) override;
    uint64_t id() const { return m_id; }
    const std::string& script() const { return m_script; }

private:
    std::optional<WebViewOutcome> take_outcome();

    std::string m_script;
    std::optional<std::string> m_fallback;
    ScriptWorld m_world;
    qel_reactive::Signal<std::optional<NodeId>> m_node;
    qel_reactive::Signal<HandleStatus> m_status;
    std::shared_ptr<ReplyCell> m_cell;
    uint64_t m_id { 0 };
    bool m_sent { false };
    bool m_moved { false };
};

// The script wrapped so that any value or exception comes back framed; the inline wrapper as its fallback.
WebViewRequest evaluate_script_request(
    const WebViewHandle& handle, std::string_view script, ScriptWorld world = ScriptWorld::Page);
// A website-data request: "qel-web-data:" followed by the request's compact JSON text.
WebViewRequest eval_request_start(const WebViewHandle& handle, std::string_view json);
// {"operation": …, "url": …, "cookie": …}.
WebViewRequest webview_request_build(
    const WebViewHandle& handle, std::string_view operation, std::string_view url, std::string_view cookie);
WebViewRequest clear_website_data_request(const WebViewHandle& handle);
// {"operation": "snapshot", "width": width}.
WebViewRequest snapshot_request(const WebViewHandle& handle, uint32_t width);

// Lets the view's session accept exactly this certificate (PEM) for the host from now on. Nothing happens while the
// piece has no realised view.
void allow_certificate(const WebViewHandle& handle, std::string_view host, std::string_view certificate);

// The view's answer to request `id` (the "webview:eval" event, its number as an unsigned integer).
void eval_reply_received(uint64_t id, std::string_view text);

// The automation evaluator's answer: the JSON text of the value, or an error text.
using EvalResult = std::expected<std::string, std::string>;
using EvalCallback = std::move_only_function<void(EvalResult)>;
// The record an automation caller hands to the "qel.webview.eval" piece operation.
struct EvalCallbackBox {
    EvalCallback callback;
    static constexpr std::string_view qel_type_name = "WebViewEvalCallback";
};

// Registers the evaluators of web-view and canvas nodes under "qel.webview.eval"; again replaces them.
void register_eval_support();
void webview_evaluator(NodeId node, std::string_view script, EvalCallback callback);
void canvas_evaluator(NodeId node, std::string_view script, EvalCallback callback);

// The piece's side of the registry.
void mark_requests_unsupported(NodeId node);
void forget_requests_unsupported(NodeId node);
// Completes every request still recorded for the node with `Gone`: callbacks get the text, waiting requests the
// outcome (and are woken).
void fail_pending_requests(NodeId node);

} // namespace qel_piece_webview
