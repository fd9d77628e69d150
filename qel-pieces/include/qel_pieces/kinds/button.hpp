// The button's props and builder methods ("qel.button"), the menu button's (a button with a menu part), the button
// build, and the handler it attaches: on activation it runs the press handler while the enabled flag, evaluated
// afresh each time, holds. Every computed property is read once, untracked, into the node props and then followed by
// an effect of its own that pushes only changes. Setting a slot twice keeps the second value and releases the first
// at once.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_pieces/texts.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace qel_pieces {

// Button styles: plain, suggested, a colour of its own (`setting_colour`), secondary (looks plain) and flat.
using qel_core::tree::ButtonStyleKind;
inline constexpr ButtonStyleKind button_style_plain = ButtonStyleKind::Plain;
inline constexpr ButtonStyleKind button_style_suggested = ButtonStyleKind::Suggested;
inline constexpr ButtonStyleKind button_style_colour = ButtonStyleKind::Tinted;
inline constexpr ButtonStyleKind button_style_secondary = ButtonStyleKind::Secondary;
inline constexpr ButtonStyleKind button_style_flat = ButtonStyleKind::Flat;

struct ButtonProps;
struct MenuButtonProps;
inline ButtonProps& button_part(ButtonProps& props);
inline ButtonProps& button_part(MenuButtonProps& props);

// The methods a button record and a menu button record share; they change the button part.
template<typename Self> struct ButtonMethods {
    template<typename F> Self action(F handler) &&
    {
        part().press_handler = qel::SharedFn<void()>(std::move(handler));
        return std::move(self());
    }
    Self symbol(qel_spec::Symbol symbol) &&
    {
        part().icon = IconSource { Icon::symbol(symbol) };
        return std::move(self());
    }
    // The icon follows the symbol the callable answers, asked anew at every evaluation.
    template<typename F> Self symbol_fn(F symbol) &&
    {
        qel::SharedFn<qel_spec::Symbol()> inner(std::move(symbol));
        part().icon = IconSource { qel::SharedFn<Icon()>([inner] { return Icon::symbol(inner()); }) };
        return std::move(self());
    }
    Self image_asset(std::string_view name) &&
    {
        part().icon = IconSource { Icon::asset(std::string(name)) };
        return std::move(self());
    }
    // The icon follows the picture name the callable answers, asked anew at every evaluation.
    template<typename F> Self image_asset_fn(F name) &&
    {
        qel::SharedFn<std::string()> inner(std::move(name));
        part().icon = IconSource { qel::SharedFn<Icon()>([inner] { return Icon::asset(inner()); }) };
        return std::move(self());
    }
    template<typename F> Self enabled_fn(F predicate) &&
    {
        part().enabled = FlagSource::computed(qel::SharedFn<bool()>(std::move(predicate)));
        return std::move(self());
    }
    template<typename F> Self checked_fn(F predicate) &&
    {
        part().checked = FlagSource::computed(qel::SharedFn<bool()>(std::move(predicate)));
        return std::move(self());
    }
    Self suggested() && { return with_style(button_style_suggested); }
    Self flat() && { return with_style(button_style_flat); }
    // The secondary look: a flat button stays flat, every other style (a styled colour included) gives way.
    Self secondary() &&
    {
        return with_style(part().setting == button_style_flat ? button_style_flat : button_style_secondary);
    }
    // A tint replaces the style while it is set.
    Self tint(Color colour) &&
    {
        part().tint = ColorSource { colour };
        return std::move(self());
    }
    template<typename F> Self tint_fn(F colour) &&
    {
        part().tint = ColorSource { qel::SharedFn<Color()>(std::move(colour)) };
        return std::move(self());
    }
    // With an icon, shows the icon alone.
    Self icon_only() &&
    {
        part().icon_only = true;
        return std::move(self());
    }

protected:
    Self& self() { return static_cast<Self&>(*this); }
    ButtonProps& part() { return button_part(self().props); }
    Self with_style(ButtonStyleKind style)
    {
        part().setting = style;
        return std::move(self());
    }
};

struct ButtonProps {
    ColorSource tint;
    TextValue label;
    IconSource icon;
    std::optional<qel::SharedFn<void()>> press_handler;
    FlagSource enabled = FlagSource::fixed(true);
    FlagSource checked = FlagSource::fixed(false);
    // The style.
    ButtonStyleKind setting { button_style_plain };
    Color setting_colour {};
    bool icon_only { false };

    template<typename Self> using record_methods = ButtonMethods<Self>;
};

NodeId button_build(ButtonProps props, NodeId parent);
inline NodeId kind_build(ButtonProps props, NodeId parent)
{
    return button_build(std::move(props), parent);
}

template<typename Self> struct MenuButtonMethods : ButtonMethods<Self> {
    // The button and its menu follow one predicate: the button's enabled state and whether the menu has entries.
    template<typename F> Self menu_enabled_fn(F predicate) &&
    {
        qel::SharedFn<bool()> shared(std::move(predicate));
        this->self().props.button.enabled = FlagSource::computed([shared] { return shared(); });
        this->self().props.menu_enabled = FlagSource::computed(shared);
        return std::move(this->self());
    }
};

struct MenuButtonProps {
    ButtonProps button;
    MenuItemsSource items;
    FlagSource menu_enabled = FlagSource::fixed(true);

    template<typename Self> using record_methods = MenuButtonMethods<Self>;
};

inline ButtonProps& button_part(ButtonProps& props)
{
    return props;
}
inline ButtonProps& button_part(MenuButtonProps& props)
{
    return props.button;
}

PieceRecord<ButtonProps> button(TextValue label);
PieceRecord<MenuButtonProps> menu_button(LocalizedText label, qel::SharedFn<std::vector<MenuItem>()> items);

// The body of the handler a button build attaches when the press handler is set.
struct ButtonPressHandler {
    qel::SharedFn<void()> press;
    FlagSource enabled;

    void operator()(const qel_core::tree::NodeEventValue& event) const
    {
        if (std::holds_alternative<qel_core::tree::event::Activate>(event) && enabled.get())
            press();
    }
};

} // namespace qel_pieces
