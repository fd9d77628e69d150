// The description of an application and of a window, with the framework's defaults. Plain data handed from the
// application to the run function and the window table.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_localization/catalog.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace qel_spec {

// A window's background; any other value draws as `Standard`.
enum class WindowMaterial : uint8_t {
    Standard = 3,
    Transparent = 4,
};

struct WindowSpec {
    std::string title;
    std::optional<std::string> app_name;
    std::optional<std::string> version;
    std::optional<std::string> frame_key;
    std::optional<std::string> window_key;
    double default_width { 480 };
    double default_height { 640 };
    std::optional<std::pair<double, double>> min_size;
    std::string default_locale;
    std::span<const qel_localization::CatalogEntry> catalogs;
    qel::SharedFn<std::string()> title_callback;
    uint8_t size_to_content { 0 };
    uint8_t decorated { 1 };
    uint8_t resizable { 1 };
    uint8_t start_hidden { 0 };
    uint8_t auxiliary { 0 };
    WindowMaterial background_style { WindowMaterial::Standard };
};

WindowSpec default_app_spec();

} // namespace qel_spec
