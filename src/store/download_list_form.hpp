// The stored form of the download list under "wayvane.downloads": a JSON array of download objects with the
// common stored-record rules. Pure functions; which downloads are stored and when is the downloads module's.
#pragma once

#include "store/download.hpp"
#include "store/record_reader.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelapp::store {

inline constexpr std::string_view downloads_key = "wayvane.downloads";
inline constexpr size_t stored_downloads_limit = 200;

// The index of a stored download's field name: 0 "id" … 6 "state", 7 for any other name (its value is skipped).
// Names are compared exactly.
size_t download_field_index(std::string_view name);

std::string encode_download_list(std::span<const Download> list);
[[nodiscard]] Decoded<std::vector<Download>> decode_download_list(std::string_view text);

// What a save stores: the finished downloads in list order, at most the first 200.
std::string encode_stored_downloads(std::span<const Download> list);

} // namespace qelapp::store
