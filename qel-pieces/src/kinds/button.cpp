/*
 * Builds button nodes and keeps their title, icon, tint, checked and enabled state in step with
 * their sources. button and menu_button only fill in props; button_build reads each source
 * untracked, creates the node from those first values and then sets up watchers that push later
 * changes to it. Title and icon changes ask for a new layout, while a tint change does not.
 */
#include "qel_pieces/kinds/button.hpp"

#include "leaf_support.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_spec/symbol.hpp"

namespace qel_pieces {

namespace tree = qel_core::tree;
using leaf::relayout_node;
using leaf::relayout_none;

namespace {

// The node names a built-in symbol by the symbol's name and an image by its asset name; an index naming no symbol
// shows none.
std::optional<std::string> icon_name(const std::optional<Icon>& icon)
{
    if (!icon)
        return std::nullopt;
    if (auto* symbol = std::get_if<qel_spec::Symbol>(&icon->value)) {
        if (std::optional<std::string_view> name = qel_spec::symbol_name(static_cast<uint8_t>(*symbol)))
            return std::string(*name);
        return std::nullopt;
    }
    // Reached only when the icon is not a symbol; std::get throws if the value is not a string
    // either.
    return std::get<std::string>(icon->value);
}

// In the caller's tracking scope.
std::optional<Icon> icon_now(const IconSource& source)
{
    if (auto* fixed = std::get_if<Icon>(&source.value))
        return *fixed;
    if (auto* computed = std::get_if<qel::SharedFn<Icon()>>(&source.value))
        return (*computed)();
    return std::nullopt;
}

// What the icon watcher compares and pushes as one value: two are equal only when title, icon and
// icon_only all match.
struct TitleAndIcon {
    std::string title;
    std::optional<Icon> icon;
    bool icon_only { false };
    friend bool operator==(const TitleAndIcon&, const TitleAndIcon&) = default;
};

tree::ButtonStyle tinted(const Color& colour)
{
    return { button_style_colour, leaf::rgba_of(colour) };
}

} // namespace

PieceRecord<ButtonProps> button(TextValue label)
{
    ButtonProps props;
    props.label = std::move(label);
    return piece_record(std::move(props));
}

PieceRecord<MenuButtonProps> menu_button(LocalizedText label, qel::SharedFn<std::vector<MenuItem>()> items)
{
    MenuButtonProps props;
    props.button.label = localized(std::move(label));
    props.items = std::move(items);
    return piece_record(std::move(props));
}

NodeId button_build(ButtonProps props, NodeId parent)
{
    std::string title = qel_core::text_get_untracked(props.label);
    tree::ButtonProps node_props;
    // A tint, fixed or computed, takes precedence over the setting. Without one, setting_colour
    // counts only when the setting is button_style_colour; otherwise the style gets an empty
    // colour.
    if (auto* fixed = std::get_if<Color>(&props.tint.value))
        node_props.style = tinted(*fixed);
    else if (auto* computed = std::get_if<qel::SharedFn<Color()>>(&props.tint.value))
        node_props.style = tinted(qel_reactive::untrack([&] { return (*computed)(); }));
    else
        node_props.style = { props.setting,
            props.setting == button_style_colour ? leaf::rgba_of(props.setting_colour) : tree::Rgba {} };
    // Kept as an Icon and not just as a name, because the watcher at the end starts from it.
    std::optional<Icon> icon = qel_reactive::untrack([&] { return icon_now(props.icon); });
    // Copied, since the title is moved into that watcher's starting value later.
    node_props.text = title;
    node_props.icon_name = icon_name(icon);
    node_props.icon_only = props.icon_only;
    node_props.enabled = props.enabled.get_untracked() ? 1 : 0;
    node_props.flag = props.checked.get_untracked() ? 1 : 0;
    auto node = tree::build_kind_named<tree::kinds::Button>(parent, node_props, leaf::layout_options());

    leaf::watch_flag(
        props.checked, node, [](bool checked) { return tree::ButtonValue { tree::ButtonValue::Checked { checked } }; });
    if (auto* computed = std::get_if<qel::SharedFn<Color()>>(&props.tint.value)) {
        // The function runs tracked here, unlike the first read above, so a change in a signal it
        // reads leads to a new style.
        qel_reactive::watch([fn = *computed] { return fn(); },
            [node](const Color& colour) {
                leaf::push(node, tree::ButtonValue { tree::ButtonValue::Style { tinted(colour) } }, relayout_none);
            });
    }
    leaf::watch_flag(
        props.enabled, node, [](bool enabled) { return tree::ButtonValue { tree::ButtonValue::Enabled { enabled } }; });
    // The handler gets the enabled source itself and not the value read at build time, so it is
    // not tied to the button's first state.
    if (props.press_handler)
        attach_node_handler(node, ButtonPressHandler { *props.press_handler, props.enabled });

    // Without an icon source the title is bound alone and the label can be moved away, as nothing
    // after this needs it.
    if (props.icon.is_absent()) {
        text_bind(std::move(props.label), [node](std::string text) {
            leaf::push(node, tree::ButtonValue { tree::ButtonValue::Title { std::move(text) } }, relayout_node);
        });
        return node;
    }
    // With an icon the title and the icon travel together, also when both are fixed.
    qel_reactive::watch_from(
        std::optional<TitleAndIcon>(TitleAndIcon { std::move(title), std::move(icon), props.icon_only }),
        [label = std::move(props.label), source = std::move(props.icon), icon_only = props.icon_only] {
            // Uses the tracked reads, so a change in the label or in the icon runs this again.
            // Both are read each time, and the push always carries a matching pair.
            return TitleAndIcon { qel_core::text_get(label), icon_now(source), icon_only };
        },
        [node](const TitleAndIcon& next) {
            // The icon is turned into a name only here, so a symbol without a name is sent as no
            // icon.
            leaf::push(node,
                tree::ButtonValue { tree::ButtonValue::Content { next.title, icon_name(next.icon), next.icon_only } },
                relayout_node);
        });
    return node;
}

} // namespace qel_pieces
