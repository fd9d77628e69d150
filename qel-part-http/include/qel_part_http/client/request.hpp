// The request a caller sends: method, URL, headers, body and time-outs. The URL is parsed only when the request is
// prepared for a transport, so building a request never fails.
#pragma once

#include "qel_part_http/client/headers.hpp"

#include "qel_base/shared_fn.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_part_http::client {

using Bytes = std::vector<uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
using Duration = std::chrono::nanoseconds;

enum class Method : uint8_t {
    Get = 0,
    Post = 1,
    Put = 2,
    Delete = 3,
    Patch = 4,
    Head = 5,
    Options = 6,
    Propfind = 7,
    Proppatch = 8,
    Mkcol = 9,
    Copy = 10,
    Move = 11,
    Lock = 12,
    Unlock = 13,
    Report = 14,
};

// The text sent on the wire ("GET", "HEAD", …).
std::string_view method_text(Method method);

// A source of request body bytes that the transport reads once. `read` fills the buffer and answers the count, 0 at
// the end, or the error's text.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    [[nodiscard]] virtual std::expected<size_t, std::string> read(std::span<uint8_t> buffer) = 0;
};

// Clones of a request share the slot; the transport takes the reader out, so a stream body is sent once only.
struct ReaderSlot {
    std::mutex lock;
    std::unique_ptr<BodyReader> reader;
};

struct EmptyBody { };
struct BytesBody {
    SharedBytes bytes;
};
struct FileBody {
    std::string path;
};
struct StreamBody {
    std::optional<uint64_t> length;
    std::shared_ptr<ReaderSlot> slot;
};
struct MultipartFile {
    std::string path;
};
struct MultipartPart {
    std::variant<Bytes, MultipartFile> content;
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};
struct MultipartBody {
    std::string boundary;
    std::vector<MultipartPart> parts;
};
using RequestBody = std::variant<EmptyBody, BytesBody, FileBody, StreamBody, MultipartBody>;

// Values a request carries unchanged to its transport; neither the client nor the built-in transports read them.
struct TransportValues {
    std::array<uint32_t, 2> numbers {};
    std::array<bool, 3> flags {};
};

using ProgressHook = qel::SharedFn<void(uint64_t sent, std::optional<uint64_t> total)>;

struct HttpRequest {
    Method method { Method::Get };
    std::string url;
    HeaderList headers;
    std::vector<std::string> subprotocols;
    RequestBody body { EmptyBody {} };
    // Absent: the client's default (30 seconds). Also the transport's stall limit.
    std::optional<Duration> connect_timeout;
    // Absent: the client's default (none).
    std::optional<Duration> total_timeout;
    TransportValues transport_values;
    ProgressHook progress_hook;

    static HttpRequest get(std::string url)
    {
        HttpRequest request;
        request.url = std::move(url);
        return request;
    }
};

// The request with (name, value) appended; an existing header of that name stays.
HttpRequest with_header(HttpRequest request, std::string_view name, std::string_view value);

} // namespace qel_part_http::client
