/*
 * Builds the filter-lists section of the preferences window out of pieces, from a
 * FilterListsSection that supplies texts, states and actions as functions. The pieces copy those
 * functions instead of reading them once, so labels, check marks and the enabled state follow
 * later changes. The layout is settled when the section is put together, except for the reload
 * offer, which comes and goes, and the added lists, which are rebuilt. Element ids go through one
 * table of declarations, and an id missing from it stops the program.
 */
#include "adblock/lists_page.hpp"

#include "qel_core/text_value.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_piece_settings/row_piece.hpp"
#include "qel_pieces/decorators/layout.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/kinds/dynamic_children.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/popup_menu.hpp"
#include "qel_pieces/kinds/scroll.hpp"
#include "qel_pieces/kinds/single_child_layouts.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_pieces/kinds/toggle.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/watch.hpp"

#include <array>
#include <span>

namespace qelapp::adblock {

namespace {

using qel_core::tree::NodeId;
using qel_localization_ui::localized_text_new;
using qel_localization_ui::localized_text_resolve;
using qel_pieces::box_record;
using qel_pieces::PieceBox;

constexpr std::string_view declared_package = "wayvane";
constexpr std::string_view declared_version = "2.0.0";

using qel_core::conformance::Declaration;
using qel_core::conformance::DeclarationKind;

// The section's interface ids, in the order the section shows them.
std::span<const Declaration> lists_declarations()
{
    // Built at the first call and kept for good, so the returned span and references into it stay
    // valid. A family that names one element is Static; one that repeats for each row, preset or
    // button is Keyed and is told apart by its key. A new element needs its entry here before
    // lists_element can name it.
    static const auto s_declarations = std::to_array<Declaration>({
        { "filter_lists_status", declared_package, declared_version, DeclarationKind::Static, std::nullopt },
        { "filter_lists_reload", declared_package, declared_version, DeclarationKind::Static, std::nullopt },
        { "filter_lists_update", declared_package, declared_version, DeclarationKind::Static, std::nullopt },
        { "filter_lists_restore", declared_package, declared_version, DeclarationKind::Static, std::nullopt },
        { "restore_preset", declared_package, declared_version, DeclarationKind::Keyed, std::nullopt },
        { "filter_list", declared_package, declared_version, DeclarationKind::Keyed, std::nullopt },
        { "add_list_url", declared_package, declared_version, DeclarationKind::Static, std::nullopt },
        { "add_list", declared_package, declared_version, DeclarationKind::Static, std::nullopt },
        { "add_list_status", declared_package, declared_version, DeclarationKind::Static, std::nullopt },
        { "remove_list", declared_package, declared_version, DeclarationKind::Keyed, std::nullopt },
        { "document_blocking", declared_package, declared_version, DeclarationKind::Static, std::nullopt },
        { "same_site_blocking", declared_package, declared_version, DeclarationKind::Static, std::nullopt },
    });
    return s_declarations;
}

const Declaration& declaration_of(std::string_view family)
{
    for (const auto& declaration : lists_declarations()) {
        if (declaration.key == family)
            return declaration;
    }
    // A misspelt family fails as soon as its piece is put together, instead of giving an element
    // an id that nothing declares.
    qel::panic("qelapp::adblock: no declared id " + std::string(family));
}

qel_core::TextValue message_text(std::string key)
{
    // The key is looked up each time the function runs, so the text is not frozen at the moment
    // the piece is made. The closure owns the key because it outlives this call.
    return qel_core::text_from_fn([key = std::move(key)] { return localized_text_resolve(localized_text_new(key)); });
}

// A label in the caption style: the small font in the dimmed colour.
template<typename F> PieceBox caption_label(F text)
{
    return box_record(
        qel_pieces::label(qel_core::text_from_fn(std::move(text))).font(qel_spec::TextStyle::Caption1).dim().wrap());
}

PieceBox heading(std::string key)
{
    return box_record(qel_pieces::label(message_text(std::move(key))).font(qel_spec::TextStyle::Headline));
}

// A card with a heading above it, as the settings window shows its groups.
PieceBox titled_card(std::string key, std::vector<PieceBox> content)
{
    std::vector<PieceBox> parts;
    parts.push_back(heading(std::move(key)));
    parts.push_back(box_record(qel_pieces::piece_record(FilterListsCard { std::move(content) })));
    return box_record(qel_pieces::column(std::move(parts), 6));
}

// A switch tied both ways to the row's state through the row's pair of effects.
PieceBox row_switch(const SwitchRowModel& row)
{
    // The signal starts with the row's present state because watch effects write nothing when
    // created: started at false, the switch of an active list would show off until the level next
    // changed. The read is untracked so that whatever builds the row does not come to depend on
    // its state. The signal must exist before bind, which ties the effects to it.
    auto value = qel_reactive::create_signal(qel_reactive::untrack([&] { return row.on(); }));
    row.bind(value);
    return box_record(qel_pieces::toggle(value));
}

PieceBox switch_row(const SwitchRowModel& row)
{
    qel_piece_settings::RowPiece piece;
    // Both texts are handed over in two ways: as functions, which can be read again after a
    // change, and in the props as they stand now. The reads for the props are untracked, so a
    // changed title does not make the surrounding build run again.
    piece.title = qel_core::text_from_fn([title = row.title] { return title(); });
    piece.subtitle = qel_core::text_from_fn([subtitle = row.subtitle] { return subtitle(); });
    piece.props.title = qel_reactive::untrack([&] { return row.title(); });
    piece.props.subtitle = qel_reactive::untrack([&] { return row.subtitle(); });
    std::vector<PieceBox> accessory;
    // A row without a remove_id gets the switch alone. Otherwise the remove button comes first and
    // the switch stays last, and the button's id is keyed by the list it removes, so several rows
    // can each have one.
    if (row.remove_id) {
        accessory.push_back(box_record(qel_pieces::button(message_text("blocking_remove_list"))
                                           .action([remove = row.remove] { remove(); })
                                           .flat()
                                           .element_id(lists_element("remove_list", *row.remove_id))));
    }
    accessory.push_back(row_switch(row));
    piece.accessory = box_record(qel_pieces::arranged(
        std::move(accessory), qel_pieces::Arrangement::Row, 8, 0, qel_pieces::CrossAlignment::Center));
    // An empty index marks a row that exists once, such as "document_blocking", which takes the
    // plain id of its family. A "filter_list" row needs its index as key, or all rows of that
    // family would share one id.
    qel_pieces::ElementId id = row.index.empty() ? lists_element(row.id) : lists_element(row.id, row.index);
    return box_record(qel_pieces::piece_record(qel_piece_settings::box_row_piece(std::move(piece))).element_id(id));
}

std::vector<PieceBox> switch_rows(const std::vector<SwitchRowModel>& rows)
{
    std::vector<PieceBox> out;
    for (const auto& row : rows)
        out.push_back(switch_row(row));
    return out;
}

// Shown once the lists in effect changed: pages already open still run under the old ones until reloaded. The note
// stands above its button: side by side, the sentence would not wrap and would push the button out of the card in the
// narrow preferences window.
PieceBox reload_offer(const FilterListsSection& section)
{
    // The condition is a live read, so the offer can appear and vanish while the page is open. Its
    // content may therefore be built long after this function returned, which is why the action is
    // copied out of the section and not referred to.
    return box_record(qel_pieces::conditional([offered = section.reload_offered] { return offered(); },
        [accept = section.accept_reload] {
            std::vector<PieceBox> parts;
            parts.push_back(box_record(qel_pieces::label(message_text("blocking_reload_offer")).wrap()));
            parts.push_back(box_record(qel_pieces::button(message_text("blocking_reload_page"))
                                           .action([accept] { accept(); })
                                           .element_id(lists_element("filter_lists_reload"))));
            return box_record(qel_pieces::column(std::move(parts), 8));
        }));
}

PieceBox header_card(const FilterListsSection& section)
{
    std::vector<PieceBox> content;
    // Unlike in message_text, the key itself is fetched inside the function: a change of level
    // changes which text is shown.
    content.push_back(box_record(qel_pieces::label(qel_core::text_from_fn([key = section.level_label_key] {
        return localized_text_resolve(localized_text_new(key()));
    })).font(qel_spec::TextStyle::Title3)));
    content.push_back(box_record(qel_pieces::piece_record(caption_label([status = section.status] {
        return localized_text_resolve(status());
    })).element_id(lists_element("filter_lists_status"))));
    content.push_back(reload_offer(section));

    // The items are made once, but each carries its own checked function, so the mark can follow
    // the level without a new list. The preset's word keys the item's id.
    std::vector<qel_pieces::MenuItem> items;
    for (const auto& preset : section.presets) {
        items.push_back(qel_pieces::menu_item(localized_text_new(preset.label_key))
                            .item_checked_fn([checked = preset.checked] { return checked(); })
                            .identifier(lists_element("restore_preset", preset.word).view())
                            .on_activate([choose = preset.choose] { choose(); }));
    }
    std::vector<PieceBox> buttons;
    buttons.push_back(box_record(qel_pieces::button(message_text("blocking_update"))
                                     .action([update = section.update] { update(); })
                                     .element_id(lists_element("filter_lists_update"))));
    buttons.push_back(box_record(qel_pieces::menu_button(
        localized_text_new("blocking_restore_preset"), qel::SharedFn<std::vector<qel_pieces::MenuItem>()>([items] {
            // Hands out a copy, so the stored items stay whole for the next time the menu asks for
            // them.
            return items;
        })).element_id(lists_element("filter_lists_restore"))));
    content.push_back(box_record(qel_pieces::arranged(
        std::move(buttons), qel_pieces::Arrangement::Row, 8, 0, qel_pieces::CrossAlignment::Center)));
    return box_record(qel_pieces::piece_record(FilterListsCard { std::move(content) }));
}

PieceBox add_list_card(const FilterListsSection& section)
{
    std::vector<PieceBox> content;
    content.push_back(box_record(qel_pieces::text_field(section.address)
                                     .placeholder(localized_text_new("blocking_add_list_placeholder"))
                                     .on_submit([add = section.add, enabled = section.add_enabled] {
                                         // Submitting from the keyboard does not pass through the
                                         // button, so its enabled condition is tested here as
                                         // well; without this, an address the button refuses could
                                         // still be added. The read is untracked because it
                                         // answers a single event and nothing should rerun on it.
                                         if (qel_reactive::untrack([&] { return enabled(); }))
                                             add();
                                     })
                                     .fill(qel_pieces::FillAxes::Horizontal)
                                     .element_id(lists_element("add_list_url"))));
    content.push_back(box_record(qel_pieces::button(message_text("blocking_add_list"))
                                     .action([add = section.add] { add(); })
                                     .enabled_fn([enabled = section.add_enabled] { return enabled(); })
                                     .element_id(lists_element("add_list"))));
    content.push_back(box_record(qel_pieces::piece_record(caption_label([status = section.add_status] {
        // The status comes in parts that are resolved one by one and joined with a space: three
        // parts reading a, b and c give "a b c", and no parts give an empty line. Resolving inside
        // the function keeps the line in step with the status.
        std::string line;
        for (const auto& part : status()) {
            if (!line.empty())
                line += ' ';
            line += localized_text_resolve(part);
        }
        return line;
    })).element_id(lists_element("add_list_status"))));
    return titled_card("blocking_add_list", std::move(content));
}

// Rebuilt from the added lists whenever their ids change; absent while there are none.
PieceBox added_lists(const FilterListsSection& section)
{
    using Ids = std::vector<std::string>;
    // A copy of the function, since both closures below are used after the section passed in may
    // be gone.
    auto added = section.added;
    return box_record(qel_pieces::dynamic_children(
        [added]() -> std::optional<Ids> {
            // Reduces the rows to their ids, the value that decides on a rebuild. Adding c to a
            // and b changes the ids and rebuilds the card; switching a off leaves them a and b, so
            // the rows stay and their own effects move the switch.
            Ids ids;
            for (const auto& row : added())
                ids.push_back(row.index);
            return ids;
        },
        [added](const Ids& ids) -> PieceBox {
            // The function has to return a piece, so an empty column stands for no lists; a titled
            // card would leave its heading above nothing.
            if (ids.empty())
                return box_record(qel_pieces::column(std::vector<PieceBox>(), 0));
            // The ids alone cannot build rows, so the full rows are read again. Untracked, because
            // a tracked read would tie the content to more than the ids.
            auto rows = qel_reactive::untrack([&] { return added(); });
            return titled_card("blocking_lists_added", switch_rows(rows));
        }));
}

} // namespace

qel_pieces::ElementId lists_element(std::string_view family)
{
    return qel_pieces::element_id_of(declaration_of(family));
}

// For families declared Keyed: the key, such as a list's id or a preset's word, tells elements of
// the same family apart.
qel_pieces::ElementId lists_element(std::string_view family, std::string_view key)
{
    return qel_pieces::keyed_id(declaration_of(family), key);
}

// Puts a card container under the parent and builds the content inside it as a padded column. The
// content is used up by this, and the card's node is returned, not the column's, so a caller that
// places or removes the result handles the whole card.
NodeId mount_card(std::vector<PieceBox> content, NodeId parent)
{
    // The card style: no fill, the card surface.
    static const qel_core::tree::ContainerProps s_card_style { std::nullopt, 10.0, true,
        qel_pieces::SurfaceStyle::Card };
    NodeId card = qel_core::tree::build_kind<qel_core::tree::kinds::Container>(
        parent, s_card_style, qel_pieces::fill_width_layout(), qel_core::tree::LayoutParams {}, 0);
    qel_pieces::column(std::move(content), card_spacing).padding(card_padding).build(card);
    return card;
}

// The rows' switch signals and effects are created while the pieces are assembled here, not when
// they are later built into the tree, so call this under the owner that should keep them. The
// section need not outlive the call: the helpers copy the functions they use. The order of the
// pushes is the order on screen.
qel_pieces::PieceBox filter_lists_section_piece(FilterListsSection section)
{
    std::vector<PieceBox> groups;
    groups.push_back(header_card(section));
    groups.push_back(
        caption_label([] { return localized_text_resolve(localized_text_new("blocking_lists_caption")); }));
    groups.push_back(titled_card("blocking_lists_general", switch_rows(section.general)));
    groups.push_back(titled_card("blocking_lists_regional", switch_rows(section.regional)));
    groups.push_back(add_list_card(section));
    groups.push_back(added_lists(section));
    groups.push_back(titled_card("blocking_options", switch_rows(section.options)));
    // Kept within the preferences window's narrowest content width, so that long captions wrap instead of widening
    // every card past the window.
    return box_record(qel_pieces::column(std::move(groups), 16).max_width(section_max_width).padding(16));
}

// Takes the page by value and moves its section out, so one page value can be built once.
NodeId build_filter_lists_page(FilterListsPage page, NodeId parent)
{
    // The preferences window shows a pushed page in a scrolled view of its own; a second scroll inside it would take
    // the wheel without ever scrolling, so the section is built straight into the page.
    return qel_pieces::build_boxed(std::move(page.section), parent);
}

// Each call makes a new section with switch signals of its own, so pages opened separately share
// no switch; they agree through the preferences.
qel_pieces::PieceBox filter_lists_page_content()
{
    return box_record(
        qel_pieces::piece_record(FilterListsPage { filter_lists_section_piece(build_filter_lists_section()) }));
}

} // namespace qelapp::adblock
