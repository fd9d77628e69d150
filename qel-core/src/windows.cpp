/*
 * Keeps the table of open windows and takes each one from opening through activation, resizing and
 * mode changes to its close. Opening creates an owner, asks the tree for a native window, records
 * it as native or deferred, or falls back to a cover inside the main window, and then mounts the
 * content. Events from the tree update the record, and a close request ends in close_window_by_id,
 * which tears the window down and may quit the application. Functions that change the table
 * release its borrow before they call the tree, raise signals or run callbacks, since those can
 * come back to the table.
 */
#include "qel_core/windows.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"
#include "qel_base/scope_guard.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/app/links.hpp"
#include "qel_core/frames.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <cmath>

namespace qel_core {

// Hands back the window that was current, which the caller keeps and later passes to
// restore_current_window.
NodeId exchange_current_window(NodeId window)
{
    return std::exchange(core_state_app().current_window, window);
}

// Tolerates a core state that is already gone, so a scope may still unwind during shutdown.
void restore_current_window(NodeId saved)
{
    if (CoreState* state = core_state())
        state->current_window = saved;
}

} // namespace qel_core

namespace qel_core::windows {

namespace {

using qel_reactive::NodeKey;
using qel_reactive::Signal;

qel::BorrowCell<std::vector<WindowRecord>>& table()
{
    return core_state_app().window_table;
}

WindowsState& state()
{
    return core_state_app().windows;
}

// Bumps a counter so that readers of the signal run again. Call it with the table borrow released,
// because dependants such as window_context_owners borrow the table themselves.
void notify_window_list()
{
    tree::window_list_signal().update([](uint64_t& n) { ++n; });
}

// A native window carries this flag from windows_close until its record is removed. In between the
// record is still in the table, so lookups have to skip it.
bool is_closing(const WindowRecord& record)
{
    if (auto* native = std::get_if<NativeWindowKind>(&record.kind))
        return native->closing;
    return false;
}

// The flag is shared with the cover's event handler through a pointer; a null pointer counts as
// not dismissing.
bool is_dismissing(const WindowRecord& record)
{
    if (auto* cover = std::get_if<CoverWindowKind>(&record.kind))
        return cover->dismissing && *cover->dismissing;
    return false;
}

bool is_native(const WindowRecord& record)
{
    return std::holds_alternative<NativeWindowKind>(record.kind);
}

bool has_record(NodeId root)
{
    auto records = table().borrow();
    return std::any_of(records->begin(), records->end(), [&](const WindowRecord& r) { return r.root == root; });
}

// Runs read on the record of root and returns its result, or nothing when there is no such record.
// The table stays mutably borrowed meanwhile, so read must not touch the table or raise signals.
// It must also return a value, since the result is wrapped in an optional; callers with nothing to
// report return true.
template<typename F>
auto with_record(NodeId root, F&& read) -> std::optional<decltype(read(std::declval<WindowRecord&>()))>
{
    auto records = table().borrow_mut();
    for (WindowRecord& record : *records) {
        if (record.root == root)
            return read(record);
    }
    return std::nullopt;
}

// Full screen is a flag beside the window state rather than a state of its own, so it is paired
// with Normal.
tree::PresentationMode presentation_of(WindowMode mode)
{
    switch (mode) {
    case WindowMode::Minimized:
        return { tree::WindowState::Minimized, false };
    case WindowMode::Maximized:
        return { tree::WindowState::Maximized, false };
    case WindowMode::FullScreen:
        return { tree::WindowState::Normal, true };
    case WindowMode::Normal:
        break;
    }
    return { tree::WindowState::Normal, false };
}

// The mode effect: sends a changed mode to a native window unless the window itself reported it.
void create_mode_effect(NodeId root, Signal<uint8_t> mode, std::shared_ptr<uint8_t> native_mode)
{
    // The value seen last lives in the closure between runs. The first run only records it, so
    // registering a window sends no command. When the window reports a mode,
    // on_window_native_event stores it in native_mode before setting the signal, so the two match
    // here and nothing is sent back. A mode set by the program differs from native_mode and goes
    // out.
    qel_reactive::create_effect([root, mode, native_mode, last = std::optional<uint8_t>()]() mutable {
        uint8_t value = mode.get();
        if (last == value)
            return;
        bool first = !last;
        last = value;
        if (first || value == *native_mode)
            return;
        // Keeps the effect subscribed to the mode alone, whatever the command reads on its way.
        qel_reactive::untrack([&] {
            bool native = with_record(root, [](WindowRecord& r) { return is_native(r); }).value_or(false);
            if (native)
                present_window_command(root, SetMode { WindowMode(value) });
        });
    });
}

// Prefers the content's own owner once one is set. The result always holds a value, because the
// window's owner is the fallback, so callers dereference it unchecked.
std::optional<NodeKey> owner_for_context(const WindowRecord& record)
{
    return record.content_owner.value_or(record.owner);
}

// Takes the position from the native window and the size from the layout when there is one. A
// native frame at 100,50 of 800 by 600 with a layout of 800 by 570 is saved as 100,50 and 800 by
// 570.
frames::WindowFrame frame_for(const tree::Rect& native, std::optional<tree::Rect> layout, WindowMode mode)
{
    frames::WindowFrame frame { native.x, native.y, native.width, native.height, 0 };
    if (layout) {
        frame.width = layout->width;
        frame.height = layout->height;
    }
    frame.flag = mode == WindowMode::Maximized ? 1 : 0;
    return frame;
}

// Answers Normal for an unknown window. The signal belongs to the window's owner and may already
// be disposed, so the read is one that can fail, with 0 as its fallback.
WindowMode read_mode(NodeId root)
{
    auto key = with_record(root, [](WindowRecord& r) { return r.mode; });
    if (!key)
        return WindowMode::Normal;
    Signal<uint8_t> signal(*key, {});
    return WindowMode(signal.try_get_untracked().value_or(0));
}

// Records the window's frame when the tree can tell where the window is and the window is neither minimized nor
// full screen.
void record_frame(NodeId root, const std::string& frame_key, WindowMode mode)
{
    // In these two modes the current frame is not the one to come back to, so the frame saved
    // earlier is left alone.
    if (mode == WindowMode::Minimized || mode == WindowMode::FullScreen)
        return;
    auto native = tree::with_tree([&](tree::NativeTree& t) { return t.native_window_frame(root); });
    if (!native)
        return;
    auto layout = tree::tree_node_frame(root);
    frames::save_window_frame(frame_key, frame_for(*native, layout, mode));
}

// Defers the close to a later turn of the main thread, so a window is not torn down from inside
// its own event handler. Posting twice does no harm, because the second close finds no record.
void post_close(NodeId root)
{
    qel_reactive::post_to_main([root] { close_window_by_id(root); });
}

// What a cover's event handler needs, captured by copy. The pointers make the copies share state,
// and dismissing is the same flag that the window's record holds.
struct CoverShared {
    std::shared_ptr<std::optional<std::pair<double, double>>> size;
    NodeId cover {};
    std::shared_ptr<bool> dismissing;
};

// The presentation as the cover kind takes it: over a frame in the window's background colour, see-through, or
// dismissed.
void present_cover(NodeId cover, CoverPresentation presentation)
{
    // Dismiss is the starting value, so a tag other than 0 or 1 dismisses the cover; callers pass
    // 3 for that.
    tree::CoverUpdate update { tree::cover_update::Dismiss {} };
    if (presentation.tag == 0) {
        // Read untracked, so an effect that opens or closes a cover does not come to depend on the
        // palette.
        tree::Rgba background
            = qel_reactive::untrack([] { return ambient::palette_color(tree::PaletteRole::Background); });
        tree::CoverFrame frame { { background.r, background.g, background.b, background.a } };
        update = { tree::cover_update::Present { frame, tree::shield_active() } };
    } else if (presentation.tag == 1) {
        update = { tree::cover_update::Present { std::nullopt, tree::shield_active() } };
    }
    tree::send_value_and_sync(tree::kind_node<tree::kinds::Cover>(cover), std::move(update));
}

// Closing a cover takes two steps. A close request sets the flag and starts the dismissal, and the
// record is removed only when the Empty50 event arrives with the flag still set. If
// windows_cancel_dismissal has cleared the flag in between, that event is ignored and the cover
// stays.
void on_cover_event(const CoverShared& shared, const tree::NodeEventValue& event)
{
    if (auto* resize = std::get_if<tree::event::Resize>(&event)) {
        std::pair size { resize->width, resize->height };
        // The stored size is empty at first and an empty optional equals no size, so the first
        // resize always goes through; repeats of the same size stop here.
        if (*shared.size == size)
            return;
        *shared.size = size;
        tree::tree_set_root_size_and_sync(shared.cover, size.first, size.second);
    } else if (std::holds_alternative<tree::event::CloseRequest>(event)) {
        if (*shared.dismissing)
            return;
        *shared.dismissing = true;
        present_cover(shared.cover, CoverPresentation { 3 });
    } else if (std::holds_alternative<tree::event::Empty50>(event)) {
        if (!*shared.dismissing)
            return;
        post_close(shared.cover);
    }
}

} // namespace

// Does not look at the record's kind. The callers here check that the window is native before they
// send a command.
void present_window_command(NodeId root, const WindowCommand& command)
{
    if (auto* mode = std::get_if<SetMode>(&command)) {
        tree::tree_present_window(root, presentation_of(mode->mode));
    } else if (auto* frame = std::get_if<SetFrame>(&command)) {
        if (frame->size)
            tree::with_tree(
                [&](tree::NativeTree& t) { t.set_window_size(root, frame->size->first, frame->size->second); });
    } else if (auto* visible = std::get_if<SetVisible>(&command)) {
        bool shown = visible->visible;
        tree::with_tree([&](tree::NativeTree& t) { t.set_visible(root, shown); });
    }
}

// Adds the record for a window and makes it the active one. This has to come before the content is
// mounted, because current_window accepts a window only when it has a record.
void windows_register(NodeId root, std::optional<std::string> key, uint8_t auxiliary, NodeKey owner, WindowKind kind)
{
    auto native_mode = std::make_shared<uint8_t>(uint8_t(WindowMode::Normal));
    // Created under the window's owner, so disposing that owner in close_window_by_id ends both
    // the signal and its effect.
    Signal<uint8_t> mode = qel_reactive::with_owner(owner, [&] {
        auto signal = qel_reactive::create_signal<uint8_t>(uint8_t(WindowMode::Normal));
        create_mode_effect(root, signal, native_mode);
        return signal;
    });
    {
        auto records = table().borrow_mut();
        // At most one record is active at a time; windows_present and the activation event keep
        // the same rule.
        for (WindowRecord& record : *records)
            record.active = false;
        WindowRecord record;
        record.key = std::move(key);
        record.kind = std::move(kind);
        record.root = root;
        record.owner = owner;
        record.close_callbacks = std::make_shared<qel::BorrowCell<std::vector<std::move_only_function<void()>>>>();
        record.mode = mode.key();
        record.native_mode = std::move(native_mode);
        record.auxiliary = auxiliary != 0;
        record.active = true;
        record.auxiliary_byte = auxiliary;
        records->push_back(std::move(record));
    }
    notify_window_list();
}

void windows_install_event_handler(NodeId root)
{
    tree::tree_add_node_handler(
        root, tree::NodeHandler([root](const tree::NodeEventValue& event) { on_window_native_event(root, event); }));
}

// Registers the main window without a key and as not auxiliary, so it counts when
// close_window_by_id decides whether the application should end.
void register_main_window(NodeId root, NodeKey owner)
{
    windows_register(root, std::nullopt, 0, owner, NativeWindowKind {});
    windows_install_event_handler(root);
    state().main_window = root;
    std::optional<std::string> frame_key;
    {
        // The key is copied out so that the spec is no longer borrowed when the frame is restored.
        auto spec = state().app_spec.borrow();
        if (*spec)
            frame_key = (*spec)->frame_key;
    }
    if (frame_key)
        windows_restore_frame(root, *frame_key);
}

// Drops the callback unrun when the window has no record, which is also the case once its teardown
// has begun.
void windows_add_close_callback(NodeId root, std::move_only_function<void()> callback)
{
    // Copies the shared pointer out of the record, so the list is changed without holding the
    // table.
    auto callbacks = with_record(root, [](WindowRecord& r) { return r.close_callbacks; });
    if (callbacks)
        (*callbacks)->borrow_mut()->push_back(std::move(callback));
}

// Skips native windows that are closing, so opening the same key again makes a new window. A cover
// being dismissed still matches, which lets open_window_from_spec call off the dismissal and reuse
// it.
std::optional<NodeId> windows_find_by_key(std::string_view key)
{
    auto records = table().borrow();
    for (const WindowRecord& record : *records) {
        if (record.key && *record.key == key && !is_closing(record))
            return record.root;
    }
    return std::nullopt;
}

// A cover has no native window of its own but sits inside the main one, so its key leads to the
// main root.
std::optional<NodeId> windows_native_root_for_key(std::string_view key)
{
    bool cover = false;
    NodeId root;
    {
        auto records = table().borrow();
        auto it = std::find_if(records->begin(), records->end(),
            [&](const WindowRecord& r) { return r.key && *r.key == key && !is_closing(r); });
        if (it == records->end())
            return std::nullopt;
        cover = std::holds_alternative<CoverWindowKind>(it->kind);
        root = it->root;
    }
    if (cover)
        return tree::tree_main_root();
    return root;
}

// May be empty even while windows are open, since a deactivation event clears the flag without
// setting another.
std::optional<NodeId> active_window()
{
    auto records = table().borrow();
    for (const WindowRecord& record : *records) {
        if (record.active && !is_closing(record) && !is_dismissing(record))
            return record.root;
    }
    return std::nullopt;
}

NodeId active_window_or_root()
{
    if (auto active = active_window())
        return *active;
    return tree::tree_main_root();
}

// Tries the window of the running scope first, or the main root when no scope is set, then the
// active window, then the main window. Each candidate needs a record, so a scope left over from a
// closed window falls through to the next choice.
std::optional<NodeId> current_window()
{
    NodeId scope = core_state_app().current_window;
    if (scope.is_none())
        scope = tree::tree_main_root();
    if (has_record(scope))
        return scope;
    if (auto active = active_window())
        return active;
    return main_window();
}

// The stored id is not cleared when the main window closes, so it counts only while a record backs
// it.
std::optional<NodeId> main_window()
{
    auto main = state().main_window;
    if (main && has_record(*main))
        return main;
    return std::nullopt;
}

std::vector<NodeId> window_roots()
{
    std::vector<NodeId> roots;
    for (const WindowRecord& record : *table().borrow())
        roots.push_back(record.root);
    return roots;
}

Signal<uint64_t> windows_list_signal()
{
    return tree::window_list_signal();
}

// Lists the owners to search for context, nearest first: the active window's, followed for a cover
// by the main window's, as the cover lies over it. With no active window the main window's owner
// stands alone, and without that the list is empty.
std::vector<NodeKey> window_context_owners()
{
    // Subscribes the caller, so an effect that uses the result runs again when the window list
    // changes.
    tree::window_list_signal().get();
    auto records = table().borrow();
    auto main = state().main_window;
    const WindowRecord* main_record = nullptr;
    // The main record needs its own pass because the active cover may come before it in the table.
    // The pointer stays valid as long as the borrow is held.
    for (const WindowRecord& record : *records) {
        if (main && record.root == *main)
            main_record = &record;
    }
    for (const WindowRecord& record : *records) {
        if (!record.active || is_closing(record) || is_dismissing(record))
            continue;
        std::vector<NodeKey> owners { *owner_for_context(record) };
        if (std::holds_alternative<CoverWindowKind>(record.kind) && main_record) {
            NodeKey second = *owner_for_context(*main_record);
            // A cover may share its owner with the main window; the owner is then listed once.
            if (second != owners[0])
                owners.push_back(second);
        }
        return owners;
    }
    if (main_record)
        return { *owner_for_context(*main_record) };
    return {};
}

std::vector<NodeKey> every_window_context_owner()
{
    tree::window_list_signal().get();
    std::vector<NodeKey> owners;
    for (const WindowRecord& record : *table().borrow()) {
        if (!is_closing(record) && !is_dismissing(record))
            owners.push_back(*owner_for_context(record));
    }
    return owners;
}

// Empty for covers, deferred windows and unknown ids, without asking the tree.
std::optional<tree::Rect> windows_native_frame(NodeId root)
{
    bool native = with_record(root, [](WindowRecord& r) { return is_native(r); }).value_or(false);
    if (!native)
        return std::nullopt;
    return tree::with_tree([&](tree::NativeTree& t) { return t.native_window_frame(root); });
}

std::optional<Signal<uint8_t>> window_mode_signal(NodeId root)
{
    auto key = with_record(root, [](WindowRecord& r) { return r.mode; });
    if (!key)
        return std::nullopt;
    return Signal<uint8_t>(*key, {});
}

// The lookup yields an optional inside an optional; a missing record and a record without a key
// both come out as empty.
std::optional<std::string> window_frame_key(NodeId root)
{
    return with_record(root, [](WindowRecord& r) { return r.frame_key; }).value_or(std::nullopt);
}

// Acts on native windows that are not closing and leaves everything else, the active flags
// included, untouched.
void windows_present(NodeId root)
{
    {
        auto records = table().borrow_mut();
        auto it = std::find_if(records->begin(), records->end(),
            [&](const WindowRecord& r) { return r.root == root && is_native(r) && !is_closing(r); });
        if (it == records->end())
            return;
        // Compares addresses, so the record found becomes active and each other one inactive in a
        // single pass.
        for (WindowRecord& record : *records)
            record.active = &record == &*it;
    }
    notify_window_list();
    tree::tree_raise_window(root);
}

// Starts the close in the way the window's kind needs. The choice is made and the flags are set
// under the borrow, and the work follows once it is released. Native windows and covers keep their
// record until close_window_by_id runs, while a deferred window has nothing on screen to wait for
// and is removed at once.
void windows_close(NodeId root)
{
    enum class Outcome { Nothing, NativeClose, Remove, Dismiss } outcome = Outcome::Nothing;
    NodeId cover;
    {
        auto records = table().borrow_mut();
        for (WindowRecord& record : *records) {
            if (record.root != root)
                continue;
            if (auto* native = std::get_if<NativeWindowKind>(&record.kind)) {
                // Exchanging the flag makes a second call do nothing, as the outcome then stays
                // Nothing; the cover case below works alike.
                if (!std::exchange(native->closing, true))
                    outcome = Outcome::NativeClose;
            } else if (std::holds_alternative<DeferredWindowKind>(record.kind)) {
                outcome = Outcome::Remove;
            } else if (auto* c = std::get_if<CoverWindowKind>(&record.kind)) {
                if (!std::exchange(*c->dismissing, true)) {
                    outcome = Outcome::Dismiss;
                    cover = c->cover;
                }
            }
            break;
        }
    }
    notify_window_list();
    switch (outcome) {
    case Outcome::NativeClose:
        tree::tree_close_window(root);
        break;
    case Outcome::Remove:
        close_window_by_id(root);
        break;
    case Outcome::Dismiss:
        present_cover(cover, CoverPresentation { 3 });
        break;
    case Outcome::Nothing:
        break;
    }
}

// Brings back a cover whose dismissal has started but not finished. Clearing the flag makes
// on_cover_event ignore the end of that dismissal. Other kinds, and covers that are not being
// dismissed, are left as they are.
void windows_cancel_dismissal(NodeId root)
{
    NodeId cover;
    {
        auto records = table().borrow_mut();
        for (WindowRecord& record : *records) {
            if (record.root != root)
                continue;
            auto* c = std::get_if<CoverWindowKind>(&record.kind);
            if (!c || !*c->dismissing)
                return;
            *c->dismissing = false;
            cover = c->cover;
            break;
        }
    }
    if (cover.is_some())
        present_cover(cover, CoverPresentation { 0 });
}

// Completes a window that the tree first reported as pending: the record turns native, and the
// title and content it kept are applied. A second call finds no deferred kind and returns.
void windows_finish_pending(NodeId root)
{
    std::optional<DeferredWindowKind> pending;
    NodeKey owner;
    {
        auto records = table().borrow_mut();
        for (WindowRecord& record : *records) {
            if (record.root != root)
                continue;
            if (auto* deferred = std::get_if<DeferredWindowKind>(&record.kind)) {
                // The move has to come first, because assigning the new kind on the next line
                // destroys the deferred one.
                pending = std::move(*deferred);
                record.kind = NativeWindowKind {};
                owner = record.owner;
            }
            break;
        }
    }
    if (!pending)
        return;
    tree::with_tree([&](tree::NativeTree& t) { t.set_window_title(root, pending->title); });
    mount_window_content(owner, root, pending->content);
    tree::tree_run_layout();
    notify_window_list();
}

void windows_set_visible(NodeId root, bool visible)
{
    if (with_record(root, [](WindowRecord& r) { return is_native(r); }).value_or(false))
        present_window_command(root, SetVisible { visible });
}

// The content's owner then replaces the window's owner in context lookups, so readers of the
// window list are told.
void windows_set_content_owner(NodeId root, NodeKey owner)
{
    with_record(root, [&](WindowRecord& r) {
        r.content_owner = owner;
        return true;
    });
    notify_window_list();
}

// A deferred window keeps the title in its record until windows_finish_pending applies it. Native
// windows take it at once, and covers ignore it.
void windows_set_title(NodeId root, std::string_view title)
{
    bool native = false;
    with_record(root, [&](WindowRecord& r) {
        if (auto* deferred = std::get_if<DeferredWindowKind>(&r.kind))
            deferred->title = std::string(title);
        native = is_native(r);
        return true;
    });
    if (native)
        tree::with_tree([&](tree::NativeTree& t) { t.set_window_title(root, title); });
}

void store_app_spec(qel_spec::WindowSpec spec)
{
    // Declared outside the block so that the old spec is destroyed after the borrow has ended.
    std::optional<qel_spec::WindowSpec> previous;
    {
        auto slot = state().app_spec.borrow_mut();
        previous = std::exchange(*slot, std::move(spec));
    }
}

std::optional<qel_spec::WindowSpec> stored_app_spec()
{
    return *state().app_spec.borrow();
}

// Ties the handler to the current owner: when that owner is disposed, the entry goes too, unless
// the core state has gone first.
void windows_register_named(std::string name, qel::SharedFn<void()> handler)
{
    state().named_handlers.borrow_mut()->emplace_back(name, std::move(handler));
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [name = std::move(name)] {
        CoreState* core = core_state();
        if (!core)
            return;
        std::vector<std::pair<std::string, qel::SharedFn<void()>>> removed;
        {
            auto handlers = core->windows.named_handlers.borrow_mut();
            // Moves the entries out before erasing them, so the handlers are destroyed after the
            // borrow ends. The partition is stable, which keeps the remaining handlers in their
            // order.
            auto it = std::stable_partition(
                handlers->begin(), handlers->end(), [&](const auto& entry) { return entry.first != name; });
            removed.assign(std::make_move_iterator(it), std::make_move_iterator(handlers->end()));
            handlers->erase(it, handlers->end());
        }
    });
}

std::vector<NodeId> windows_forward_query(NodeId root)
{
    return tree::tree_grouped_windows(root);
}

void windows_forward_list(const std::vector<NodeId>& roots)
{
    tree::tree_group_windows(roots);
}

// Opens a window as a cover inside the main root, the way out when the tree cannot give a native
// one. The cover is a child of the host and also a root, so that it has a size of its own, fed by
// resize events. It is registered before its content is mounted and presented last, with the
// content in place.
NodeId windows_open(std::optional<std::string> key, uint8_t auxiliary, NodeKey owner, WindowContentBuilder content)
{
    auto size = std::make_shared<std::optional<std::pair<double, double>>>();
    NodeId host = tree::tree_main_root();
    bool condition = false;
    // The see-through style needs an auxiliary window, a known width class other than 0 and a tree
    // without CoverSheet support. With auxiliary 0 the cover is always presented over the
    // background colour.
    if (auxiliary != 0) {
        ambient::SizeClasses classes = ambient::window_size_classes_untracked(host);
        condition = classes.known() && classes.width != 0;
    }
    bool style = condition && tree::tree_supports(tree::Feature::CoverSheet) == tree::FeatureSupport::None;

    // A cover over the whole window that Escape leaves alone: the window closes as a window does.
    NodeId cover = tree::build_kind_detached<tree::kinds::Cover>(tree::CoverProps {}, {});
    tree::tree_attach_child(host, cover);
    tree::tree_add_root(cover);

    auto dismissing = std::make_shared<bool>(false);
    windows_register(cover, std::move(key), auxiliary, owner, CoverWindowKind { cover, dismissing });
    CoverShared shared { size, cover, dismissing };
    tree::tree_add_node_handler(
        cover, tree::NodeHandler([shared](const tree::NodeEventValue& event) { on_cover_event(shared, event); }));

    mount_window_content(owner, cover, content);
    present_cover(cover, CoverPresentation { uint8_t(style ? 1 : 0) });
    notify_window_list();
    return cover;
}

// Accepts a frame when at least 64 by 32 of it lies within a single area; overlaps with several
// areas are not added up. On an area of 1920 by 1080 at 0,0, a frame of 800 by 600 at 1900,100
// overlaps by only 20 across and fails, while at 1800,100 it overlaps by 120 by 600 and passes.
// With no areas to test against, every frame passes.
bool remembered_position_valid(const frames::WindowFrame& frame, const std::vector<tree::Rect>& usable_areas)
{
    if (usable_areas.empty())
        return true;
    // min and max answer the other operand when one is not a number; an overlap that is not a number fails.
    auto lesser = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
    auto greater = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
    for (const tree::Rect& area : usable_areas) {
        double wide = lesser(frame.x + frame.width, area.x + area.width) - greater(frame.x, area.x);
        double high = lesser(frame.y + frame.height, area.y + area.height) - greater(frame.y, area.y);
        if (wide >= 64 && high >= 32)
            return true;
    }
    return false;
}

void windows_restore_frame(NodeId root, std::string_view frame_key)
{
    bool native = false;
    bool found = with_record(root, [&](WindowRecord& r) {
        // Stored even when no frame has been saved yet, since later saves look for the key in the
        // record.
        r.frame_key = std::string(frame_key);
        native = is_native(r);
        return true;
    }).has_value();
    auto frame = frames::lookup_window_frame(frame_key);
    if (!frame)
        return;
    std::vector<tree::Rect> areas;
    // The tree reports each monitor's geometry; it is taken as the usable area.
    for (const tree::MonitorRecord& monitor : tree::tree_monitor_geometries())
        areas.push_back(monitor.geometry);
    if (areas.empty()) {
        // No monitor reported and no screen size to stand in for one: a monitor of size 0, which no frame overlaps.
        areas.push_back({});
    }
    bool valid = remembered_position_valid(*frame, areas);
    // A position that fails the test is left out of the command, while the size is kept.
    if (found && native) {
        SetFrame command;
        if (valid)
            command.position = std::pair { frame->x, frame->y };
        command.size = std::pair { frame->width, frame->height };
        present_window_command(root, command);
    }
    // Goes through the mode signal rather than straight to the window, so readers of the signal
    // see the change and the mode effect sends the command.
    if (found && frame->maximized()) {
        if (auto mode = window_mode_signal(root))
            mode->set_if_changed(uint8_t(WindowMode::Maximized));
    }
}

// Brings a native window's own changes into the record and signals. The root size is set before
// the size classes are worked out from the same numbers, and a close request is posted rather than
// carried out here.
void on_window_native_event(NodeId root, const tree::NodeEventValue& event)
{
    if (auto* size = std::get_if<tree::event::Pair27>(&event)) {
        tree::tree_set_root_size(root, size->a, size->b);
        ambient::SizeClasses classes = ambient::size_classes_for_size(size->a, size->b);
        ambient::set_window_size_classes(root, classes.width, classes.height);
    } else if (std::holds_alternative<tree::event::CloseRequest>(event)) {
        post_close(root);
    } else if (auto* active = std::get_if<tree::event::WindowActive>(&event)) {
        {
            auto records = table().borrow_mut();
            for (WindowRecord& record : *records) {
                // Activation clears the flag on the other records, whereas deactivation touches
                // only this window's.
                if (record.root == root)
                    record.active = active->active != 0;
                else if (active->active)
                    record.active = false;
            }
        }
        notify_window_list();
    } else if (auto* mode = std::get_if<tree::event::Flag44>(&event)) {
        // Stores the reported mode before the signal changes; in the other order the mode effect
        // would send the window's own mode back to it.
        auto key = with_record(root, [&](WindowRecord& r) {
            *r.native_mode = mode->flag;
            return r.mode;
        });
        // Set outside with_record, because the mode effect looks the window up in the table and
        // must not find it borrowed.
        if (key)
            Signal<uint8_t>(*key, {}).set_if_changed(mode->flag);
    }
}

// Tears a window down and, when it was the last that counts, ends the application. Unknown ids are
// ignored, so repeated closes are harmless.
void close_window_by_id(NodeId root)
{
    std::optional<WindowRecord> removed;
    {
        auto records = table().borrow_mut();
        auto it = std::find_if(records->begin(), records->end(), [&](const WindowRecord& r) { return r.root == root; });
        if (it == records->end())
            return;
        // The record leaves the table before anything else happens, so code run during the
        // teardown no longer finds this window.
        removed = std::move(*it);
        records->erase(it);
    }
    notify_window_list();
    WindowRecord& record = *removed;

    // Has to happen before the owner is disposed and the nodes are removed, as it needs the mode
    // signal and the window's native frame.
    if (record.frame_key && is_native(record)) {
        WindowMode mode = WindowMode(Signal<uint8_t>(record.mode, {}).try_get_untracked().value_or(0));
        record_frame(root, *record.frame_key, mode);
    }

    frames::RemovedFrames frame_state = frames::remove_node_frames(root);
    frame_state.callbacks.clear();
    if (frame_state.handle)
        (*frame_state.handle)();
    if (auto forget = app::app_links().forget_window_toolbar)
        forget(root);
    ambient::forget_window_ambient(root);

    // Ends the window's effects and runs their cleanups while its nodes still exist.
    qel_reactive::dispose_owner(record.owner);

    // A cover is a node in the main window's tree and is removed as one. Other windows are emptied
    // child by child before their root goes.
    if (auto* cover = std::get_if<CoverWindowKind>(&record.kind)) {
        tree::tree_remove_node(cover->cover);
    } else {
        while (auto child = tree::tree_first_child(root))
            tree::tree_remove_node(*child);
        tree::tree_remove_root(root);
    }
    tree::tree_run_layout();

    // The list is taken out before the callbacks run, so a callback may add callbacks (to a list nobody runs).
    std::vector<std::move_only_function<void()>> callbacks = std::exchange(*record.close_callbacks->borrow_mut(), {});
    for (auto& callback : callbacks)
        callback();

    // Closing an auxiliary window never ends the application. While quit_application is closing
    // windows it does the ending itself, so this path stays out of it.
    if (record.auxiliary || state().quitting)
        return;
    std::vector<NodeId> remaining;
    {
        // One remaining window that is not auxiliary keeps the application going; otherwise the
        // auxiliary ones are gathered to be closed.
        auto records = table().borrow();
        for (const WindowRecord& other : *records) {
            if (!other.auxiliary)
                return;
            remaining.push_back(other.root);
        }
    }
    // Mode 1 keeps the application running without windows, mode 0 does so only while a status
    // item is registered, and other values let it end.
    uint8_t mode = state().keep_running;
    if (mode == 1)
        return;
    if (mode == 0 && !state().status_items.borrow()->empty())
        return;
    // These are all auxiliary, so each nested call returns before the quit check and the
    // termination below is dispatched once.
    for (NodeId other : remaining)
        close_window_by_id(other);
    lifecycle::lifecycle_dispatch(lifecycle::LifecyclePhase::WillTerminate);
    tree::tree_quit_application();
}

// Closes the windows from a list of ids taken beforehand, so removals do not disturb the loop, and
// an id already closed by a callback is skipped. The quitting flag is up during each close, which
// keeps close_window_by_id from ending the application on its own.
void quit_application()
{
    for (NodeId root : window_roots()) {
        state().quitting = true;
        qel::ScopeGuard clear([] { core_state_app().windows.quitting = false; });
        close_window_by_id(root);
    }
    lifecycle::lifecycle_dispatch(lifecycle::LifecyclePhase::WillTerminate);
    tree::tree_quit_application();
}

bool application_quitting()
{
    return state().quitting;
}

void save_window_frames()
{
    // Gathered first, because both read_mode and record_frame run after the borrow is released and
    // the former borrows the table again.
    std::vector<std::pair<NodeId, std::string>> keyed;
    {
        auto records = table().borrow();
        for (const WindowRecord& record : *records) {
            if (is_native(record) && record.frame_key)
                keyed.emplace_back(record.root, *record.frame_key);
        }
    }
    for (auto& [root, key] : keyed)
        record_frame(root, key, read_mode(root));
}

void set_keep_running(uint8_t mode)
{
    state().keep_running = mode;
}

uint8_t keep_running()
{
    return state().keep_running;
}

namespace {

void set_observer(qel::BorrowCell<std::optional<WindowNotificationObserver>>& cell,
    std::optional<WindowNotificationObserver> observer)
{
    // Outlives the borrow in the next statement, so the old observer is destroyed only after the
    // cell is free.
    std::optional<WindowNotificationObserver> old;
    old = std::exchange(*cell.borrow_mut(), std::move(observer));
}

void notify(qel::BorrowCell<std::optional<WindowNotificationObserver>>& cell, uint8_t value)
{
    // Calls a copy, so the observer may replace or remove itself while it runs. The batch groups
    // the signal changes it makes.
    std::optional<WindowNotificationObserver> observer = *cell.borrow();
    if (observer)
        qel_reactive::batch([&] { (*observer)(value); });
}

} // namespace

void set_window_flag_observer(std::optional<WindowNotificationObserver> observer)
{
    set_observer(core_state_app().services.window_notifications.flag, std::move(observer));
}

void set_window_value_observer(std::optional<WindowNotificationObserver> observer)
{
    set_observer(core_state_app().services.window_notifications.value, std::move(observer));
}

void notify_window_flag(uint8_t value)
{
    notify(core_state_app().services.window_notifications.flag, value);
}

void notify_window_value(uint8_t value)
{
    notify(core_state_app().services.window_notifications.value, value);
}

// Holds the item alive. With keep_running at 0, a registered item also keeps the application going
// after its last window closes.
void register_status_item(std::shared_ptr<void> item)
{
    state().status_items.borrow_mut()->push_back(std::move(item));
}

// Builds the content under the window's owner, so it is disposed with the window, and with root as
// the current window, so current_window answers this window during the build. Empty content, or a
// build that yields no node, attaches nothing.
void mount_window_content(NodeKey owner, NodeId root, const WindowContentBuilder& content)
{
    if (!content)
        return;
    NodeId piece
        = qel_reactive::with_owner(owner, [&] { return with_current_window(root, [&] { return content(); }); });
    if (piece.is_some()) {
        tree::tree_attach_child(root, piece);
        // Items the content mounted while it stood apart had no window bar to go to until now.
        toolbar::request_toolbar_build();
    }
}

// Replaces the opener but registers the menu action only once, when its id is still 0. The action
// calls open_about, which looks up the opener at that moment, so a later registration takes effect
// without a new action.
void register_about(qel::SharedFn<void()> opener)
{
    std::optional<qel::SharedFn<void()>> previous;
    {
        auto slot = state().about.borrow_mut();
        previous = std::exchange(*slot, std::move(opener));
    }
    previous.reset();
    RegisteredActions actions = menu::registered_actions();
    if (actions.about == 0) {
        actions.about = menu::register_action_handler(ActionHandler([] { open_about(); }));
        menu::set_registered_actions(actions);
    }
    menu::rebuild_menus_if_declared();
}

// Follows the same pattern as register_about: the action is created once and reads the stored spec
// and content when it is used.
void register_preferences(qel_spec::WindowSpec spec, WindowContentBuilder content)
{
    std::optional<PreferencesRegistration> previous;
    {
        auto slot = state().preferences.borrow_mut();
        previous = std::exchange(*slot, PreferencesRegistration { std::move(spec), std::move(content) });
    }
    previous.reset();
    RegisteredActions actions = menu::registered_actions();
    if (actions.preferences == 0) {
        actions.preferences = menu::register_action_handler(ActionHandler([] { open_preferences(); }));
        menu::set_registered_actions(actions);
    }
    menu::rebuild_menus_if_declared();
}

bool open_about()
{
    // Copied out of the cell, so the opener may itself call register_about.
    std::optional<qel::SharedFn<void()>> opener = *state().about.borrow();
    if (!opener) {
        QEL_LOG_WARN(log_target, "open_about without register_about — ignored");
        return false;
    }
    (*opener)();
    return true;
}

bool open_preferences()
{
    std::optional<PreferencesRegistration> registration = *state().preferences.borrow();
    if (!registration) {
        QEL_LOG_WARN(log_target, "open_preferences without register_preferences — ignored");
        return false;
    }
    // Sets the fixed key on the copy, whatever key the spec had, so a second call finds the open
    // window instead of making another. The 1 passed below marks the window auxiliary, so it does
    // not keep the application alive.
    registration->spec.window_key = std::string(preferences_window_key);
    open_window_from_spec(registration->spec, registration->content, 1);
    return true;
}

// Reuses an open window with the same key; the content passed in is then never built. Cancelling a
// dismissal concerns covers and presenting concerns native windows, so both are called and each
// ignores the other kind. A spec without a key always opens a new window.
NodeId open_window_from_spec(const qel_spec::WindowSpec& spec, WindowContentBuilder content, uint8_t auxiliary)
{
    if (spec.window_key) {
        if (auto open = windows_find_by_key(*spec.window_key)) {
            windows_cancel_dismissal(*open);
            windows_present(*open);
            return *open;
        }
    }
    return windows_open_for_spec(spec, auxiliary, std::move(content));
}

NodeId windows_open_for_spec(const qel_spec::WindowSpec& spec, uint8_t auxiliary, WindowContentBuilder content)
{
    // A child of the root owner rather than of the current one, so the window outlives the
    // component that opened it.
    NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
    tree::WindowOpened opened = tree::tree_open_native_window(spec, tree::WindowStyle(auxiliary));
    switch (opened.kind) {
    case tree::WindowOpened::Kind::Opened: {
        NodeId root = opened.root;
        windows_register(root, spec.window_key, auxiliary, owner, NativeWindowKind {});
        windows_install_event_handler(root);
        if (spec.frame_key)
            windows_restore_frame(root, *spec.frame_key);
        mount_window_content(owner, root, content);
        tree::tree_run_layout();
        // Only ever shrinks the window, and relies on the layout just run for the height. With a
        // default height of 600, content of 420 gives a window of 420, while content of 900 leaves
        // it as it is.
        if (spec.size_to_content) {
            double height = tree::tree_content_height(root);
            if (height > 0 && height < spec.default_height)
                tree::tree_set_window_size(root, spec.default_width, height);
        }
        notify_window_list();
        return root;
    }
    case tree::WindowOpened::Kind::Pending: {
        NodeId root = opened.root;
        // The title and content wait in the record until windows_finish_pending mounts them.
        windows_register(
            root, spec.window_key, auxiliary, owner, DeferredWindowKind { spec.title, std::move(content) });
        windows_install_event_handler(root);
        return root;
    }
    case tree::WindowOpened::Kind::Failed:
        break;
    }
    // Reached when the tree could not open a window. The content has not been moved from on this
    // path, so the cover can still take it.
    return windows_open(spec.window_key, auxiliary, owner, std::move(content));
}

// An id of 0 means that no action is registered, which is how register_preferences tests it.
uint64_t preferences_action_id()
{
    return menu::registered_actions().preferences;
}

uint64_t about_action_id()
{
    return menu::registered_actions().about;
}

uint64_t check_for_updates_action_id()
{
    return menu::registered_actions().update_check;
}

uint64_t new_window_action_id()
{
    return menu::registered_actions().fourth;
}

} // namespace qel_core::windows
