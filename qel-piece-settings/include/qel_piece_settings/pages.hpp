// The settings surface built from the framework's generic pieces: groups as cards, section pages, the section and
// About-link rows, the About page, and the settings shell driven by the model's navigation path. Builds pieces only.
#pragma once

#include "qel_piece_settings/model.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/label.hpp"

namespace qel_piece_settings {

using qel_core::tree::NodeId;

// A settings group: header label, a card of the rows (or of one body piece), footer label. Without header and
// footer the card alone is the answer.
struct SettingsGroupRecord {
    std::vector<PieceBox> rows;
    std::optional<TextValue> header;
    std::optional<TextValue> footer;
};
NodeId settings_group_build(SettingsGroupRecord group, NodeId parent);
NodeId settings_group_build_b(
    PieceBox body, std::optional<TextValue> header, std::optional<TextValue> footer, NodeId parent);
PieceBox settings_group_piece(SettingsGroupRecord group);
// The stepper's three children under the container, in order.
void stepper_children_build(
    qel_pieces::ButtonProps minus, qel_pieces::LabelProps value, qel_pieces::ButtonProps plus, NodeId container);

PieceBox prefs_nav_build(const ModelRef& model);
PieceBox section_page_build(const ModelRef& model, const Section& section, bool single_page);
PieceBox section_content_build(const ModelRef& model, const Section& section, uint8_t row_flag);
std::optional<PieceBox> group_piece_build(const ModelRef& model, const Group& group, uint8_t row_flag);

void section_rows_build(const std::vector<const Section*>& sections, const ModelRef& model, std::vector<PieceBox>& out);
void about_link_pieces(const std::vector<AboutLink>& links, std::vector<PieceBox>& out);

std::optional<std::string> about_version_text(const AboutInfo& about);
PieceBox about_page_build(const ModelRef& model);

PieceBox settings_shell_build(const ModelRef& model, bool done_item);
PieceBox settings_page_for_route(const ModelRef& model, const std::optional<std::string>& segment);
std::string settings_title_for_route(const std::optional<std::string>& segment);

// A piece built as a window's content: a detached container that fills the window, holding the piece.
qel_core::tree::NodeId build_window_content(PieceBox piece);

} // namespace qel_piece_settings
