// Tree access: the one way framework code reaches the installed NativeTree. One access takes the tree exclusively,
// runs one operation (or a short fixed sequence), releases it, pumps the events that arrived meanwhile and flushes
// the work deferred meanwhile. Nothing here re-enters the tree: work that arrives during an access waits.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/native_tree.hpp"
#include "qel_core/tree/node_id.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qel_core {

using Deferred = std::move_only_function<void()>;
using EventObserver = qel::SharedFn<void(uint64_t target, const tree::EventPayload&)>;
using ActionHandler = qel::SharedFn<void()>;
using PieceOpHandler = qel::SharedFn<uint64_t(NodeId node, std::string_view args, qel::ErasedBox record)>;

} // namespace qel_core

namespace qel_core::tree {

inline constexpr std::string_view no_tree_message = "qel: no tree installed on this thread";

// Installs the thread's tree, destroying one installed before, and resets the navigation state.
void install_tree(std::unique_ptr<NativeTree> tree);

// The end of every tree access: pump when events arrived while the tree was held, then flush deferred work.
void finish_tree_access();

namespace detail {
using TreeOp = void (*)(void* context, NativeTree& tree);
template<typename C> void call_tree_op(void* context, NativeTree& tree)
{
    (*static_cast<C*>(context))(tree);
}
// The typed forms below hand their operation here; the thread's tree stays inside the core.
void access_tree(TreeOp op, void* context);
// Answers false, without calling the operation, while the tree is in use or absent.
bool try_access_tree(TreeOp op, void* context);
} // namespace detail

// One tree access: a conflicting use of the tree stops with "already borrowed", a missing tree with
// "qel: no tree installed on this thread". A panic inside `op` releases the tree and skips the pump and the flush.
template<typename F> decltype(auto) with_tree(F&& op)
{
    using R = std::invoke_result_t<F, NativeTree&>;
    if constexpr (std::is_void_v<R>) {
        auto call = [&](NativeTree& tree) { std::forward<F>(op)(tree); };
        detail::access_tree(&detail::call_tree_op<decltype(call)>, &call);
    } else {
        std::optional<R> result;
        auto call = [&](NativeTree& tree) { result.emplace(std::forward<F>(op)(tree)); };
        detail::access_tree(&detail::call_tree_op<decltype(call)>, &call);
        return R(std::move(*result));
    }
}

// The non-stopping form: answers none, without calling the tree, while the tree is in use or absent. Runs neither the
// pump nor the flush; callers do (`finish_tree_access`) when they got an answer.
template<typename F>
auto try_with_tree(F&& op) -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<F, NativeTree&>>,
    std::monostate, std::invoke_result_t<F, NativeTree&>>>
{
    using R = std::invoke_result_t<F, NativeTree&>;
    if constexpr (std::is_void_v<R>) {
        auto call = [&](NativeTree& tree) { std::forward<F>(op)(tree); };
        if (!detail::try_access_tree(&detail::call_tree_op<decltype(call)>, &call))
            return std::nullopt;
        return std::monostate {};
    } else {
        std::optional<R> result;
        auto call = [&](NativeTree& tree) { result.emplace(std::forward<F>(op)(tree)); };
        detail::try_access_tree(&detail::call_tree_op<decltype(call)>, &call);
        return result;
    }
}

// The non-stopping form followed by the access's end when the tree answered.
template<typename F> auto try_tree_access(F&& op)
{
    auto answer = try_with_tree(std::forward<F>(op));
    if (answer)
        finish_tree_access();
    return answer;
}

// Runs the closure now when the tree is free; defers it to the next flush while the tree is in use in any way.
// A panic of a closure run at once is contained and the reactive runtime reset. Without a core state the closure is
// dropped unrun.
void run_or_defer(Deferred closure);
// Runs deferred closures in order of arrival until none is left.
void flush_tree();
bool is_tree_installed();
void mark_tree_dirty();
NodeId focused_node();
uint64_t pump_pass();
void set_event_observer(std::optional<EventObserver> observer);

// Offers the URL to the conformance recorder first; otherwise asks the tree to open it.
void open_url_externally(std::string_view url);

struct ShareSheetEntry {
    std::string title;
    uint8_t flag { 0 };
    ActionHandler handler;
};
// Without a cancel label the toolkit names the sheet's cancel choice itself.
uint32_t present_share_sheet(std::string_view title, std::string_view body, std::vector<ShareSheetEntry> entries,
    std::optional<std::string_view> anchor_id, std::optional<std::string> cancel_label = std::nullopt,
    uint8_t flag = 0);
FeatureSupport share_sheet_support();

void tree_invalidate_and_relayout(NodeId node);

// Non-stopping reads for automation: none when the tree is busy or absent.
std::optional<std::string> try_node_id_text(uint64_t node_word);
// Outer none: the tree is unavailable; inner none: the node has no text.
std::optional<std::optional<std::string>> try_node_snapshot(uint64_t node_word);

// Piece operations by (kind, operation name).
std::optional<PieceOpHandler> piece_op_insert(std::string_view kind, std::string_view op, PieceOpHandler handler);
std::optional<PieceOpHandler> piece_op_lookup(std::string_view kind, std::string_view op);
void register_piece_op(std::string_view kind, std::string_view op, PieceOpHandler handler);
// The handler's result word when a handler took it; none (arguments released) when nothing handled it.
std::optional<uint64_t> invoke_piece_op(NodeId node, std::string_view op, std::string_view args, qel::ErasedBox record);

} // namespace qel_core::tree
