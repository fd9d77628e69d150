/*
 * Turns an error's kind into readable text; only cache and compile errors append the stored
 * message, and an unlisted kind value gives an empty string.
 */
#include "wayvane_adblock/blocker_error.hpp"

namespace wayvane_adblock {

std::string BlockerError::text() const
{
    switch (kind) {
    case Kind::NoCacheDir:
        return "no cache directory is available";
    case Kind::Cache:
        return "cache file error: " + message;
    case Kind::Compile:
        return "filter compiler error: " + message;
    case Kind::JobLost:
        return "the background job did not run";
    }
    return {};
}

} // namespace wayvane_adblock
