#include "store/download_list_form.hpp"

#include "qel_base/try.hpp"
#include "store/json_writer.hpp"

#include <array>

namespace qelapp::store {

using downloads::Download;
using downloads::DownloadState;
namespace state = downloads::download_state;

namespace {

constexpr std::array<std::string_view, 7> s_field_names
    = { "id", "name", "url", "location", "received", "total", "state" };

nlohmann::ordered_json state_json(const DownloadState& value)
{
    if (std::holds_alternative<state::Running>(value))
        return "Running";
    if (std::holds_alternative<state::Done>(value))
        return "Done";
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["Failed"] = std::get<state::Failed>(value).reason;
    return json;
}

[[nodiscard]] Checked read_state(const qel::JsonValue& value, DownloadState& out)
{
    if (const std::string* word = value.as_string()) {
        if (*word == "Running") {
            out = state::Running {};
            return {};
        }
        if (*word == "Done") {
            out = state::Done {};
            return {};
        }
        return std::unexpected(detail::decode_error("a download state word must be Running or Done"));
    }
    const qel::JsonObject* members = value.as_object();
    if (!members || members->size() != 1)
        return std::unexpected(detail::decode_error("a download state must be a word or an object of one key"));
    const auto& [word, inner] = members->front();
    if ((word == "Running" || word == "Done") && inner.is_null()) {
        out = word == "Running" ? DownloadState(state::Running {}) : DownloadState(state::Done {});
        return {};
    }
    if (word == "Failed") {
        if (const std::string* reason = inner.as_string()) {
            out = state::Failed { *reason };
            return {};
        }
    }
    return std::unexpected(detail::decode_error("invalid download state"));
}

[[nodiscard]] Checked read_download(const qel::JsonValue& value, Download& out)
{
    Download download;
    std::array<detail::Field, 7> fields {
        detail::Field { s_field_names[0], [&](auto& v) { return detail::read_unsigned(v, download.id); }, true },
        detail::Field { s_field_names[1], [&](auto& v) { return detail::read_string(v, download.name); }, true },
        detail::Field { s_field_names[2], [&](auto& v) { return detail::read_string(v, download.url); }, true },
        detail::Field { s_field_names[3], [&](auto& v) { return detail::read_string(v, download.location); } },
        detail::Field { s_field_names[4], [&](auto& v) { return detail::read_unsigned(v, download.received); } },
        detail::Field { s_field_names[5],
            [&](const qel::JsonValue& v) -> Checked {
                if (v.is_null()) {
                    download.total.reset();
                    return {};
                }
                uint64_t total = 0;
                if (auto read = detail::read_unsigned(v, total); !read)
                    return read;
                download.total = total;
                return {};
            } },
        detail::Field { s_field_names[6], [&](auto& v) { return read_state(v, download.state); }, true },
    };
    if (auto read = detail::read_record(value, "Download", fields); !read)
        return read;
    out = std::move(download);
    return {};
}

nlohmann::ordered_json download_json(const Download& download)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = download.id;
    json["name"] = download.name;
    json["url"] = download.url;
    json["location"] = download.location;
    json["received"] = download.received;
    json["total"] = download.total ? nlohmann::ordered_json(*download.total) : nlohmann::ordered_json(nullptr);
    json["state"] = state_json(download.state);
    return json;
}

} // namespace

size_t download_field_index(std::string_view name)
{
    for (size_t i = 0; i < s_field_names.size(); ++i) {
        if (s_field_names[i] == name)
            return i;
    }
    return s_field_names.size();
}

std::string encode_download_list(std::span<const Download> list)
{
    auto array = nlohmann::ordered_json::array();
    for (const auto& download : list)
        array.push_back(download_json(download));
    return detail::compact_json(array);
}

Decoded<std::vector<Download>> decode_download_list(std::string_view text)
{
    qel::JsonValue value = QEL_TRY(detail::parse_stored_json(text));
    const qel::JsonArray* items = value.as_array();
    if (!items)
        return std::unexpected(detail::decode_error("the download list must be an array"));
    std::vector<Download> list;
    list.reserve(items->size());
    for (const auto& item : *items)
        QEL_TRY(read_download(item, list.emplace_back()));
    return list;
}

std::string encode_stored_downloads(std::span<const Download> list)
{
    std::vector<Download> kept;
    for (const auto& download : list) {
        if (kept.size() == stored_downloads_limit)
            break;
        if (downloads::is_done(download))
            kept.push_back(download);
    }
    return encode_download_list(kept);
}

} // namespace qelapp::store
