// The URL a test writes out, parsed: a test's own addresses are always valid.
#pragma once

#include "qel_url/url.hpp"

#include <string_view>

namespace test_support {

inline qel_url::Url url(std::string_view text)
{
    return *qel_url::Url::parse(text);
}

} // namespace test_support
