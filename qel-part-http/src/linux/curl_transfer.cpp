#include "curl_transfer.hpp"

#include "delivery_burst.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <system_error>
#include <tuple>
#include <unistd.h>

namespace qel_part_http::linux {

namespace {

// Eight bytes at a time: every header line and address of a response passes through here.
bool is_ascii(std::string_view text)
{
    const char* at = text.data();
    size_t left = text.size();
    uint64_t high = 0;
    for (; left >= 8; at += 8, left -= 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        high |= word;
    }
    for (; left > 0; ++at, --left)
        high |= uint8_t(*at);
    return (high & 0x8080808080808080ull) == 0;
}

// Without the ASCII members of White_Space (tab to carriage return, and space) at either end.
inline std::string_view trim_ascii_space(std::string_view text)
{
    auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Without surrounding White_Space. Header text is nearly always ASCII, where that is a byte test (the ASCII members of
// White_Space are tab to carriage return and space); only a non-ASCII byte left at either end needs the Unicode test.
std::string_view trim_header_text(std::string_view text)
{
    text = trim_ascii_space(text);
    if (!text.empty() && (uint8_t(text.front()) >= 0x80 || uint8_t(text.back()) >= 0x80))
        return qel::utf8::trim(text);
    return text;
}

} // namespace

CurlTransfer::CurlTransfer(const LibCurl& lib_, CURL* easy_)
    : lib(lib_)
    , easy(easy_)
{ }

CurlTransfer::~CurlTransfer()
{
    if (header_list)
        lib.slist_free_all(header_list);
    if (easy)
        lib.easy_cleanup(easy);
    if (auto* file = std::get_if<source::File>(&body_source); file && file->fd >= 0)
        ::close(file->fd);
}

void send_transfer_event(CurlTransfer& transfer, client::TransportEvent event)
{
    if (transfer.http_sink)
        transfer.http_sink(std::move(event));
}

void send_body_chunk(CurlTransfer& transfer, client::BodyBytes chunk)
{
    send_transfer_event(transfer, client::event::BodyChunk { std::move(chunk) });
    // The reader's wake-up waits for the end of the round, so that it takes whatever the round brought at once, unless
    // the transfer is about to run out of credit: then the reader must catch up and grant more before it does.
    if (transfer.credit > reader_wake_credit)
        return;
    if (transfer.driver)
        transfer.credit += take_queued_grants(*transfer.driver, transfer.id);
    if (transfer.credit <= reader_wake_credit)
        client::release_open_burst();
}

void flush_body_chunk(CurlTransfer& transfer)
{
    if (!transfer.chunk_open)
        return;
    transfer.chunk_open = false;
    // The gathering buffer itself crosses to the consumer and comes back to the pool when dropped.
    client::BodyBytes chunk = transfer.chunk_pool->wrap(std::move(transfer.gathered));
    transfer.gathered = {};
    send_body_chunk(transfer, std::move(chunk));
}

long duration_millis(Duration duration)
{
    if (duration <= Duration::zero())
        return 0;
    // Whole seconds of a nanosecond count times 1000 stay far below the range of a 64-bit long.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto rest = duration - seconds;
    return long(seconds.count() * 1000 + rest.count() / 1'000'000);
}

namespace {

template<typename T> std::optional<T> parse_unsigned(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    T value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        T digit = T(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10)
            return std::nullopt;
        value = T(value * 10 + digit);
    }
    return value;
}

size_t saturating_product(size_t size, size_t count)
{
    size_t total;
    if (__builtin_mul_overflow(size, count, &total))
        return std::numeric_limits<size_t>::max();
    return total;
}

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The length stated by a head's first Content-Length value, unless its first Content-Encoding names a coding.
std::optional<uint64_t> stated_length(const std::string* encoding, const std::string* length)
{
    if (encoding && !qel::ascii_equal_ignoring_case(*encoding, "identity"))
        return std::nullopt;
    if (!length)
        return std::nullopt;
    return parse_unsigned<uint64_t>(trim_header_text(*length));
}

// Lines of the last response head completed on this thread.
thread_local size_t t_head_lines = 16;

void complete_head(CurlTransfer& transfer)
{
    if (transfer.response_delivered)
        return;
    if (transfer.status < 200 && transfer.status != 101)
        return;
    transfer.response_delivered = true;
    if (transfer.is_websocket) {
        transfer.negotiated_protocol.reset();
        for (auto& [name, value] : transfer.received_headers) {
            if (qel::ascii_equal_ignoring_case(name, "sec-websocket-protocol")) {
                transfer.negotiated_protocol = value;
                break;
            }
        }
        return;
    }
    client::HeaderList headers = std::move(transfer.received_headers);
    transfer.received_headers.clear();
    t_head_lines = std::clamp<size_t>(headers.size(), 4, 64);
    char* effective = nullptr;
    bool has_effective = get_info(transfer.lib, transfer.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK
        && effective && *effective;
    // Without redirects libcurl reports the address it was given: the transfer's own copy then goes with the head
    // (libcurl keeps a copy of its own, and the transfer needs the address no more).
    std::string url = has_effective && std::string_view(effective) != transfer.url ? text_from_libcurl(effective)
                                                                                   : std::move(transfer.url);
    auto value_at = [&](int32_t line) { return line < 0 ? nullptr : &headers[size_t(line)].second; };
    auto length = stated_length(value_at(transfer.encoding_line), value_at(transfer.length_line));
    // Before the head goes out: body data that came with it in this read then finds its credit.
    transfer.credit += std::exchange(transfer.head_credit, 0);
    send_transfer_event(
        transfer, client::event::Response { transfer.status, std::move(headers), std::move(url), length });
}

} // namespace

uint16_t status_line_code(std::string_view line)
{
    // The second whitespace-separated piece.
    size_t start = 0;
    auto next_piece = [&]() -> std::optional<std::string_view> {
        while (start < line.size() && is_ascii_space(line[start]))
            ++start;
        if (start >= line.size())
            return std::nullopt;
        size_t end = start;
        while (end < line.size() && !is_ascii_space(line[end]))
            ++end;
        auto piece = line.substr(start, end - start);
        start = end;
        return piece;
    };
    if (!next_piece())
        return 0;
    auto piece = next_piece();
    if (!piece)
        return 0;
    return parse_unsigned<uint16_t>(*piece).value_or(0);
}

std::optional<uint64_t> head_content_length(const client::HeaderList& headers)
{
    const std::string* encoding = nullptr;
    const std::string* length = nullptr;
    for (auto& [name, value] : headers) {
        if (!encoding && qel::ascii_equal_ignoring_case(name, "content-encoding"))
            encoding = &value;
        else if (!length && qel::ascii_equal_ignoring_case(name, "content-length"))
            length = &value;
    }
    return stated_length(encoding, length);
}

std::string text_from_libcurl(std::string_view bytes)
{
    return is_ascii(bytes) ? std::string(bytes) : qel::utf8::decode_lossy(bytes);
}

size_t curl_header_callback(char* data, size_t size, size_t count, void* pointer) noexcept
{
    auto& transfer = *static_cast<CurlTransfer*>(pointer);
    size_t total = saturating_product(size, count);
    std::string_view raw(data, total);
    // An ASCII line is read where libcurl holds it; only another needs a decoded copy.
    std::string decoded;
    std::string_view line = raw;
    bool ascii = is_ascii(raw);
    if (!ascii) {
        decoded = qel::utf8::decode_lossy(raw);
        line = decoded;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.empty()) {
        complete_head(transfer);
        return total;
    }
    if (line.size() > 4 && line.starts_with("HTTP/")) {
        transfer.status = status_line_code(line);
        transfer.received_headers.clear();
        transfer.length_line = -1;
        transfer.encoding_line = -1;
        // The head's list leaves with its response, so each head starts with room for as many lines as the last head
        // on this thread had: responses from one server are much alike, and one allocation then fits.
        transfer.received_headers.reserve(t_head_lines);
        return total;
    }
    if (transfer.response_delivered)
        return total;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return total;
    // Only a line with a byte beyond ASCII can have Unicode White_Space at either end of its name or value.
    auto name = ascii ? trim_ascii_space(line.substr(0, colon)) : trim_header_text(line.substr(0, colon));
    auto value = ascii ? trim_ascii_space(line.substr(colon + 1)) : trim_header_text(line.substr(colon + 1));
    // The head is read once: the lines its length depends on are noted as they arrive.
    // The lengths are compared first, inline: every line of every head passes here and few have either name.
    auto index = int32_t(transfer.received_headers.size());
    constexpr std::string_view encoding_name = "content-encoding";
    constexpr std::string_view length_name = "content-length";
    if (name.size() == encoding_name.size() && transfer.encoding_line < 0
        && qel::ascii_equal_ignoring_case(name, encoding_name))
        transfer.encoding_line = index;
    else if (name.size() == length_name.size() && transfer.length_line < 0
        && qel::ascii_equal_ignoring_case(name, length_name))
        transfer.length_line = index;
    // Built in place: a pair made of two strings would move both once more.
    transfer.received_headers.emplace_back(std::piecewise_construct, std::forward_as_tuple(name.data(), name.size()),
        std::forward_as_tuple(value.data(), value.size()));
    return total;
}

size_t curl_write_callback(char* data, size_t size, size_t count, void* pointer) noexcept
{
    auto& transfer = *static_cast<CurlTransfer*>(pointer);
    size_t total = size * count;
    // Copied as bytes of the buffer's own type, so that the copy is one memcpy.
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // libcurl cuts what one read brought into pieces of CURL_MAX_WRITE_SIZE: a piece of that size says more data was
    // at hand, so the next one joins it; a shorter piece ends the read.
    bool full_piece = total >= CURL_MAX_WRITE_SIZE;
    if (transfer.chunk_open) {
        if (transfer.chunk_gathering && transfer.gathered.size() + total <= transfer.chunk_limit) {
            transfer.gathered.insert(transfer.gathered.end(), bytes, bytes + total);
            transfer.chunk_gathering = full_piece;
            return total;
        }
        flush_body_chunk(transfer);
    }
    if (transfer.credit == 0 && transfer.driver)
        transfer.credit = take_queued_grants_or_pause(*transfer.driver, transfer.id);
    if (transfer.credit == 0) {
        transfer.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    transfer.credit -= 1;
    if (transfer.chunk_limit > 0 && full_piece) {
        if (!transfer.chunk_pool)
            transfer.chunk_pool = client::ChunkPool::create(transfer.chunk_limit, chunk_pool_idle_limit);
        transfer.gathered = transfer.chunk_pool->take_buffer();
        transfer.gathered.assign(bytes, bytes + total);
        transfer.chunk_open = true;
        transfer.chunk_gathering = true;
        return total;
    }
    send_body_chunk(transfer, Bytes(bytes, bytes + total));
    return total;
}

size_t curl_read_callback(char* buffer, size_t size, size_t count, void* pointer) noexcept
{
    auto& transfer = *static_cast<CurlTransfer*>(pointer);
    size_t capacity = saturating_product(size, count);
    return std::visit(
        [&](auto& body) -> size_t {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, source::None>) {
                return 0;
            } else if constexpr (std::is_same_v<T, source::Memory>) {
                const Bytes& bytes = *body.bytes;
                size_t n = std::min(capacity, bytes.size() - body.position);
                std::copy_n(bytes.data() + body.position, n, buffer);
                body.position += n;
                return n;
            } else if constexpr (std::is_same_v<T, source::File>) {
                ssize_t n;
                do
                    n = ::read(body.fd, buffer, capacity);
                while (n < 0 && errno == EINTR);
                return n < 0 ? size_t(CURL_READFUNC_ABORT) : size_t(n);
            } else {
                auto n = body.reader->read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer), capacity));
                if (!n)
                    return CURL_READFUNC_ABORT;
                return std::min(*n, capacity);
            }
        },
        transfer.body_source);
}

int curl_xferinfo_callback(
    void* pointer, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t upload_now) noexcept
{
    auto& transfer = *static_cast<CurlTransfer*>(pointer);
    if (upload_now >= 0 && uint64_t(upload_now) > transfer.upload_reported) {
        transfer.upload_reported = uint64_t(upload_now);
        std::optional<uint64_t> total;
        if (upload_total > 0)
            total = uint64_t(upload_total);
        send_transfer_event(transfer, client::event::Progress { transfer.upload_reported, total });
    }
    return 0;
}

namespace {

struct BodyPlan {
    BodySource source { source::None {} };
    std::optional<uint64_t> length;
    bool present { false };
};

[[nodiscard]] std::expected<BodyPlan, HttpError> plan_body(client::PreparedBody& body)
{
    return std::visit(
        [](auto& body) -> std::expected<BodyPlan, HttpError> {
            using T = std::decay_t<decltype(body)>;
            BodyPlan plan;
            if constexpr (std::is_same_v<T, client::PreparedNoBody>) {
                plan.length = 0;
            } else if constexpr (std::is_same_v<T, client::PreparedBytesBody>) {
                client::SharedBytes bytes = body.bytes ? body.bytes : std::make_shared<const Bytes>();
                plan.length = bytes->size();
                plan.source = source::Memory { std::move(bytes), 0 };
                plan.present = true;
            } else if constexpr (std::is_same_v<T, client::PreparedFileBody>) {
                if (body.path.find('\0') != std::string::npos)
                    return std::unexpected(HttpError::other("file name contained an unexpected NUL byte"));
                int fd = ::open(body.path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    return std::unexpected(HttpError::other(std::generic_category().message(errno)));
                plan.source = source::File { fd };
                plan.length = body.length;
                plan.present = true;
            } else {
                std::unique_ptr<client::BodyReader> reader;
                if (body.slot) {
                    std::lock_guard guard(body.slot->lock);
                    reader = std::move(body.slot->reader);
                }
                if (!reader)
                    return std::unexpected(HttpError::other("the request body stream was already sent"));
                plan.source = source::Stream { std::move(reader) };
                plan.length = body.length;
                plan.present = true;
            }
            return plan;
        },
        body);
}

curl_off_t declared_length(const std::optional<uint64_t>& length)
{
    if (!length || *length > uint64_t(std::numeric_limits<curl_off_t>::max()))
        return -1;
    return curl_off_t(*length);
}

} // namespace

std::expected<std::unique_ptr<CurlTransfer>, HttpError> build_transfer(
    const LibCurl& lib, StartRecord& start, std::unique_ptr<CurlTransfer> reused)
{
    std::unique_ptr<CurlTransfer> transfer = std::move(reused);
    if (!transfer) {
        CURL* easy = lib.easy_init();
        if (!easy)
            return std::unexpected(HttpError::other("libcurl could not start a transfer"));
        transfer = std::make_unique<CurlTransfer>(lib, easy);
    }
    CURL* easy = transfer->easy;
    auto& request = start.request;
    auto body = plan_body(request.body);
    if (!body)
        return std::unexpected(body.error());

    transfer->url = std::move(request.url);
    transfer->body_source = std::move(body->source);
    transfer->is_websocket = start.websocket;
    transfer->head_credit = start.websocket ? 0 : request.head_credit;

    if (transfer->url.find('\0') != std::string::npos)
        return std::unexpected(HttpError::bad_url(transfer->url));

    // Lines with a NUL byte cannot be handed to libcurl; CR and LF were refused when the request was prepared.
    bool list_complete = true;
    auto append_line = [&](std::string_view name, std::string_view value) {
        std::string line = fmt::format("{}: {}", name, value);
        if (!list_complete || line.find('\0') != std::string::npos)
            return;
        curl_slist* appended = lib.slist_append(transfer->header_list, line.c_str());
        if (!appended) {
            list_complete = false;
            return;
        }
        transfer->header_list = appended;
    };
    for (auto& [name, value] : request.headers)
        append_line(name, value);
    if (start.websocket && !request.subprotocols.empty()) {
        std::string joined;
        for (auto& protocol : request.subprotocols) {
            if (!joined.empty())
                joined += ", ";
            joined += protocol;
        }
        append_line("Sec-WebSocket-Protocol", joined);
    }

    long connect_ms = duration_millis(request.connect_timeout);
    long total_ms = start.total_timeout ? duration_millis(*start.total_timeout) : 0L;
    void* self = transfer.get();
    // A handle kept without a reset still holds the options every exchange sets alike, its data pointers lead to this
    // record, and its time limits are the last transfer's: only a new or reset one, or other limits, need them again.
    auto applied = std::exchange(transfer->applied, {});
    bool fixed_options_set = applied.point_here && !start.websocket;
    bool limits_set = fixed_options_set && applied.connect_ms == connect_ms && applied.total_ms == total_ms;
    set_option(lib, easy, CURLOPT_URL, transfer->url.c_str());
    if (!fixed_options_set) {
        set_option(lib, easy, CURLOPT_NOSIGNAL, 1L);
        set_option(lib, easy, CURLOPT_FOLLOWLOCATION, 0L);
        set_option(lib, easy, CURLOPT_HEADERFUNCTION, &curl_header_callback);
        set_option(lib, easy, CURLOPT_HEADERDATA, self);
    }
    if (!limits_set) {
        set_option(lib, easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
        // Set even when it is the default, as the header list below is: a handle that is not reset must not keep the
        // last transfer's.
        set_option(lib, easy, CURLOPT_TIMEOUT_MS, total_ms);
    }
    if (start.websocket) {
        set_option(lib, easy, CURLOPT_CONNECT_ONLY, 2L);
    } else {
        if (!fixed_options_set) {
            set_option(lib, easy, CURLOPT_WRITEFUNCTION, &curl_write_callback);
            set_option(lib, easy, CURLOPT_BUFFERSIZE, 65536L);
            set_option(lib, easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            set_option(lib, easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
            set_option(lib, easy, CURLOPT_XFERINFOFUNCTION, &curl_xferinfo_callback);
            set_option(lib, easy, CURLOPT_WRITEDATA, self);
            set_option(lib, easy, CURLOPT_XFERINFODATA, self);
        }
        if (!limits_set)
            set_option(lib, easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, connect_ms / 1000));

        const std::string& method = request.method;
        auto custom_method = [&]() -> bool {
            if (method.find('\0') != std::string::npos)
                return false;
            set_option(lib, easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            return true;
        };
        curl_off_t length = declared_length(body->length);
        transfer->needs_reset = !(method == "GET" && !body->present);
        // Progress reports only what an upload has sent: without a body libcurl is spared calling back at every step
        // of the exchange. A handle that had a body is reset before it serves again, which turns the reports off.
        if (body->present)
            set_option(lib, easy, CURLOPT_NOPROGRESS, 0L);
        if (method == "HEAD") {
            set_option(lib, easy, CURLOPT_NOBODY, 1L);
        } else if (method == "POST") {
            set_option(lib, easy, CURLOPT_POST, 1L);
            set_option(lib, easy, CURLOPT_READFUNCTION, &curl_read_callback);
            set_option(lib, easy, CURLOPT_READDATA, self);
            set_option(lib, easy, CURLOPT_POSTFIELDSIZE_LARGE, body->present ? length : curl_off_t(0));
        } else if (method == "GET" && !body->present) {
        } else if (body->present) {
            set_option(lib, easy, CURLOPT_UPLOAD, 1L);
            set_option(lib, easy, CURLOPT_READFUNCTION, &curl_read_callback);
            set_option(lib, easy, CURLOPT_READDATA, self);
            set_option(lib, easy, CURLOPT_INFILESIZE_LARGE, length);
            if (method != "PUT" && !custom_method())
                return std::unexpected(HttpError::unsupported());
        } else if (!custom_method()) {
            return std::unexpected(HttpError::unsupported());
        }
    }
    // A kept handle's list was taken off as its transfer ended.
    if (transfer->header_list || !fixed_options_set)
        set_option(lib, easy, CURLOPT_HTTPHEADER, transfer->header_list);
    if (!start.websocket)
        transfer->applied = { true, connect_ms, total_ms };
    if (start.identity) {
        transfer->needs_reset = true;
        curl_blob blob;
        const Bytes* archive = start.identity->pkcs12.get();
        blob.data = archive ? const_cast<uint8_t*>(archive->data()) : nullptr;
        blob.len = archive ? archive->size() : 0;
        blob.flags = CURL_BLOB_COPY;
        set_option(lib, easy, CURLOPT_SSLCERT_BLOB, &blob);
        set_option(lib, easy, CURLOPT_SSLCERTTYPE, "P12");
        if (start.identity->password.find('\0') == std::string::npos)
            set_option(lib, easy, CURLOPT_KEYPASSWD, start.identity->password.c_str());
    }
    if (start.ca_file && start.ca_file->find('\0') == std::string::npos) {
        transfer->needs_reset = true;
        set_option(lib, easy, CURLOPT_CAINFO, start.ca_file->c_str());
    }
    return transfer;
}

std::expected<std::unique_ptr<CurlTransfer>, HttpError> add_transfer(
    const LibCurl& lib, CURLM* multi, StartRecord& record, IdleTransfers& idle, bool reuse)
{
    std::unique_ptr<CurlTransfer> reused;
    if (reuse && !idle.empty()) {
        reused = std::move(idle.back());
        idle.pop_back();
    }
    auto built = build_transfer(lib, record, std::move(reused));
    if (!built)
        return built;
    CURLMcode added = lib.multi_add_handle(multi, (*built)->easy);
    if (added != CURLM_OK)
        return std::unexpected(HttpError::other(fmt::format("libcurl refused the transfer ({})", int(added))));
    (*built)->in_multi = true;
    return built;
}

void keep_handle_for_reuse(const LibCurl& lib, std::unique_ptr<CurlTransfer> transfer, IdleTransfers& idle)
{
    if (!lib.easy_reset || idle.size() >= idle_handle_limit || !transfer->easy)
        return;
    CurlTransfer::AppliedOptions applied;
    if (transfer->needs_reset) {
        lib.easy_reset(transfer->easy);
    } else {
        if (transfer->header_list)
            set_option(lib, transfer->easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        applied = transfer->applied;
    }
    CurlTransfer* record = transfer.get();
    CURL* easy = std::exchange(record->easy, nullptr);
    // Emptied where it stands, so that the options pointing at it still do.
    std::destroy_at(record);
    std::construct_at(record, lib, easy);
    record->applied = applied;
    idle.push_back(std::move(transfer));
}

std::pair<uint64_t, std::unique_ptr<CurlTransfer>> take_finished_transfer(const CURLMsg& message,
    std::unordered_map<CURL*, uint64_t>& handles,
    std::unordered_map<uint64_t, std::unique_ptr<CurlTransfer>>& transfers)
{
    auto handle = handles.find(message.easy_handle);
    if (handle == handles.end())
        return { 0, nullptr };
    uint64_t id = handle->second;
    handles.erase(handle);
    auto found = transfers.find(id);
    if (found == transfers.end())
        return { id, nullptr };
    std::unique_ptr<CurlTransfer> transfer = std::move(found->second);
    transfers.erase(found);
    return { id, std::move(transfer) };
}

// Spare nodes kept at most: as many as transfers ran at once, up to the handles kept idle.
constexpr size_t spare_node_limit = idle_handle_limit;

void TransferTable::add(std::unique_ptr<CurlTransfer> transfer)
{
    uint64_t id = transfer->id;
    CURL* easy = transfer->easy;
    if (m_spare_handles.empty()) {
        m_by_handle.emplace(easy, id);
    } else {
        auto node = std::move(m_spare_handles.back());
        m_spare_handles.pop_back();
        node.key() = easy;
        node.mapped() = id;
        m_by_handle.insert(std::move(node));
    }
    if (m_spare_ids.empty()) {
        m_by_id.emplace(id, std::move(transfer));
    } else {
        auto node = std::move(m_spare_ids.back());
        m_spare_ids.pop_back();
        node.key() = id;
        node.mapped() = std::move(transfer);
        m_by_id.insert(std::move(node));
    }
}

CurlTransfer* TransferTable::find(uint64_t id) const
{
    auto found = m_by_id.find(id);
    return found == m_by_id.end() ? nullptr : found->second.get();
}

std::unique_ptr<CurlTransfer> TransferTable::take(ById::iterator found)
{
    auto node = m_by_id.extract(found);
    std::unique_ptr<CurlTransfer> transfer = std::move(node.mapped());
    if (auto handle = m_by_handle.find(transfer->easy); handle != m_by_handle.end()) {
        auto handle_node = m_by_handle.extract(handle);
        if (m_spare_handles.size() < spare_node_limit)
            m_spare_handles.push_back(std::move(handle_node));
    }
    if (m_spare_ids.size() < spare_node_limit)
        m_spare_ids.push_back(std::move(node));
    return transfer;
}

std::unique_ptr<CurlTransfer> TransferTable::take(uint64_t id)
{
    auto found = m_by_id.find(id);
    return found == m_by_id.end() ? nullptr : take(found);
}

std::unique_ptr<CurlTransfer> TransferTable::take_finished(const CURLMsg& message)
{
    auto handle = m_by_handle.find(message.easy_handle);
    if (handle == m_by_handle.end())
        return nullptr;
    auto found = m_by_id.find(handle->second);
    return found == m_by_id.end() ? nullptr : take(found);
}

void TransferTable::clear()
{
    m_by_id.clear();
    m_by_handle.clear();
}

} // namespace qel_part_http::linux
