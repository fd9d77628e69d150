/*
 * Checks what the label, link, divider, button and progress builders hand to the tree, and the
 * recording tree's own refusals. Apart from the button style and signal accessor tests, each test
 * works on a fresh leaf tree. A build leaves a copy of the node's props, and effects later push
 * values with a relayout byte. A test therefore reads the props for the starting state, then
 * writes signals, runs a turn each time and compares the ordered pushes. User input is simulated
 * by injecting events, whose outcome shows in captured counters, recorded routes or opened
 * addresses. Small helpers flatten the pushed variants into strings so that a whole history is
 * compared at once.
 */
#include "leaf_fixture.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/nav.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/divider.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/progress.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace qel_pieces;
using namespace qel_pieces::leaf_testing;
using qel_core::testing::inject_event;
namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

// Flattens the label values pushed to a node into one string each, in push order, so one
// comparison covers content, count and order. The read goes by kind, so a node that is not a label
// fails the test. Props from the build are not included, only later pushes.
std::vector<std::string> label_texts(const LeafTree& tree, NodeId node)
{
    std::vector<std::string> out;
    // A change that is none of the three alternatives tested here adds no string. Numbers go
    // through std::to_string, so a red of 0.5 reads "colour 0.500000", and a push that clears the
    // colour reads "colour -1.000000".
    for (const tree::LabelValue& value : tree.values_of<tree::kinds::Label>(node)) {
        if (auto* text = std::get_if<tree::LabelValue::Text>(&value.change))
            out.push_back("text " + text->text);
        else if (auto* styled = std::get_if<tree::LabelValue::Styled>(&value.change))
            out.push_back("styled " + styled->text + " runs " + std::to_string(styled->runs.size()));
        else if (auto* colour = std::get_if<tree::LabelValue::Colour>(&value.change))
            out.push_back("colour " + std::to_string(colour->colour ? colour->colour->r : -1));
    }
    return out;
}

// A navigation page that takes every route and notes the segments it was offered.
std::shared_ptr<std::vector<std::string>> route_recorder()
{
    // Shared between the page's closure and the caller, so the list outlives this function and the
    // test sees segments added after it returned.
    auto opened = std::make_shared<std::vector<std::string>>();
    auto page = std::make_shared<qel_core::nav::NavPage>();
    // Returning true claims the segment.
    page->open = [opened](std::string_view segment) {
        opened->push_back(std::string(segment));
        return true;
    };
    page->back = [] { return false; };
    page->top = [] { return std::string(); };
    // Takes a copy of the open callback, so it has to come after open is assigned. Pushed segments
    // then land in the same list as opened ones.
    page->push = page->open;
    page->segments = [] { return std::vector<std::string>(); };
    page->priority = [] { return uint64_t(0); };
    page->active = [] { return true; };
    qel_core::nav::nav_register_page(page);
    return opened;
}

} // namespace

// Sets the label's options together and reads them back from the props, so that the starting state
// needs no later push.
TEST(Label, NodePropsCarryTheTextStyleAndColour)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        NodeId node = label(qel_core::text_fixed("Hello"))
                          .font(qel_spec::CustomFontSize { 20 })
                          .weight(6)
                          .color(Color { 1, 0, 0, 1 })
                          .wrap()
                          .dim()
                          .text_alignment(TextAlignment::Trailing)
                          .build(root);
        const auto* props = tree.props_of<tree::kinds::Label>(node);
        ASSERT_TRUE(props);
        EXPECT_EQ(tree.node(node)->kind, "qel.label");
        EXPECT_EQ(props->text, "Hello");
        EXPECT_TRUE(props->runs.empty());
        // The font is optional. The assertion leaves the body here if it is empty, so the
        // dereferences below are not reached.
        ASSERT_TRUE(props->font);
        // A custom size travels as a style code plus a separate number: CustomSize and 20 here,
        // with the weight beside them.
        EXPECT_EQ(props->font->style, tree::TextStyleCode::CustomSize);
        EXPECT_EQ(props->font->custom_size, 20);
        EXPECT_EQ(props->font->weight, std::optional<uint8_t>(6));
        ASSERT_TRUE(props->colour);
        EXPECT_EQ(props->colour->r, 1);
        EXPECT_TRUE(props->wrap);
        EXPECT_TRUE(props->dim);
        EXPECT_EQ(props->alignment, qel_core::tree::TextAlignment::Trailing);
        // A fixed text and a fixed colour need no effect: nothing is pushed later.
        EXPECT_TRUE(tree.pushes.empty());
        // No run, link handler or markdown was given, so the build attaches no event handler
        // either.
        EXPECT_TRUE(tree.node(node)->handlers.empty());
    });
}

// Covers a named style, a custom size and a label with no font call, since the factor has to
// arrive in each case.
TEST(Label, TheSizeFactorTravelsWithANamedOrACustomFont)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto named = label(qel_core::text_fixed("a")).font(qel_spec::TextStyle::Body);
        // The factor is written straight into the record's props, which has to happen before build
        // consumes the record.
        named.props.size_factor = 1.5;
        auto custom = label(qel_core::text_fixed("b")).font(qel_spec::CustomFontSize { 20 });
        custom.props.size_factor = 0.5;
        NodeId named_node = std::move(named).build(root);
        NodeId custom_node = std::move(custom).build(root);
        NodeId plain_node = label(qel_core::text_fixed("c")).build(root);

        const auto& named_font = *tree.props_of<tree::kinds::Label>(named_node)->font;
        EXPECT_EQ(named_font.style, tree::text_style_code(qel_spec::TextStyle::Body));
        EXPECT_EQ(named_font.size_factor, 1.5);
        // The custom size is kept as given; the toolkit applies the factor once.
        const auto& custom_font = *tree.props_of<tree::kinds::Label>(custom_node)->font;
        EXPECT_EQ(custom_font.style, tree::TextStyleCode::CustomSize);
        EXPECT_EQ(custom_font.custom_size, 20);
        EXPECT_EQ(custom_font.size_factor, 0.5);
        // A label without a font call still carries a font in its props, with the neutral factor
        // 1.0.
        EXPECT_EQ(tree.props_of<tree::kinds::Label>(plain_node)->font->size_factor, 1.0);
    });
}

// The effect compares the computed text, not the signal behind it. Going from 1 to 2 keeps "few"
// and pushes nothing, 12 gives "many" and pushes once, and 15 gives "many" again and stays silent.
TEST(Label, AComputedTextIsPushedOnlyWhenItChangesAndAsksForLayout)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto count = qel_reactive::create_signal(1);
        NodeId node = label(qel_core::text_from_fn([count] {
            return std::string(count.get() > 9 ? "many" : "few");
        })).build(root);
        // The first text is computed during the build and placed in the props, which is why the
        // effect's first run has nothing to push.
        EXPECT_EQ(tree.props_of<tree::kinds::Label>(node)->text, "few");
        write_and_flush(count, 2);
        EXPECT_TRUE(tree.pushes.empty());
        write_and_flush(count, 12);
        write_and_flush(count, 15);
        EXPECT_EQ(label_texts(tree, node), std::vector<std::string> { "text many" });
        // The byte 1 asks for layout, since a new text can need a different size.
        EXPECT_EQ(tree.relayouts_of(node), std::vector<uint8_t> { 1 });
    });
}

// The computed string is the markdown source, so it is parsed again whenever the signal changes,
// and text and runs are sent together.
TEST(Label, MarkdownIsParsedAtBuildAndOnEveryChange)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto word = qel_reactive::create_signal(std::string("a"));
        NodeId node = label(qel_core::text_from_fn([word] { return "**" + word.get() + "** [x](#page)"; }))
                          .markdown()
                          .build(root);
        const auto* props = tree.props_of<tree::kinds::Label>(node);
        // The source "**a** [x](#page)" loses its markers. What remains is "a x" with two runs:
        // the first carries the bold weight step, the second the link target.
        EXPECT_EQ(props->text, "a x");
        ASSERT_EQ(props->runs.size(), 2u);
        EXPECT_EQ(props->runs[0].weight_step, 6);
        EXPECT_EQ(props->runs[1].link, std::optional<std::string>("#page"));
        // Markdown gets the link handler even when no run carries a link yet.
        EXPECT_EQ(tree.node(node)->handlers.size(), 1u);
        write_and_flush(word, std::string("bb"));
        // The reparsed source gives "bb x", still with two runs, sent as one styled value rather
        // than as a plain text followed by runs.
        EXPECT_EQ(label_texts(tree, node), std::vector<std::string> { "styled bb x runs 2" });
    });
}

// Each case breaks one rule for runs. A single bad run discards the whole set, and the text itself
// is kept unchanged.
TEST(Label, RunsThatDoNotFitTheTextAreDroppedWithOneWarning)
{
    struct Case {
        std::string text;
        std::vector<std::pair<size_t, size_t>> ranges;
        std::string warning;
    };
    // Offsets count bytes. In the second case the run 2..4 fits the six bytes but starts before
    // the previous end of 3. In the third, "ä" takes two bytes in UTF-8, so "äb" is three bytes
    // long: 1..3 ends within the text but starts inside the first character.
    const std::vector<Case> cases = {
        { "abc", { { 0, 4 } },
            "label runs ignored — run 0 ends at 4 but the text is 3 bytes; the text renders unstyled" },
        { "abcdef", { { 0, 3 }, { 2, 4 } },
            "label runs ignored — run 1 starts at 2 but the previous run ends at 3 — runs must be ascending and "
            "non-overlapping; the text renders unstyled" },
        { "äb", { { 1, 3 } },
            "label runs ignored — run 0 range 1..3 splits a multi-byte character; the text renders unstyled" },
        { "abc", { { 2, 1 } }, "label runs ignored — run 0 has an inverted range 2..1; the text renders unstyled" },
    };
    for (const Case& c : cases) {
        // Each case gets its own tree and log capture, so a warning from one case can't be counted
        // in the next.
        with_leaf_tree([&](LeafTree& tree, NodeId root) {
            // The capture must exist before the build, because the runs are checked while the
            // label is built.
            qel_core::testing::LogCapture log;
            std::vector<qel_spec::TextRun> runs;
            for (auto [start, end] : c.ranges) {
                qel_spec::TextRun run;
                run.start = start;
                run.end = end;
                runs.push_back(run);
            }
            NodeId node = label(qel_core::text_fixed(c.text)).runs(runs).build(root);
            const auto* props = tree.props_of<tree::kinds::Label>(node);
            EXPECT_EQ(props->text, c.text);
            EXPECT_TRUE(props->runs.empty());
            auto records = log.records();
            // Exactly one record is expected, so neither a second warning per run nor a repeated
            // check goes unnoticed. The case's text is printed on failure to tell the cases apart.
            ASSERT_EQ(records.size(), 1u) << c.text;
            EXPECT_EQ(records[0].target, "qel_pieces::leaves");
            EXPECT_EQ(records[0].message, c.warning);
        });
    }
}

// Differs from a computed text: the colour is in the props and is also pushed once when the effect
// first runs. Rewriting 0.5 then adds nothing, and 0.25 adds the second push.
TEST(Label, AComputedColourIsPushedOnceAtCreationThenOnChange)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto red = qel_reactive::create_signal(0.5);
        NodeId node = label(qel_core::text_fixed("x"))
                          .color_fn([red] {
                              return Color { red.get(), 0, 0, 1 };
                          })
                          .build(root);
        EXPECT_EQ(tree.props_of<tree::kinds::Label>(node)->colour->r, 0.5);
        write_and_flush(red, 0.5);
        write_and_flush(red, 0.25);
        EXPECT_EQ(label_texts(tree, node), (std::vector<std::string> { "colour 0.500000", "colour 0.250000" }));
        // Both pushes carry 0, because a colour doesn't alter the label's size.
        EXPECT_EQ(tree.relayouts_of(node), (std::vector<uint8_t> { 0, 0 }));
    });
}

// Compares the default rule with a handler of the caller's own. By default a target starting with
// "#" goes to navigation without the sign, and other targets are opened as addresses.
TEST(Label, LinksGoToTheHandlerOrByTheDefaultRule)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto routes = route_recorder();
        std::vector<std::string> handled;
        qel_spec::TextRun run;
        run.end = 1;
        run.link = "#settings";
        NodeId plain = label(qel_core::text_fixed("x")).build(root);
        NodeId linked = label(qel_core::text_fixed("x")).runs({ run }).build(root);
        // This label has no runs at all, yet giving it a link handler is enough for it to answer
        // link events.
        NodeId handled_node = label(qel_core::text_fixed("x"))
                                  .on_link([&](std::string_view target) { handled.push_back(std::string(target)); })
                                  .build(root);
        EXPECT_TRUE(tree.node(plain)->handlers.empty());
        inject_event(linked, event::LinkActivated { "#settings" });
        inject_event(linked, event::LinkActivated { "https://example.org/" });
        // An empty target has no "#", so it takes the address path and appears as an empty string
        // in the opened list.
        inject_event(linked, event::LinkActivated { "" });
        inject_event(handled_node, event::LinkActivated { "#settings" });
        // Only one "settings" is recorded although two nodes received "#settings": the label with
        // its own handler bypasses the default rule. That handler also gets the target untouched,
        // with its "#".
        EXPECT_EQ(*routes, std::vector<std::string> { "settings" });
        EXPECT_EQ(tree.opened_uris(), (std::vector<std::string> { "https://example.org/", "" }));
        EXPECT_EQ(handled, std::vector<std::string> { "#settings" });
    });
}

// The link's run has to follow the text's length: it ends at 2 for "ab" and at 3 once the text is
// "abc".
TEST(Link, IsOneLinkRunOverItsTextAndFollowsItsTargetOnATap)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto text = qel_reactive::create_signal(std::string("ab"));
        NodeId node = link(qel_core::text_from_fn([text] { return text.get(); }), "https://example.org/").build(root);
        const auto* props = tree.props_of<tree::kinds::Label>(node);
        ASSERT_EQ(props->runs.size(), 1u);
        EXPECT_EQ(props->runs[0].end, 2u);
        EXPECT_EQ(props->runs[0].link, std::optional<std::string>("https://example.org/"));
        // The run names no colour of its own, so how the link is coloured is left to the toolkit.
        EXPECT_FALSE(props->runs[0].foreground);
        write_and_flush(text, std::string("abc"));
        auto values = tree.values_of<tree::kinds::Label>(node);
        // One push brings the new text and its new run together, so the run never refers to the
        // older text.
        ASSERT_EQ(values.size(), 1u);
        auto& styled = std::get<tree::LabelValue::Styled>(values[0].change);
        EXPECT_EQ(styled.text, "abc");
        ASSERT_EQ(styled.runs.size(), 1u);
        EXPECT_EQ(styled.runs[0].start, 0u);
        EXPECT_EQ(styled.runs[0].end, 3u);
        EXPECT_EQ(tree.relayouts_of(node), std::vector<uint8_t> { 1 });
        // A plain tap is enough, with no link event from the toolkit, because the link covers the
        // label's whole text.
        inject_event(node, event::Tap { 1, 1 });
        EXPECT_EQ(tree.opened_uris(), std::vector<std::string> { "https://example.org/" });
    });
}

// Without toolkit support for links inside text, the link's look comes from the label's colour
// instead of a run, and its target is followed on a tap.
TEST(Link, WithoutStyledLinksItIsATappableLabelInTheLinkColour)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        // Must be set before the link is built, since the build chooses between the run and the
        // coloured label by this support level.
        tree.set_support(tree::Feature::TextLinks, tree::FeatureSupport::None);
        auto routes = route_recorder();
        NodeId outer = link(qel_core::text_fixed("More"), "#about").build(root);
        const auto* props = tree.props_of<tree::kinds::Label>(outer);
        ASSERT_TRUE(props);
        EXPECT_TRUE(props->runs.empty());
        ASSERT_TRUE(props->colour);
        EXPECT_EQ(props->colour->b, 1.0);
        EXPECT_EQ(props->colour->g, 0.478);
        inject_event(outer, event::Tap { 1, 1 });
        // The fallback uses the same default rule as a styled link, so "#about" reaches navigation
        // as "about".
        EXPECT_EQ(*routes, std::vector<std::string> { "about" });
    });
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree.set_support(tree::Feature::TextLinks, tree::FeatureSupport::Partial);
        auto record = link(qel_core::text_fixed("More"), "x");
        // A colour the caller has already put on the inner label wins over the link colour: green
        // stays 1.0 instead of becoming 0.478.
        record.props.label.colour = ColorSource { Color { 0, 1, 0, 1 } };
        NodeId outer = std::move(record).build(root);
        EXPECT_EQ(tree.props_of<tree::kinds::Label>(outer)->colour->g, 1.0);
    });
}

namespace {

// Answers the node's own size as a toolkit separator would: a horizontal line 1 high, as wide as offered.
struct SeparatorContext final : qel_core::layout::LayoutContext {
    // The last proposal measure_self received, kept so a test can see which way round the layout
    // asked.
    qel_core::layout::ProposedSize asked;
    qel_core::layout::Size measure_child(NodeId, qel_core::layout::ProposedSize) override { return {}; }
    void place_child(NodeId, qel_core::layout::NodeFrame) override { }
    void place_child_unmirrored(NodeId, qel_core::layout::NodeFrame) override { }
    qel_core::layout::LayoutTraits traits(NodeId) override { return {}; }
    std::vector<NodeId> children(NodeId) override { return {}; }
    // Without a proposed width it answers 10, and the height is 1 whatever is offered. A proposal
    // of 200 by 30 thus gives 200 by 1.
    qel_core::layout::Size measure_self(qel_core::layout::ProposedSize proposal) override
    {
        asked = proposal;
        return { proposal.width.value_or(10), 1 };
    }
    std::optional<double> child_baseline(NodeId, double, double) override { return std::nullopt; }
    void set_content_size(double, double) override { }
    double scroll_bar_thickness(bool) override { return 0; }
    void report_overflow(double) override { }
};

} // namespace

// A divider fills only the axis it runs along. The separator that gets measured is a horizontal
// one, so the vertical layout has to swap the axes on the way in and again on the way out.
TEST(Divider, SpansItsAxisAndAVerticalOneMeasuresTheSeparatorAcross)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        NodeId across = divider(DividerOrientation::Horizontal).build(root);
        NodeId down = divider(DividerOrientation::Vertical).build(root);
        NodeId gap = spacer().build(root);
        EXPECT_EQ(tree.props_of<tree::kinds::Divider>(across)->vertical, 0);
        EXPECT_EQ(tree.props_of<tree::kinds::Divider>(down)->vertical, 1);
        EXPECT_TRUE(tree.node(across)->params.fills_width);
        EXPECT_FALSE(tree.node(across)->params.fills_height);
        EXPECT_TRUE(tree.node(down)->params.fills_height);
        EXPECT_FALSE(tree.node(down)->params.fills_width);
        EXPECT_TRUE(tree.node(gap)->params.spacer);
        // The spacer exists for layout alone and gets no toolkit element.
        EXPECT_FALSE(tree.node(gap)->realised);

        SeparatorContext cx;
        // The offer of 30 by 200 is turned into 200 by 30 for the separator, which answers 200 by
        // 1. Turned back, the divider is 1 wide and 200 high.
        auto size = tree.node(down)->layout->measure(cx, {}, { 30, 200 });
        EXPECT_EQ(cx.asked, (qel_core::layout::ProposedSize { 200, 30 }));
        EXPECT_EQ(size, (qel_core::layout::Size { 1, 200 }));
        // The same offer leaves the spacer at zero: its measured size claims no room of its own.
        EXPECT_EQ(tree.node(gap)->layout->measure(cx, {}, { 30, 200 }), (qel_core::layout::Size { 0, 0 }));
    });
}

// The caller always gets a node it can use under the wanted parent: the same one if it is alive,
// otherwise a new spacer.
TEST(Divider, ReMountingMovesALiveNodeAndPutsASpacerForAGoneOne)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        NodeId first = tree.add("test.box", root);
        NodeId second = tree.add("test.box", root);
        NodeId moved = label(qel_core::text_fixed("x")).build(first);
        EXPECT_EQ(reparent_or_placeholder(moved, second), moved);
        EXPECT_EQ(tree.node(moved)->parent, second);
        // Mounting again under the parent it already has returns the same node and is no error.
        EXPECT_EQ(reparent_or_placeholder(moved, second), moved);
        // From here the id is stale, so the next call has to notice that the node is gone instead
        // of moving it.
        tree::tree_remove_node(moved);
        NodeId placeholder = reparent_or_placeholder(moved, first);
        EXPECT_NE(placeholder, moved);
        EXPECT_EQ(tree.node(placeholder)->parent, first);
        EXPECT_TRUE(tree.node(placeholder)->params.spacer);
    });
}

namespace {

// The button counterpart of the label helper: one string for each pushed change, in order, built
// from whichever alternative the value holds.
std::vector<std::string> button_changes(const LeafTree& tree, NodeId node)
{
    std::vector<std::string> out;
    for (const tree::ButtonValue& value : tree.values_of<tree::kinds::Button>(node)) {
        // The branch is picked by the alternative's type at compile time, and an alternative
        // without a branch adds no string. A content change lists the text, the icon name or "-",
        // and " only" for an icon alone. A style change lists the style's number and the tint's
        // green, as in "style 3 0.500000".
        std::visit(
            [&](const auto& change) {
                using T = std::decay_t<decltype(change)>;
                if constexpr (std::is_same_v<T, tree::ButtonValue::Title>)
                    out.push_back("title " + change.text);
                else if constexpr (std::is_same_v<T, tree::ButtonValue::Content>)
                    out.push_back("content " + change.text + " " + change.icon_name.value_or("-")
                        + (change.icon_only ? " only" : ""));
                else if constexpr (std::is_same_v<T, tree::ButtonValue::Enabled>)
                    out.push_back(change.enabled ? "enabled" : "disabled");
                else if constexpr (std::is_same_v<T, tree::ButtonValue::Checked>)
                    out.push_back(change.checked ? "checked" : "unchecked");
                else if constexpr (std::is_same_v<T, tree::ButtonValue::Style>)
                    out.push_back("style " + std::to_string(uint8_t(change.style.style)) + " "
                        + std::to_string(change.style.tint.g));
            },
            value.change);
    }
    return out;
}

} // namespace

// Covers which setting wins when several are given, and that symbols and image assets share one
// icon name field.
TEST(Button, NodePropsTakeTheTintOverTheStyleAndNameTheIcon)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        NodeId tinted = button(qel_core::text_fixed("Go")).suggested().tint(Color { 0, 0.5, 0, 1 }).build(root);
        NodeId styled
            = button(qel_core::text_fixed("Go")).suggested().symbol(qel_spec::Symbol::Add).icon_only().build(root);
        NodeId asset = button(qel_core::text_fixed("Go"))
                           .image_asset("logo")
                           .enabled_fn([] { return false; })
                           .checked_fn([] { return true; })
                           .build(root);
        const auto* t = tree.props_of<tree::kinds::Button>(tinted);
        // The tint replaces the suggested style even though both were requested; the style kind
        // itself becomes Tinted.
        EXPECT_EQ(t->style.style, tree::ButtonStyleKind::Tinted);
        EXPECT_EQ(t->style.tint.g, 0.5);
        EXPECT_FALSE(t->icon_name);
        const auto* s = tree.props_of<tree::kinds::Button>(styled);
        EXPECT_EQ(s->style.style, tree::ButtonStyleKind::Suggested);
        EXPECT_EQ(s->icon_name, std::optional<std::string>("Add"));
        EXPECT_TRUE(s->icon_only);
        const auto* a = tree.props_of<tree::kinds::Button>(asset);
        EXPECT_EQ(a->text, "Go");
        EXPECT_EQ(a->icon_name, std::optional<std::string>("logo"));
        // The flags are stored as numbers. The checked state travels in the field called flag,
        // next to enabled.
        EXPECT_EQ(a->enabled, 0);
        EXPECT_EQ(a->flag, 1);
        // Flags and colours go out once at creation, without layout; a fixed title with an icon pushes nothing.
        EXPECT_EQ(button_changes(tree, asset), (std::vector<std::string> { "checked", "disabled" }));
        EXPECT_EQ(tree.relayouts_of(asset), (std::vector<uint8_t> { 0, 0 }));
        EXPECT_TRUE(button_changes(tree, styled).empty());
    });
}

// Asking for the secondary style replaces a suggested one but leaves a flat one alone. Only the
// records' settings are read, so nothing is built and no tree is needed.
TEST(Button, TheSecondaryStyleKeepsOnlyAFlatButton)
{
    EXPECT_EQ(button(qel_core::text_fixed("")).flat().secondary().props.setting, button_style_flat);
    EXPECT_EQ(button(qel_core::text_fixed("")).suggested().secondary().props.setting, button_style_secondary);
    EXPECT_EQ(button(qel_core::text_fixed("")).secondary().props.setting, button_style_secondary);
}

// Two buttons share the title signal, to show that an icon changes how a title is sent: alone as a
// title, or together with the icon name as one content value.
TEST(Button, EachComputedPropertyPushesOnlyItsChanges)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto name = qel_reactive::create_signal(std::string("Open"));
        auto green = qel_reactive::create_signal(0.5);
        auto symbol = qel_reactive::create_signal(qel_spec::Symbol::Remove);
        NodeId titled = button(qel_core::text_from_fn([name] {
            return name.get();
        })).tint_fn([green] {
               return Color { 0, green.get(), 0, 1 };
           }).build(root);
        NodeId iconic = button(qel_core::text_from_fn([name] {
            return name.get();
        })).symbol_fn([symbol] {
               return symbol.get();
           }).build(root);
        // The computed tint is pushed once at creation. The titles and the symbol are not, as they
        // are already in the props.
        EXPECT_EQ(button_changes(tree, titled), std::vector<std::string> { "style 3 0.500000" });
        EXPECT_TRUE(button_changes(tree, iconic).empty());
        write_and_flush(name, std::string("Close"));
        // This write and the next repeat the current value, so neither adds a push.
        write_and_flush(green, 0.5);
        write_and_flush(symbol, qel_spec::Symbol::Remove);
        write_and_flush(symbol, qel_spec::Symbol::Delete);
        EXPECT_EQ(button_changes(tree, titled), (std::vector<std::string> { "style 3 0.500000", "title Close" }));
        // The style push has 0 and the title push 1: only the title can change the button's size.
        EXPECT_EQ(tree.relayouts_of(titled), (std::vector<uint8_t> { 0, 1 }));
        // Each content push carries both parts as they stand. The title change repeats the icon
        // "Remove", and the symbol change repeats the title "Close".
        EXPECT_EQ(button_changes(tree, iconic),
            (std::vector<std::string> { "content Close Remove", "content Close Delete" }));
        EXPECT_EQ(tree.relayouts_of(iconic), (std::vector<uint8_t> { 1, 1 }));
    });
}

// Counts presses through one button's life. The two presses come from the first activation and
// from the one after the flag is set back to true.
TEST(Button, TapsRunTheHandlerOnlyWhileEnabledAndTheOwnerLives)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        (void)tree;
        int never = 0;
        int presses = 0;
        auto enabled = qel_reactive::create_signal(true);
        NodeId disabled
            = button(qel_core::text_fixed("x")).enabled_fn([] { return false; }).action([&] { ++never; }).build(root);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        // Building under the child owner ties the handler to that owner's life. The enabled signal
        // is created outside it and survives the disposal, so the last ignored press is due to the
        // owner being gone, not to the flag.
        NodeId live = qel_reactive::with_owner(owner, [&] {
            return button(qel_core::text_fixed("x"))
                .enabled_fn([enabled] { return enabled.get(); })
                .action([&] { ++presses; })
                .build(root);
        });
        inject_event(disabled, event::Activate {});
        inject_event(live, event::Activate {});
        // The enabled flag is read when the button is pressed, not when it was built.
        enabled.set(false);
        inject_event(live, event::Activate {});
        enabled.set(true);
        // A tap event doesn't count as a press: the handler answers Activate, otherwise the total
        // would be 3.
        inject_event(live, event::Tap { 0, 0 });
        inject_event(live, event::Activate {});
        qel_reactive::dispose_owner(owner);
        inject_event(live, event::Activate {});
        EXPECT_EQ(never, 0);
        EXPECT_EQ(presses, 2);
    });
}

// Clamping comes before the comparison with the last value, so two different out-of-range
// fractions can count as no change.
TEST(Progress, FractionsAreClampedAndOnlyComputedSourcesFollow)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        NodeId fixed = progress_bar(ValueSource<double>::fixed(1.5)).build(root);
        auto fraction = qel_reactive::create_signal(0.2);
        NodeId computed
            = progress_bar(ValueSource<double>::computed([fraction] { return fraction.get(); })).build(root);
        NodeId spinner = activity_indicator(FlagSource::fixed(true), true).build(root);
        NodeId small = activity_indicator(FlagSource::fixed(true)).build(root);

        EXPECT_EQ(tree.props_of<tree::kinds::Progress>(fixed)->fraction, std::optional<double>(1.0));
        EXPECT_TRUE(tree.node(fixed)->params.fills_width);
        // An activity indicator carries no fraction at all, which is what marks it as
        // indeterminate.
        EXPECT_FALSE(tree.props_of<tree::kinds::Progress>(spinner)->fraction);
        EXPECT_TRUE(tree.props_of<tree::kinds::Progress>(spinner)->large);
        EXPECT_FALSE(tree.props_of<tree::kinds::Progress>(small)->large);
        EXPECT_FALSE(tree.node(spinner)->params.fills_width);

        write_and_flush(fraction, -0.3);
        write_and_flush(fraction, -0.1);
        write_and_flush(fraction, 0.7);
        std::vector<double> pushed;
        for (auto& value : tree.values_of<tree::kinds::Progress>(computed))
            pushed.push_back(std::get<tree::ProgressValue::Fraction>(value.change).value);
        // The first fraction, 0.2, stays in the props. Then -0.3 clamps to 0.0 and is pushed, -0.1
        // clamps to the same 0.0 and is skipped, and 0.7 is pushed.
        EXPECT_EQ(pushed, (std::vector<double> { 0.0, 0.7 }));
        EXPECT_EQ(tree.relayouts_of(computed), (std::vector<uint8_t> { 0, 0 }));
        EXPECT_EQ(tree.relayouts_of(fixed).size(), 0u);
    });
}

// NaN is unequal to itself, so comparing with the last value can't hold a NaN back, and clamping
// leaves it as it is.
TEST(Progress, ANaNFractionIsPushedOnEveryRunAndTheSpinnerFollowsItsFlag)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto fraction = qel_reactive::create_signal(std::nan(""));
        NodeId bar = progress_bar(ValueSource<double>::computed([fraction] { return fraction.get(); })).build(root);
        EXPECT_TRUE(std::isnan(*tree.props_of<tree::kinds::Progress>(bar)->fraction));
        auto moving = qel_reactive::create_signal(true);
        NodeId spinner = activity_indicator(FlagSource::computed([moving] { return moving.get(); })).build(root);
        // A determinate bar never follows an animation flag, an indeterminate one never a fraction.
        size_t after_build = tree.values_of<tree::kinds::Progress>(bar).size();
        EXPECT_TRUE(tree.values_of<tree::kinds::Progress>(spinner).empty());
        write_and_flush(fraction, std::nan(""));
        EXPECT_EQ(tree.values_of<tree::kinds::Progress>(bar).size(), after_build + 1);
        write_and_flush(moving, true);
        write_and_flush(moving, false);
        write_and_flush(moving, true);
        std::vector<bool> spun;
        for (auto& value : tree.values_of<tree::kinds::Progress>(spinner))
            spun.push_back(std::get<tree::ProgressValue::Animating>(value.change).animating);
        // Writing true over true changes nothing, so only the change to false and the one back to
        // true are pushed, without layout.
        EXPECT_EQ(spun, (std::vector<bool> { false, true }));
        EXPECT_EQ(tree.relayouts_of(spinner), (std::vector<uint8_t> { 0, 0 }));
    });
}

// The starting flag is in the props for fixed and computed sources alike, so the first push marks
// a real change: false over false is silent, true is sent.
TEST(Progress, ASpinnerBuiltStillCarriesItsFlagAndStartsOnlyWhenItChanges)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        NodeId still = activity_indicator(FlagSource::fixed(false)).build(root);
        NodeId moving = activity_indicator(FlagSource::fixed(true)).build(root);
        auto flag = qel_reactive::create_signal(false);
        NodeId computed = activity_indicator(FlagSource::computed([flag] { return flag.get(); })).build(root);
        EXPECT_FALSE(tree.props_of<tree::kinds::Progress>(still)->animating);
        EXPECT_TRUE(tree.props_of<tree::kinds::Progress>(moving)->animating);
        EXPECT_FALSE(tree.props_of<tree::kinds::Progress>(computed)->animating);

        write_and_flush(flag, false);
        EXPECT_TRUE(tree.values_of<tree::kinds::Progress>(computed).empty());
        write_and_flush(flag, true);
        auto pushed = tree.values_of<tree::kinds::Progress>(computed);
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_TRUE(std::get<tree::ProgressValue::Animating>(pushed[0].change).animating);
    });
}

TEST(ValueSources, SignalFlagAccessorsReadTrackedAndWriteWhileAlive)
{
    qel_core::testing::run_fresh([] {
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        // Created under the child owner, so that disposing the owner later ends the signal while
        // the accessors are still held.
        auto flag = qel_reactive::with_owner(owner, [] { return qel_reactive::create_signal(false); });
        auto [get, set] = flag_source_from_signal(flag);
        int runs = 0;
        // The effect keeps its own copy of the getter. Reading through it has to register the
        // dependency, or the count would stay at the 1 from the first run.
        qel_reactive::create_effect([&, get = get] {
            get();
            ++runs;
        });
        set(true);
        qel_reactive::run_reactive_turn();
        EXPECT_TRUE(flag.get_untracked());
        EXPECT_EQ(runs, 2);
        // After disposal the two accessors differ: a write is ignored without a stop, while a read
        // stops with a message naming the disposed signal.
        qel_reactive::dispose_owner(owner);
        set(false);
        EXPECT_NE(stop_text([&] { get(); }).find("read of disposed Signal"), std::string::npos);
    });
}

// The fixture's reads by kind: a node read as a kind it is not, a kind whose props are not kept, or a node that is
// gone fails the test with the reason instead of answering nothing.
TEST(LeafTree, AReadThatDoesNotMatchTheNodesKindFailsTheTest)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        // The local variable hides the builder of the same name, hence the qualified call.
        NodeId label = qel_pieces::label(qel_core::text_fixed("kept")).build(root);
        // Added directly with a kind the fixture keeps no props for, so it passes the kind check
        // and fails at the lookup of the props.
        NodeId scroll = tree.add("qel.scroll", root);
        NodeId gone = tree.add("qel.label", root);
        tree::tree_remove_node(gone);
        ASSERT_EQ(tree.props_of<tree::kinds::Label>(label)->text, "kept");
        struct Case {
            const char* read;
            std::function<void()> body;
            std::string reason;
        };
        // The bodies capture the nodes by reference and run inside the loop below, while this
        // body's locals are still alive.
        std::vector<Case> cases {
            { "a label's props as a button's", [&] { tree.props_of<tree::kinds::Button>(label); },
                "(qel.label) read as qel.button" },
            { "a label's values as a toggle's", [&] { tree.values_of<tree::kinds::Toggle>(label); },
                "(qel.label) read as qel.toggle" },
            { "props of a kind not kept", [&] { tree.props_of<tree::kinds::Scroll>(scroll); },
                "(qel.scroll) are not kept" },
            { "values of a node gone", [&] { tree.values_of<tree::kinds::Label>(gone); }, "(gone) read as qel.label" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.read);
            std::string stop;
            // Each bad read both records a test failure and panics. The macro takes up the
            // recorded failure and checks its text, stop_text catches the panic, and the next line
            // looks for the same reason in the panic's text.
            EXPECT_NONFATAL_FAILURE(stop = stop_text(c.body), c.reason);
            EXPECT_NE(stop.find(c.reason), std::string::npos) << stop;
        }
        // Props of another type under a kind's name are reported at the build.
        int other = 0;
        // An int stands under the label's kind name here. The copy step finds the wrong type and
        // records a failure but doesn't panic, so no stop has to be caught.
        EXPECT_NONFATAL_FAILURE(tree::tree_build_named("qel.label", qel::ErasedRef::of(other), {}),
            "qel.label built with props of another type");
    });
}
