// Authentication challenges ("www-authenticate", "proxy-authenticate"), the choice among them, and the answers the
// client builds: Basic, Bearer and Digest (MD5 or SHA-256, with or without qop=auth). Pure functions; the exchange
// applies them.
#pragma once

#include "qel_part_http/client/challenge_scheme.hpp"
#include "qel_part_http/client/headers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel_url {
class Url;
}

namespace qel_part_http::client {

struct Challenge {
    ChallengeScheme scheme;
    std::vector<std::pair<std::string, std::string>> params; // names lower-case, in header order

    // The value of the first parameter named exactly `name`.
    std::optional<std::string> param(std::string_view name) const;
    friend bool operator==(const Challenge&, const Challenge&) = default;
};
using AuthChallenge = Challenge;

// Appends the challenges of one header value to `challenges`, in the order written. Never fails.
void parse_challenges(std::string_view value, std::vector<Challenge>& challenges);

// Digest 3, Basic 2, Bearer 1, every other scheme 0.
int scheme_rank(const ChallengeScheme& scheme);

// The highest-ranked challenge, the last of equal rank; none only for an empty list. With `bearer_only` (the
// transport's capability flag 4) only Bearer and unrecognised schemes are candidates.
std::optional<Challenge> choose_challenge(std::vector<Challenge> challenges, bool bearer_only = false);

// What the application is asked when credentials are needed.
struct CredentialsRequest {
    std::string url;
    std::string host;
    uint16_t port { 0 };
    std::optional<std::string> realm;
    ChallengeScheme scheme;
    uint32_t attempt { 0 };
    bool proxy { false };
};

// The port a credentials request names: the URL's explicit port, else 80 (http, ws), 443 (https, wss), 21 (ftp), 0.
uint16_t credentials_port(const qel_url::Url& url);

// "Basic " and the Base64 of user ":" password.
std::string basic_authorization(std::string_view user, std::string_view password);

// The lower-case hexadecimal digest of `text` under "MD5" or "SHA-256" (ASCII case ignored); none for any other name.
std::optional<std::string> digest_hash(std::string_view algorithm, std::string_view text);

// A fresh client nonce: 16 lower-case hexadecimal digits from the system's random source.
std::string make_client_nonce();

struct DigestInput {
    std::string_view user;
    std::string_view password;
    std::string_view method; // "GET", …
    std::string_view uri; // path, then "?" and the query when there is one
    std::string_view client_nonce;
};

// The "Digest …" header value answering `challenge`, or none without realm or nonce or with an unsupported
// algorithm. Every quoted parameter is escaped, so server-chosen texts cannot add parameters of their own.
std::optional<std::string> digest_authorization(const Challenge& challenge, const DigestInput& input);

// The uri a Digest answer names for a URL.
std::string digest_uri(const qel_url::Url& url);

} // namespace qel_part_http::client
