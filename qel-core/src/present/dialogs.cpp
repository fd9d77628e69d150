/*
 * Lets a task await a dialog's answer. A PresentDialog future does nothing until its first poll,
 * which stores an entry in the shared dialog table and, outside scripted mode, has the tree
 * present an alert. Future and entry share one answer slot: respond_dialog takes the entry out,
 * fills the slot and wakes the task, whose next poll collects the answer. Dropping an unanswered
 * future withdraws its dialog. Table borrows end before the tree is called or a waker runs,
 * because either may lead back into this code.
 */
#include "qel_core/present/dialogs.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"

#include <cstdlib>
#include <string_view>

namespace qel_core::present {

namespace {

auto& dialogs()
{
    return core_state_app().services.dialogs;
}

std::shared_ptr<PendingDialog> find_pending(uint64_t id)
{
    auto table = dialogs().borrow();
    auto it = table->find(id);
    return it == table->end() ? nullptr : it->second;
}

} // namespace

DialogAnswer from_native_answer(tree::DialogAnswer native)
{
    if (auto* plain = std::get_if<tree::PlainAnswer>(&native)) {
        // Kind 255 marks a dismissal; a smaller kind is the button's index, so 2 becomes
        // ButtonChosen with index 2.
        if (plain->kind == 255)
            return answer::Dismissed {};
        return answer::ButtonChosen { plain->kind };
    }
    if (auto* text = std::get_if<std::string>(&native))
        return answer::TextEntered { std::move(*text) };
    return answer::FilesChosen { std::move(std::get<std::vector<std::string>>(native)) };
}

tree::DialogAnswer to_native_answer(const DialogAnswer& given)
{
    // The index must fit a byte and stay clear of 255, the dismissal mark, so it is capped: 3
    // stays 3, 300 becomes 254.
    if (auto* chosen = std::get_if<answer::ButtonChosen>(&given))
        return tree::PlainAnswer { uint8_t(std::min<uint64_t>(chosen->index, 254)) };
    if (auto* text = std::get_if<answer::TextEntered>(&given))
        return text->text;
    if (auto* files = std::get_if<answer::FilesChosen>(&given))
        return files->paths;
    return tree::PlainAnswer { 255 };
}

PresentDialog::PresentDialog(DialogSpec spec, uint64_t id)
    : m_spec(std::move(spec))
    , m_slot(std::make_shared<AnswerSlot>())
    , m_id(id)
{ }

PresentDialog::PresentDialog(PresentDialog&& other) noexcept
    : m_spec(std::move(other.m_spec))
    , m_slot(std::move(other.m_slot))
    , m_id(other.m_id)
    , m_presented(other.m_presented)
    , m_done(other.m_done)
{
    // The new object now answers for the dialog; the old one's destructor must not withdraw it.
    other.m_done = true;
}

PresentDialog::~PresentDialog()
{
    if (!m_presented || m_done || !m_slot)
        return;
    CoreState* state = core_state();
    if (!state)
        return;
    // Resolve the entry only when it is still this future's; an answered dialog has none left.
    uint64_t id = m_id;
    std::shared_ptr<AnswerSlot> slot = m_slot;
    // An exception leaving a destructor would end the program, so a failure is caught and only
    // logged.
    auto failure = qel::contain([&] {
        std::shared_ptr<PendingDialog> entry;
        {
            auto table = state->services.dialogs.borrow_mut();
            auto it = table->find(id);
            if (it == table->end() || it->second->slot != slot)
                return;
            entry = std::move(it->second);
            table->erase(it);
        }
        // The dismissal may run later, so it captures the id by value and checks for the tree
        // again at that time.
        if (entry->shown_natively)
            tree::run_or_defer([id] {
                if (tree::is_tree_installed())
                    tree::tree_dismiss_dialog(id);
            });
    });
    if (failure)
        QEL_LOG_WARN(log_target, "dismissing the dialog of a dropped await failed. Cause: {}", *failure);
}

qel::Poll<DialogAnswer> PresentDialog::poll(qel::Context& cx)
{
    // Emptying the slot delivers the answer once, and m_done tells the destructor that nothing is
    // left to withdraw.
    if (std::optional<DialogAnswer> given = std::exchange(m_slot->answer, std::nullopt)) {
        m_done = true;
        return std::move(*given);
    }
    if (!m_presented) {
        m_presented = true;
        if (!m_spec)
            qel::panic("present spec");
        DialogSpec spec = std::move(*m_spec);
        m_spec.reset();
        bool native = !dialog_mode();
        // The entry keeps a copy of the spec, as the alert consumes the original. It is stored
        // before the tree presents, so an answer given during that call finds it.
        auto entry = std::make_shared<PendingDialog>(PendingDialog { spec, m_slot, native });
        std::shared_ptr<PendingDialog> replaced;
        {
            auto table = dialogs().borrow_mut();
            auto& stored = (*table)[m_id];
            replaced = std::exchange(stored, std::move(entry));
        }
        replaced.reset();
        if (native) {
            tree::AlertSpec alert { std::move(spec) };
            tree::tree_present_alert(m_id, alert);
        }
        // The tree may have answered while presenting.
        if (std::optional<DialogAnswer> given = std::exchange(m_slot->answer, std::nullopt)) {
            m_done = true;
            return std::move(*given);
        }
    }
    // Stored anew on each pending poll, so the latest context is the one woken.
    m_slot->waker = cx.waker();
    return qel::pending;
}

PresentDialog present_dialog(DialogSpec spec)
{
    CoreState& state = core_state_app();
    uint64_t id = state.next_dialog_id++;
    return PresentDialog(std::move(spec), id);
}

void respond_dialog(uint64_t id, DialogAnswer given)
{
    std::shared_ptr<PendingDialog> entry;
    {
        auto table = dialogs().borrow_mut();
        auto it = table->find(id);
        // The first answer removes the entry, so a second one for the same id ends here.
        if (it == table->end())
            return;
        entry = std::move(it->second);
        table->erase(it);
    }
    entry->slot->answer = std::move(given);
    if (std::optional<qel::Waker> waker = std::exchange(entry->slot->waker, std::nullopt))
        waker->wake();
}

bool respond_dialog_scripted(uint64_t id, DialogAnswer given)
{
    // Keeps the entry alive past respond_dialog, which erases it from the table, so shown_natively
    // can still be read.
    std::shared_ptr<PendingDialog> entry = find_pending(id);
    if (!entry)
        return false;
    respond_dialog(id, std::move(given));
    if (entry->shown_natively)
        tree::tree_dismiss_dialog(id);
    return true;
}

std::optional<std::pair<uint64_t, DialogSpec>> pending_dialog()
{
    auto table = dialogs().borrow();
    if (table->empty())
        return std::nullopt;
    // The map is ordered by id and ids count upwards, so this is the oldest dialog: with 4 and 7
    // pending, 4 is returned.
    const auto& [id, entry] = *table->begin();
    return std::pair { id, entry->spec };
}

bool dialog_mode()
{
    CoreState& state = core_state_app();
    // A cached value above 1 means undecided; the environment is read once and the cache becomes 0
    // or 1.
    if (state.dialog_test_mode_cache > 1) {
        const char* value = std::getenv("QEL_TEST_DIALOGS");
        state.dialog_test_mode_cache = value && std::string_view(value) == "scripted" ? 1 : 0;
    }
    return state.dialog_test_mode_cache == 1;
}

std::expected<void, std::string> set_dialog_mode(bool scripted)
{
    bool current = dialog_mode();
    // Pending entries were presented under the current mode, so a switch has to wait until the
    // table is empty. Setting the mode already in force succeeds regardless.
    if (scripted != current && !dialogs().borrow()->empty())
        return std::unexpected(std::string(mode_change_refused));
    core_state_app().dialog_test_mode_cache = scripted ? 1 : 0;
    return {};
}

} // namespace qel_core::present
