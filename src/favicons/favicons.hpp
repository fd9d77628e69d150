// Site icons: one 64 × 64 PNG per host key (the host in lower case without "www."), kept in a per-thread memory
// cache and in "favicons" in the application cache directory, found from what a page's icon collector reports and
// downloaded from the first candidate that decodes; a candidate that answered with no icon is not asked again in the
// run. Only http and https icons are fetched, bodies are bounded, a private tab never fetches or stores an icon, and
// clearing the cache stops the fetches under way and forgets the missing ones. Interface thread only (the downloads
// run on the HTTP client's threads); nothing here is logged.
#pragma once

#include "library/revision.hpp"
#include "qel_base/strict_json.hpp"
#include "qel_reactive/signal.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelapp::favicons {

using IconBytes = std::shared_ptr<const std::string>;
using TabFavicon = qel_reactive::Signal<std::optional<IconBytes>>;

inline constexpr uint32_t icon_size = 64;
// A favicon larger than this is not an icon; the download is refused.
inline constexpr uint64_t max_icon_bytes = 1u << 20;
// How long one page's icon may take to come, all its candidates together: a server that answers a byte a second
// would otherwise hold the download, its connection and its buffers without end.
inline constexpr std::chrono::seconds icon_time_limit { 10 };
// An image that declares itself wider or taller than this is refused before it is decoded, and a decoder that
// announces such a size is stopped before it allocates the image (headers read apart from the decoder can be made to
// disagree with it): sites offer icons of 512 pixels at most, and a 2 KB PNG can declare 4096 × 4096 pixels, 64 MiB
// decoded. Within it, decoding and scaling take about 10 MiB and run on the blocking-work pool, never on the
// interface thread.
inline constexpr uint32_t max_icon_dimension = 1024;

struct IconCandidate {
    int64_t score { 0 };
    std::string href;
    friend bool operator==(const IconCandidate&, const IconCandidate&) = default;
};

// The thread's favicon revision: advanced when an icon is stored or the cache is cleared.
library::Counter favicon_revision();

std::optional<std::string> favicon_host_key(std::string_view address);
// The host key with every character but A–Z, a–z, 0–9, "-" and "." replaced by "_", then ".png".
std::string favicon_file_name(std::string_view host_key);
std::optional<std::filesystem::path> favicon_path(std::string_view host_key);

// Subscribes the caller to the favicon revision; the memory cache, then the icon file (once per host and run).
std::optional<IconBytes> page_favicon(std::string_view address);

std::optional<IconCandidate> icon_link_score(const qel::JsonValue& entry);
// Candidates by score (stable), then the origin's "/favicon.ico" for http and https pages, consecutive repeats once.
std::vector<std::string> favicon_candidates(std::string_view address, std::string_view reply);

// Sets the tab's icon from the cache or starts a download. A private tab only ever gets an icon already known.
void favicon_from_page(TabFavicon tab_favicon, std::string_view address, std::string_view reply, bool private_tab);

// PNG, JPEG, GIF, WebP, BMP or ICO bytes (judged by their content) as a 64 × 64 PNG; none for anything else and for
// an image past max_icon_dimension. Blocks for the decoding: call it off the interface thread.
std::optional<std::string> normalize_favicon(std::string_view bytes);

void store_favicon(std::string_view host_key, std::string_view png);
// Empties the memory cache, removes the folder, stops the downloads under way and advances the revision.
void clear_favicons();

// The number of icon downloads under way on this thread.
size_t favicon_fetches_running();

} // namespace qelapp::favicons
