/*
 * Turns a web view download prompt into a request that the browser's own download code confirms
 * with the user. The request carries an adapter around the piece's responder, through which the
 * user's choice travels back as an answer with a path or as a cancel. Progress, finish and failure
 * events are translated from the piece's types into this namespace's types. Cancelling by id goes
 * through a host object installed once per thread.
 */
#include "downloads/webview_downloads.hpp"

#include "downloads/downloads.hpp"

#include <optional>

namespace qelapp::downloads {

namespace {

namespace webview = qel_piece_webview;

// The web view's message for a full device is the reason the row names.
static_assert(webview::browsing::download_no_space_message == no_space_reason);

// One pending download prompt of the piece; answered or cancelled exactly once (the responder sees to that).
class WebViewDownloadPrompt final : public DownloadPrompt {
public:
    explicit WebViewDownloadPrompt(webview::browsing::PromptResponder responder)
        : m_responder(std::move(responder))
    { }

    void answer(std::string path) override
    {
        if (!m_responder)
            return;
        webview::content::PromptReply reply;
        reply.ok = true;
        reply.paths.push_back(std::move(path));
        // The id is read and the download recorded as accepted while the responder is still held;
        // the reset below ends access to it.
        uint64_t id = m_responder->id();
        webview::browsing::remember_accepted_download(id, id);
        m_responder->answer(reply);
        m_responder.reset();
    }

    void cancel() override
    {
        if (!m_responder)
            return;
        m_responder->cancel();
        m_responder.reset();
    }

    void register_events(uint64_t id, qel::SharedFn<void(const DownloadEvent&)> handler) override
    {
        // The closure holds its own copy of the handler and nothing of this prompt, so events do
        // not need the prompt to be alive.
        webview::browsing::register_download_events(
            id, webview::browsing::DownloadEventHandler([handler](const webview::browsing::DownloadEvent& event) {
                std::visit(
                    [&](const auto& kind) {
                        using K = std::decay_t<decltype(kind)>;
                        // The last branch takes every other alternative: a new event kind with a
                        // `message` would be passed on as Failed, and one without it would not
                        // compile.
                        if constexpr (std::is_same_v<K, webview::browsing::download_event::Progress>)
                            handler(event::Progress { kind.received, kind.total });
                        else if constexpr (std::is_same_v<K, webview::browsing::download_event::Finished>)
                            handler(event::Finished { kind.path });
                        else
                            handler(event::Failed { kind.message });
                    },
                    event);
            }));
    }

private:
    // Empty once answered or cancelled, which turns any later answer or cancel into a no-op.
    std::optional<webview::browsing::PromptResponder> m_responder;
};

class WebViewDownloadHost final : public DownloadHost {
public:
    void cancel_download(uint64_t id) override { webview::browsing::cancel_download(id); }
};

} // namespace

void download_requested(const webview::DownloadPrompt& prompt, webview::browsing::PromptResponder responder,
    qel_reactive::Signal<wayvane_model::LibrarySection> library_pane_choice, wayvane_model::TabPrivacy privacy)
{
    static thread_local bool s_host = false;
    // The exchange yields false only on a thread's first call, so later requests keep the host
    // already installed.
    if (!std::exchange(s_host, true))
        install_download_host(std::make_shared<WebViewDownloadHost>());
    DownloadRequest request;
    // Must be read before the responder is moved into the prompt below.
    request.id = responder.id();
    request.name = prompt.name;
    request.size = prompt.size;
    request.url = prompt.url;
    request.privacy = privacy;
    request.prompt = std::make_shared<WebViewDownloadPrompt>(std::move(responder));
    confirm_download(std::move(request), library_pane_choice);
}

} // namespace qelapp::downloads
