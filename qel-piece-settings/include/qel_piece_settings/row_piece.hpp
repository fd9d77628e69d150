// The single settings row as one "qel-piece-settings.row" node that the toolkit realises as a native row (title,
// subtitle, icon) with the row's accessory as the node's only child, laid out at the row's trailing edge. Also the
// rows of a framework-laid-out page made this way when the toolkit realises rows. Builds nodes; the toolkit is
// reached only through the node tree and the hook its realisation installs.
#pragma once

#include "qel_core/tree/kind_shape.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_piece_settings/model.hpp"

#include <optional>
#include <string>
#include <variant>

namespace qel_piece_settings {

inline constexpr std::string_view row_kind_name = "qel-piece-settings.row";

struct RowProps {
    std::string title;
    std::string subtitle; // empty: none
    uint64_t slot_key { 0 }; // set by the row piece build
    std::optional<std::string> icon;
    bool activatable { false };
    bool caption_only { false };
    bool sensitive { true };
    static constexpr std::string_view qel_type_name = "RowProps";
};

namespace row_update {
struct Title {
    std::string text;
    friend bool operator==(const Title&, const Title&) = default;
};
struct Subtitle {
    std::string text;
    friend bool operator==(const Subtitle&, const Subtitle&) = default;
};
struct Sensitive {
    bool sensitive;
    friend bool operator==(const Sensitive&, const Sensitive&) = default;
};
} // namespace row_update

struct RowUpdate {
    std::variant<row_update::Title, row_update::Subtitle, row_update::Sensitive> change;
    friend bool operator==(const RowUpdate&, const RowUpdate&) = default;
    static constexpr std::string_view qel_type_name = "RowUpdate";
};

// The row's node kind: built with its `RowProps`, changed afterwards by `RowUpdate`s.
struct RowNodeKind : qel_core::tree::KindShape<RowProps, RowUpdate> {
    static constexpr std::string_view name = row_kind_name;
};

struct RowPiece {
    std::optional<FlagSource> enabled; // a computed one is followed with Sensitive updates
    std::optional<double> accessory_min_width;
    RowProps props;
    TextValue title;
    std::optional<TextValue> subtitle;
    std::optional<PieceBox> accessory;
    std::optional<qel::SharedFn<void()>> handler; // on a tap or a row activation
};

qel_core::tree::NodeId settings_row_piece_build(RowPiece piece, qel_core::tree::NodeId parent);
PieceBox box_row_piece(RowPiece piece);

// What the realisation of rows offers: the width the row's accessory box keeps free for the accessory, by slot key.
// Installed, the toolkit realises page rows itself (`native_row_piece` answers row pieces).
struct RowToolkit {
    qel::SharedFn<void(uint64_t key, double width)> set_accessory_width;
};
void install_row_toolkit(std::optional<RowToolkit> toolkit);
bool native_rows_installed();

} // namespace qel_piece_settings
