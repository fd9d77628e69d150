/*
 * Keeps at most one unanswered sign-in prompt per thread and ties it to the page on show by
 * number. An arriving prompt gets the next number, displaces whatever waits, and sets the window's
 * signals. The page captures the number when it is built, and both submitting and the page owner's
 * cleanup take the prompt out of the slot only if that number still matches. Taking empties the
 * slot, so a cleanup that follows a submit finds nothing to cancel.
 */
#include "chrome/sign_in.hpp"

#include "chrome/pieces.hpp"
#include "qel_base/borrow_cell.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_url/host_display.hpp"

#include <memory>
#include <utility>

namespace qelapp::chrome {

namespace {

inline constexpr uint8_t bold_weight = 6;

struct PendingSignIn {
    uint64_t number { 0 };
    qel_piece_webview::browsing::PromptResponder responder;
};

// The counter only goes up, so a number kept by an old page can't match a later prompt.
struct SignInSlot {
    uint64_t counter { 0 };
    qel::BorrowCell<std::unique_ptr<PendingSignIn>> pending;
};

SignInSlot& slot()
{
    // Each thread has a slot and a counter of its own, so a number means something only on the
    // thread that handed it out.
    thread_local SignInSlot s_slot;
    return s_slot;
}

// Takes the waiting request when it is `number`; the responder is answered or dropped by the caller, never while
// the slot is borrowed.
std::unique_ptr<PendingSignIn> take_if(uint64_t number)
{
    auto pending = slot().pending.borrow_mut();
    // With request 2 waiting, a call for 1 returns null here and leaves 2 in place.
    if (!*pending || (*pending)->number != number)
        return nullptr;
    // The move leaves the slot null, so a second call with the same number gets nothing.
    return std::move(*pending);
}

} // namespace

void sign_in_prompt_arrived(const Chrome& chrome, const qel_piece_webview::AuthPrompt& prompt,
    qel_piece_webview::browsing::PromptResponder responder)
{
    uint64_t number = ++slot().counter;
    std::unique_ptr<PendingSignIn> replaced;
    {
        // The older request is moved out inside this borrow but destroyed after it ends, so
        // whatever its responder runs on destruction can borrow the slot again.
        auto pending = slot().pending.borrow_mut();
        replaced
            = std::exchange(*pending, std::make_unique<PendingSignIn>(PendingSignIn { number, std::move(responder) }));
    }
    // Dropping the older responder unanswered cancels its prompt.
    replaced.reset();
    // Batched so that dependents see the new request, its number and the open page together, not
    // one at a time.
    qel_reactive::batch([&] {
        chrome.sign_in_request.set(SignInRequest { prompt.host, prompt.realm, prompt.failures });
        chrome.sign_in_number.set(number);
        chrome.sign_in_open.set(true);
    });
}

std::optional<uint64_t> pending_sign_in_number()
{
    auto pending = slot().pending.borrow();
    if (!*pending)
        return std::nullopt;
    return (*pending)->number;
}

uint64_t sign_in_counter()
{
    return slot().counter;
}

void submit_sign_in(uint64_t number, std::string user, std::string password, Signal<bool> open)
{
    // When a newer prompt has taken the slot, nothing is answered and the typed name and password
    // go nowhere.
    if (auto taken = take_if(number)) {
        qel_piece_webview::content::PromptReply reply;
        reply.ok = true;
        reply.user = std::move(user);
        reply.password = std::move(password);
        taken->responder.answer(reply);
    }
    open.set(false);
}

void cancel_sign_in(Signal<bool> open)
{
    open.set(false);
}

void cancel_pending_sign_in(uint64_t number)
{
    if (auto taken = take_if(number))
        taken->responder.cancel();
}

PieceBox build_sign_in_dialog(const Chrome& chrome)
{
    Signal<std::string> user = qel_reactive::create_signal(std::string());
    Signal<std::string> password = qel_reactive::create_signal(std::string());
    // Read untracked: the page keeps the host and failure count it was built with.
    auto request = chrome.sign_in_request.get_untracked();
    std::string host = request ? qel_url::host_display_text(request->host) : std::string();
    // A count of 0 leaves the red line out; 1 or more shows that an earlier attempt was refused.
    bool failed = request && request->failed != 0;
    uint64_t number = sign_in_counter();
    // Covers every way the page can go. After Cancel this is what cancels the prompt, since
    // cancel_sign_in only closes the page; after Sign In the number no longer matches and it does
    // nothing.
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [number] { cancel_pending_sign_in(number); });

    Signal<bool> open = chrome.sign_in_open;
    // Shared by the password field's submit and the Sign In button. The fields are read when it
    // runs, so it sends what they hold at that moment.
    auto submit = [number, user, password, open] {
        submit_sign_in(number, user.get_untracked(), password.get_untracked(), open);
    };
    std::vector<PieceBox> parts;
    parts.push_back(box_record(
        qel_pieces::label(text("sign_in_title")).font(qel_spec::TextStyle::Headline).weight(bold_weight).wrap()));
    parts.push_back(box_record(qel_pieces::label(
        qel_pieces::localized(qel_localization_ui::localized_text_arg_text(message("sign_in_message"), "host", host)))
                                   .wrap()
                                   .dim()
                                   .element_id(element("sign_in_message"))));
    if (failed)
        parts.push_back(box_record(qel_pieces::label(text("sign_in_failed"))
                                       .wrap()
                                       .color(Color { 209 / 255.0, 59 / 255.0, 46 / 255.0, 1.0 })
                                       .element_id(element("sign_in_failed"))));
    // The page takes keys at once: each prompt (the first, and the one after a refused attempt) builds it anew with
    // the focus in the name field.
    Signal<bool> user_focus = qel_reactive::create_signal(true);
    parts.push_back(box_record(qel_pieces::text_field(user)
                                   .placeholder(message("user_name"))
                                   .bind_focus(qel::SharedFn<bool()>([user_focus] { return user_focus.get(); }),
                                       qel::SharedFn<void(bool)>([user_focus](bool focused) {
                                           // Writes only a real change, so a focus report that
                                           // merely echoes the signal doesn't set it again.
                                           if (user_focus.get_untracked() != focused)
                                               user_focus.set(focused);
                                       }))
                                   .element_id(element("sign_in_user"))));
    parts.push_back(box_record(qel_pieces::text_field(password)
                                   .placeholder(message("password"))
                                   .secure(qel_pieces::FlagSource::fixed(true))
                                   .input_kind(qel_core::tree::InputKind::Password)
                                   .on_submit(submit)
                                   .element_id(element("sign_in_password"))));
    auto cancel = qel_pieces::button(text("cancel"))
                      .action([open] { cancel_sign_in(open); })
                      .element_id(element("sign_in_cancel"));
    auto sign_in = qel_pieces::button(text("sign_in")).suggested().action(submit).element_id(element("sign_in_submit"));
    parts.push_back(box_record(row(boxes(box_record(std::move(cancel)), box_record(std::move(sign_in))), 12)
                                   .alignment(qel_pieces::Alignment::Trailing)));
    return box_record(column(std::move(parts), 12)
                          .padding(16)
                          .fill(qel_pieces::FillAxes::Horizontal)
                          .alignment(qel_pieces::Alignment::Top)
                          .element_id(element("sign_in_page")));
}

} // namespace qelapp::chrome
