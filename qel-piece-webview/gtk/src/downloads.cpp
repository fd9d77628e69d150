// Downloads of realised views: a download the engine starts is held until its view's piece answers the download
// prompt with a path (or refuses it); then its progress, end and failure are delivered to the handler the application
// registered under the prompt's id, and cancelling that id stops it.
#include "gtk_impl.hpp"

#include "qel_base/log.hpp"
#include "qel_piece_webview/browsing.hpp"
#include "qel_piece_webview/records.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <unordered_map>

namespace qel_piece_webview::gtk_impl {

namespace {

using qel_toolkit_gtk::connect_signal;

struct RunningDownload {
    WebKitDownload* download { nullptr }; // one reference
    bool answered { false };
    bool failed { false };
};

struct DownloadTable {
    uint64_t next_id { 1 };
    std::unordered_map<uint64_t, RunningDownload> downloads;

    ~DownloadTable()
    {
        for (auto& [id, running] : downloads)
            g_object_unref(running.download);
    }
};

DownloadTable& table()
{
    thread_local DownloadTable instance;
    return instance;
}

RunningDownload* running(uint64_t id)
{
    auto& downloads = table().downloads;
    auto it = downloads.find(id);
    return it == downloads.end() ? nullptr : &it->second;
}

void forget(uint64_t id)
{
    auto& downloads = table().downloads;
    if (auto it = downloads.find(id); it != downloads.end()) {
        WebKitDownload* download = it->second.download;
        downloads.erase(it);
        g_object_unref(download);
    }
}

std::optional<uint64_t> expected_size(WebKitDownload* download)
{
    WebKitURIResponse* response = webkit_download_get_response(download);
    guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
    return length > 0 ? std::optional<uint64_t>(length) : std::nullopt;
}

void cancel_running(uint64_t id)
{
    if (RunningDownload* entry = running(id))
        webkit_download_cancel(entry->download);
}

// The engine asks where to save: the view's piece is asked instead, and the download waits for its answer.
gboolean decide_destination(WebKitDownload* download, const char* suggested)
{
    WebKitWebView* view = webkit_download_get_web_view(download);
    std::optional<NodeId> node = view ? view_node(view) : std::nullopt;
    if (!node) {
        // No piece to ask (the view is gone, or the download came from elsewhere): nothing is saved unasked.
        webkit_download_cancel(download);
        return true;
    }
    uint64_t id = table().next_id++;
    table().downloads.emplace(id, RunningDownload { WEBKIT_DOWNLOAD(g_object_ref(download)) });

    content::prompt::Download report;
    report.id = id;
    if (WebKitURIRequest* request = webkit_download_get_request(download))
        if (const char* uri = webkit_uri_request_get_uri(request))
            report.url = uri;
    if (WebKitURIResponse* response = webkit_download_get_response(download))
        if (const char* mime = webkit_uri_response_get_mime_type(response))
            report.mime = mime;
    report.name = suggested ? suggested : "";
    report.size = expected_size(download).transform([](uint64_t size) { return int64_t(size); }).value_or(-1);

    connect_signal<void(WebKitDownload*, guint64)>(download, "received-data", [id](WebKitDownload* d, guint64) {
        browsing::deliver_download_event(
            id, browsing::download_event::Progress { webkit_download_get_received_data_length(d), expected_size(d) });
    });
    connect_signal<void(WebKitDownload*, GError*)>(download, "failed", [id](WebKitDownload*, GError* error) {
        RunningDownload* entry = running(id);
        if (!entry)
            return;
        entry->failed = true;
        if (!entry->answered)
            return;
        bool canceled
            = error && error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER;
        std::string message = canceled ? std::string(browsing::download_canceled_message)
                                       : std::string(error && error->message ? error->message : "download failed");
        browsing::deliver_download_event(id, browsing::download_event::Failed { std::move(message) });
    });
    // The engine ends a failed download with "finished" too: only a download that did not fail is done.
    connect_signal<void(WebKitDownload*)>(download, "finished", [id](WebKitDownload* d) {
        RunningDownload* entry = running(id);
        if (!entry)
            return;
        bool done = entry->answered && !entry->failed;
        std::string path = webkit_download_get_destination(d) ? webkit_download_get_destination(d) : "";
        forget(id);
        if (done)
            browsing::deliver_download_event(id, browsing::download_event::Finished { std::move(path) });
    });

    post_event(*node, prompt_event(content::PromptReport(std::move(report))));
    return true;
}

} // namespace

void watch_downloads(WebKitNetworkSession* session)
{
    static thread_local bool s_canceller = false;
    if (!std::exchange(s_canceller, true))
        browsing::install_download_canceller(qel::SharedFn<void(uint64_t)>([](uint64_t id) { cancel_running(id); }));
    connect_signal<void(WebKitNetworkSession*, WebKitDownload*)>(
        session, "download-started", [](WebKitNetworkSession*, WebKitDownload* download) {
            connect_signal<gboolean(WebKitDownload*, char*)>(download, "decide-destination", false,
                [](WebKitDownload* d, char* suggested) -> gboolean { return decide_destination(d, suggested); });
        });
}

void answer_download_prompt(uint64_t id, std::string_view reply_json)
{
    RunningDownload* entry = running(id);
    if (!entry || entry->answered)
        return;
    auto reply = content::decode_prompt_reply(reply_json);
    entry->answered = true;
    if (!reply || !reply->ok || reply->paths.empty() || reply->paths.front().empty()) {
        // Refused: the engine's failure report of it goes nowhere.
        webkit_download_cancel(entry->download);
        return;
    }
    webkit_download_set_destination(entry->download, reply->paths.front().c_str());
}

} // namespace qel_piece_webview::gtk_impl
