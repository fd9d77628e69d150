/*
 * Builds label nodes, and links on top of labels. A label's text, runs, font and colour are worked
 * out once for the new node, and then its text and a computed colour are bound so that later
 * changes reach it. A link takes one of two routes: without native text links it becomes a plain
 * label with a tap action and an accessibility description, otherwise a label whose whole text is
 * one link run. On the native route the link binds the changing text itself, and on both routes a
 * tap ends in follow_link.
 */
#include "qel_pieces/kinds/label.hpp"

#include "leaf_support.hpp"
#include "qel_base/log.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/decorators/behaviour.hpp"
#include "qel_pieces/decorators/identity.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_spec/markdown.hpp"

#include <algorithm>

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;
using leaf::relayout_node;
using leaf::relayout_none;
using LabelNode = tree::KindNode<tree::kinds::Label>;

namespace {

// The toolkit's font record: a named style keeps its number, a custom size becomes the custom-size style; the size
// factor travels beside either.
tree::TextFont node_font(const LabelProps& props)
{
    tree::TextFont font;
    if (auto* style = std::get_if<qel_spec::TextStyle>(&props.font)) {
        font.style = tree::text_style_code(*style);
    } else {
        // Whatever is not a named style has to be a CustomFontSize, or the std::get below throws.
        font.style = tree::TextStyleCode::CustomSize;
        font.custom_size = std::get<qel_spec::CustomFontSize>(props.font).points;
    }
    font.size_factor = props.size_factor;
    font.italic = props.italic;
    font.tabular = props.tabular_digits;
    font.monospace = props.monospace;
    // The unset marker is not a weight: it is kept out of the record, which then holds on to its
    // own default.
    if (props.weight != qel_spec::weight_step_unset)
        font.weight = props.weight;
    return font;
}

// A computed colour is asked once, untracked.
std::optional<Color> colour_now(const ColorSource& source)
{
    if (auto* fixed = std::get_if<Color>(&source.value))
        return *fixed;
    if (auto* computed = std::get_if<qel::SharedFn<Color()>>(&source.value))
        return qel_reactive::untrack([&] { return (*computed)(); });
    return std::nullopt;
}

bool has_link_run(const std::vector<qel_spec::TextRun>& runs)
{
    return std::any_of(runs.begin(), runs.end(), [](const qel_spec::TextRun& run) { return run.link.has_value(); });
}

// What a label's text binding sends: plain text, or the markdown parsed anew over the label's font.
TextSend label_text_send(LabelNode node, bool markdown, qel_spec::TextFont font)
{
    // The markup flag and the font are copied at build time and serve every later text. New text
    // may need a different amount of room, hence the relayout, which a colour change goes without.
    return [node, markdown, font](std::string text) {
        if (!markdown) {
            leaf::push(node, tree::LabelValue { tree::LabelValue::Text { std::move(text) } }, relayout_node);
            return;
        }
        qel_spec::MarkdownText parsed = qel_spec::parse_inline_markdown(text, font);
        leaf::push(node,
            tree::LabelValue { tree::LabelValue::Styled { std::move(parsed.text), std::move(parsed.runs) } },
            relayout_node);
    };
}

} // namespace

PieceRecord<LabelProps> label(TextValue text)
{
    LabelProps props;
    props.text = std::move(text);
    return piece_record(std::move(props));
}

NodeId label_build(LabelProps props, NodeId parent)
{
    std::string text = qel_core::text_get_untracked(props.text);
    std::vector<qel_spec::TextRun> runs;
    if (props.markup) {
        qel_spec::MarkdownText parsed = qel_spec::parse_inline_markdown(text, props.font);
        text = std::move(parsed.text);
        runs = std::move(parsed.runs);
    } else {
        runs = props.runs;
    }
    // Runs from markdown and runs given by the caller both pass this check, against the final
    // text. One failure drops the whole list, not just the run at fault. It has to come before
    // text and runs are moved into the node's record.
    if (std::optional<std::string> failure = qel_spec::validate_text_runs(text, runs)) {
        QEL_LOG_WARN(leaves_log_target, "label runs ignored — {}; the text renders unstyled", *failure);
        runs.clear();
    }

    tree::LabelProps node_props;
    node_props.text = std::move(text);
    node_props.runs = std::move(runs);
    node_props.font = node_font(props);
    // An unset colour is not written, so the node's record keeps its default.
    if (std::optional<Color> colour = colour_now(props.colour))
        node_props.colour = leaf::rgba_of(*colour);
    node_props.alignment = props.alignment;
    node_props.wrap = props.wrap;
    node_props.dim = props.dim;
    LabelNode node = tree::build_kind_named<tree::kinds::Label>(parent, node_props, leaf::layout_options());

    // Markup is enough by itself, even if the first text has no link, because a later text may
    // bring one and the handler is attached only here.
    if (props.link_handler || props.markup || has_link_run(props.runs))
        attach_node_handler(node, LabelLinkHandler { props.link_handler });

    text_bind(std::move(props.text), label_text_send(node, props.markup, props.font));

    if (auto* computed = std::get_if<qel::SharedFn<Color()>>(&props.colour.value)) {
        // No seed: the first run pushes the colour once, even when it has not changed since the build.
        qel_reactive::watch([fn = *computed] { return fn(); },
            [node](const Color& colour) {
                leaf::push(
                    node, tree::LabelValue { tree::LabelValue::Colour { leaf::rgba_of(colour) } }, relayout_none);
            });
    }
    return node;
}

PieceRecord<LinkProps> link(TextValue text, std::string target)
{
    LinkProps props;
    props.label.text = std::move(text);
    props.target = std::move(target);
    return piece_record(std::move(props));
}

NodeId link_build(LinkProps props, NodeId parent)
{
    LabelProps& label_props = props.label;
    if (tree::tree_supports(tree::Feature::TextLinks) != tree::FeatureSupport::Native) {
        // A backend without styled link text: a plain label in the link colour that follows the target on a tap.
        if (label_props.colour.is_unset())
            label_props.colour = ColorSource { link_colour };
        // This uses up the label part of props only; the target is a separate member and is still
        // whole for the tap action.
        auto record = piece_record(std::move(label_props));
        record.decorators.push_back(std::make_unique<TapDecorator>(
            [target = std::move(props.target)](double, double) { follow_link(target); }));
        AccessibilityDescription described;
        // Announced as a link.
        described.base.bits_b = 1;
        record.decorators.push_back(std::make_unique<AccessibilityDescriptionDecorator>(
            [described = std::move(described)]() mutable { return std::move(described); }));
        return std::move(record).build(parent);
    }

    // The live text is set aside because label_build binds whatever text it is given, and its
    // binding would send plain text without the link run. It therefore gets a fixed copy of the
    // current text, and the binding below follows the kept one.
    TextValue kept = label_props.text;
    std::string text = qel_core::text_get_untracked(label_props.text);
    std::optional<Color> colour = colour_now(label_props.colour);

    qel_spec::TextRun run;
    run.start = 0;
    run.end = text.size();
    run.foreground = colour;
    run.font = label_props.font;
    run.size_factor = label_props.size_factor;
    run.weight_step = label_props.weight;
    run.italic = label_props.italic;
    run.link = props.target;
    // The list takes a copy; the run itself stays behind as the pattern for later texts.
    label_props.runs = single_run_list(run);
    label_props.text = qel_core::text_fixed(std::move(text));
    auto node = tree::kind_node<tree::kinds::Label>(label_build(std::move(label_props), parent));

    // Each new text is one run over its whole length.
    text_bind(std::move(kept), [node, run](std::string next) {
        // Only the end depends on the text: going from "Docs" to "Documents" moves it from 4 to 9.
        // It must be taken before the text is moved away below.
        qel_spec::TextRun over = run;
        over.end = next.size();
        leaf::push(node,
            tree::LabelValue { tree::LabelValue::Styled { std::move(next), single_run_list(std::move(over)) } },
            relayout_node);
    });

    // The target can be moved here because the run already holds its own copy. Events other than a
    // tap are left alone.
    attach_node_handler(node, [target = std::move(props.target)](tree::NodeEventValue& value) {
        if (std::holds_alternative<event::Tap>(value))
            follow_link(target);
    });
    return node;
}

std::vector<qel_spec::TextRun> single_run_list(qel_spec::TextRun run)
{
    std::vector<qel_spec::TextRun> runs;
    runs.push_back(std::move(run));
    return runs;
}

void follow_link(std::string_view target)
{
    // A leading '#' marks a route inside the application: "#settings" navigates to "settings", and
    // other targets are opened externally. The empty test has to come first, since front() on an
    // empty view is undefined.
    if (!target.empty() && target.front() == '#')
        qel_core::nav::navigate_route(target.substr(1));
    else
        qel_core::tree::open_url_externally(target);
}

} // namespace qel_pieces
