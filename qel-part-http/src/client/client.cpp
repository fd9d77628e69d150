/*
 * Builds clients, turns requests into the form a transport sends, and delivers responses in three
 * ways: a future with a streamed body, a callback with the collected response, or a task with a
 * size limit. client_send and send_with_callback both start an exchange through dispatch_exchange
 * and differ in who receives the head. Future, stream and callback sink then work on that one
 * shared exchange, whose lock guards its metrics. A future or stream destroyed before it has
 * finished cancels the exchange, so each handover must mark the previous holder as completed.
 */
#include "exchange.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

namespace qel_part_http::client {

ClientConfig default_client_config()
{
    ClientConfig config;
    config.cookie_jar = CookieJar::in_memory();
    return config;
}

HttpClient build_client(ClientConfig config)
{
    auto state = std::make_shared<ClientState>();
    // Read while config is still whole: the cookie choice below depends on whether the transport
    // keeps cookies itself.
    TransportCapabilities capabilities = config.transport ? config.transport->capabilities() : curl_capabilities();
    if (config.cookie_policy == CookiePolicy::Keep) {
        state->cookie_jar = config.cookie_jar;
        // A jar given by the caller wins. Without one, the client makes its own only if the
        // transport keeps none, so that cookies are not managed twice.
        if (!state->cookie_jar && !capabilities.has(Capability::KeepsCookies))
            state->cookie_jar = CookieJar::in_memory();
        state->spare_cookie_jar = CookieJar::in_memory();
    }
    auto& settings = state->transport_settings;
    settings.flags = config.flags;
    settings.identity = config.identity;
    settings.redirect_policy = config.redirect_policy;
    settings.connect_timeout = config.connect_timeout;
    settings.total_timeout = config.total_timeout;
    settings.ca_file = config.ca_file;
    settings.client_keeps_no_cookies = !state->cookie_jar;
    settings.has_credentials_hook = static_cast<bool>(config.credentials_hook);
    settings.checks_server_trust = !config.certificate_pins.empty() || config.trust_hook;
    state->transport_cache.transport = config.transport;
    state->credential_cache = std::make_shared<CredentialCache>();
    state->shared_state = config.simulation_registry ? config.simulation_registry : shared_client_state();
    state->capabilities = capabilities;
    // The move comes last because every setting above is read from config.
    state->config = std::move(config);
    return HttpClient(std::move(state));
}

HttpClient default_client()
{
    return build_client(default_client_config());
}

std::shared_ptr<CookieJar> HttpClient::cookie_jar() const
{
    return m_state->cookie_jar;
}

TransportCapabilities HttpClient::capabilities() const
{
    return m_state->capabilities;
}

namespace {

class MemoryReader final : public BodyReader {
public:
    explicit MemoryReader(std::string bytes)
        : m_bytes(std::move(bytes))
    { }
    std::expected<size_t, std::string> read(std::span<uint8_t> buffer) override
    {
        // At the end of the text the minimum is 0, and that zero count tells the caller that the
        // reader is finished.
        size_t count = std::min(buffer.size(), m_bytes.size() - m_offset);
        std::copy_n(m_bytes.data() + m_offset, count, buffer.data());
        m_offset += count;
        return count;
    }

private:
    std::string m_bytes;
    size_t m_offset { 0 };
};

class FileReader final : public BodyReader {
public:
    explicit FileReader(std::FILE* file)
        : m_file(file)
    { }
    // The reader owns the open file from construction on, so nobody else may close it.
    ~FileReader() override { std::fclose(m_file); }
    std::expected<size_t, std::string> read(std::span<uint8_t> buffer) override
    {
        size_t count = std::fread(buffer.data(), 1, buffer.size(), m_file);
        // Bytes that arrived before an error are still returned; only a read that yields nothing
        // reports the failure.
        if (count == 0 && std::ferror(m_file))
            return std::unexpected(std::string("read error"));
        return count;
    }

private:
    std::FILE* m_file;
};

// Reads its readers one after the other; the end of the last is the end of the body.
class MultipartReader final : public BodyReader {
public:
    explicit MultipartReader(std::deque<std::unique_ptr<BodyReader>> readers)
        : m_readers(std::move(readers))
    { }
    std::expected<size_t, std::string> read(std::span<uint8_t> buffer) override
    {
        // A zero count moves on to the next reader within the same call, so an empty part does not
        // end the body early. The buffer must not be empty, because its zero count would look like
        // the end of a reader. A failing reader stays at the front.
        while (!m_readers.empty()) {
            auto count = m_readers.front()->read(buffer);
            if (!count || *count > 0)
                return count;
            m_readers.pop_front();
        }
        return size_t(0);
    }

private:
    std::deque<std::unique_ptr<BodyReader>> m_readers;
};

std::string escape_form_name(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // The name stands between double quotes, so a quote or backslash in it needs a backslash
        // in front: a"b becomes a\"b.
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out.push_back(c);
    }
    return out;
}

[[nodiscard]] std::expected<PreparedStreamBody, HttpError> encode_multipart(const MultipartBody& body)
{
    std::deque<std::unique_ptr<BodyReader>> readers;
    uint64_t length = 0;
    auto add_text = [&](std::string text) {
        length += text.size();
        readers.push_back(std::make_unique<MemoryReader>(std::move(text)));
    };
    for (const auto& part : body.parts) {
        std::string head = fmt::format(
            "--{}\r\nContent-Disposition: form-data; name=\"{}\"", body.boundary, escape_form_name(part.name));
        if (part.file_name)
            head += fmt::format("; filename=\"{}\"", escape_form_name(*part.file_name));
        head += "\r\n";
        if (part.content_type)
            head += fmt::format("Content-Type: {}\r\n", *part.content_type);
        head += "\r\n";
        add_text(std::move(head));
        if (auto* bytes = std::get_if<Bytes>(&part.content)) {
            add_text(std::string(bytes->begin(), bytes->end()));
        } else {
            const auto& path = std::get<MultipartFile>(part.content).path;
            std::FILE* file = std::fopen(path.c_str(), "rb");
            if (!file)
                return std::unexpected(HttpError::other(std::error_code(errno, std::generic_category()).message()));
            // The reader takes over the file before fstat, so the early return below closes it.
            auto reader = std::make_unique<FileReader>(file);
            struct stat info { };
            if (::fstat(::fileno(file), &info) != 0)
                return std::unexpected(HttpError::other(std::error_code(errno, std::generic_category()).message()));
            length += uint64_t(info.st_size);
            readers.push_back(std::move(reader));
        }
        add_text("\r\n");
    }
    // The closing delimiter is written even when there are no parts.
    add_text(fmt::format("--{}--\r\n", body.boundary));
    auto slot = std::make_shared<ReaderSlot>();
    slot->reader = std::make_unique<MultipartReader>(std::move(readers));
    return PreparedStreamBody { length, std::move(slot) };
}

} // namespace

std::expected<PreparedRequest, HttpError> prepare_request(
    const ExchangeOptions& options, const HttpRequest& request, bool websocket)
{
    auto url = qel_url::Url::parse(request.url);
    if (!url)
        return std::unexpected(HttpError::bad_url(request.url));
    std::string_view scheme = url->scheme();
    // The kind of request decides which schemes pass: an https address is refused for a websocket,
    // and a wss address for a plain request.
    bool scheme_ok = websocket ? (scheme == "wss" || scheme == "ws") : (scheme == "https" || scheme == "http");
    auto host = url->host_string();
    if (!scheme_ok || !host || host->empty())
        return std::unexpected(HttpError::bad_url(request.url));

    PreparedRequest prepared;
    // A default gives way to a request header of the same name. Headers repeated within the
    // request itself are all kept.
    for (const auto& header : options.default_headers) {
        if (!has_header(request.headers, header.first))
            prepared.headers.push_back(header);
    }
    prepared.headers.insert(prepared.headers.end(), request.headers.begin(), request.headers.end());
    // A Cookie header from the caller or the defaults replaces the jar's cookies instead of being
    // merged with them.
    if (options.cookie_jar && !has_header(prepared.headers, "cookie")) {
        if (auto cookies = options.cookie_jar->cookie_header(*url))
            prepared.headers.emplace_back("Cookie", std::move(*cookies));
    }

    if (auto* bytes = std::get_if<BytesBody>(&request.body)) {
        prepared.body = PreparedBytesBody { bytes->bytes };
    } else if (auto* stream = std::get_if<StreamBody>(&request.body)) {
        prepared.body = PreparedStreamBody { stream->length, stream->slot };
    } else if (auto* file = std::get_if<FileBody>(&request.body)) {
        // With the error code overload a missing or unreadable file becomes an HttpError instead
        // of an exception.
        std::error_code error;
        uint64_t size = std::filesystem::file_size(file->path, error);
        if (error)
            return std::unexpected(HttpError::other(error.message()));
        prepared.body = PreparedFileBody { file->path, size };
    } else if (auto* multipart = std::get_if<MultipartBody>(&request.body)) {
        auto encoded = encode_multipart(*multipart);
        if (!encoded)
            return std::unexpected(std::move(encoded.error()));
        prepared.body = std::move(*encoded);
        // A caller who sets Content-Type must name the same boundary there, since the encoded body
        // already uses it.
        if (!has_header(prepared.headers, "content-type"))
            prepared.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + multipart->boundary);
    }

    // A line break in a header would let a caller's or a server's text add header lines of its own.
    for (const auto& header : prepared.headers) {
        // The check runs once the list is complete, so it also covers the defaults, the jar's
        // cookies and the multipart boundary.
        if (header_is_unsafe(header))
            return std::unexpected(HttpError::other("header name or value contains CR or LF"));
    }

    prepared.method = std::string(method_text(request.method));
    // This gives up url, so nothing below may read it or the scheme view taken from it.
    prepared.url = std::move(*url).take_href();
    prepared.connect_timeout = request.connect_timeout.value_or(options.connect_timeout);
    prepared.subprotocols = request.subprotocols;
    prepared.transport_values = request.transport_values;
    return prepared;
}

// Copies of a responder share the answered flag, so the first answer through one of them settles
// the question for the rest. The weak pointer lets the exchange end while a question is still
// open.
QuestionResponder::QuestionResponder(std::weak_ptr<Exchange> exchange, uint64_t number)
    : m_exchange(std::move(exchange))
    , m_number(number)
    , m_answered(std::make_shared<bool>(false))
{ }

void QuestionResponder::answer(QuestionAnswer answer)
{
    // The flag is set before the exchange is looked up, so an answer that comes too late still
    // uses up the responder.
    if (std::exchange(*m_answered, true))
        return;
    if (auto exchange = m_exchange.lock())
        answer_question(exchange, m_number, std::move(answer));
}

BodyStream::BodyStream(std::shared_ptr<Exchange> exchange)
    : m_exchange(std::move(exchange))
    , m_completed(false)
{ }

// The source is marked completed, so its destructor does not cancel the exchange that now belongs
// to this stream.
BodyStream::BodyStream(BodyStream&& other) noexcept
    : m_exchange(std::move(other.m_exchange))
    , m_completed(std::exchange(other.m_completed, true))
{ }

BodyStream& BodyStream::operator=(BodyStream&& other) noexcept
{
    if (this != &other) {
        // The old exchange moves into a local stream, whose destructor cancels it at the end of
        // this block if its body was unfinished. By then this stream already holds the new one.
        BodyStream old(std::move(*this));
        m_exchange = std::move(other.m_exchange);
        m_completed = std::exchange(other.m_completed, true);
    }
    return *this;
}

BodyStream::~BodyStream()
{
    if (!m_completed && m_exchange)
        cancel_exchange(m_exchange);
}

void BodyStream::detach()
{
    // The exchange pointer stays, but destruction no longer cancels; whoever detaches the stream
    // must see to the rest of the body.
    m_completed = true;
}

qel::Poll<BodyItem> BodyStream::poll_next(qel::Context& context)
{
    if (!m_exchange)
        return BodyItem(BodyEnd {});
    auto item = body_stream_poll(m_exchange, context);
    // Whatever is not bytes is the end or an error. After either one there is nothing left to
    // cancel.
    if (item.is_ready() && !std::holds_alternative<BodyBytes>(item.value()))
        m_completed = true;
    return item;
}

ResponseFuture::ResponseFuture(std::shared_ptr<Exchange> exchange)
    : m_exchange(std::move(exchange))
{ }

ResponseFuture::ResponseFuture(ResponseFuture&& other) noexcept
    : m_exchange(std::move(other.m_exchange))
    , m_completed(std::exchange(other.m_completed, true))
{ }

// Dropping the future before the head arrives cancels the request. Once the head is out, that duty
// lies with the response's body stream.
ResponseFuture::~ResponseFuture()
{
    if (!m_completed && m_exchange)
        cancel_exchange(m_exchange);
}

qel::Poll<ResponseResult> ResponseFuture::poll(qel::Context& context)
{
    // A future that was moved from or has already delivered answers with a cancelled error, so the
    // head is handed out only once.
    if (!m_exchange || m_completed)
        return ResponseResult(std::unexpected(HttpError::cancelled()));
    auto result = poll_response_head(m_exchange, context);
    if (result.is_ready())
        m_completed = true;
    return result;
}

ResponseFuture client_send(const HttpClient& client, HttpRequest request)
{
    // Without a completion the head waits in the exchange for the future's poll.
    return ResponseFuture(dispatch_exchange(client, std::move(request), Completion()));
}

void CancelHandle::cancel() const
{
    // The handle holds the exchange weakly: cancelling after it has gone does nothing, and keeping
    // the handle does not keep the exchange alive.
    if (auto exchange = m_exchange.lock())
        cancel_exchange(exchange);
}

namespace {

// Gathers body chunks until the end or an error, then calls the user once. The sink owns the
// collector, so the exchange is held weakly here to avoid a cycle of owners.
struct Collector {
    CollectedResponse response;
    std::weak_ptr<Exchange> exchange;
    CollectedCallback callback;

    SinkAnswer collect(BodyItem item)
    {
        if (!callback)
            return SinkAnswer::Stop;
        if (auto* chunk = std::get_if<BodyBytes>(&item)) {
            response.body.insert(response.body.end(), chunk->begin(), chunk->end());
            return SinkAnswer::Continue;
        }
        // The callback is moved out and cleared before it runs, so an item that arrives later, or
        // from within the callback, meets the check above and is stopped. The explicit clearing
        // matters because a moved-from function object need not test as empty.
        auto user = std::move(callback);
        callback = nullptr;
        if (auto* error = std::get_if<HttpError>(&item)) {
            user(std::unexpected(std::move(*error)));
            return SinkAnswer::Stop;
        }
        if (auto owner = exchange.lock()) {
            // The guard ends before the user's callback runs, so that callback may take the same
            // lock, for instance through last_transfer_metrics.
            std::lock_guard guard(owner->lock);
            response.metrics = owner->metrics;
        }
        user(std::move(response));
        return SinkAnswer::Stop;
    }
};

} // namespace

CancelHandle send_with_callback(const HttpClient& client, HttpRequest request, CollectedCallback callback)
{
    Completion deliver_head_to_callback = [callback = std::move(callback)](ResponseResult result) mutable {
        if (!result) {
            callback(std::unexpected(std::move(result.error())));
            return;
        }
        HttpResponse& head = *result;
        auto exchange = head.body.exchange();
        auto collector = std::make_shared<Collector>();
        collector->response.status = head.status;
        collector->response.headers = std::move(head.headers);
        collector->response.url = std::move(head.url);
        collector->response.content_length = head.content_length;
        // A large or false announcement must not reserve more than 16 MiB up front.
        if (head.content_length)
            collector->response.body.reserve(std::min<uint64_t>(*head.content_length, 16u << 20));
        // The collector is filled in completely before the sink is installed, because items may
        // arrive from then on.
        collector->exchange = exchange;
        collector->callback = std::move(callback);
        // Without this the head's stream would cancel the exchange when the result is destroyed,
        // while the sink is still collecting.
        head.body.detach();
        install_body_sink(exchange, [collector](BodyItem item) { return collector->collect(std::move(item)); });
    };
    auto exchange = dispatch_exchange(client, std::move(request), std::move(deliver_head_to_callback));
    return CancelHandle(exchange);
}

std::optional<TransferMetrics> last_transfer_metrics(const BodyStream& body)
{
    if (!body.exchange())
        return std::nullopt;
    // Both the read and the copy of the metrics happen under the exchange's lock.
    std::lock_guard guard(body.exchange()->lock);
    return body.exchange()->metrics;
}

// Client and request are taken by value so that they live in the coroutine's frame across
// suspensions.
qel::Task<CollectedResult> fetch_with_limit(HttpClient client, HttpRequest request, uint64_t max_bytes)
{
    // Noted now because the request is moved away on the next line.
    bool head_request = request.method == Method::Head;
    ResponseFuture future = client_send(client, std::move(request));
    ResponseResult result = co_await future;
    if (!result)
        co_return std::unexpected(std::move(result.error()));
    HttpResponse response = std::move(*result);
    // These responses may announce a length without sending a body. A HEAD answer announcing 5000
    // bytes must pass even when max_bytes is 100.
    bool bodiless = head_request || response.status == 204 || response.status == 304;
    // An announced length over the limit fails before any body is read, and leaving here destroys
    // the unfinished stream, which cancels the transfer.
    if (!bodiless && response.content_length && *response.content_length > max_bytes)
        co_return std::unexpected(HttpError::too_large(max_bytes));
    Bytes buffer;
    while (true) {
        BodyItem item = co_await response.body.next();
        if (auto* chunk = std::get_if<BodyBytes>(&item)) {
            // The announced length may be absent or wrong, so the real size is checked before each
            // append. With a limit of 10 and 8 bytes held, a chunk of 2 fits and a chunk of 3
            // fails.
            if (buffer.size() + chunk->size() > max_bytes)
                co_return std::unexpected(HttpError::too_large(max_bytes));
            buffer.insert(buffer.end(), chunk->begin(), chunk->end());
        } else if (auto* error = std::get_if<HttpError>(&item)) {
            co_return std::unexpected(std::move(*error));
        } else {
            break;
        }
    }
    auto metrics = last_transfer_metrics(response.body);
    co_return CollectedResponse { response.status, std::move(response.headers), std::move(response.url),
        response.content_length, std::move(buffer), std::move(metrics) };
}

} // namespace qel_part_http::client
