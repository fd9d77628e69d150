// Authentication scheme names as the client recognises them.
#pragma once

#include <cstdint>
#include <string>

namespace qel_part_http::client {

enum class SchemeKind : uint8_t {
    Basic = 0,
    Bearer = 1,
    Digest = 2,
    Ntlm = 3,
    Negotiate = 4,
    Other = 5, // any other word, kept as written
};

struct ChallengeScheme {
    SchemeKind kind { SchemeKind::Other };
    std::string word; // the word as written, kept for Other only

    friend bool operator==(const ChallengeScheme&, const ChallengeScheme&) = default;
};

} // namespace qel_part_http::client
