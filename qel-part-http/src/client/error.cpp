/*
 * Turns an HTTP client error into readable text chosen by the error's kind; some kinds add the
 * stored detail or number, the others use a fixed phrase.
 */
#include "qel_part_http/client/error.hpp"

#include <fmt/format.h>

namespace qel_part_http::client {

std::string HttpError::text() const
{
    switch (m_kind) {
    case HttpErrorKind::BadUrl:
        return "bad url: " + m_detail;
    case HttpErrorKind::TimedOut:
        return "request timed out";
    case HttpErrorKind::Resolve:
        return "host name resolution failed";
    case HttpErrorKind::Connect:
        return "connection failed";
    case HttpErrorKind::Tls:
        return "TLS failure: " + m_detail;
    case HttpErrorKind::Other:
        return m_detail;
    case HttpErrorKind::Cancelled:
        return "request cancelled";
    case HttpErrorKind::Unsupported:
        return "not supported on this platform";
    case HttpErrorKind::TooManyRedirects:
        return "too many redirects";
    case HttpErrorKind::Status:
        return fmt::format("unexpected status {}", m_number);
    case HttpErrorKind::TooLarge:
        return fmt::format("response exceeds {} bytes", m_number);
    }
    // Reached only with a kind value that no case names; the detail is then the whole text.
    return m_detail;
}

} // namespace qel_part_http::client
