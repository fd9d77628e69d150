// The label's props and builder methods ("qel.label"), and the link handler its build attaches when the label has a
// link handler, parses its text as markup, or carries a link run. A link runs the label's handler with the target as
// delivered; without one the default rule applies: "#route" navigates in the application, anything else (the empty
// target included) opens outside.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_spec/text_markup.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace qel_pieces {

using LinkHandler = qel::SharedFn<void(std::string_view target)>;

template<typename Self> struct LabelMethods {
    template<typename F> Self on_link(F handler) &&
    {
        self().props.link_handler = LinkHandler(std::move(handler));
        return std::move(self());
    }
    template<typename F> Self color_fn(F colour) &&
    {
        self().props.colour = ColorSource { qel::SharedFn<Color()>(std::move(colour)) };
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct LabelProps {
    ColorSource colour;
    // Styled runs over the text; a run may carry a link target.
    std::vector<qel_spec::TextRun> runs;
    TextValue text;
    std::optional<LinkHandler> link_handler;
    // Links written in the text become link runs.
    bool markup { false };

    template<typename Self> using record_methods = LabelMethods<Self>;
};

PieceRecord<LabelProps> label(TextValue text);

// The default rule for a link target without a handler of its own.
void follow_link(std::string_view target);

// The body of the label's link handler.
struct LabelLinkHandler {
    std::optional<LinkHandler> handler;

    void operator()(const qel_core::tree::NodeEventValue& event) const
    {
        auto* link = std::get_if<qel_core::tree::event::LinkActivated>(&event);
        if (!link)
            return;
        if (handler)
            (*handler)(link->address);
        else
            follow_link(link->address);
    }
};

} // namespace qel_pieces
