// The HTTP client's one error type: eleven kinds with fixed texts, whatever transport ran the request. Callers show or
// store `text()` unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace qel_part_http::client {

enum class HttpErrorKind : uint16_t {
    BadUrl = 0,
    TimedOut = 1,
    Resolve = 2,
    Connect = 3,
    Tls = 4,
    Other = 5,
    Cancelled = 6,
    Unsupported = 7,
    TooManyRedirects = 8,
    Status = 9,
    TooLarge = 10,
};

class HttpError {
public:
    static HttpError bad_url(std::string text) { return HttpError(HttpErrorKind::BadUrl, std::move(text), 0); }
    static HttpError timed_out() { return HttpError(HttpErrorKind::TimedOut, {}, 0); }
    static HttpError resolve() { return HttpError(HttpErrorKind::Resolve, {}, 0); }
    static HttpError connect() { return HttpError(HttpErrorKind::Connect, {}, 0); }
    static HttpError tls(std::string text) { return HttpError(HttpErrorKind::Tls, std::move(text), 0); }
    static HttpError other(std::string text) { return HttpError(HttpErrorKind::Other, std::move(text), 0); }
    static HttpError cancelled() { return HttpError(HttpErrorKind::Cancelled, {}, 0); }
    static HttpError unsupported() { return HttpError(HttpErrorKind::Unsupported, {}, 0); }
    static HttpError too_many_redirects() { return HttpError(HttpErrorKind::TooManyRedirects, {}, 0); }
    static HttpError status(uint16_t code) { return HttpError(HttpErrorKind::Status, {}, code); }
    static HttpError too_large(uint64_t limit) { return HttpError(HttpErrorKind::TooLarge, {}, limit); }

    HttpErrorKind kind() const { return m_kind; }
    // The payload text of BadUrl, Tls and Other; empty for the other kinds.
    const std::string& detail() const { return m_detail; }
    // The payload number: the status code of Status, the byte limit of TooLarge; 0 otherwise.
    uint64_t number() const { return m_number; }

    // The display form: "bad url: {}", "request timed out", … exactly as users see it.
    std::string text() const;

    friend bool operator==(const HttpError&, const HttpError&) = default;

private:
    HttpError(HttpErrorKind kind, std::string detail, uint64_t number)
        : m_kind(kind)
        , m_detail(std::move(detail))
        , m_number(number)
    { }

    HttpErrorKind m_kind;
    std::string m_detail;
    uint64_t m_number;
};

} // namespace qel_part_http::client
