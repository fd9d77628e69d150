// Records that keep plain strings rather than computed texts: the confirmation dialog spec, whose texts are resolved
// when the spec is made (without tracking, so building one inside an effect subscribes nothing; a spec presented
// later shows the locale and arguments of that moment), and the application descriptor's version.
#pragma once

#include "qel_pieces/texts.hpp"
#include "qel_spec/window_spec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel_pieces {

struct ConfirmSpec {
    std::string title;
    std::string confirm_label;
    std::string cancel_label;
    std::optional<std::string> message;
    uint8_t flag { 0 };
};

// Title resolved now; "qel_ok" and "qel_cancel" as the labels; no message.
ConfirmSpec confirm_dialog(LocalizedText title);
ConfirmSpec confirm_label(ConfirmSpec spec, LocalizedText label);
// The message, resolved now.
ConfirmSpec message(ConfirmSpec spec, TextValue text);
ConfirmSpec confirm_message(ConfirmSpec spec, LocalizedText text);

qel_spec::WindowSpec version(qel_spec::WindowSpec spec, std::string_view text);

} // namespace qel_pieces
