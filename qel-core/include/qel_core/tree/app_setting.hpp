// An application-wide setting that the tree hands to the toolkit unchanged. It is named as the toolkit names it: on
// GTK a property of the default settings object, such as "gtk-enable-animations" or "gtk-font-name". The framework
// never reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qel_core::tree {

struct AppSetting {
    std::string name;
    std::variant<bool, int64_t, double, std::string> value;
    friend bool operator==(const AppSetting&, const AppSetting&) = default;
    static constexpr std::string_view qel_type_name = "AppSetting";
};

} // namespace qel_core::tree
