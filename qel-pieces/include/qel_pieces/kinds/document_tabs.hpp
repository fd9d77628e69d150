// The document tab strip's props and builder methods: its labels and identifier, the tabs it lists, the callables
// that give a tab's title and content, a predicate that hides the strip, the new-tab and close handlers, a builder
// for one tab's piece, and a one-shot builder that lays out the strip's two parts. The strip's build (with the
// browser core) decides how each is used; an absent identifier becomes "document_strip:<number>".
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/texts.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces {

// One tab as the tab piece builder sees it.
struct DocumentTab {
    std::string key;
    uint64_t position { 0 };
};

using StripBuilder = std::move_only_function<PieceBox(PieceBox tabs, PieceBox second)>;

template<typename Self> struct DocumentTabsMethods {
    template<typename F> Self strip_predicate(F predicate) &&
    {
        self().props.strip_predicate = qel::SharedFn<bool()>(std::move(predicate));
        return std::move(self());
    }
    template<typename F> Self on_new_tab(F handler) &&
    {
        self().props.new_tab_handler = qel::SharedFn<void()>(std::move(handler));
        return std::move(self());
    }
    template<typename F> Self on_close_tab(F handler) &&
    {
        self().props.close_handler = qel::SharedFn<void(std::string)>(std::move(handler));
        return std::move(self());
    }
    template<typename F> Self tab_piece(F builder) &&
    {
        self().props.tab_piece = qel::SharedFn<PieceBox(const DocumentTab&)>(std::move(builder));
        return std::move(self());
    }
    // Called at most once, when the strip is built.
    template<typename F> Self strip_piece(F builder) &&
    {
        self().props.strip_builder = std::make_unique<StripBuilder>(std::move(builder));
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct DocumentTabsProps {
    TextValue new_tab_label;
    TextValue close_label;
    std::optional<TextValue> identifier;
    // The keys of the tabs the strip lists, in order.
    qel::SharedFn<std::vector<std::string>()> tabs;
    qel::SharedFn<std::string(std::string_view key)> title;
    qel::SharedFn<PieceBox(std::string key)> content;
    qel::SharedFn<bool()> strip_predicate = [] { return true; };
    std::optional<qel::SharedFn<void()>> new_tab_handler;
    std::optional<qel::SharedFn<void(std::string key)>> close_handler;
    std::optional<qel::SharedFn<PieceBox(const DocumentTab&)>> tab_piece;
    std::unique_ptr<StripBuilder> strip_builder;
    uint8_t setting { 0 };

    template<typename Self> using record_methods = DocumentTabsMethods<Self>;
};

PieceRecord<DocumentTabsProps> document_tabs(LocalizedText new_tab_label, LocalizedText close_label,
    qel::SharedFn<std::vector<std::string>()> tabs, qel::SharedFn<std::string(std::string_view key)> title,
    qel::SharedFn<PieceBox(std::string key)> content);

} // namespace qel_pieces
