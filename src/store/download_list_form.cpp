/*
 * Turns download records into JSON text and back. One table of fields, s_fields, serves both
 * directions: encoding passes it to the shared stored-field helpers for each record, and decoding
 * hands them the same table to fill a new record. The state and the total have their own readers
 * and writers, since neither is a plain member value. Errors travel back as unexpected results,
 * and a list is decoded completely or not at all.
 */
#include "store/download_list_form.hpp"

#include "qel_base/try.hpp"
#include "store/stored_fields.hpp"

#include <iterator>

namespace qelapp::store {

namespace state = download_state;

namespace {

// Running and Done become bare words, while a failure becomes an object that carries its reason,
// such as {"Failed":"canceled"}. The last step assumes Failed is the only state left; a new state
// without its own branch would make std::get throw.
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

// Assigns out only when the whole value is valid, so an error leaves the earlier state in place.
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
    // Exactly one key is required, which also makes front() below valid; {"Done":null,"x":1} is
    // refused.
    if (!members || members->size() != 1)
        return std::unexpected(detail::decode_error("a download state must be a word or an object of one key"));
    const auto& [word, inner] = members->front();
    // The object form with null, such as {"Done":null}, is read too, although state_json writes
    // the bare word.
    if ((word == "Running" || word == "Done") && inner.is_null()) {
        out = word == "Running" ? DownloadState(state::Running {}) : DownloadState(state::Done {});
        return {};
    }
    // A reason that is not a string falls through to the error at the end.
    if (word == "Failed") {
        if (const std::string* reason = inner.as_string()) {
            out = state::Failed { *reason };
            return {};
        }
    }
    return std::unexpected(detail::decode_error("invalid download state"));
}

// Null means the size is not known, which differs from a total of 0. A failed read leaves the
// record's total as it was.
[[nodiscard]] Checked read_total(const qel::JsonValue& value, Download& download)
{
    if (value.is_null()) {
        download.total.reset();
        return {};
    }
    uint64_t total = 0;
    if (auto read = detail::read_unsigned(value, total); !read)
        return read;
    download.total = total;
    return {};
}

using DownloadField = detail::StoredField<Download>;

// A new member of Download needs a row here to be stored. The order also sets the indexes that
// download_field_index answers.
constexpr DownloadField s_fields[] = {
    detail::member_field<&Download::id>("id", true),
    detail::member_field<&Download::name>("name", true),
    detail::member_field<&Download::url>("url", true),
    detail::member_field<&Download::location>("location"),
    detail::member_field<&Download::received>("received"),
    DownloadField { "total", read_total,
        [](const Download& download) {
            return download.total ? nlohmann::ordered_json(*download.total) : nlohmann::ordered_json(nullptr);
        } },
    DownloadField { "state",
        [](const qel::JsonValue& value, Download& download) { return read_state(value, download.state); },
        [](const Download& download) { return state_json(download.state); }, true },
};

} // namespace

// Answers the table's size for an unknown name, so compare before indexing: "id" gives 0, "state"
// 6 and anything unknown 7.
size_t download_field_index(std::string_view name)
{
    for (size_t i = 0; i < std::size(s_fields); ++i) {
        if (s_fields[i].name == name)
            return i;
    }
    return std::size(s_fields);
}

std::string encode_download_list(std::span<const Download> list)
{
    auto array = nlohmann::ordered_json::array();
    for (const auto& download : list)
        array.push_back(detail::stored_json<Download>(download, s_fields));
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
    // The record is filled in place inside the list. One bad record ends the function with its
    // error, and the records read so far are dropped.
    for (const auto& item : *items)
        QEL_TRY(detail::read_stored<Download>(item, "Download", s_fields, list.emplace_back()));
    return list;
}

// Keeps finished downloads only, in list order. Running and failed ones use up none of the limit:
// with a limit of 2, the list done, running, done, done keeps the first and third entries.
std::string encode_stored_downloads(std::span<const Download> list)
{
    std::vector<Download> kept;
    for (const auto& download : list) {
        if (kept.size() == stored_downloads_limit)
            break;
        if (is_done(download))
            kept.push_back(download);
    }
    return encode_download_list(kept);
}

} // namespace qelapp::store
