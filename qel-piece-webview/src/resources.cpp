/*
 * Answers requests for qel-resource addresses from resolvers registered in the program.
 * register_resource gives a resolver a number, and the table holds only weak references, so a root
 * stays reachable as long as someone else owns it. Jobs go through a queue to four detached
 * workers, which run resolve_resource_request: find the root, check the address, path and method,
 * call the resolver, then vet and complete its response. The result leaves through ResourceReply,
 * which delivers once.
 */
#include "qel_piece_webview/resources.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/utf8.hpp"
#include "qel_url/url.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace qel_piece_webview::resources {

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<uint64_t, std::weak_ptr<ResourceRoot>> roots;
};

Table& table()
{
    // Allocated and never freed, so roots destroyed during static destruction and workers still
    // running at exit find a live mutex.
    static Table* instance = new Table;
    return *instance;
}

std::atomic<uint64_t> next_root_number { 1 };

std::shared_ptr<ResourceRoot> lookup(uint64_t number)
{
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.roots.find(number);
    // Null covers both an unknown number and a root whose last owner is gone but whose entry is
    // not erased yet.
    return it == t.roots.end() ? nullptr : it->second.lock();
}

bool is_token_char(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

constexpr std::string_view reserved_headers[]
    = { "content-type", "content-length", "content-range", "accept-ranges", "cache-control", "x-content-type-options" };

// One or more ASCII digits after at most one "+", within 64 bits.
std::optional<uint64_t> range_number(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return qel::parse_integer<uint64_t>(text);
}

// Expects the path after percent-decoding, so "%2e%2e" is already ".." here. "docs/../x" splits
// into docs, .. and x and is refused, while an empty path, a trailing slash and doubled slashes
// pass.
bool path_allowed(std::string_view path)
{
    if (!path.empty() && path.front() == '/')
        return false;
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

ResourceResponse call_resolver(const ResourceRoot& root, const ResourceRequest& request)
{
    // An exception leaving a detached worker thread would terminate the process, so whatever the
    // resolver throws becomes a 500.
    try {
        return root.resolver()(request);
    } catch (...) {
        return text_resource_response(500);
    }
}

struct JobQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<ResourceJob> jobs;
};

void resource_worker_loop(JobQueue& queue)
{
    for (;;) {
        // The job lives for one turn of the loop and the lock for the inner block only, so a slow
        // resolver does not keep the other workers from the queue.
        std::optional<ResourceJob> job;
        {
            std::unique_lock guard(queue.lock);
            queue.ready.wait(guard, [&] { return !queue.jobs.empty(); });
            job.emplace(std::move(queue.jobs.front()));
            queue.jobs.pop_front();
        }
        ResourceResponse response = resolve_resource_request(job->root, job->address, job->method, job->range);
        job->reply.send(std::move(response));
    }
}

JobQueue& worker_pool()
{
    // The first call starts the workers. The queue is never freed because the detached threads
    // hold a reference to it for the life of the process.
    static JobQueue* queue = [] {
        auto* created = new JobQueue;
        for (int i = 0; i < 4; ++i) {
            try {
                std::thread(resource_worker_loop, std::ref(*created)).detach();
            } catch (const std::system_error&) {
                qel::panic("failed to spawn thread");
            }
        }
        return created;
    }();
    return *queue;
}

} // namespace

ResourceRoot::ResourceRoot(uint64_t number, Resolver resolver)
    : m_number(number)
    , m_resolver(std::move(resolver))
{ }

// Runs once the last strong reference is gone, so this root's own entry counts as expired. It
// takes the table lock, so the last reference to a root must not be released while that lock is
// held.
ResourceRoot::~ResourceRoot()
{
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.roots.find(m_number);
    // The entry may already name nothing; never remove one that a live root still holds.
    if (it != t.roots.end() && it->second.expired())
        t.roots.erase(it);
}

std::string ResourceRoot::base_url() const
{
    return resource_base_url(m_number);
}

std::shared_ptr<ResourceRoot> register_resource(Resolver resolver)
{
    uint64_t number = next_root_number.fetch_add(1);
    auto root = std::make_shared<ResourceRoot>(number, std::move(resolver));
    Table& t = table();
    std::lock_guard guard(t.lock);
    t.roots[number] = root;
    return root;
}

std::string resource_base_url(uint64_t number)
{
    return "qel-resource://p" + qel::format_integer(number) + "/";
}

ResourceResponse text_resource_response(uint16_t status)
{
    return ResourceResponse { "text/plain", {}, body_of({}), status };
}

ResourceResponse not_found_resource_response()
{
    return text_resource_response(404);
}

Body body_of(std::string_view bytes)
{
    return std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
}

// Values may hold tabs and the scalars U+0020 to U+00FF except U+007F: "é" (U+00E9) passes, "€"
// (U+20AC) and line breaks do not. Reserved names are refused even with a good value, as the
// resolver does not get to set them through its header list.
bool resource_header_allowed(std::string_view name, std::string_view value)
{
    if (name.empty())
        return false;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
        return false;
    std::string_view rest = value;
    while (!rest.empty()) {
        qel::utf8::Step step = qel::utf8::decode_step(rest);
        if (!step.valid)
            return false;
        char32_t c = step.scalar;
        if (!(c == U'\t' || (c >= 0x20 && c <= 0xFF && c != 0x7F)))
            return false;
        rest.remove_prefix(step.length);
    }
    for (std::string_view reserved : reserved_headers)
        if (qel::ascii_equal_ignoring_case(name, reserved))
            return false;
    return true;
}

void filter_resource_headers(std::vector<Header>& headers)
{
    std::erase_if(headers, [](const Header& h) { return !resource_header_allowed(h.first, h.second); });
}

bool range_unit_is_bytes(std::string_view value)
{
    return qel::ascii_equal_ignoring_case(value.substr(0, value.find('=')), "bytes");
}

// Returns the first and last positions, both inclusive. For total 10, "bytes=2-5" gives 2 and 5,
// "bytes=8-99" is cut to 8 and 9, "bytes=-3" gives 7 and 9, and "bytes=-20" gives 0 and 9. A start
// at or past the end, a last before the start, a zero suffix, a list of ranges or an empty
// resource gives nothing.
std::optional<std::pair<uint64_t, uint64_t>> parse_byte_range(std::string_view value, uint64_t total)
{
    size_t equals = value.find('=');
    if (total == 0 || equals == std::string_view::npos || !range_unit_is_bytes(value))
        return std::nullopt;
    std::string_view spec = value.substr(equals + 1);
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view a = spec.substr(0, dash);
    std::string_view b = spec.substr(dash + 1);
    if (!a.empty()) {
        auto start = range_number(a);
        if (!start)
            return std::nullopt;
        uint64_t end = total - 1;
        if (!b.empty()) {
            auto last = range_number(b);
            if (!last)
                return std::nullopt;
            end = std::min(*last, total - 1);
        }
        if (*start >= total || end < *start)
            return std::nullopt;
        return std::pair(*start, end);
    }
    auto suffix = range_number(b);
    if (!suffix || *suffix == 0)
        return std::nullopt;
    uint64_t start = *suffix < total ? total - *suffix : 0;
    return std::pair(start, total - 1);
}

ResourceResponse resolve_resource_request(
    uint64_t root_number, std::string_view address, std::string_view method, std::string_view range)
{
    // The strong reference keeps the root registered until this request has its answer.
    std::shared_ptr<ResourceRoot> root = lookup(root_number);
    if (!root)
        return text_resource_response(410);
    std::string base = resource_base_url(root_number);
    auto parsed = qel_url::Url::parse(address);
    if (!parsed)
        return text_resource_response(400);
    // The base ends in a slash, so an address of root 12 cannot pass for root 1. The comparison
    // uses the raw address text and is case-sensitive.
    if (!address.starts_with(base))
        return text_resource_response(403);
    std::string_view raw = address.substr(base.size());
    // npos is the largest size_t, so min picks whichever of ? and # comes first and keeps the
    // whole text when neither occurs.
    raw = raw.substr(0, std::min(raw.find('?'), raw.find('#')));
    std::string path = qel_url::percent_decode(raw);
    if (!qel::utf8::is_valid(path))
        return text_resource_response(400);
    if (!path_allowed(path))
        return text_resource_response(403);
    if (method != "GET" && method != "HEAD")
        return text_resource_response(405);

    ResourceResponse response
        = call_resolver(*root, ResourceRequest { std::move(path), parsed->query(), std::string(method) });
    if (!response.body)
        response.body = body_of({});
    bool bad_status
        = response.status < 200 || (response.status >= 300 && response.status < 400) || response.status >= 600;
    // The explicit length 3 keeps the NUL in the searched set; a plain literal would stop before
    // it.
    if (bad_status || response.mime_type.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return text_resource_response(500);

    // Filtering comes before the additions below, whose names are reserved and would be removed.
    filter_resource_headers(response.headers);
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (response.status == 204 || response.status == 205)
        response.body = body_of({});
    if (response.status == 200) {
        response.headers.emplace_back("Accept-Ranges", "bytes");
        // A unit other than bytes is no range this server knows: the whole resource answers (RFC 9110).
        if (method == "GET" && !range.empty() && range_unit_is_bytes(range)) {
            uint64_t total = response.body->size();
            if (auto span = parse_byte_range(range, total)) {
                response.status = 206;
                // The slice is a new vector, built in full before the assignment lets go of the
                // old body that first points into. "bytes=2-5" of 10 copies 5 - 2 + 1 = 4 bytes
                // and answers "bytes 2-5/10".
                auto first = response.body->begin() + ptrdiff_t(span->first);
                response.body = std::make_shared<const std::vector<uint8_t>>(
                    first, first + ptrdiff_t(span->second - span->first + 1));
                response.headers.emplace_back("Content-Range",
                    "bytes " + qel::format_integer(span->first) + "-" + qel::format_integer(span->second) + "/"
                        + qel::format_integer(total));
            } else {
                response.status = 416;
                response.body = body_of({});
                response.headers.emplace_back("Content-Range", "bytes */" + qel::format_integer(total));
            }
        }
    }
    // Computed after any slicing and before HEAD drops the body, so HEAD reports the length of the
    // body the resolver returned.
    response.headers.emplace_back("Content-Length", qel::format_integer(response.body->size()));
    if (method == "HEAD")
        response.body = body_of({});
    return response;
}

// A reply destroyed unsent delivers nullopt, so the receiver hears back even when the job is
// dropped. Clearing m_deliver before the call makes send and the destructor answer only once
// between them.
ResourceReply::~ResourceReply()
{
    if (m_deliver)
        std::exchange(m_deliver, nullptr)(std::nullopt);
}

void ResourceReply::send(ResourceResponse response)
{
    if (m_deliver)
        std::exchange(m_deliver, nullptr)(std::move(response));
}

void submit_resource_job(ResourceJob job)
{
    JobQueue& queue = worker_pool();
    {
        std::lock_guard guard(queue.lock);
        queue.jobs.push_back(std::move(job));
    }
    queue.ready.notify_one();
}

} // namespace qel_piece_webview::resources
