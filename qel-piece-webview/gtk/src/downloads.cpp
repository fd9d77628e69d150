// Downloads of realised views: a download the engine starts is held until its view's piece answers the download
// prompt with a path (or refuses it); then its progress, end and failure are delivered to the handler the application
// registered under the prompt's id, and cancelling that id stops it.
#include "gtk_impl.hpp"

#include "qel_base/log.hpp"
#include "qel_piece_webview/browsing.hpp"
#include "qel_piece_webview/records.hpp"
#include "qel_piece_webview/resources.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <cerrno>
#include <fstream>
#include <unordered_map>

namespace qel_piece_webview::gtk_impl {

namespace {

using qel_toolkit_gtk::connect_signal;

// The engine cannot download what this process serves itself (the resource scheme): such a download is fetched
// from the resource table and written here.
struct ResourceDownload {
    std::string address;
    uint64_t root { 0 };
};

struct RunningDownload {
    GObjectPtr<WebKitDownload> download; // none for a resource download
    bool answered { false };
    bool failed { false };
    std::optional<ResourceDownload> resource;
};

struct DownloadTable {
    std::unordered_map<uint64_t, RunningDownload> downloads;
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
        // Let go once the entry is gone.
        GObjectPtr<WebKitDownload> download = std::move(it->second.download);
        downloads.erase(it);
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
    RunningDownload* entry = running(id);
    if (!entry)
        return;
    if (entry->download) {
        webkit_download_cancel(entry->download.get());
        return;
    }
    bool answered = entry->answered;
    forget(id);
    if (answered)
        browsing::deliver_download_event(
            id, browsing::download_event::Failed { std::string(browsing::download_canceled_message) });
}

// Writes a fetched resource to the answered path and reports it done, unless it was cancelled meanwhile.
void finish_resource_download(uint64_t id, const std::string& path, std::optional<resources::ResourceResponse> response)
{
    if (!running(id))
        return;
    forget(id);
    if (!response || !response->body || response->status >= 400) {
        browsing::deliver_download_event(id, browsing::download_event::Failed { "the resource could not be read" });
        return;
    }
    const auto& bytes = *response->body;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        browsing::deliver_download_event(id, browsing::download_event::Failed { "the file could not be written" });
        return;
    }
    browsing::deliver_download_event(id, browsing::download_event::Progress { bytes.size(), bytes.size() });
    browsing::deliver_download_event(id, browsing::download_event::Finished { path });
}

// The file name a response suggests: its Content-Disposition filename, else the address's last path component.
std::string suggested_name(WebKitURIResponse* response, std::string_view address)
{
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (disposition) {
        std::string_view text(disposition);
        if (size_t at = text.find("filename=\""); at != std::string_view::npos) {
            text.remove_prefix(at + 10);
            return std::string(text.substr(0, text.find('"')));
        }
    }
    address = address.substr(0, address.find_first_of("?#"));
    return std::string(address.substr(address.rfind('/') + 1));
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
    uint64_t id = next_prompt_id();
    RunningDownload entry;
    entry.download = GObjectPtr<WebKitDownload>::ref(download);
    table().downloads.emplace(id, std::move(entry));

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
        std::string message = canceled
            ? std::string(browsing::download_canceled_message)
            : browsing::download_failure_message(
                error && error->message ? error->message : "download failed", g_strerror(ENOSPC));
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

bool is_attachment(WebKitURIResponse* response)
{
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (!disposition)
        return false;
    std::string_view kind(disposition);
    kind = kind.substr(0, kind.find(';'));
    while (!kind.empty() && kind.back() == ' ')
        kind.remove_suffix(1);
    return g_ascii_strncasecmp(kind.data(), "attachment", kind.size()) == 0 && kind.size() == 10;
}

// Each download is asked about once, however many roads report it.
void watch_download(WebKitDownload* download)
{
    if (g_object_get_data(G_OBJECT(download), "qel-download-watched"))
        return;
    g_object_set_data(G_OBJECT(download), "qel-download-watched", GINT_TO_POINTER(1));
    connect_signal<gboolean(WebKitDownload*, char*)>(download, "decide-destination", false,
        [](WebKitDownload* d, char* suggested) -> gboolean { return decide_destination(d, suggested); });
}

} // namespace

gboolean download_response(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !WEBKIT_IS_RESPONSE_POLICY_DECISION(decision))
        return false;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
        return false;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    // What the page marks as an attachment, or what the view cannot show, is saved instead of dropped.
    if (!is_attachment(response) && webkit_response_policy_decision_is_mime_type_supported(response_decision))
        return false;
    const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    if (!uri)
        return false;
    if (g_str_has_prefix(uri, "qel-resource:")) {
        std::optional<NodeId> node = view_node(view);
        auto* root = static_cast<uint64_t*>(g_object_get_data(G_OBJECT(view), "qel-resource-root"));
        webkit_policy_decision_ignore(decision);
        if (!node || !root)
            return true;
        uint64_t id = next_prompt_id();
        RunningDownload entry;
        entry.resource = ResourceDownload { uri, *root };
        table().downloads.emplace(id, std::move(entry));
        content::prompt::Download report;
        report.id = id;
        report.url = uri;
        if (const char* mime = webkit_uri_response_get_mime_type(response))
            report.mime = mime;
        report.name = suggested_name(response, uri);
        guint64 length = webkit_uri_response_get_content_length(response);
        report.size = length > 0 ? int64_t(length) : -1;
        post_event(*node, prompt_event(content::PromptReport(std::move(report))));
        return true;
    }
    // The response already under way becomes the download, so the server is asked once (and a form's POST is not
    // sent again as a GET); the session's "download-started" hands it to `watch_download`.
    webkit_policy_decision_download(decision);
    return true;
}

void watch_downloads(WebKitNetworkSession* session)
{
    static thread_local bool s_canceller = false;
    if (!std::exchange(s_canceller, true))
        browsing::install_download_canceller(qel::SharedFn<void(uint64_t)>([](uint64_t id) { cancel_running(id); }));
    connect_signal<void(WebKitNetworkSession*, WebKitDownload*)>(
        session, "download-started", [](WebKitNetworkSession*, WebKitDownload* download) { watch_download(download); });
}

void answer_download_prompt(uint64_t id, std::string_view reply_json)
{
    RunningDownload* entry = running(id);
    if (!entry || entry->answered)
        return;
    auto reply = content::decode_prompt_reply(reply_json);
    entry->answered = true;
    bool refused = !reply || !reply->ok || reply->paths.empty() || reply->paths.front().empty();
    if (entry->resource) {
        if (refused) {
            forget(id);
            return;
        }
        resources::submit_resource_job(resources::ResourceJob { entry->resource->address, "GET", "",
            entry->resource->root,
            resources::ResourceReply(
                [id, path = reply->paths.front()](std::optional<resources::ResourceResponse> response) mutable {
                    qel_toolkit_gtk::post_idle([id, path = std::move(path), response = std::move(response)]() mutable {
                        finish_resource_download(id, path, std::move(response));
                    });
                }) });
        return;
    }
    if (refused) {
        // Refused: the engine's failure report of it goes nowhere.
        webkit_download_cancel(entry->download.get());
        return;
    }
    webkit_download_set_destination(entry->download.get(), reply->paths.front().c_str());
}

} // namespace qel_piece_webview::gtk_impl
