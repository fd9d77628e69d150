// What the piece does with a page's questions and notices: a prompt report goes to the application's handler of its
// kind with a one-shot responder, or to the framework's own dialog or file chooser, or is refused; a notice goes to
// its handler or nowhere. Every answer returns to the view as the AnswerPrompt command. Also the one road by which a
// refused address leaves for another application: web addresses go to the desktop at once, any other scheme only
// after the user agreed in a confirmation dialog. Interface thread only.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_piece_webview/browsing.hpp"
#include "qel_piece_webview/delivery.hpp"
#include "qel_piece_webview/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_piece_webview {

struct DialogPrompt {
    content::DialogKind kind { content::DialogKind::Alert };
    std::string message;
    std::string default_text;
    std::string url; // the page's address
};

struct AuthPrompt {
    std::string host;
    std::string realm;
    bool proxy { false };
    uint32_t failures { 0 };
};

struct DownloadPrompt {
    std::string url;
    std::string mime;
    std::string name; // made safe, "download" when nothing was left
    std::optional<uint64_t> size; // none when the page did not know it
};

struct PromptHandlers {
    std::optional<qel::SharedFn<void(const DialogPrompt&, browsing::PromptResponder)>> on_dialog;
    std::optional<qel::SharedFn<void(const AuthPrompt&, browsing::PromptResponder)>> on_auth;
    std::optional<qel::SharedFn<void(const DownloadPrompt&, browsing::PromptResponder)>> on_download;
    std::optional<qel::SharedFn<void(const content::notice::LoadError&)>> on_load_error;
    std::optional<qel::SharedFn<void(bool crashed)>> on_renderer_gone;
    std::optional<qel::SharedFn<void(const content::notice::PageCertificate&)>> on_page_certificate;
    std::optional<qel::SharedFn<void(const content::notice::LeaveRefused&)>> on_leave_refused;
};

// Writes the reply and sends it as AnswerPrompt, unless the target is suppressed.
void write_prompt_reply(const CommandTarget& target, uint64_t id, const content::PromptReply& reply);

// An undecodable report is dropped unanswered; a decoded one is answered exactly once.
void route_prompt_report(const PromptHandlers& handlers, std::string_view text, const CommandTarget& target);
void route_notice(const PromptHandlers& handlers, std::string_view text);

// The framework's dialogs for a page's alert, confirm and prompt: titled with the page's host (or, without one, with
// the message).
void builtin_prompt_dialog(const DialogPrompt& dialog, browsing::PromptResponder responder);

struct FileChooserRequest {
    std::vector<std::string> extensions; // empty: no filter
    std::vector<std::string> accept; // the page's entries, naming the filter
    bool multiple { false };
    browsing::PromptResponder responder;
};
void builtin_file_chooser(FileChooserRequest request);
// A chosen file as a local path: a "file://" address decoded, a plain path as it is, none for any other address.
std::optional<std::string> chosen_file_path(std::string_view chosen);

// True for http and https addresses (ASCII case ignored).
bool is_http_address(std::string_view address);
// Hands a refused address to the desktop's handler: an http(s) address at once, any other only once the user chose
// "Open" in a confirmation dialog titled with the address, since the desktop may start another program for it.
void open_refused_address(std::string_view address);

} // namespace qel_piece_webview
