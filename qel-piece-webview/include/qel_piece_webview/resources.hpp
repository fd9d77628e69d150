// The custom-scheme resource table: applications register resolvers that answer "qel-resource://p<number>/…"
// addresses from memory. Requests are resolved on four worker threads by fixed rules (address and path checks,
// methods, the resolver's answer checked and cleaned, byte ranges, HEAD); the realisation only hands requests in and
// answers back. Never calls the toolkit; resolvers must be callable from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_piece_webview::resources {

inline constexpr std::string_view scheme = "qel-resource";

using Header = std::pair<std::string, std::string>;
using Body = std::shared_ptr<const std::vector<uint8_t>>;

struct ResourceRequest {
    std::string path; // percent-decoded, relative, without query and fragment
    std::optional<std::string> query; // as the URL parser gives it, without "?"
    std::string method; // "GET" or "HEAD"
};

struct ResourceResponse {
    std::string mime_type;
    std::vector<Header> headers;
    Body body;
    uint16_t status { 200 };
    // The resolver refused the request for the content blocker: the view that asked reports it as a blocked load.
    bool blocked { false };
};

using Resolver = std::function<ResourceResponse(const ResourceRequest&)>;

// A registered root. The last handle to go unregisters it (later requests for its number answer 410), then releases
// the resolver. Numbers are never reused within a run.
class ResourceRoot {
public:
    ResourceRoot(uint64_t number, Resolver resolver);
    ~ResourceRoot();
    ResourceRoot(const ResourceRoot&) = delete;
    ResourceRoot& operator=(const ResourceRoot&) = delete;

    uint64_t number() const { return m_number; }
    std::string base_url() const;
    const Resolver& resolver() const { return m_resolver; }

private:
    uint64_t m_number;
    Resolver m_resolver;
};

std::shared_ptr<ResourceRoot> register_resource(Resolver resolver);
// "qel-resource://p" + number + "/".
std::string resource_base_url(uint64_t number);

ResourceResponse text_resource_response(uint16_t status);
ResourceResponse not_found_resource_response();
Body body_of(std::string_view bytes);

// The serving rules. An empty range value counts as no Range header.
ResourceResponse resolve_resource_request(
    uint64_t root, std::string_view address, std::string_view method, std::string_view range);
// Whether a Range value's unit, the text before its "=", is "bytes" in any letter case; a Range of another unit is
// ignored.
bool range_unit_is_bytes(std::string_view value);
// The one range of a "bytes=" value (the unit in any case) against a body of `total` bytes: [start, end] inclusive,
// or none, also for a list of several ranges.
std::optional<std::pair<uint64_t, uint64_t>> parse_byte_range(std::string_view value, uint64_t total);

// A header name of token characters, a value of tab and U+0020..U+00FF without U+007F, and a name that is none of
// the headers the scheme sets itself.
bool resource_header_allowed(std::string_view name, std::string_view value);
void filter_resource_headers(std::vector<Header>& headers);

// The one-shot answer of a job: delivered exactly once, with none when the job is dropped without answering.
class ResourceReply {
public:
    using Deliver = std::move_only_function<void(std::optional<ResourceResponse>)>;
    explicit ResourceReply(Deliver deliver)
        : m_deliver(std::move(deliver))
    { }
    ResourceReply(ResourceReply&& other) noexcept
        : m_deliver(std::exchange(other.m_deliver, nullptr))
    { }
    ResourceReply& operator=(ResourceReply&&) = delete;
    ~ResourceReply();
    void send(ResourceResponse response);

private:
    Deliver m_deliver;
};

struct ResourceJob {
    std::string address;
    std::string method;
    std::string range; // empty: no Range header
    uint64_t root { 0 };
    ResourceReply reply;
};

// Starts the four workers on the first job, then queues the job; jobs are taken in order.
void submit_resource_job(ResourceJob job);

} // namespace qel_piece_webview::resources
