// The navigation pieces' callable slots: the split view's page resolver and raw event handler (with the texts its
// node carries), and the page stack's title and toolbar groups. The builds make the resolver the current page source
// while the split view's content is built, attach the event handler to the split view's node, and mount every
// toolbar group in order.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_pieces/kinds/toolbar_items.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/texts.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_pieces {

// Two texts and a flag carried into the split view's node.
struct NavNodeTexts {
    std::string first;
    std::string second;
    bool flag { false };
};

template<typename Self> struct NavSplitMethods {
    template<typename F> Self page_for_route(F resolver) &&
    {
        self().props.page_resolver = qel::SharedFn<PieceBox(std::optional<std::string_view>)>(std::move(resolver));
        return std::move(self());
    }
    // The texts and the handler are set together; the handler receives every event of the split view's node.
    template<typename F> Self on_event(NavNodeTexts texts, F handler) &&
    {
        self().props.node_texts = std::move(texts);
        self().props.event_handler = qel::SharedFn<void(const qel_core::tree::NodeEventValue&)>(std::move(handler));
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct NavSplitProps {
    std::optional<NavNodeTexts> node_texts;
    std::optional<qel::SharedFn<void(const qel_core::tree::NodeEventValue&)>> event_handler;
    std::optional<qel::SharedFn<PieceBox(std::optional<std::string_view> route)>> page_resolver;

    template<typename Self> using record_methods = NavSplitMethods<Self>;
};

// A toolbar group: fixed items, or a callable run with a new child owner current whenever the group is mounted.
using ToolbarSource = std::variant<std::vector<ToolbarItem>, qel::SharedFn<std::vector<ToolbarItem>()>>;

template<typename Self> struct NavStackMethods {
    template<typename F> Self nav_title_fn(F text) &&
    {
        self().props.title = qel_core::text_from_fn(std::move(text));
        return std::move(self());
    }
    // Appends a computed group after the groups already there.
    template<typename F> Self toolbar_group(F provider) &&
    {
        self().props.toolbar_groups.emplace_back(qel::SharedFn<std::vector<ToolbarItem>()>(std::move(provider)));
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct NavStackProps {
    std::vector<ToolbarSource> toolbar_groups;
    TextValue title = qel_core::text_fixed("");

    template<typename Self> using record_methods = NavStackMethods<Self>;
};

} // namespace qel_pieces
