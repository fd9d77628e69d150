#include "qel_base/borrow_cell.hpp"
#include "qel_base/log.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"

#include <charconv>
#include <string>
#include <unordered_map>

namespace qel_toolkit_gtk {

namespace {

using namespace qel_core::present;
using qel_core::tree::PlainAnswer;

// The dismissed answer as the framework reads it back.
constexpr uint8_t dismissed_answer = 255;

// Dialogs still waiting for their answer, by dialog id, each with its window held weakly.
qel::BorrowCell<std::unordered_map<uint64_t, std::shared_ptr<WeakObject>>>& pending_alerts()
{
    static thread_local qel::BorrowCell<std::unordered_map<uint64_t, std::shared_ptr<WeakObject>>> table;
    return table;
}

// Answers the dialog once: a later response of a dialog already answered or dismissed is dropped.
void answer(uint64_t dialog_id, uint8_t kind)
{
    if (pending_alerts().borrow_mut()->erase(dialog_id) == 0)
        return;
    toolkit_dispatch_event(
        qel_core::tree::no_target, qel_core::tree::event::DialogResult { PlainAnswer { kind }, dialog_id });
}

// A response id is the chosen button's decimal index; anything else (the close response of an alert without a
// cancelling button) is a dismissal.
uint8_t answer_of_response(std::string_view response)
{
    uint64_t index = 0;
    auto [end, error] = std::from_chars(response.data(), response.data() + response.size(), index);
    if (error != std::errc {} || end != response.data() + response.size() || index >= dismissed_answer)
        return dismissed_answer;
    return uint8_t(index);
}

} // namespace

void present_alert_dialog(GtkWindow* parent, uint64_t dialog_id, const DialogSpec& spec)
{
    const auto* alert = std::get_if<dialog::Alert>(&spec);
    if (!alert) {
        // FIXME: prompts and file dialogs are not shown by this backend yet; answering keeps the caller from
        // waiting forever.
        QEL_LOG_WARN(shell_log_target, "gtk: dialog {} is not an alert; answered as dismissed", dialog_id);
        pending_alerts().borrow_mut()->emplace(dialog_id, std::make_shared<WeakObject>());
        answer(dialog_id, dismissed_answer);
        return;
    }
    GtkWindow* window = adw_compat::alert_dialog_new(parent, alert->title, alert->message.value_or(std::string()));
    AdwMessageDialog* dialog = ADW_MESSAGE_DIALOG(window);
    for (size_t i = 0; i < alert->buttons.size(); ++i) {
        const DialogButton& button = alert->buttons[i];
        std::string id = std::to_string(i);
        adw_message_dialog_add_response(dialog, id.c_str(), button.label.c_str());
        if (button.role == ButtonRole::Destructive) {
            adw_message_dialog_set_response_appearance(dialog, id.c_str(), ADW_RESPONSE_DESTRUCTIVE);
        } else if (button.role == ButtonRole::Cancel) {
            adw_message_dialog_set_close_response(dialog, id.c_str());
        } else {
            adw_message_dialog_set_response_appearance(dialog, id.c_str(), ADW_RESPONSE_SUGGESTED);
            adw_message_dialog_set_default_response(dialog, id.c_str());
        }
    }
    pending_alerts().borrow_mut()->insert_or_assign(dialog_id, std::make_shared<WeakObject>(window));
    connect_signal<void(AdwMessageDialog*, const char*)>(dialog, "response",
        [dialog_id](AdwMessageDialog*, const char* response) { answer(dialog_id, answer_of_response(response)); });
    gtk_window_present(window);
}

void dismiss_alert_dialog(uint64_t dialog_id)
{
    std::shared_ptr<WeakObject> window;
    {
        auto table = pending_alerts().borrow_mut();
        auto it = table->find(dialog_id);
        if (it == table->end())
            return;
        window = it->second;
    }
    answer(dialog_id, dismissed_answer);
    // The withdrawn dialog goes too. Destroyed, not closed: an alert without a closing response refuses to close.
    if (gpointer alive = window->get()) {
        gtk_window_destroy(GTK_WINDOW(alive));
        g_object_unref(alive);
    }
}

bool alert_dialog_pending(uint64_t dialog_id)
{
    return pending_alerts().borrow()->contains(dialog_id);
}

} // namespace qel_toolkit_gtk
