#include "qel_core/menu.hpp"

namespace qel_core::menu {

std::optional<ActionHandler> action_lookup(uint64_t id)
{
    auto table = core_state_app().action_table.borrow();
    auto it = table->find(id);
    if (it == table->end())
        return std::nullopt;
    return it->second;
}

std::optional<ActionHandler> action_insert(uint64_t id, ActionHandler handler)
{
    auto table = core_state_app().action_table.borrow_mut();
    auto [it, inserted] = table->try_emplace(id, handler);
    if (inserted)
        return std::nullopt;
    return std::exchange(it->second, std::move(handler));
}

void action_remove(uint64_t id)
{
    std::optional<ActionHandler> removed;
    {
        auto table = core_state_app().action_table.borrow_mut();
        if (auto node = table->extract(id))
            removed = std::move(node.mapped());
    }
}

void action_remove_all(const std::vector<uint64_t>& ids)
{
    std::vector<ActionHandler> removed;
    {
        auto table = core_state_app().action_table.borrow_mut();
        for (uint64_t id : ids) {
            if (auto node = table->extract(id))
                removed.push_back(std::move(node.mapped()));
        }
    }
}

void action_rekey(uint64_t old_id, uint64_t new_id)
{
    std::optional<ActionHandler> replaced;
    {
        auto table = core_state_app().action_table.borrow_mut();
        auto node = table->extract(old_id);
        if (!node)
            return;
        ActionHandler handler = std::move(node.mapped());
        auto [it, inserted] = table->try_emplace(new_id, handler);
        if (!inserted)
            replaced = std::exchange(it->second, std::move(handler));
    }
}

uint64_t register_action_handler(ActionHandler handler)
{
    CoreState& state = core_state_app();
    // The counter moves before the handler is stored, so a handler registered meanwhile cannot get the same id.
    uint64_t id = state.next_action_id;
    state.next_action_id = id == ~uint64_t(0) ? 1 : id + 1;
    auto replaced = action_insert(id, std::move(handler));
    return id;
}

void set_menu_declarations(std::vector<tree::MenuEntry> menus)
{
    std::vector<tree::MenuEntry> old;
    {
        auto guard = core_state_app().menu_declarations.borrow_mut();
        old = std::exchange(*guard, std::move(menus));
    }
}

void set_menu_model_list(std::vector<tree::MenuEntry> menus)
{
    std::vector<tree::MenuEntry> old;
    {
        auto guard = core_state_app().menu_model_list.borrow_mut();
        old = std::exchange(*guard, std::move(menus));
    }
}

void collect_menu_key_prefixes(const std::vector<tree::MenuEntry>& entries, std::set<std::string>& prefixes)
{
    for (const tree::MenuEntry& entry : entries) {
        if (auto* item = std::get_if<tree::MenuItem>(&entry.value)) {
            if (item->id) {
                std::string_view key = *item->id;
                prefixes.insert(std::string(key.substr(0, key.find("::"))));
            }
        } else if (auto* submenu = std::get_if<tree::Submenu>(&entry.value)) {
            collect_menu_key_prefixes(submenu->entries, prefixes);
        }
    }
}

void shortcut_append(std::string_view text, uint64_t value)
{
    core_state_app().shortcut_list.borrow_mut()->emplace_back(std::string(text), value);
}

} // namespace qel_core::menu
