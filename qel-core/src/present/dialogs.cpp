#include "qel_core/present/dialogs.hpp"

#include "qel_core/core_state.hpp"

#include <cstdlib>
#include <string_view>

namespace qel_core::present {

uint8_t dialog_test_mode()
{
    CoreState& state = core_state_app();
    if (state.dialog_test_mode_cache == 2) {
        const char* value = std::getenv("QEL_TEST_DIALOGS");
        state.dialog_test_mode_cache = value && std::string_view(value) == "scripted" ? 1 : 0;
    }
    return state.dialog_test_mode_cache;
}

void dialog_insert(uint64_t id, std::shared_ptr<void> record)
{
    core_state_app().dialog_table.borrow_mut()->insert_or_assign(id, DialogEntry { std::move(record), false });
}

std::optional<std::pair<uint64_t, std::shared_ptr<void>>> dialog_take_pending()
{
    auto table = core_state_app().dialog_table.borrow();
    for (const auto& [id, entry] : *table) {
        if (!entry.answered)
            return std::pair { id, entry.record };
    }
    return std::nullopt;
}

bool dialog_answered(uint64_t id)
{
    auto table = core_state_app().dialog_table.borrow();
    auto it = table->find(id);
    return it != table->end() && it->second.answered;
}

void dialog_mark_answered(uint64_t id)
{
    auto table = core_state_app().dialog_table.borrow_mut();
    if (auto it = table->find(id); it != table->end())
        it->second.answered = true;
}

std::shared_ptr<void> dialog_remove(uint64_t id)
{
    std::shared_ptr<void> removed;
    {
        auto table = core_state_app().dialog_table.borrow_mut();
        if (auto node = table->extract(id))
            removed = std::move(node.mapped().record);
    }
    return removed;
}

} // namespace qel_core::present
