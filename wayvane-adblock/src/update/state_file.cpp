/*
 * Keeps the schedule and on-disk form of filter lists. Ids map to file names, and fetch results
 * map to the time of the next fetch, with jitter and a growing backoff after failures. The states
 * of all lists go into one versioned JSON file that is replaced as a whole. The update code uses
 * is_list_due and record_fetch on single records, while earliest_next_fetch applies the same rules
 * across many sources.
 */
#include "wayvane_adblock/update/state_file.hpp"

#include "../file_io.hpp"
#include "../lines.hpp"

#include "qel_base/hash.hpp"
#include "qel_base/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace wayvane_adblock {

namespace {

using Json = nlohmann::ordered_json;

// An absent value is written as null, so each record has the same keys.
template<typename T> Json optional_json(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json outcome_json(const std::optional<UpdateOutcome>& outcome)
{
    if (!outcome)
        return nullptr;
    Json out = Json::object();
    switch (outcome->kind) {
    case UpdateOutcome::Kind::Updated:
        out["result"] = "updated";
        break;
    case UpdateOutcome::Kind::NotModified:
        out["result"] = "not-modified";
        break;
    case UpdateOutcome::Kind::NotDue:
        out["result"] = "not-due";
        break;
    case UpdateOutcome::Kind::Failed:
        out["result"] = "failed";
        out["error"] = outcome->error;
        break;
    }
    return out;
}

bool names_regular_file(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

// Characters outside ASCII letters, digits and "-" become "_", so an id cannot add a path
// separator or "..". For example "a/é" becomes "a__.txt": one "_" for the slash and one for the
// two-byte letter.
std::filesystem::path list_file_path(const std::filesystem::path& folder, std::string_view id)
{
    std::string name;
    name.reserve(id.size() + 4);
    // One "_" per character, also for a character of several bytes.
    for (size_t at = 0; at < id.size();) {
        char c = id[at];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) {
            name.push_back(c);
            ++at;
        } else {
            name.push_back('_');
            at += qel::utf8::decode_step(id.substr(at)).length;
        }
    }
    name += ".txt";
    return folder / name;
}

Source custom_source(std::string_view address)
{
    // Trimmed before hashing, so surrounding white space does not give the same address a second
    // id.
    std::string trimmed(qel::utf8::trim(address));
    Source source;
    source.id = fmt::format("custom-{:016x}", qel::fnv1a64(trimmed));
    source.title = trimmed;
    source.urls = { trimmed };
    source.format = ListFormat::Adblock;
    source.purpose = ListPurpose::Ads;
    return source;
}

uint64_t refresh_interval(std::optional<uint64_t> interval)
{
    // A list that declares no interval gets the default, while a declared one is forced into the
    // permitted range.
    if (!interval)
        return default_refresh_secs;
    return std::clamp(*interval, min_refresh_secs, max_refresh_secs);
}

uint64_t failure_backoff(uint32_t failures)
{
    // Doubles from 900 seconds: failure 1 gives 900, failure 2 gives 1800, failure 6 gives 28800,
    // and failure 7 would give 57600 but is capped at 43200. Limiting the shift to 16 keeps it
    // valid for large counts, and zero failures count as one.
    uint32_t shift = std::min<uint32_t>(failures > 0 ? failures - 1 : 0, 16);
    return std::min<uint64_t>(uint64_t(900) << shift, 43200);
}

// Spreads fetches by up to a tenth of the span. The value depends only on the arguments, so it is
// repeatable: a span of 900 gives hash % 91, thus 0 to 90. The added 1 keeps the divisor above
// zero for small spans.
uint64_t schedule_jitter(std::string_view id, uint64_t now, uint64_t span)
{
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = char((now >> (8 * i)) & 0xff);
    uint64_t hash = qel::fnv1a64(std::string_view(bytes, 8), qel::fnv1a64(id));
    return hash % (span / 10 + 1);
}

// For fetches that succeeded, changed or not: it clears the failure count. changed_at is left to
// the caller, since a 304 must not move it.
void record_fetch(ListState& state, std::string_view id, uint64_t now, uint64_t interval, UpdateOutcome outcome)
{
    state.fetched_at = now;
    state.failures = 0;
    state.next_fetch = now + interval + schedule_jitter(id, now, interval);
    state.last_result = std::move(outcome);
}

bool is_list_due(const ListState& state, bool file_present, uint64_t now)
{
    if (!state.next_fetch || now >= *state.next_fetch)
        return true;
    // A missing file makes the list due early, but not after a failure; otherwise a list that
    // never downloaded would ignore its backoff.
    return !file_present && state.failures == 0;
}

std::optional<uint64_t> earliest_next_fetch(
    std::span<const Source> sources, const std::filesystem::path& folder, const ListStates& lists, uint64_t now)
{
    // Stays empty when there are no sources.
    std::optional<uint64_t> earliest;
    for (const auto& source : sources) {
        // A source without a record or schedule, or whose file is gone without failures, counts as
        // due now, in line with is_list_due. The result may lie in the past.
        uint64_t candidate = now;
        if (auto found = lists.find(source.id); found != lists.end() && found->second.next_fetch) {
            bool present = names_regular_file(list_file_path(folder, source.id));
            if (present || found->second.failures > 0)
                candidate = *found->second.next_fetch;
        }
        earliest = earliest ? std::min(*earliest, candidate) : candidate;
    }
    return earliest;
}

std::string collect_kept_lines(
    std::span<std::string_view const> texts, const std::function<bool(std::string_view)>& line_test)
{
    std::string out;
    for (std::string_view text : texts) {
        while (!text.empty()) {
            // take_line must shorten the view it is given, as the loop ends only when nothing is
            // left.
            std::string_view line = detail::take_line(text).text;
            if (line_test(line)) {
                out.append(line);
                // Added to each kept line, so the last line of one text cannot run into the first
                // of the next.
                out.push_back('\n');
            }
        }
    }
    return out;
}

std::string encode_state_file(const ListStates& lists)
{
    Json records = Json::object();
    for (const auto& [id, state] : lists) {
        Json record = Json::object();
        record["url"] = optional_json(state.url);
        record["etag"] = optional_json(state.etag);
        record["last_modified"] = optional_json(state.last_modified);
        record["fetched_at"] = optional_json(state.fetched_at);
        record["changed_at"] = optional_json(state.changed_at);
        record["next_fetch"] = optional_json(state.next_fetch);
        record["refresh_secs"] = optional_json(state.refresh_secs);
        record["failures"] = state.failures;
        record["bytes"] = state.bytes;
        record["content_hash"] = optional_json(state.content_hash);
        Json rules = Json::object();
        rules["network"] = state.rules.network;
        rules["cosmetic"] = state.rules.cosmetic;
        rules["unsupported"] = state.rules.unsupported;
        record["rules"] = std::move(rules);
        record["last_result"] = outcome_json(state.last_result);
        records[id] = std::move(record);
    }
    Json file = Json::object();
    // load_state discards a file with another version, so change both together.
    file["version"] = 1;
    file["lists"] = std::move(records);
    // Texts come from servers (validators, addresses): a byte sequence that is not UTF-8 is written as U+FFFD
    // instead of making the whole file unwritable.
    return file.dump(2, ' ', false, Json::error_handler_t::replace);
}

// An unreadable, undecodable or differently versioned file yields no states, and lists without a
// record count as due.
ListStates load_state(const std::filesystem::path& folder)
{
    auto text = detail::read_whole_file(folder / "state.json");
    if (!text)
        return {};
    auto decoded = decode_state_file(*text);
    if (!decoded || decoded->version != 1)
        return {};
    return std::move(decoded->lists);
}

std::expected<void, std::string> save_state(const std::filesystem::path& folder, const ListStates& lists)
{
    return write_file_atomically(folder / "state.json", encode_state_file(lists));
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data)
{
    return detail::write_file_atomically(path, data);
}

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return {};
    // Parents get default permissions; only the last folder is created with mode 0700, and a
    // folder that already exists keeps its mode.
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec)
            return std::unexpected(ec.message());
    }
    // EEXIST is accepted because another task may create the folder after the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

std::optional<StoredListText> read_stored_list(std::string tag, std::string_view id, const std::filesystem::path& path)
{
    auto bytes = detail::read_whole_file(path);
    // Text that is not valid UTF-8 is refused instead of repaired. Files written by update_lists
    // pass, since their text was decoded before writing.
    if (!bytes || !qel::utf8::is_valid(*bytes))
        return std::nullopt;
    return StoredListText { std::string(id), std::move(tag), std::make_shared<std::string const>(std::move(*bytes)) };
}

} // namespace wayvane_adblock
