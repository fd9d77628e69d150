// The label ("qel.label") and the link (a label that opens its target when activated): props, builder methods, the
// builds and the link handler. A label reads its computed text and colour once, untracked, into the node props and
// then follows them through one effect each; runs that do not fit the text are dropped with a warning and the text
// shows unstyled. A link runs the label's handler with the target as delivered; without one the default rule
// applies: "#route" navigates in the application, anything else (the empty target included) opens outside.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_spec/text_markup.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces {

using qel_core::tree::TextAlignment;
using LinkHandler = qel::SharedFn<void(std::string_view target)>;

inline constexpr std::string_view leaves_log_target = "qel_pieces::leaves";

// The colour a link takes when it has none of its own.
inline constexpr Color link_colour { 0.0, 0.478, 1.0, 1.0 };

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
    Self color(Color colour) &&
    {
        self().props.colour = ColorSource { colour };
        return std::move(self());
    }
    Self font(qel_spec::TextFont font) &&
    {
        self().props.font = font;
        return std::move(self());
    }
    // 0 to 8 for the weights 100 to 900.
    Self weight(uint8_t step) &&
    {
        self().props.weight = step;
        return std::move(self());
    }
    Self wrap() &&
    {
        self().props.wrap = true;
        return std::move(self());
    }
    Self dim() &&
    {
        self().props.dim = true;
        return std::move(self());
    }
    Self text_alignment(TextAlignment alignment) &&
    {
        self().props.alignment = alignment;
        return std::move(self());
    }
    Self markdown() &&
    {
        self().props.markup = true;
        return std::move(self());
    }
    Self runs(std::vector<qel_spec::TextRun> runs) &&
    {
        self().props.runs = std::move(runs);
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct LabelProps {
    ColorSource colour;
    qel_spec::TextFont font { qel_spec::TextStyle::Body };
    // Styled runs over the text; a run may carry a link target.
    std::vector<qel_spec::TextRun> runs;
    TextValue text;
    // Multiplies the font's size.
    double size_factor { 1.0 };
    std::optional<LinkHandler> link_handler;
    bool italic { false };
    bool tabular_digits { false };
    bool monospace { false };
    // Otherwise one line, cut with an ellipsis at the end.
    bool wrap { false };
    bool dim { false };
    // The text is inline markdown, parsed at build and on every change; links written in it become link runs.
    bool markup { false };
    TextAlignment alignment { TextAlignment::Leading };
    uint8_t weight { qel_spec::weight_step_unset };

    template<typename Self> using record_methods = LabelMethods<Self>;
};

PieceRecord<LabelProps> label(TextValue text);

NodeId label_build(LabelProps props, NodeId parent);
inline NodeId kind_build(LabelProps props, NodeId parent)
{
    return label_build(std::move(props), parent);
}

// A label whose whole text is one link to the target.
struct LinkProps {
    LabelProps label;
    std::string target;
};

PieceRecord<LinkProps> link(TextValue text, std::string target);

NodeId link_build(LinkProps props, NodeId parent);
inline NodeId kind_build(LinkProps props, NodeId parent)
{
    return link_build(std::move(props), parent);
}

// A run list holding the one run.
std::vector<qel_spec::TextRun> single_run_list(qel_spec::TextRun run);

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
