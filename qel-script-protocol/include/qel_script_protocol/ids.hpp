// Element id references: which ids a step names, and how an id ("family" or "family:key") resolves against the
// declared families. Failures are texts; nothing is logged.
#pragma once

#include "qel_script_protocol/step.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_script_protocol {

struct IdDeclaration {
    std::string key;
    std::string package;
    std::string version;
    bool keyed { false };
};

// The ids the step names: "id", "relative_to", "item_id" (when texts), then a toolbar step's item.
std::vector<std::string> step_id_references(const Step& step);

[[nodiscard]] std::expected<IdDeclaration, std::string> resolve_element_id(
    std::span<const IdDeclaration> declarations, std::string_view id);

} // namespace qel_script_protocol
