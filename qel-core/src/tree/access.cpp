/*
 * Guards the one native tree in the core state and runs the work that has to wait for it.
 * access_tree borrows the tree for one operation, releases it, then pumps if the tree was marked
 * dirty and runs the deferred closures. Work that arrives while the tree is borrowed is queued by
 * run_or_defer and drained by flush_tree. Installation, the share sheet and the table of piece
 * operations follow the same rule: foreign closures and destructors run after the borrow has
 * ended.
 */
#include "qel_core/tree/access.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/conformance.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/services.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/main_container.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_reactive/effect.hpp"

namespace qel_core::tree {

void finish_tree_access()
{
    // The flag is cleared before the pump runs, so a mark set during the pump is kept for the next
    // access.
    if (std::exchange(core_state_app().dirty, false))
        run_tree_pump();
    flush_tree();
}

namespace detail {

void access_tree(TreeOp op, void* context)
{
    CoreState& state = core_state_app();
    {
        // The block ends the borrow before finish_tree_access, whose deferred closures may want
        // the tree themselves.
        auto guard = state.tree.borrow_mut();
        if (!*guard)
            qel::panic(std::string(no_tree_message));
        op(context, **guard);
    }
    finish_tree_access();
}

// Returns false without calling op when the state is gone, the tree is borrowed or none is
// installed. Unlike access_tree it neither pumps nor flushes.
bool try_access_tree(TreeOp op, void* context)
{
    CoreState* state = core_state();
    if (!state)
        return false;
    auto guard = state->tree.try_borrow_mut();
    if (!guard || !**guard)
        return false;
    op(context, ***guard);
    return true;
}

} // namespace detail

void install_tree(std::unique_ptr<NativeTree> tree)
{
    CoreState& state = core_state_app();
    install_service_entries();
    // Navigation state registered for a previous tree goes with it.
    if (auto reset = state.modules.nav_reset)
        reset();

    // The old tree is moved out and destroyed after the borrow has ended, and before the new tree
    // is queried below.
    std::unique_ptr<NativeTree> previous;
    {
        auto guard = state.tree.borrow_mut();
        previous = std::exchange(*guard, std::move(tree));
    }
    previous.reset();

    refresh_dark_appearance();
    init_main_container_state();
    // Capabilities are captured once; installing another tree keeps those already there.
    if (!state.capabilities)
        tree_capture_capabilities();
}

// Without a core state the closure is dropped. With the tree free it runs at once, and a panic in
// it is logged and followed by a reset of the reactive runtime.
void run_or_defer(Deferred closure)
{
    CoreState* state = core_state();
    if (!state)
        return;
    if (state->tree.is_borrowed()) {
        state->deferred.borrow_mut()->push_back(std::move(closure));
        return;
    }
    if (auto failure = qel::contain([&] { closure(); })) {
        QEL_LOG_WARN(pump_log_target, "deferred tree work panicked and was contained. Cause: {}", *failure);
        qel_reactive::reset_runtime();
    }
}

// Takes the whole queue before running it, so closures can queue more work. If A and B are waiting
// and A queues C, the order is A, B, C, with C in a second round.
void flush_tree()
{
    CoreState& state = core_state_app();
    for (;;) {
        std::vector<Deferred> taken;
        {
            auto guard = state.deferred.borrow_mut();
            taken = std::exchange(*guard, {});
        }
        if (taken.empty())
            return;
        // Moving the closure into a temporary destroys its captures right after the call, not at
        // the end of the batch.
        for (Deferred& closure : taken)
            std::exchange(closure, nullptr)();
    }
}

bool is_tree_installed()
{
    CoreState* state = core_state();
    if (!state)
        return false;
    // A mutable borrow rules out reading the pointer, so a tree in use is reported as installed.
    if (state->tree.is_mutably_borrowed())
        return true;
    return *state->tree.borrow() != nullptr;
}

void mark_tree_dirty()
{
    core_state_app().dirty = true;
}

NodeId focused_node()
{
    return core_state_app().focused_node;
}

uint64_t pump_pass()
{
    return core_state_app().pump_pass;
}

void set_event_observer(std::optional<EventObserver> observer)
{
    // Declared outside the block so that the old observer is destroyed after the borrow has ended.
    std::optional<EventObserver> previous;
    {
        auto guard = core_state_app().event_observer.borrow_mut();
        previous = std::exchange(*guard, std::move(observer));
    }
}

void open_url_externally(std::string_view url)
{
    if (conformance::offer_opened_url(url))
        return;
    with_tree([&](NativeTree& tree) { tree.open_uri(url); });
}

// Handlers of the previous sheet are released when the next one is presented. Without an anchor
// id, or with one that is not found, the anchor stays a default NodeId.
uint32_t present_share_sheet(std::string_view title, std::string_view body, std::vector<ShareSheetEntry> entries,
    std::optional<std::string_view> anchor_id, std::optional<std::string> cancel_label, uint8_t flag)
{
    CoreState& state = core_state_app();
    std::vector<uint64_t> pending;
    {
        auto guard = state.release_pending.borrow_mut();
        pending = std::exchange(*guard, {});
    }
    // Releasing a handler may run arbitrary closures, so it happens before the tree is taken.
    menu::action_remove_all(pending);

    ShareSheet sheet { std::string(title), std::string(body), {}, std::move(cancel_label), flag };
    sheet.entries.reserve(entries.size());
    for (ShareSheetEntry& entry : entries) {
        uint64_t id = menu::register_action_handler(std::move(entry.handler));
        state.release_pending.borrow_mut()->push_back(id);
        sheet.entries.push_back({ std::move(entry.title), id, entry.flag });
    }
    return with_tree([&](NativeTree& tree) {
        NodeId anchor {};
        if (anchor_id) {
            if (auto found = tree.find_by_id(*anchor_id))
                anchor = *found;
        }
        return tree.present_share_sheet(std::move(sheet), anchor);
    });
}

FeatureSupport share_sheet_support()
{
    return with_tree([](NativeTree& tree) { return tree.share_sheet_support(); });
}

void tree_invalidate_and_relayout(NodeId node)
{
    with_tree([&](NativeTree& tree) {
        tree.invalidate(node);
        tree.request_layout();
    });
}

std::optional<std::string> try_node_id_text(uint64_t node_word)
{
    auto answer = try_tree_access([&](NativeTree& tree) { return tree.node_id_text(NodeId::from_word(node_word)); });
    if (!answer)
        return std::nullopt;
    return std::move(*answer);
}

// The outer optional is empty when the tree could not be accessed, the inner one when the node has
// no text to show. A non-empty accessibility label wins over the snapshot's text; empty strings
// count as missing.
std::optional<std::optional<std::string>> try_node_snapshot(uint64_t node_word)
{
    NodeId node = NodeId::from_word(node_word);
    return try_tree_access([&](NativeTree& tree) -> std::optional<std::string> {
        if (auto props = tree.node_accessibility(node)) {
            if (props->label && !props->label->empty())
                return std::move(props->label);
        }
        auto snapshot = tree.node_snapshot(node);
        if (snapshot && snapshot->text && !snapshot->text->empty())
            return std::move(snapshot->text);
        return std::nullopt;
    });
}

std::optional<PieceOpHandler> piece_op_insert(std::string_view kind, std::string_view op, PieceOpHandler handler)
{
    auto guard = core_state_app().piece_ops.borrow_mut();
    auto [it, inserted] = guard->try_emplace(PieceOpKey { kind, op }, handler);
    if (inserted)
        return std::nullopt;
    // try_emplace leaves an existing entry alone, so the new handler is swapped in here and the
    // old one returned.
    return std::exchange(it->second, std::move(handler));
}

std::optional<PieceOpHandler> piece_op_lookup(std::string_view kind, std::string_view op)
{
    auto guard = core_state_app().piece_ops.borrow();
    auto it = guard->find(PieceOpKey { kind, op });
    if (it == guard->end())
        return std::nullopt;
    // Returns a copy, so the handler can be called after the table's borrow has ended and may
    // register operations itself.
    return it->second;
}

void register_piece_op(std::string_view kind, std::string_view op, PieceOpHandler handler)
{
    // A later registration for the same kind and op wins; holding the old handler here destroys it
    // outside the table's borrow.
    auto replaced = piece_op_insert(kind, op, std::move(handler));
}

std::optional<uint64_t> invoke_piece_op(NodeId node, std::string_view op, std::string_view args, qel::ErasedBox record)
{
    auto kind = with_tree([&](NativeTree& tree) { return tree.node_kind(node); });
    if (!kind)
        return std::nullopt;
    auto handler = piece_op_lookup(*kind, op);
    if (!handler)
        return std::nullopt;
    return (*handler)(node, args, std::move(record));
}

} // namespace qel_core::tree
