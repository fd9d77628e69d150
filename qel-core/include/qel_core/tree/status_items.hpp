// The application's status items (tray icons with a menu) as the framework hands them to the toolkit: the whole list
// each time it changes. Plain records; the toolkit decides what changed and what to show.
#pragma once

#include "qel_core/tree/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_core::tree {

// A raw icon image, compared for changes only.
struct StatusItemImage {
    std::vector<uint8_t> bytes;
    uint32_t width { 0 };
    uint32_t height { 0 };
    double scale { 1 };
    friend bool operator==(const StatusItemImage&, const StatusItemImage&) = default;
};

struct StatusItem {
    std::string id; // items are matched by id
    std::string title;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    std::variant<std::monostate, qel_spec::Symbol, std::string> icon; // none, built-in symbol, image name
    std::optional<StatusItemImage> image;
    uint64_t activation_action { 0 }; // 0: none, the item is only a menu
    uint8_t symbolic { 0 }; // recoloured for the current appearance
};

struct TrayDescription {
    std::vector<StatusItem> items;
};

} // namespace qel_core::tree
