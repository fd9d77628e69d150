/*
 * Shows alerts, text prompts and file choosers, and sends back one DialogResult event for a dialog
 * id. Presenting enters the id in a table of pending dialogs; the first answer takes it out and
 * dispatches the event, and later ones find it gone. Withdrawing a dialog goes the same way, with
 * the dismissed answer, and then destroys the window. Alerts and prompts open at once, while file
 * choosers wait for an idle turn, during which they already count as pending.
 */
#include "qel_base/borrow_cell.hpp"
#include "qel_base/log.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/posting.hpp"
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
    // Each thread would see its own table, so presenting, answering and dismissing have to happen
    // on the same thread.
    static thread_local qel::BorrowCell<std::unordered_map<uint64_t, std::shared_ptr<WeakObject>>> table;
    return table;
}

// Answers the dialog once: a later response of a dialog already answered or dismissed is dropped.
void answer(uint64_t dialog_id, uint8_t kind)
{
    // The borrow ends with this condition, before the event is dispatched, so code reacting to the
    // answer can present or dismiss dialogs.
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
    // The whole text has to be a number below 255: "2" gives 2, while "close", "2x" and an empty
    // text give 255. An index of 255 or more would not fit beside the dismissed value.
    if (error != std::errc {} || end != response.data() + response.size() || index >= dismissed_answer)
        return dismissed_answer;
    return uint8_t(index);
}

} // namespace

namespace {

// Answers the dialog once with the given answer (see `answer`).
void answer_with(uint64_t dialog_id, qel_core::tree::DialogAnswer native)
{
    // The same guard as in answer, for answers that carry text or paths instead of a button index.
    if (pending_alerts().borrow_mut()->erase(dialog_id) == 0)
        return;
    toolkit_dispatch_event(
        qel_core::tree::no_target, qel_core::tree::event::DialogResult { std::move(native), dialog_id });
}

// An alert that is still on screen after its answer is asked to close again at each frame, for at most a second of
// frames; one that still refuses then is destroyed, so no tick runs forever.
constexpr int alert_close_frames = 60;

void close_answered_alert(GtkWindow* window)
{
    if (!gtk_widget_get_visible(GTK_WIDGET(window)))
        return;
    gtk_window_close(window);
    auto frames = std::make_shared<int>(0);
    gtk_widget_add_tick_callback(
        GTK_WIDGET(window),
        [](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
            // Removal is the starting value, so each early way out of the body ends the tick; only
            // a repeated close request keeps it running.
            gboolean keep = G_SOURCE_REMOVE;
            qel_process::ffi_guard([&] {
                int& frame = **static_cast<std::shared_ptr<int>*>(data);
                if (!gtk_widget_get_visible(widget))
                    return;
                // The count goes up before the test: ticks 1 to 59 ask again and the 60th destroys
                // the window.
                if (++frame >= alert_close_frames) {
                    gtk_window_destroy(GTK_WINDOW(widget));
                    return;
                }
                gtk_window_close(GTK_WINDOW(widget));
                keep = G_SOURCE_CONTINUE;
            });
            return keep;
        },
        new std::shared_ptr<int>(frames), [](gpointer data) { delete static_cast<std::shared_ptr<int>*>(data); });
}

// Uses each button's index as its response id, which lets the response handler find the answer
// without a table of buttons.
void present_button_alert(GtkWindow* parent, uint64_t dialog_id, const dialog::Alert& alert)
{
    GtkWindow* window = adw_compat::alert_dialog_new(parent, alert.title, alert.message.value_or(std::string()));
    AdwMessageDialog* dialog = ADW_MESSAGE_DIALOG(window);
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        const DialogButton& button = alert.buttons[i];
        std::string id = std::to_string(i);
        adw_message_dialog_add_response(dialog, id.c_str(), button.label.c_str());
        if (button.role == ButtonRole::Destructive) {
            adw_message_dialog_set_response_appearance(dialog, id.c_str(), ADW_RESPONSE_DESTRUCTIVE);
        } else if (button.role == ButtonRole::Cancel) {
            // Escape now answers with this button's own index. With Delete at 0 and Cancel at 1 it
            // gives 1; without a cancelling button it gives 255.
            adw_message_dialog_set_close_response(dialog, id.c_str());
        } else {
            adw_message_dialog_set_response_appearance(dialog, id.c_str(), ADW_RESPONSE_SUGGESTED);
            // A dialog has one default response, so with several such buttons the last one gets
            // the Enter key.
            adw_message_dialog_set_default_response(dialog, id.c_str());
        }
    }
    // Entered before the window is shown, since a response whose id is not in the table is
    // dropped.
    pending_alerts().borrow_mut()->insert_or_assign(dialog_id, std::make_shared<WeakObject>(window));
    connect_signal<void(AdwMessageDialog*, const char*)>(
        dialog, "response", [dialog_id](AdwMessageDialog* answered, const char* response) {
            // Answered before closing: should closing bring another response, the user's choice
            // has already been sent.
            answer(dialog_id, answer_of_response(response));
            close_answered_alert(GTK_WINDOW(answered));
        });
    gtk_window_present(window);
}

// Accepting answers with the entry's text, which may be empty; any other response is a dismissal.
// An empty text therefore still counts as an answer.
void present_prompt(GtkWindow* parent, uint64_t dialog_id, const dialog::Prompt& prompt)
{
    GtkWindow* window = adw_compat::alert_dialog_new(parent, prompt.title, prompt.message.value_or(std::string()));
    AdwMessageDialog* dialog = ADW_MESSAGE_DIALOG(window);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), prompt.placeholder.c_str());
    gtk_editable_set_text(GTK_EDITABLE(entry), prompt.initial_text.c_str());
    // Enter in the entry triggers the default response, which is "ok" below.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    adw_message_dialog_set_extra_child(dialog, entry);
    adw_message_dialog_add_response(dialog, "cancel", prompt.cancel_label.c_str());
    adw_message_dialog_add_response(dialog, "ok", prompt.accept_label.c_str());
    adw_message_dialog_set_response_appearance(dialog, "ok", ADW_RESPONSE_SUGGESTED);
    adw_message_dialog_set_close_response(dialog, "cancel");
    adw_message_dialog_set_default_response(dialog, "ok");
    pending_alerts().borrow_mut()->insert_or_assign(dialog_id, std::make_shared<WeakObject>(window));
    // Held weakly, so the handler does not keep the entry alive.
    auto weak_entry = std::make_shared<WeakObject>(entry);
    connect_signal<void(AdwMessageDialog*, const char*)>(
        dialog, "response", [dialog_id, weak_entry](AdwMessageDialog* answered, const char* response) {
            GObjectPtr<GObject> alive = weak_entry->get();
            if (std::string_view(response) == "ok" && alive)
                answer_with(dialog_id, std::string(gtk_editable_get_text(GTK_EDITABLE(alive.get()))));
            else
                answer(dialog_id, dismissed_answer);
            close_answered_alert(GTK_WINDOW(answered));
        });
    gtk_window_present(window);
}

std::vector<adw_compat::FileDialogFilter> compat_filters(const std::vector<FileFilter>& filters)
{
    std::vector<adw_compat::FileDialogFilter> out;
    for (const FileFilter& filter : filters)
        out.push_back({ filter.name, filter.patterns });
    return out;
}

// Copies what the chooser needs out of the spec, because the chooser starts in a later idle
// callback, when the caller's spec may be gone.
void present_file_dialog(GtkWindow* parent, uint64_t dialog_id, const DialogSpec& spec)
{
    adw_compat::FileDialogRequest request;
    if (auto* open = std::get_if<dialog::OpenFile>(&spec)) {
        request.kind
            = open->allow_multiple ? adw_compat::FileDialogKind::OpenMultiple : adw_compat::FileDialogKind::Open;
        request.title = open->title;
        request.filters = compat_filters(open->filters);
    } else if (auto* folder = std::get_if<dialog::SelectFolder>(&spec)) {
        request.kind = adw_compat::FileDialogKind::SelectFolder;
        request.title = folder->title;
    } else if (auto* save = std::get_if<dialog::SaveFile>(&spec)) {
        request.kind = adw_compat::FileDialogKind::Save;
        request.title = save->title;
        request.initial_name = save->initial_name;
        request.filters = compat_filters(save->filters);
    }
    // There is no chooser to point to yet, so the entry holds an empty reference. It marks the id
    // as pending, and dismissing it now stops the chooser from opening.
    pending_alerts().borrow_mut()->insert_or_assign(dialog_id, std::make_shared<WeakObject>());
    auto weak_parent = std::make_shared<WeakObject>(parent);
    // Started after the current emission, and only while still asked for: a request withdrawn at once never opens.
    post_idle_once([dialog_id, request = std::move(request), weak_parent]() mutable {
        if (!alert_dialog_pending(dialog_id))
            return;
        GObjectPtr<GObject> parent = weak_parent->get();
        // If the parent has gone since the request, the chooser opens without one.
        GtkWindow* window = parent && GTK_IS_WINDOW(parent.get()) ? GTK_WINDOW(parent.get()) : nullptr;
        GObject* chooser = adw_compat::file_dialog_start(
            window, std::move(request), [dialog_id](std::optional<std::vector<std::string>> paths) {
                // An accepted choice without any usable path counts as a dismissal, so a list of
                // paths in an answer is never empty.
                if (paths && !paths->empty())
                    answer_with(dialog_id, std::move(*paths));
                else
                    answer(dialog_id, dismissed_answer);
            });
        // The id is checked first, because assigning through the table would bring back an entry
        // that has already been answered.
        if (auto table = pending_alerts().borrow_mut(); table->contains(dialog_id))
            (*table)[dialog_id] = std::make_shared<WeakObject>(chooser);
    });
}

} // namespace

// Picks the presenter by the kind of spec; what is neither an alert nor a prompt goes to the file
// chooser. The answer arrives later as an event.
void present_alert_dialog(GtkWindow* parent, uint64_t dialog_id, const DialogSpec& spec)
{
    if (const auto* alert = std::get_if<dialog::Alert>(&spec))
        present_button_alert(parent, dialog_id, *alert);
    else if (const auto* prompt = std::get_if<dialog::Prompt>(&spec))
        present_prompt(parent, dialog_id, *prompt);
    else
        present_file_dialog(parent, dialog_id, spec);
}

// Does nothing for an id that is unknown or already answered.
void dismiss_alert_dialog(uint64_t dialog_id)
{
    std::shared_ptr<WeakObject> window;
    {
        auto table = pending_alerts().borrow_mut();
        auto it = table->find(dialog_id);
        if (it == table->end())
            return;
        // Copied out because answer erases the entry; the block around it ends this borrow before
        // answer takes its own.
        window = it->second;
    }
    answer(dialog_id, dismissed_answer);
    // The withdrawn dialog goes too. Destroyed, not closed: an alert without a closing response refuses to close. A
    // file chooser already on screen stays; its answer is dropped.
    if (GObjectPtr<GObject> alive = window->get(); alive && GTK_IS_WINDOW(alive.get()))
        gtk_window_destroy(GTK_WINDOW(alive.get()));
}

// True from the moment of presenting, including a file chooser's wait for its idle turn, until the
// dialog is answered or dismissed.
bool alert_dialog_pending(uint64_t dialog_id)
{
    return pending_alerts().borrow()->contains(dialog_id);
}

} // namespace qel_toolkit_gtk
