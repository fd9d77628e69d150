// Toolbar item specs and the updates that change one item in place. The toolbar code and the toolkit each keep a
// list of specs and apply the same update to it, so both copies stay equal. Plain data; never calls the toolkit.
#pragma once

#include "qel_base/type_id.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_spec {

// The entries of a toolbar menu item. Their record (the menu entry) belongs to the menu module above this package;
// toolbar specs only carry them, copying or dropping them whole, so they travel as one shared immutable value of the
// type the menu module chose. Copies share the entries; equality is identity.
class ToolbarMenuEntries {
public:
    ToolbarMenuEntries() = default;

    template<typename T> static ToolbarMenuEntries of(T value)
    {
        ToolbarMenuEntries entries;
        entries.m_value = std::make_shared<const T>(std::move(value));
        entries.m_type = qel::type_id<T>();
        return entries;
    }

    // The entries when they are of type T; null otherwise.
    template<typename T> const T* get() const
    {
        return m_type == qel::type_id<T>() ? static_cast<const T*>(m_value.get()) : nullptr;
    }

    explicit operator bool() const { return m_value != nullptr; }
    friend bool operator==(const ToolbarMenuEntries& a, const ToolbarMenuEntries& b) { return a.m_value == b.m_value; }

private:
    std::shared_ptr<const void> m_value;
    qel::TypeId m_type;
};

struct ToolbarSegment {
    std::string label;
    std::optional<std::string> symbol;
    friend bool operator==(const ToolbarSegment&, const ToolbarSegment&) = default;
};

namespace toolbar_kind {
struct Button {
    friend bool operator==(const Button&, const Button&) = default;
};
struct Toggle {
    bool on { false };
    friend bool operator==(const Toggle&, const Toggle&) = default;
};
struct Menu {
    ToolbarMenuEntries entries;
    friend bool operator==(const Menu&, const Menu&) = default;
};
struct Search {
    std::string text;
    std::string placeholder;
    std::vector<std::string> list;
    friend bool operator==(const Search&, const Search&) = default;
};
struct Segmented {
    std::vector<ToolbarSegment> segments;
    size_t selected { 0 };
    friend bool operator==(const Segmented&, const Segmented&) = default;
};
struct Label {
    friend bool operator==(const Label&, const Label&) = default;
};
struct Separator {
    friend bool operator==(const Separator&, const Separator&) = default;
};
} // namespace toolbar_kind

using ToolbarItemKind = std::variant<toolbar_kind::Button, toolbar_kind::Toggle, toolbar_kind::Menu,
    toolbar_kind::Search, toolbar_kind::Segmented, toolbar_kind::Label, toolbar_kind::Separator>;

struct ToolbarItemSpec {
    std::string id;
    std::string label;
    std::optional<std::string> tooltip;
    std::optional<std::string> symbol;
    ToolbarItemKind kind;
    bool enabled { true };
    friend bool operator==(const ToolbarItemSpec&, const ToolbarItemSpec&) = default;
};

namespace toolbar_update {
struct Focus { };
struct SetText {
    std::string text;
};
struct SetOn {
    bool on { false };
};
struct Select {
    size_t index { 0 };
};
struct SetEnabled {
    bool enabled { true };
};
struct SetList {
    std::vector<std::string> list;
};
struct SetLabel {
    std::string label;
    std::optional<std::string> tooltip;
};
struct SetPlaceholder {
    std::string placeholder;
};
} // namespace toolbar_update

struct ToolbarItemUpdate {
    std::string id;
    std::variant<toolbar_update::Focus, toolbar_update::SetText, toolbar_update::SetOn, toolbar_update::Select,
        toolbar_update::SetEnabled, toolbar_update::SetList, toolbar_update::SetLabel, toolbar_update::SetPlaceholder>
        change;
};

// Applies the update to the first item with its id; false (and no change) when there is none or the kind does not
// take the update.
bool apply_item_update(const ToolbarItemUpdate& update, std::vector<ToolbarItemSpec>& items);
void insert_item_at(std::vector<ToolbarItemSpec>& items, size_t index, ToolbarItemSpec spec);
std::optional<ToolbarItemSpec> remove_item_by_id(std::vector<ToolbarItemSpec>& items, std::string_view id);

} // namespace qel_spec
