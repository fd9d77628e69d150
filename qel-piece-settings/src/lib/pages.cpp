/*
 * Turns the settings model into pieces and native nodes: cards of rows, section pages, the About
 * page, the root list and the page stack that holds them. A section is built from its groups and a
 * group from its available rows, and a group left without rows disappears. SettingsShell shows
 * shell_root_page first and gets pushed pages from settings_page_for_route. Tapped rows push onto
 * the model's navigation_path, which two effects keep equal to the stack's segments. In that path
 * an absent entry stands for the About page.
 */
#include "qel_piece_settings/pages.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_core/windows.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_piece_settings/pieces_support.hpp"
#include "qel_piece_settings/rows.hpp"
#include "qel_pieces/kinds/divider.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/scroll.hpp"
#include "qel_pieces/kinds/toolbar_items.hpp"
#include "qel_pieces/nav/stack.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_spec/symbol.hpp"

namespace qel_piece_settings {

namespace tree = qel_core::tree;
using namespace qel_pieces;
using qel_localization_ui::localized_text_new;
using qel_localization_ui::localized_text_resolve;
using qel_spec::TextStyle;

namespace {

// Makes the card node directly and puts the rows in it as a single padded stack, so the surface
// spans the full width while the rows keep 14 units clear of its edge.
NodeId card_build(std::vector<PieceBox> rows, NodeId parent)
{
    tree::ContainerProps surface { std::nullopt, 0, false, SurfaceStyle::Card };
    NodeId card = tree::build_kind<tree::kinds::Container>(parent, surface,
        std::make_shared<qel_core::layout::StackLayout>(0, CrossAlignment::Start, Axis::Vertical),
        tree::LayoutParams {}, 0);
    std::vector<PieceBox> content;
    content.push_back(
        box_record(as_record(stack(std::move(rows), Axis::Vertical, 10.0)).padding(14.0).fill(FillAxes::Horizontal)));
    build_boxed_list(std::move(content), card);
    return card;
}

// Holds a group until its parent node is known. build() moves the record out, so a piece can be
// built once.
class GroupPiece final : public Piece {
public:
    explicit GroupPiece(SettingsGroupRecord group)
        : m_group(std::move(group))
    { }
    NodeId build(NodeId parent) && override { return settings_group_build(std::move(m_group), parent); }

private:
    SettingsGroupRecord m_group;
};

LabelProps plain_label(TextValue text, TextStyle style)
{
    LabelProps props = row_text_label(std::move(text));
    props.font = style;
    return props;
}

PieceBox scrolled(PieceBox content)
{
    return box_record(scroll(std::move(content)));
}

PieceBox icon_image(const AboutIcon& icon)
{
    // A string is a fixed asset name. The other alternative is a function, wrapped so that its
    // name is asked for when the image wants its content and can therefore differ between calls.
    ImageSource source = std::visit(
        [](const auto& value) -> ImageSource {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::string>)
                return ImageContent::asset(value);
            else
                return qel::SharedFn<ImageContent()>([value] { return ImageContent::asset(value()); });
        },
        icon);
    return box_record(image(std::move(source)));
}

PieceBox symbol_piece(qel_spec::Symbol symbol)
{
    // The bytes are copied into a buffer that the image can own. A symbol without SVG data gets an
    // empty frame of the same size, so row titles stay aligned.
    if (auto svg = qel_spec::symbol_svg(symbol))
        return box_record(image(shared_buffer_from(std::vector<uint8_t>(svg->begin(), svg->end()))).frame(24, 24));
    return box_record(as_record(empty_piece()).frame(24, 24));
}

std::string about_name(const AboutInfo& about)
{
    return about_display_name(about);
}

} // namespace

// Returns the card itself when there is no header or footer, and otherwise a column around it, so
// callers must not assume that the returned node is the card.
NodeId settings_group_build(SettingsGroupRecord group, NodeId parent)
{
    if (!group.header && !group.footer)
        return card_build(std::move(group.rows), parent);
    NodeId column = stack_container_node(parent, 6.0, CrossAlignment::Start, Axis::Vertical);
    std::vector<PieceBox> parts;
    if (group.header) {
        LabelProps header = plain_label(*group.header, TextStyle::Headline);
        header.weight = 6;
        parts.push_back(box_record(piece_record(std::move(header)).padding(Insets { 0, 12, 0, 12 })));
    }
    // Children are added in build order, so the header has to be built before the card and the
    // footer after it, which is why they are not collected in one list. With a footer alone this
    // list is empty.
    build_boxed_list(std::move(parts), column);
    card_build(std::move(group.rows), column);
    if (group.footer) {
        LabelProps footer = plain_label(*group.footer, TextStyle::Footnote);
        footer.dim = true;
        footer.wrap = true;
        std::vector<PieceBox> tail;
        tail.push_back(box_record(piece_record(std::move(footer)).padding(Insets { 0, 12, 0, 12 })));
        build_boxed_list(std::move(tail), column);
    }
    return column;
}

// Wraps one ready-made piece as the single row of a group.
NodeId settings_group_build_b(
    PieceBox body, std::optional<TextValue> header, std::optional<TextValue> footer, NodeId parent)
{
    std::vector<PieceBox> rows;
    rows.push_back(std::move(body));
    return settings_group_build({ std::move(rows), std::move(header), std::move(footer) }, parent);
}

PieceBox settings_group_piece(SettingsGroupRecord group)
{
    return std::make_unique<GroupPiece>(std::move(group));
}

// Adds the parts to an existing container in the same order as stepper_row_compose: minus, value,
// plus.
void stepper_children_build(ButtonProps minus, LabelProps value, ButtonProps plus, NodeId container)
{
    button_build(std::move(minus), container);
    label_build(std::move(value), container);
    button_build(std::move(plus), container);
}

// Falls back to an empty piece when no panel is returned, so the window still has content to
// build.
PieceBox prefs_nav_build(const ModelRef& model)
{
    if (auto panel = settings_panel_piece(model))
        return std::move(*panel);
    return empty_piece();
}

// Groups without available rows leave no gap, because group_piece_build returns nothing for them.
// The section's extra piece, if set, is made on each build and follows the groups.
PieceBox section_content_build(const ModelRef& model, const Section& section, uint8_t row_flag)
{
    std::vector<PieceBox> parts;
    for (const Group& group : section.groups)
        if (auto piece = group_piece_build(model, group, row_flag))
            parts.push_back(std::move(*piece));
    if (section.extra)
        parts.push_back((*section.extra)());
    return box_record(
        as_record(stack(std::move(parts), Axis::Vertical, 16.0)).element_id(keyed_id(ids::prefs_group, section.id)));
}

// The single-page form has wider padding and passes row flag 1, the pushed-page form flag 0; the
// two choices go together.
PieceBox section_page_build(const ModelRef& model, const Section& section, bool single_page)
{
    double padding = single_page ? 20 : 16;
    PieceBox content = section_content_build(model, section, single_page ? 1 : 0);
    return scrolled(box_record(as_record(std::move(content)).padding(padding).fill(FillAxes::Horizontal)));
}

// Asks each row's availability while building. Returning nothing for an empty group keeps its
// title and description from standing over a card without rows.
std::optional<PieceBox> group_piece_build(const ModelRef& model, const Group& group, uint8_t row_flag)
{
    std::vector<PieceBox> rows;
    for (const Row& row : group.rows)
        if (!row.available || (*row.available)())
            rows.push_back(row_piece_build(model, row, row_flag));
    if (rows.empty())
        return std::nullopt;
    return settings_group_piece({ std::move(rows), group.title, group.description });
}

// Appends one tappable row per section to the caller's list: icon, title with optional subtitle,
// and a mark at the end.
void section_rows_build(const std::vector<const Section*>& sections, const ModelRef& model, std::vector<PieceBox>& out)
{
    for (const Section* section : sections) {
        PieceBox title_block;
        auto title = piece_record(row_text_label(section->title));
        if (section->subtitle) {
            LabelProps subtitle = row_text_label(*section->subtitle);
            subtitle.font = TextStyle::Footnote;
            subtitle.dim = true;
            std::vector<PieceBox> lines;
            lines.push_back(box_record(std::move(title)));
            lines.push_back(box_record(piece_record(std::move(subtitle))));
            title_block = stack(std::move(lines), Axis::Vertical, 2.0);
        } else {
            title_block = box_record(std::move(title));
        }
        // A section without an icon still gets an empty 24 by 24 frame, so titles start at the
        // same place in every row.
        PieceBox leading = std::visit(
            [](const auto& icon) -> PieceBox {
                using I = std::decay_t<decltype(icon)>;
                if constexpr (std::is_same_v<I, std::monostate>)
                    return box_record(as_record(empty_piece()).frame(24, 24));
                else if constexpr (std::is_same_v<I, qel_spec::Symbol>)
                    return symbol_piece(icon);
                else
                    return box_record(image(ImageContent::asset(icon)).frame(24, 24));
            },
            section->icon);
        LabelProps mark = row_text_label(qel_core::text_fixed("\u203a"));
        mark.dim = true;
        std::vector<PieceBox> parts;
        parts.push_back(std::move(leading));
        parts.push_back(std::move(title_block));
        // The mark stands at the end of the row.
        parts.push_back(box_record(spacer()));
        parts.push_back(box_record(piece_record(std::move(mark))));
        // The tap handler takes copies of the signal and the id, because the section pointer is
        // borrowed from the model and the handler runs long after this loop.
        auto path = model->navigation_path;
        std::string key = section->id;
        // A tap pushes the section id on top of the current path, so going back returns to the
        // page it was tapped on.
        out.push_back(box_record(
            as_record(stack(std::move(parts), Axis::Horizontal, 12.0, CrossAlignment::Center))
                .on_tap([path, key] { path.update([&](NavigationPath& entries) { entries.push_back(key); }); })
                .element_id(keyed_id(ids::prefs_group, key))
                .fill(FillAxes::Horizontal)));
    }
}

// Each link is keyed by its zero-based position, so moving a link in the list changes its element
// id.
void about_link_pieces(const std::vector<AboutLink>& links, std::vector<PieceBox>& out)
{
    uint64_t n = 0;
    for (const AboutLink& about_link : links) {
        auto label_text = about_link.label;
        auto record
            = link(qel_core::text_from_fn([label_text] { return qel_core::text_get(label_text); }), about_link.url);
        record.props.label.wrap = true;
        out.push_back(box_record(std::move(record).element_id(keyed_id(ids::about_link, n))));
        ++n;
    }
}

// Uses the info's own version and turns to the stored app spec when that is absent. Without either
// there is no text, even if a build is set. A build of "244" adds " (244)" after the localized
// version, and an empty build adds nothing.
std::optional<std::string> about_version_text(const AboutInfo& about)
{
    std::optional<std::string> version = about.version;
    if (!version) {
        if (auto spec = qel_core::windows::stored_app_spec())
            version = spec->version;
    }
    if (!version)
        return std::nullopt;
    std::string text = localized_text_resolve(
        qel_localization_ui::localized_text_arg_text(localized_text_new("qel_about_version"), "version", *version));
    if (about.build && !about.build->empty())
        text += " (" + *about.build + ")";
    return text;
}

// Builds the About page from the parts that are set, and gives an empty piece for a model without
// About info.
PieceBox about_page_build(const ModelRef& model)
{
    if (!model->about)
        return empty_piece();
    const AboutInfo& about = *model->about;
    if (about.custom_page) {
        // A custom page function may return nothing, in which case the standard page below is
        // built.
        if (auto custom = (*about.custom_page)())
            return std::move(*custom);
    }
    std::vector<PieceBox> header;
    if (about.icon)
        header.push_back(box_record(as_record(icon_image(*about.icon)).frame(96, 96).wrap_in_container(20)));
    LabelProps name = plain_label(qel_core::text_fixed(about_name(about)), TextStyle::Title2);
    name.weight = 6;
    header.push_back(box_record(piece_record(std::move(name)).element_id(element_id_of(ids::about_name))));
    if (auto version = about_version_text(about)) {
        LabelProps line = plain_label(qel_core::text_fixed(*version), TextStyle::Body);
        line.dim = true;
        header.push_back(box_record(piece_record(std::move(line)).element_id(element_id_of(ids::about_version))));
    }
    if (about.tagline)
        header.push_back(box_record(piece_record(
            plain_label(qel_core::text_fixed(qel_core::text_get_untracked(*about.tagline)), TextStyle::Body))
                                        .element_id(element_id_of(ids::about_tagline))));

    std::vector<PieceBox> page;
    page.push_back(box_record(
        as_record(stack(std::move(header), Axis::Vertical, 6.0, CrossAlignment::Center)).fill(FillAxes::Horizontal)));

    std::vector<PieceBox> links;
    about_link_pieces(about.links, links);
    // The privacy link comes after the info's own links and shares their card.
    if (about.privacy_address) {
        auto privacy = link(localized(localized_text_new("qel_about_privacy")), *about.privacy_address);
        privacy.props.label.wrap = true;
        links.push_back(box_record(std::move(privacy).element_id(element_id_of(ids::about_privacy))));
    }
    // Skipped when there are no links, which would otherwise leave an empty card on the page.
    if (!links.empty())
        page.push_back(settings_group_piece({ std::move(links), std::nullopt, std::nullopt }));

    std::vector<PieceBox> text_rows;
    // Follows the flag used for ordinary rows: 0 inside the page stack, 1 in a window of its own.
    uint8_t flag = model->route_presentation ? 0 : 1;
    if (about.acknowledgements)
        text_rows.push_back(row_piece_build(model,
            acknowledgements_page_row(localized_text_new("qel_about_acknowledgements"),
                qel_core::text_get_untracked(*about.acknowledgements)),
            flag));
    if (about.licences)
        text_rows.push_back(row_piece_build(model,
            licences_page_row(localized_text_new("qel_about_licenses"), qel_core::text_get_untracked(*about.licences)),
            flag));
    if (!text_rows.empty())
        page.push_back(settings_group_piece({ std::move(text_rows), std::nullopt, std::nullopt }));

    if (about.copyright) {
        LabelProps line
            = plain_label(qel_core::text_fixed(qel_core::text_get_untracked(*about.copyright)), TextStyle::Footnote);
        line.dim = true;
        page.push_back(box_record(piece_record(std::move(line)).element_id(element_id_of(ids::about_copyright))));
    }
    return scrolled(box_record(as_record(stack(std::move(page), Axis::Vertical, 20.0))
                                   .fill(FillAxes::Horizontal)
                                   .padding(16)
                                   .element_id(element_id_of(ids::about_page))));
}

// Maps a path entry to its page: absent is About, "page:" plus a name is a registered builder, and
// the rest are section ids. An unknown name or an unavailable section gives an empty piece instead
// of failing.
PieceBox settings_page_for_route(const ModelRef& model, const std::optional<std::string>& segment)
{
    if (!segment)
        return about_page_build(model);
    // Tested before the sections, so a section id starting with "page:" is never looked up. The
    // prefix has 5 characters, so "page:terms" looks up "terms".
    if (segment->starts_with("page:")) {
        if (auto builder = lookup_page_builder(std::string_view(*segment).substr(5)))
            return (*builder)();
        return empty_piece();
    }
    if (const Section* section = model->visible_section(*segment))
        return section_page_build(model, *section, false);
    return empty_piece();
}

// Handles the same cases in the same order as settings_page_for_route, and the two have to stay in
// step.
std::string settings_title_for_route(const std::optional<std::string>& segment)
{
    if (!segment)
        return localized_text_resolve(localized_text_new("qel_about"));
    if (segment->starts_with("page:"))
        return segment->substr(5);
    // The title callback receives just a segment, so the section is looked up in the installed
    // model. Without a match the segment itself serves as the title.
    if (auto model = installed_model()) {
        if (const Section* section = (*model)->visible_section(*segment))
            return qel_core::text_get_untracked(section->title);
    }
    return *segment;
}

// Builds the first page of the stack: a row leading to About if there is About info, then the
// sections.
PieceBox shell_root_page(const ModelRef& model)
{
    std::vector<PieceBox> root_items;
    if (model->about) {
        const AboutInfo& about = *model->about;
        PieceBox icon = about.icon ? box_record(as_record(icon_image(*about.icon)).frame(48, 48).wrap_in_container(10))
                                   : empty_piece();
        LabelProps version = row_text_label(qel_core::text_fixed(about_version_text(about).value_or("")));
        version.font = TextStyle::Footnote;
        version.dim = true;
        std::vector<PieceBox> lines;
        lines.push_back(box_record(piece_record(row_text_label(qel_core::text_fixed(about_name(about))))));
        lines.push_back(box_record(piece_record(std::move(version))));
        LabelProps mark = row_text_label(qel_core::text_fixed("\u203a"));
        mark.dim = true;
        std::vector<PieceBox> parts;
        parts.push_back(std::move(icon));
        parts.push_back(stack(std::move(lines), Axis::Vertical, 2.0));
        parts.push_back(box_record(spacer()));
        parts.push_back(box_record(piece_record(std::move(mark))));
        auto path = model->navigation_path;
        // Pushes an absent entry, which settings_page_for_route turns into the About page.
        root_items.push_back(box_record(
            as_record(stack(std::move(parts), Axis::Horizontal, 12.0, CrossAlignment::Center))
                .on_tap([path] { path.update([](NavigationPath& entries) { entries.push_back(std::nullopt); }); })
                .element_id(element_id_of(ids::settings_about))
                .fill(FillAxes::Horizontal)));
    }
    std::vector<const Section*> sections = model->available_sections();
    // A single available section is shown in place, sparing the user a list with one row. Its
    // groups get flag 0, as on a pushed page. With several sections, each becomes a row that leads
    // to its own page.
    if (sections.size() == 1) {
        for (const Group& group : sections.front()->groups)
            if (auto piece = group_piece_build(model, group, 0))
                root_items.push_back(std::move(*piece));
        if (sections.front()->extra)
            root_items.push_back((*sections.front()->extra)());
    } else {
        std::vector<PieceBox> rows;
        section_rows_build(sections, model, rows);
        root_items.push_back(settings_group_piece({ std::move(rows), std::nullopt, std::nullopt }));
    }

    return scrolled(box_record(as_record(stack(std::move(root_items), Axis::Vertical, 16.0))
                                   .fill(FillAxes::Horizontal)
                                   .padding(16)
                                   .element_id(element_id_of(ids::settings_root))));
}

namespace {

// The page stack keys its pages by segment: the About page is "about", a section or a page its own text, and an
// incoming "about" is the About page.
constexpr std::string_view about_segment = "about";

// Gives each entry a text the stack can use as a key: a path of "network" and an absent entry
// becomes "network", "about".
std::vector<std::string> path_segments(const NavigationPath& path)
{
    std::vector<std::string> segments;
    for (const std::optional<std::string>& entry : path)
        segments.push_back(entry ? *entry : std::string(about_segment));
    return segments;
}

// The reverse for one segment. The text "about" turns into an absent entry, so a section with that
// id gives way to the About page here as well.
std::optional<std::string> path_entry(const std::string& segment)
{
    if (segment == about_segment)
        return std::nullopt;
    return segment;
}

// Undoes path_segments entry by entry. An entry holding the text "about" comes back as absent,
// which still maps to the same segment, so the two effects below settle.
NavigationPath segments_path(const std::vector<std::string>& segments)
{
    NavigationPath path;
    for (const std::string& segment : segments)
        path.push_back(path_entry(segment));
    return path;
}

qel_pieces::ToolbarItem done_item()
{
    return qel_pieces::toolbar_item(ids::settings_done.key, qel_pieces::toolbar_item_kind::Button {})
        .with_label(localized(localized_text_new("qel_settings_done")))
        .with_placement(qel_core::toolbar::ToolbarPlacement::TrailingLater)
        .on_activate([] {
            if (auto window = qel_core::windows::windows_find_by_key(qel_core::windows::preferences_window_key))
                qel_core::windows::windows_close(*window);
        });
}

// Builds the page stack and joins it to the model's navigation path. The piece keeps the model
// until build() moves it out, so it builds once.
class SettingsShell final : public Piece {
public:
    SettingsShell(ModelRef model, bool done_item)
        : m_model(std::move(model))
        , m_done_item(done_item)
    { }

    NodeId build(NodeId parent) && override
    {
        ModelRef model = std::move(m_model);
        // The stack's segments and the model's path follow each other: what writes either (a tapped row, a native
        // back, `open_section`, a route) moves the other, and an equal value is no change, so neither loops.
        auto path = model->navigation_path;
        // Starts from the present path, so a shell opened on a section shows that section from the
        // start, and the first run of each effect finds nothing to change.
        auto segments = qel_reactive::create_signal(path_segments(path.get_untracked()));
        qel_reactive::create_effect(
            [path, segments] {
                std::vector<std::string> next = path_segments(path.get());
                // The write runs untracked, so this effect depends on the path alone. If it also
                // tracked the segments, each effect would react to the value it writes itself.
                qel_reactive::untrack([&] { segments.set_if_changed(std::move(next)); });
            },
            0);
        qel_reactive::create_effect(
            [path, segments] {
                NavigationPath next = segments_path(segments.get());
                qel_reactive::untrack([&] { path.set_if_changed(std::move(next)); });
            },
            0);

        nav::NavStackProps props
            = nav::nav_stack_set_title_text(nav::nav_stack_spec_new(segments, shell_root_page(model)), model->title);
        // Segments are turned back into path entries first, so "about" reaches the About branch
        // and is not looked up as a section.
        props = nav::nav_stack_set_page_builder(std::move(props),
            [model](const std::string& segment) { return settings_page_for_route(model, path_entry(segment)); });
        props.page_title = qel::SharedFn<std::string(const std::string&)>(
            [](const std::string& segment) { return settings_title_for_route(path_entry(segment)); });
        // Added where the caller asked for it, since closing the window is the item's one action.
        if (m_done_item)
            props.toolbars.push_back(std::vector<qel_pieces::ToolbarItem> { done_item() });
        return nav::nav_stack_build(std::move(props), parent);
    }

private:
    ModelRef m_model;
    bool m_done_item { false };
};

} // namespace

PieceBox settings_shell_build(const ModelRef& model, bool done_item)
{
    return box_record(
        as_record(std::make_unique<SettingsShell>(model, done_item)).element_id(element_id_of(ids::settings_stack)));
}

// Makes a holder that fills the window in both directions, builds the piece inside it and returns
// the holder as the window's content. It belongs to the reactive owner current at the call.
NodeId build_window_content(PieceBox piece)
{
    tree::LayoutParams fill;
    fill.fills_width = true;
    fill.fills_height = true;
    tree::ContainerProps surface { std::nullopt, 0, false, SurfaceStyle::None };
    NodeId holder = tree::with_tree([&](tree::NativeTree& t) {
        return tree::build_kind_piece<tree::kinds::Container>(t, surface,
            std::make_shared<qel_core::layout::StackLayout>(0, CrossAlignment::Start, Axis::Vertical), fill, true,
            false, qel_reactive::current_owner());
    });
    // Runs after with_tree has returned, because building the piece needs the tree again to create
    // its own nodes.
    build_piece(std::move(piece), holder);
    return holder;
}

} // namespace qel_piece_settings
