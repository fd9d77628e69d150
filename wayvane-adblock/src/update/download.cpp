/*
 * Downloads filter lists one after another, trying each source's URLs in order until one settles
 * the outcome. A body goes through the blocking-work pool to be decoded, validated and hashed, and
 * is written to its file before the new state is stored in the blocker. After each list that was
 * due or forced, the whole state is saved and listeners are notified. A failure leaves the earlier
 * state in place, with changes that record the error or delay the next attempt.
 */
#include "wayvane_adblock/update/download.hpp"

#include "wayvane_adblock/list_text.hpp"

#include "../blocking_job.hpp"

#include "qel_base/hash.hpp"
#include "qel_base/log.hpp"
#include "qel_base/utf8.hpp"
#include "qel_part_http/client/conditional.hpp"

#include <fmt/format.h>
#include <limits>

namespace wayvane_adblock {

namespace {

namespace http = qel_part_http::client;

using namespace std::chrono_literals;

// What the blocking-work pool makes of a 2xx body.
struct CheckedText {
    // Shared so that the later write job can hold the text without copying it.
    std::shared_ptr<std::string const> text;
    std::expected<RuleCounts, std::string> counts;
    // This and content_hash stay empty when counts holds an error.
    std::optional<uint64_t> expires;
    std::string content_hash;
};

CheckedText check_body(const http::Bytes& body, ListFormat format)
{
    std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
    // Validation, hash and byte count all use the decoded text, which is also what gets written,
    // so they describe the stored file and not the raw response.
    auto text = std::make_shared<std::string const>(qel::utf8::decode_lossy(bytes));
    auto declared = format == ListFormat::Hosts ? DeclaredFormat::Hosts : DeclaredFormat::Adblock;
    CheckedText out { text, validate_list(*text, declared), std::nullopt, {} };
    if (out.counts) {
        out.expires = list_expires(*text);
        out.content_hash = fmt::format("{:016x}", qel::fnv1a64(*text));
    }
    return out;
}

bool names_regular_file(const std::filesystem::path& path)
{
    // The error_code overload reports a path that cannot be examined as false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

UpdateOutcome failed(std::string error)
{
    return UpdateOutcome { UpdateOutcome::Kind::Failed, std::move(error) };
}

} // namespace

// Sources are handled strictly in sequence. With force set, the due check is skipped and NotDue is
// not reported. Parameters are held by value because the coroutine uses them across suspensions.
qel::Task<DownloadPass> update_lists(std::shared_ptr<ContentBlocker> blocker, std::vector<Source> sources, bool force)
{
    DownloadPass pass;
    for (const auto& source : sources) {
        // Read once per list, so the due check, the fetch time and the next schedule agree even if
        // the download is slow.
        uint64_t now = now_secs(blocker->clock());
        auto path = list_file_path(blocker->cache_folder(), source.id);
        bool present = names_regular_file(path);
        ListState previous = blocker->list_state(source.id).value_or(ListState {});

        if (!force && !is_list_due(previous, present, now)) {
            pass.results.emplace_back(source.id, UpdateOutcome { UpdateOutcome::Kind::NotDue, {} });
            continue;
        }

        // Stands as the error if the source has no URLs; otherwise each failed URL overwrites it,
        // so the last one tried is reported.
        std::string pending = "the list has no download URL";
        ListState next;
        UpdateOutcome outcome;
        std::shared_ptr<std::string const> text;
        enum class Result : uint8_t { Failed, NotModified, Updated, JobLost } result = Result::Failed;

        for (const auto& url : source.urls) {
            // Validators belong to the URL that issued them and are useful only while the file
            // exists: a 304 brings no body, so without the file there would be no text left to
            // use.
            bool conditional = previous.url && *previous.url == url && present;
            http::HttpRequest request = http::HttpRequest::get(url);
            request.headers.emplace_back("Accept", "text/plain, */*;q=0.5");
            if (conditional)
                request = http::conditional_headers(
                    std::move(request), http::Validators { previous.etag, previous.last_modified });
            request.total_timeout = std::chrono::duration_cast<http::Duration>(60s);

            auto fetching = http::fetch_with_limit(blocker->http_client(), std::move(request), blocker->max_bytes());
            http::CollectedResult response = co_await fetching;
            if (!response) {
                if (response.error().kind() == http::HttpErrorKind::TooLarge)
                    pending = fmt::format("{}: the list is larger than {} bytes", url, blocker->max_bytes());
                else
                    pending = fmt::format("{}: {}", url, response.error().text());
                continue;
            }
            // A 304 to an unconditional request falls through to the HTTP status error below.
            if (response->status == 304 && conditional) {
                auto validators = http::response_validators(
                    http::Validators { previous.etag, previous.last_modified }, 304, response->headers);
                // Starts from the previous record because the content is unchanged: changed_at,
                // counts and hash must survive, while validators and schedule are renewed.
                next = previous;
                next.etag = std::move(validators.etag);
                next.last_modified = std::move(validators.last_modified);
                record_fetch(next, source.id, now, previous.refresh_secs.value_or(default_refresh_secs),
                    UpdateOutcome { UpdateOutcome::Kind::NotModified, {} });
                result = Result::NotModified;
                break;
            }
            if (response->status >= 200 && response->status <= 299) {
                auto checking = detail::run_blocking(
                    [body = std::move(response->body), format = source.format] { return check_body(body, format); });
                std::optional<CheckedText> checked = co_await checking;
                if (!checked) {
                    // A lost job says nothing about the server, so no further URL is tried and no
                    // failure is counted.
                    result = Result::JobLost;
                    break;
                }
                if (!checked->counts) {
                    pending = fmt::format("{}: {}", url, checked->counts.error());
                    // An invalid body, such as an error page served with status 200, moves on to
                    // the next URL.
                    continue;
                }
                auto validators = http::response_validators({}, response->status, response->headers);
                // Starts from a blank record so that nothing from the old content or another URL
                // carries over.
                next = ListState {};
                next.url = url;
                next.etag = std::move(validators.etag);
                next.last_modified = std::move(validators.last_modified);
                next.changed_at = now;
                next.refresh_secs = refresh_interval(checked->expires);
                next.content_hash = checked->content_hash;
                next.bytes = checked->text->size();
                next.rules = *checked->counts;
                record_fetch(
                    next, source.id, now, *next.refresh_secs, UpdateOutcome { UpdateOutcome::Kind::Updated, {} });
                text = std::move(checked->text);
                result = Result::Updated;
                break;
            }
            pending = fmt::format("{}: HTTP {}", url, response->status);
        }

        switch (result) {
        case Result::Failed:
            next = previous;
            // Stops at the maximum, because wrapping to zero would look like a list without
            // failures.
            if (next.failures != std::numeric_limits<uint32_t>::max())
                ++next.failures;
            {
                // A third failure in a row gives a backoff of 3600 seconds plus a jitter of 0 to
                // 360.
                uint64_t backoff = failure_backoff(next.failures);
                next.next_fetch = now + backoff + schedule_jitter(source.id, now, backoff);
            }
            // Copied here and moved on the next line, so the order of the two matters.
            next.last_result = failed(pending);
            outcome = failed(std::move(pending));
            break;
        case Result::JobLost:
            // The schedule and failure count stay as they were, so a list that was due remains
            // due.
            next = previous;
            outcome = failed("the background job did not run");
            break;
        case Result::NotModified:
            outcome = UpdateOutcome { UpdateOutcome::Kind::NotModified, {} };
            break;
        case Result::Updated: {
            // The file is written before the new state is stored. If the write fails, the previous
            // record returns, and its validators still belong to the earlier content.
            auto writing = detail::run_blocking(
                [folder = blocker->cache_folder(), path, text]() -> std::expected<void, std::string> {
                    if (auto made = create_private_folder(folder); !made)
                        return made;
                    return write_file_atomically(path, *text);
                });
            std::optional<std::expected<void, std::string>> written = co_await writing;
            if (!written) {
                next = previous;
                outcome = failed("the background job did not run");
            } else if (!*written) {
                next = previous;
                next.last_result = failed(fmt::format("could not store the list: {}", written->error()));
                outcome = *next.last_result;
            } else {
                pass.written = true;
                outcome = UpdateOutcome { UpdateOutcome::Kind::Updated, {} };
            }
            break;
        }
        }

        // Returns a snapshot of the states of all lists, since the state file is always written
        // whole.
        ListStates snapshot = blocker->store_list_state(source.id, std::move(next));
        auto saving = detail::run_blocking(
            [folder = blocker->cache_folder(), snapshot = std::move(snapshot)]() -> std::expected<void, std::string> {
                if (auto made = create_private_folder(folder); !made)
                    return made;
                return save_state(folder, snapshot);
            });
        // A failed save is not fatal: the state in memory stays authoritative and the next save writes it whole.
        if (auto saved = co_await saving; saved && !*saved)
            QEL_LOG_WARN("wayvane_adblock", "the filter-list state was not saved: {}", saved->error());

        pass.results.emplace_back(source.id, std::move(outcome));
        // Comes after the state is stored, so a listener that asks the blocker finds the new
        // record.
        blocker->notify_listeners();
    }
    co_return pass;
}

} // namespace wayvane_adblock
