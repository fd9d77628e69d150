#include "qel_core/windows.hpp"

#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

namespace qel_core::windows {

namespace {

bool is_flagged_closed(const WindowRecord& record)
{
    auto* flagged = std::get_if<WindowFlagContent>(&record.content);
    return flagged && flagged->flag == 1;
}

bool is_live(const WindowRecord& record)
{
    if (auto* flagged = std::get_if<WindowFlagContent>(&record.content))
        return flagged->flag != 1;
    if (auto* main = std::get_if<MainWindowContent>(&record.content))
        return !main->state || *main->state != 1;
    return true;
}

NodeId node_of(const WindowRecord& record)
{
    return record.override_node.is_some() ? record.override_node : record.primary;
}

const WindowRecord* find_by_key(const std::vector<WindowRecord>& table, std::string_view key)
{
    for (const WindowRecord& record : table) {
        if (!record.key || is_flagged_closed(record))
            continue;
        if (*record.key == key)
            return &record;
    }
    return nullptr;
}

void notify_window_list()
{
    tree::window_list_signal().update([](uint64_t& n) { ++n; });
}

} // namespace

std::vector<NodeId> window_table_roots()
{
    std::vector<NodeId> roots;
    for (const WindowRecord& record : *core_state_app().window_table.borrow())
        roots.push_back(record.root);
    return roots;
}

std::optional<NodeId> window_table_find_key(std::string_view key)
{
    auto table = core_state_app().window_table.borrow();
    if (const WindowRecord* record = find_by_key(*table, key))
        return record->root;
    return std::nullopt;
}

std::optional<NodeId> window_table_root_of_key(std::string_view key)
{
    bool main_window;
    NodeId root;
    {
        auto table = core_state_app().window_table.borrow();
        const WindowRecord* record = find_by_key(*table, key);
        if (!record)
            return std::nullopt;
        main_window = std::holds_alternative<MainWindowContent>(record->content);
        root = record->root;
    }
    // The table is released first: the access ends with a pump whose handlers may change the table.
    if (main_window)
        return tree::tree_main_root();
    return root;
}

std::optional<WindowRecord> window_table_remove(NodeId root)
{
    std::optional<WindowRecord> removed;
    {
        auto table = core_state_app().window_table.borrow_mut();
        for (auto it = table->begin(); it != table->end(); ++it) {
            if (it->root == root) {
                removed = std::move(*it);
                table->erase(it);
                break;
            }
        }
    }
    if (removed)
        notify_window_list();
    return removed;
}

void window_table_set_frame_key(NodeId root, std::string_view key)
{
    auto table = core_state_app().window_table.borrow_mut();
    for (WindowRecord& record : *table) {
        if (record.root == root) {
            record.frame_key = std::string(key);
            return;
        }
    }
}

bool window_table_set_text(NodeId root, std::string_view text)
{
    auto table = core_state_app().window_table.borrow_mut();
    for (WindowRecord& record : *table) {
        if (record.root != root)
            continue;
        if (auto* current = std::get_if<std::string>(&record.content)) {
            *current = std::string(text);
            return false;
        }
        return std::holds_alternative<WindowFlagContent>(record.content);
    }
    return false;
}

std::vector<NodeId> window_table_current_nodes()
{
    tree::window_list_signal().get();
    CoreState& state = core_state_app();
    auto table = state.window_table.borrow();
    NodeId remembered = state.remembered_window_root;
    auto remembered_node = [&]() -> std::optional<NodeId> {
        if (remembered.is_none())
            return std::nullopt;
        for (const WindowRecord& record : *table) {
            if (record.root == remembered)
                return node_of(record);
        }
        return std::nullopt;
    };
    for (const WindowRecord& record : *table) {
        if (record.active != 1 || !is_live(record))
            continue;
        std::vector<NodeId> nodes { node_of(record) };
        if (std::holds_alternative<MainWindowContent>(record.content)) {
            if (auto other = remembered_node(); other && other->is_some() && *other != nodes[0])
                nodes.push_back(*other);
        }
        return nodes;
    }
    if (auto node = remembered_node())
        return { *node };
    return {};
}

void window_table_insert(NewWindow window)
{
    FullScreenCell cell = std::make_shared<uint8_t>(0);
    qel_reactive::Signal<bool> full_screen
        = window_fullscreen_follower_create(qel_reactive::root_owner(), window.root, cell);
    {
        auto table = core_state_app().window_table.borrow_mut();
        for (WindowRecord& record : *table)
            record.active = 0;
        WindowRecord record;
        record.key = std::move(window.key);
        record.content = std::move(window.content);
        record.root = window.root;
        record.primary = window.primary;
        record.active = 1;
        record.full_screen_cell = std::move(cell);
        record.full_screen_signal = full_screen.key();
        table->push_back(std::move(record));
    }
    notify_window_list();
}

void set_remembered_window_root(NodeId root)
{
    core_state_app().remembered_window_root = root;
}

qel_reactive::Signal<bool> window_fullscreen_follower_create(
    qel_reactive::NodeKey owner, NodeId root, FullScreenCell cell)
{
    return qel_reactive::with_owner(owner, [&] {
        auto signal = qel_reactive::create_signal(false);
        qel_reactive::create_effect([signal, root, cell, last = std::optional<bool>()]() mutable {
            bool value = signal.get();
            if (last == value)
                return;
            qel_reactive::untrack([&] {
                if (uint8_t(value) != *cell) {
                    bool flagged = false;
                    {
                        auto table = core_state_app().window_table.borrow();
                        for (const WindowRecord& record : *table) {
                            if (record.root == root && std::holds_alternative<WindowFlagContent>(record.content))
                                flagged = true;
                        }
                    }
                    if (flagged)
                        tree::tree_present_window(root, tree::PresentationMode { 0, value });
                }
            });
            last = value;
        });
        return signal;
    });
}

void register_preferences(std::shared_ptr<void> registration)
{
    std::shared_ptr<void> old;
    {
        auto slot = core_state_app().preferences_registration.borrow_mut();
        old = std::exchange(*slot, std::move(registration));
    }
}

std::shared_ptr<void> preferences_registration_read()
{
    return *core_state_app().preferences_registration.borrow();
}

void register_about(qel::SharedFn<void()> builder)
{
    std::optional<qel::SharedFn<void()>> old;
    {
        auto slot = core_state_app().about_registration.borrow_mut();
        old = std::exchange(*slot, std::move(builder));
    }
}

} // namespace qel_core::windows
