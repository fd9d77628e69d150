// One libcurl transfer as the transport sees it: the start record a caller enqueues, the per-transfer record libcurl's
// callbacks write into, its setup on an easy handle and the callbacks themselves. Everything here runs on the thread
// that drives the transfer (the transport thread, or the caller's loop thread), except building a start record.
#pragma once

#include "libcurl.hpp"

#include "qel_part_http/client/client.hpp"

#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qel_part_http::linux {

using client::Bytes;
using client::Duration;
using client::HttpError;

struct StartRecord {
    client::PreparedRequest request;
    std::optional<client::ClientIdentity> identity;
    std::optional<Duration> total_timeout; // exchanges only
    std::optional<std::string> ca_file;
    uint64_t id { 0 };
    client::TransportEventSink http_sink;
    client::WebSocketSink websocket_sink;
    bool websocket { false };
};

struct SendEntry {
    client::WebSocketMessage message;
    client::WebSocketCompletion completion;
};

namespace source {
struct None { };
struct Memory {
    client::SharedBytes bytes;
    size_t position { 0 };
};
struct File {
    int fd { -1 };
};
struct Stream {
    std::unique_ptr<client::BodyReader> reader;
};
} // namespace source
using BodySource = std::variant<source::None, source::Memory, source::File, source::Stream>;

struct CurlDriver;

struct CurlTransfer {
    CurlTransfer(const LibCurl& lib, CURL* easy);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;
    ~CurlTransfer();

    std::string url;
    client::HeaderList received_headers;
    Bytes message_buffer;
    // A list, not a deque: an HTTP transfer never sends, and an empty list allocates nothing.
    std::list<SendEntry> outgoing;
    std::optional<std::string> negotiated_protocol;
    BodySource body_source;
    const LibCurl& lib;
    // Null once the loop has taken the handle back for another transfer.
    CURL* easy;
    curl_slist* header_list { nullptr };
    client::TransportEventSink http_sink;
    client::WebSocketSink websocket_sink;
    // Body data arriving faster than libcurl hands it over piece by piece is gathered into one chunk, up to
    // `chunk_limit` bytes and at most until the end of the loop round (`flush_body_chunk`): it crosses to the
    // consumer, and spends one credit, once per gathered chunk instead of once per piece. A limit of 0 hands every
    // piece over at once.
    Bytes gathered;
    // Where gathered chunks take their buffers from and return them to, made with the first one.
    std::shared_ptr<client::ChunkPool> chunk_pool;
    size_t chunk_limit { 0 };
    bool chunk_open { false };
    bool chunk_gathering { false }; // the last piece was full-sized, so the next one joins the open chunk
    uint64_t upload_reported { 0 };
    // The driver whose queue may hold grants for this exchange, and its id there: a transfer that runs out of credit
    // takes those grants before it pauses (`take_queued_grants`). Null for WebSockets, transfers built by hand and
    // transfers a caller's loop drives (their grants on that thread apply at once).
    CurlDriver* driver { nullptr };
    uint64_t id { 0 };
    uint32_t credit { 0 };
    // Added to `credit` as the response head is reported (the request's `head_credit`).
    uint32_t head_credit { 0 };
    int32_t socket { -1 };
    uint32_t frame_flags { 0 };
    // The first Content-Length and Content-Encoding lines of the head being received, as indexes into
    // `received_headers` (-1: none yet).
    int32_t length_line { -1 };
    int32_t encoding_line { -1 };
    uint16_t status { 0 };
    bool is_websocket { false };
    bool in_multi { false };
    // Whether an option other than those every transfer sets again was given, so the handle must be reset before it
    // serves another transfer. A plain GET sets only those, and libcurl's own state starts afresh with each transfer.
    bool needs_reset { true };
    bool response_delivered { false };
    bool paused { false };
    bool websocket_open { false };
    // What the easy handle was last set up with while this record stood where it stands: a record kept with its handle
    // for the next transfer starts afresh in place (`keep_handle_for_reuse`), and the options that point at it or
    // carry the same values need not be given again.
    struct AppliedOptions {
        bool point_here { false }; // the callbacks' data pointers, and the options every plain GET sets alike
        long connect_ms { -1 };
        long total_ms { -1 };
    } applied;
};

// Finished transfers kept with their easy handles for later starts.
using IdleTransfers = std::vector<std::unique_ptr<CurlTransfer>>;

void send_transfer_event(CurlTransfer& transfer, client::TransportEvent event);
// Text libcurl gives (header lines, addresses): ASCII as it is, anything else with ill-formed UTF-8 replaced.
std::string text_from_libcurl(std::string_view bytes);
// Removes the grants for transfer `id` still waiting in the driver's queue and answers their sum (wrapping as credit
// does). A reader that takes chunks as they come grants while the transport is still in the round that spends the
// credit: applied here, those grants keep the transfer running instead of pausing it until the next round.
uint32_t take_queued_grants(CurlDriver& driver, uint64_t id);
// The same for a transfer whose credit is spent: when no grant waits, the transfer is recorded as paused under the
// same lock, so that the next grant wakes the thread.
uint32_t take_queued_grants_or_pause(CurlDriver& driver, uint64_t id);
// Delivers one body chunk (its credit already spent).
void send_body_chunk(CurlTransfer& transfer, client::BodyBytes chunk);
// Delivers the chunk being gathered, if any.
void flush_body_chunk(CurlTransfer& transfer);

// The most body bytes the transport gathers into one chunk, libcurl's own buffer size: libcurl hands over far smaller
// pieces, and gathering them keeps a fast transfer from waiting on its reader every few pieces, while a reader that
// stops still holds no more than four such chunks.
inline constexpr size_t gathered_chunk_limit = 65536;
// Easy handles of finished exchanges the transport thread keeps for later starts.
inline constexpr size_t idle_handle_limit = 8;
// While a transfer holds more credit than this, the wake-up of its reader waits for the end of the loop round (the
// reader then takes every chunk of the round at once); at this much it is handed over at once, leaving the reader
// time to grant more before the transfer pauses.
inline constexpr uint32_t reader_wake_credit = 1;
// Idle gathering buffers a transfer keeps: the credit window of four chunks, the one being gathered and the one the
// reader holds. A reader that holds more makes the pool allocate more, and those are freed once it drops them.
inline constexpr size_t chunk_pool_idle_limit = 6;

// Builds the transfer of a start command and sets its options, in `reused` (a finished transfer kept with its easy
// handle, reset to its defaults or needing none) when given, else on a new easy handle. The sinks stay in `start`: the
// caller moves them in once the transfer exists, and adds it to the multi handle.
[[nodiscard]] std::expected<std::unique_ptr<CurlTransfer>, HttpError> build_transfer(
    const LibCurl& lib, StartRecord& start, std::unique_ptr<CurlTransfer> reused = nullptr);

// Builds the transfer of a start command, in one taken from `idle` when `reuse` allows and one is there, and adds it to
// `multi`. The sinks stay in `record`, for the caller to move in or to fail.
[[nodiscard]] std::expected<std::unique_ptr<CurlTransfer>, HttpError> add_transfer(
    const LibCurl& lib, CURLM* multi, StartRecord& record, IdleTransfers& idle, bool reuse);

// Keeps a finished transfer with its handle in `idle` for the next start, while there is room: the handle reset when
// the transfer needed it, else only its header list (which the transfer frees) taken off, and the record emptied in
// place. Without room the transfer and its handle go.
void keep_handle_for_reuse(const LibCurl& lib, std::unique_ptr<CurlTransfer> transfer, IdleTransfers& idle);

// The transfer libcurl reports finished, with its id, taken out of both tables (the message does not survive the
// removal of its handle, so it is read first); null when the transfer was cancelled or replaced before.
std::pair<uint64_t, std::unique_ptr<CurlTransfer>> take_finished_transfer(const CURLMsg& message,
    std::unordered_map<CURL*, uint64_t>& handles,
    std::unordered_map<uint64_t, std::unique_ptr<CurlTransfer>>& transfers);

// The transfers a loop runs, by id and by easy handle. Transfers come and go with every exchange: the nodes of entries
// taken out are kept for the next ones added, so a steady stream of exchanges takes no memory for the tables.
class TransferTable {
public:
    using ById = std::unordered_map<uint64_t, std::unique_ptr<CurlTransfer>>;

    // Keyed by the transfer's id and easy handle, neither of which may be in the table.
    void add(std::unique_ptr<CurlTransfer> transfer);
    CurlTransfer* find(uint64_t id) const;
    // The transfer with this id, taken out; null when there is none.
    std::unique_ptr<CurlTransfer> take(uint64_t id);
    // The transfer libcurl reports finished, taken out; null when it was taken before (cancelled).
    std::unique_ptr<CurlTransfer> take_finished(const CURLMsg& message);
    ById& by_id() { return m_by_id; }
    size_t size() const { return m_by_id.size(); }
    void clear();

private:
    std::unique_ptr<CurlTransfer> take(ById::iterator found);

    ById m_by_id;
    std::unordered_map<CURL*, uint64_t> m_by_handle;
    std::vector<ById::node_type> m_spare_ids;
    std::vector<std::unordered_map<CURL*, uint64_t>::node_type> m_spare_handles;
};

// Durations as libcurl wants them: whole milliseconds, saturating.
long duration_millis(Duration duration);

// The status of a line starting "HTTP/": its second piece as a number, 0 when that is not one.
uint16_t status_line_code(std::string_view line);
// The body length a response head states, when it can be trusted (no content coding but identity).
std::optional<uint64_t> head_content_length(const client::HeaderList& headers);

size_t curl_header_callback(char* data, size_t size, size_t count, void* transfer) noexcept;
size_t curl_write_callback(char* data, size_t size, size_t count, void* transfer) noexcept;
size_t curl_read_callback(char* buffer, size_t size, size_t count, void* transfer) noexcept;
int curl_xferinfo_callback(void* transfer, curl_off_t download_total, curl_off_t download_now, curl_off_t upload_total,
    curl_off_t upload_now) noexcept;

} // namespace qel_part_http::linux
