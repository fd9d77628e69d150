/*
 * Carries prompts and notices from a web page to the application's handlers, or to built-in
 * dialogs where no handler is set. route_prompt_report decodes a report and wraps its id in a
 * PromptResponder, whose answer goes through write_prompt_reply back to the view as an
 * AnswerPrompt command. The responder is moved along with the prompt into a handler or a dialog
 * task. Notices take a shorter path, since they expect no answer. The last functions deal with
 * chosen file paths and with addresses that the view refused to open.
 */
#include "qel_piece_webview/prompts.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/future.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_url/host_display.hpp"
#include "qel_url/url.hpp"

#include <algorithm>
#include <utility>

namespace qel_piece_webview {

namespace {

namespace present = qel_core::present;
using browsing::PromptResponder;

std::string localized(std::string_view key)
{
    return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_new(key));
}

// The separator goes in once there is some text, so a and b give "a, b" with a comma separator,
// and empty parts at the front add none.
std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// Takes its arguments by value because they have to live in the coroutine across the wait for the
// dialog.
qel::Task<void> builtin_dialog_task(std::string title, std::optional<std::string> message, std::string default_text,
    content::DialogKind kind, PromptResponder responder)
{
    std::string ok = localized("qel_ok");
    std::string cancel = localized("qel_cancel");
    if (kind == content::DialogKind::Prompt) {
        present::dialog::Prompt prompt;
        prompt.title = std::move(title);
        prompt.message = std::move(message);
        prompt.initial_text = std::move(default_text);
        prompt.accept_label = std::move(ok);
        prompt.cancel_label = std::move(cancel);
        present::DialogAnswer answer = co_await present::present_dialog(present::DialogSpec(std::move(prompt)));
        // Any answer other than entered text, such as closing the dialog, counts as cancel. Text
        // that was entered but is empty is still an answer.
        if (auto* entered = std::get_if<present::answer::TextEntered>(&answer))
            responder.answer_text(std::move(entered->text));
        else
            responder.cancel();
        co_return;
    }
    present::dialog::Alert alert;
    alert.title = std::move(title);
    alert.message = std::move(message);
    // Cancel is pushed before OK, so OK has index 0 in an alert and 1 in a confirm dialog;
    // ok_index is taken from the list to follow that.
    if (kind == content::DialogKind::Confirm)
        alert.buttons.push_back(present::DialogButton { std::move(cancel), present::ButtonRole::Cancel });
    alert.buttons.push_back(present::DialogButton { std::move(ok), present::ButtonRole::Default });
    size_t ok_index = alert.buttons.size() - 1;
    present::DialogAnswer answer = co_await present::present_dialog(present::DialogSpec(std::move(alert)));
    auto* chosen = std::get_if<present::answer::ButtonChosen>(&answer);
    // An alert is answered however it ends.
    if (kind == content::DialogKind::Alert || (chosen && chosen->index == ok_index))
        responder.accept();
    else
        responder.cancel();
}

qel::Task<void> builtin_file_chooser_task(FileChooserRequest request)
{
    present::dialog::OpenFile open;
    open.title = localized("qel_open");
    // Without known extensions no filter is added and the dialog does not narrow the choice. The
    // filter's label is the page's own accept list.
    if (!request.extensions.empty())
        open.filters.push_back(present::FileFilter { joined(request.accept, ", "), request.extensions });
    open.allow_multiple = request.multiple ? 1 : 0;
    present::DialogAnswer answer = co_await present::present_dialog(present::DialogSpec(std::move(open)));
    content::PromptReply reply;
    if (auto* files = std::get_if<present::answer::FilesChosen>(&answer))
        for (const std::string& chosen : files->paths)
            if (auto path = chosen_file_path(chosen))
                reply.paths.push_back(std::move(*path));
    // A cancelled dialog and one whose choices were all left out both reply with ok false and no
    // paths.
    reply.ok = !reply.paths.empty();
    request.responder.answer(reply);
}

qel::Task<void> confirm_external_open_task(std::string address)
{
    present::dialog::Alert alert;
    alert.title = address;
    alert.buttons = { present::DialogButton { localized("qel_cancel"), present::ButtonRole::Cancel },
        present::DialogButton { localized("qel_open"), present::ButtonRole::Default } };
    present::DialogAnswer answer = co_await present::present_dialog(present::DialogSpec(std::move(alert)));
    auto* chosen = std::get_if<present::answer::ButtonChosen>(&answer);
    // Index 1 is the Open button in the list above; a change of the button order has to change
    // this number too. Any other ending leaves the address unopened.
    if (chosen && chosen->index == 1)
        qel_core::tree::open_url_externally(address);
}

} // namespace

// The way back for a responder's answer: the reply becomes JSON and goes to the view under the id
// the report came with. For a suppressed target it is dropped.
void write_prompt_reply(const CommandTarget& target, uint64_t id, const content::PromptReply& reply)
{
    if (target.suppressed)
        return;
    // A responder may be dropped while the tree is in use (or after it is gone): the answer then waits for the next
    // flush, or is dropped with the thread's state.
    qel_core::tree::run_or_defer([node = target.node, id, json = content::write_prompt_reply(reply)]() mutable {
        send_web_command(node, WebCommand { command::AnswerPrompt { id, std::move(json) } });
    });
}

// Decodes the report, then hands it on by its type. Text that does not decode is dropped without
// an answer, since there is no id to answer to.
void route_prompt_report(const PromptHandlers& handlers, std::string_view text, const CommandTarget& target)
{
    auto report = content::decode_prompt_report(text);
    if (!report)
        return;
    // Made before the visit, so that each branch below either passes it on or cancels it. The
    // target is copied into the callback, which may run long after this function returns.
    PromptResponder responder(content::prompt_id(*report),
        [target](uint64_t id, const content::PromptReply& reply) { write_prompt_reply(target, id, reply); });
    std::visit(
        [&](auto& prompt) {
            using P = std::decay_t<decltype(prompt)>;
            if constexpr (std::is_same_v<P, content::prompt::Dialog>) {
                DialogPrompt dialog { prompt.dialog, std::move(prompt.message), std::move(prompt.default_text),
                    std::move(prompt.url) };
                if (handlers.on_dialog)
                    (*handlers.on_dialog)(dialog, std::move(responder));
                else
                    builtin_prompt_dialog(dialog, std::move(responder));
            } else if constexpr (std::is_same_v<P, content::prompt::Auth>) {
                // Sign-in has no built-in dialog: without a handler the request is cancelled.
                if (handlers.on_auth)
                    (*handlers.on_auth)(
                        AuthPrompt { std::move(prompt.host), std::move(prompt.realm), prompt.proxy, prompt.failures },
                        std::move(responder));
                else
                    responder.cancel();
            } else if constexpr (std::is_same_v<P, content::prompt::Files>) {
                // Worked out before the request is put together, because accept is moved into it.
                std::vector<std::string> extensions = browsing::file_chooser_filters(prompt.accept);
                builtin_file_chooser(FileChooserRequest {
                    std::move(extensions), std::move(prompt.accept), prompt.multiple, std::move(responder) });
            } else {
                if (!handlers.on_download) {
                    responder.cancel();
                    return;
                }
                // A negative size means unknown and becomes an empty optional; the decoder gives
                // -1 when the report has no size. The suggested name goes through
                // safe_download_name, with "download" as its second argument.
                DownloadPrompt download { std::move(prompt.url), std::move(prompt.mime),
                    browsing::safe_download_name(prompt.name, "download"),
                    prompt.size < 0 ? std::nullopt : std::optional<uint64_t>(uint64_t(prompt.size)) };
                (*handlers.on_download)(download, std::move(responder));
            }
        },
        *report);
}

// Calls the one handler that fits the notice. A notice without a handler, or text that does not
// decode, is dropped.
void route_notice(const PromptHandlers& handlers, std::string_view text)
{
    auto notice = content::decode_notice(text);
    if (!notice)
        return;
    if (auto* error = std::get_if<content::notice::LoadError>(&*notice)) {
        if (handlers.on_load_error)
            (*handlers.on_load_error)(*error);
    } else if (auto* certificate = std::get_if<content::notice::PageCertificate>(&*notice)) {
        if (handlers.on_page_certificate)
            (*handlers.on_page_certificate)(*certificate);
    } else if (auto* refused = std::get_if<content::notice::LeaveRefused>(&*notice)) {
        // After this test RendererGone is the one alternative left, which is why the last branch
        // can take it without asking.
        if (handlers.on_leave_refused)
            (*handlers.on_leave_refused)(*refused);
    } else if (handlers.on_renderer_gone) {
        (*handlers.on_renderer_gone)(std::get<content::notice::RendererGone>(*notice).crashed);
    }
}

void builtin_prompt_dialog(const DialogPrompt& dialog, PromptResponder responder)
{
    std::string title = dialog.message;
    std::optional<std::string> message;
    if (auto url = qel_url::Url::parse(dialog.url)) {
        std::optional<std::string> host = url->host_string();
        if (host && !host->empty()) {
            title = qel_url::host_display_text(*host);
            message = dialog.message;
        }
    }
    // A refused task drops its responder, which answers with the cancel reply.
    present::spawn_local_task(builtin_dialog_task(
        std::move(title), std::move(message), dialog.default_text, dialog.kind, std::move(responder)));
}

void builtin_file_chooser(FileChooserRequest request)
{
    present::spawn_local_task(builtin_file_chooser_task(std::move(request)));
}

std::optional<std::string> chosen_file_path(std::string_view chosen)
{
    if (chosen.find("://") == std::string_view::npos)
        return std::string(chosen);
    auto url = qel_url::Url::parse(chosen);
    if (!url || url->scheme() != "file")
        return std::nullopt;
    std::optional<std::string> host = url->host_string();
    // A file URL may name no host or localhost; with any other host the path would belong to a
    // different machine.
    if (host && !host->empty() && *host != "localhost")
        return std::nullopt;
    std::string path = qel_url::percent_decode(url->pathname());
    // Tested after decoding, since %00 turns into a NUL only then, and a NUL would cut the path
    // short wherever it is used as a C string.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

bool is_http_address(std::string_view address)
{
    size_t colon = address.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme = qel::ascii_lowercase(address.substr(0, colon));
    return scheme == "http" || scheme == "https";
}

// Web addresses open outside the view at once; any other scheme asks the user first, because it
// may start some other program.
void open_refused_address(std::string_view address)
{
    if (is_http_address(address)) {
        qel_core::tree::open_url_externally(address);
        return;
    }
    // The task gets its own copy of the address, as the view passed in may not live as long as the
    // dialog.
    present::spawn_local_task(confirm_external_open_task(std::string(address)));
}

} // namespace qel_piece_webview
