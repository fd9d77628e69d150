// The single settings row: the node and props a row piece builds, its handler, the updates its effects push, the
// accessory's layout at the trailing edge, and which page rows become native rows.
#include "qel_core/layout/layout_object.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_piece_settings/pieces_support.hpp"
#include "qel_piece_settings/row_piece.hpp"
#include "qel_piece_settings/rows.hpp"
#include "qel_pieces/decorators/behaviour.hpp"
#include "qel_pieces/piece.hpp"
#include "settings_fixture.hpp"

using namespace qel_piece_settings;
using namespace qel_piece_settings::testing;
using qel_core::text_fixed;
namespace layout = qel_core::layout;

namespace {

// Answers the row's own size and the accessory's, remembering what the accessory was offered and where it went.
class RowLayoutProbe final : public layout::LayoutContext {
public:
    // The expected numbers below are worked from these fixed answers: the row alone wants 250 by
    // 40 and its accessory 60 by 32, whatever they are offered.
    layout::Size own { 250, 40 };
    layout::Size accessory { 60, 32 };
    std::vector<layout::ProposedSize> offered;
    std::optional<layout::NodeFrame> placed;

    // Records each proposal, because the width a row offers its accessory is itself under test.
    // The answer ignores it, so an offer of 126 still yields 60.
    layout::Size measure_child(NodeId, layout::ProposedSize proposal) override
    {
        offered.push_back(proposal);
        return accessory;
    }
    // Both ways of placing write to the same field, so the check on the frame holds whichever one
    // the layout calls.
    void place_child(NodeId, layout::NodeFrame frame) override { placed = frame; }
    void place_child_unmirrored(NodeId, layout::NodeFrame frame) override { placed = frame; }
    layout::LayoutTraits traits(NodeId) override { return {}; }
    std::vector<NodeId> children(NodeId) override { return {}; }
    layout::Size measure_self(layout::ProposedSize) override { return own; }
    std::optional<double> child_baseline(NodeId, double, double) override { return std::nullopt; }
    void set_content_size(double, double) override { }
    double scroll_bar_thickness(bool) override { return 0; }
    void report_overflow(double) override { }
};

struct AccessoryWidths {
    std::vector<std::pair<uint64_t, double>> told;
};

void install_rows(const std::shared_ptr<AccessoryWidths>& widths)
{
    // The callback holds its own share of the list, so the list stays valid while the toolkit is
    // installed, even when the caller keeps no pointer, as in the page rows test.
    install_row_toolkit(RowToolkit { qel::SharedFn<void(uint64_t, double)>(
        [widths](uint64_t key, double width) { widths->told.emplace_back(key, width); }) });
}

ModelRef empty_model()
{
    return Preferences {}.install();
}

} // namespace

// Takes a toggle row from build to activation: the props hold its first state, events sent to its
// node change the signal behind the switch, and a change of its enabled flag arrives as a pushed
// update.
TEST(SettingsRowPiece, NativeRowCarriesPropsAccessoryAndActivation)
{
    run_settings([](SettingsWorld& world) {
        world.tree->keep_props<RowNodeKind>();
        auto widths = std::make_shared<AccessoryWidths>();
        auto flag = qel_reactive::create_signal<bool>(false);
        auto allowed = qel_reactive::create_signal<bool>(true);
        // The enabled flag reads its signal with tracking, so a later change of `allowed` reaches
        // the node without a rebuild.
        Row toggle_row
            = row(row_kind::Toggle { flag }, text_fixed("Wrap lines"))
                  .with_subtitle(text_fixed("In every editor"))
                  .with_enabled(FlagSource::computed(qel::SharedFn<bool()>([allowed] { return allowed.get(); })));
        ModelRef model = empty_model();

        // Without the toolkit's rows the page lays the row out itself.
        EXPECT_FALSE(native_row_piece(model, toggle_row, 0));
        install_rows(widths);
        NodeId node = qel_pieces::build_piece(row_piece_build(model, toggle_row, 0), world.root);
        const auto* n = world.tree->node(node);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->kind, row_kind_name);
        EXPECT_TRUE(n->params.fills_width); // the row grows along the width it is offered
        const RowProps* props = world.tree->props_of<RowNodeKind>(node);
        ASSERT_TRUE(props);
        EXPECT_EQ(props->title, "Wrap lines");
        EXPECT_EQ(props->subtitle, "In every editor");
        EXPECT_TRUE(props->activatable && props->sensitive && !props->caption_only);
        EXPECT_NE(props->slot_key, 0u);
        // The switch sits in the row's single child, the accessory; title and subtitle are props
        // and add no nodes.
        ASSERT_EQ(n->children.size(), 1u);
        EXPECT_EQ(world.tree->nodes_of("qel.toggle", node).size(), 1u);

        // A row activation and a tap flip the switch; a disabled row does nothing.
        send_named(node, event_activate, "");
        EXPECT_TRUE(flag.get_untracked());
        // The tap goes to the row's node, not to the switch, and still flips the value back from
        // true to false.
        qel_core::tree::deliver_native_event(node.word(), qel_core::tree::event::Tap {});
        EXPECT_FALSE(flag.get_untracked());
        send_named(node, event_select, "x"); // any other event is ignored
        EXPECT_FALSE(flag.get_untracked());
        allowed.set(false);
        settle();
        send_named(node, event_activate, "");
        EXPECT_FALSE(flag.get_untracked());
        // The whole list is compared, so this also shows that the two flips of the switch pushed
        // nothing to the row, and that its initial enabled state came with the props, not as an
        // update.
        EXPECT_EQ(
            world.tree->values_of<RowNodeKind>(node), (std::vector<RowUpdate> { { row_update::Sensitive { false } } }));
        // Takes the toolkit out again: the check for no native row near the start of this test
        // holds only while none is installed.
        install_row_toolkit(std::nullopt);
    });
}

// What the effects read at build is already in the props, so they must push nothing then; from
// there on each change is sent as an update. The row with fixed texts is the control case, and its
// list must stay empty.
TEST(SettingsRowPiece, EffectsAreSilentFirstAndSendEveryLaterChange)
{
    run_settings([](SettingsWorld& world) {
        auto title = qel_reactive::create_signal<std::string>("One");
        RowPiece fixed;
        fixed.title = text_fixed("Fixed");
        fixed.enabled = FlagSource::fixed(true);
        NodeId still = settings_row_piece_build(std::move(fixed), world.root);

        RowPiece dynamic;
        dynamic.title = qel_core::text_from_fn([title] { return title.get(); });
        dynamic.subtitle = qel_core::text_from_fn([title] { return title.get() + " below"; });
        NodeId moving = settings_row_piece_build(std::move(dynamic), world.root);
        EXPECT_TRUE(world.tree->values_of<RowNodeKind>(moving).empty());
        title.set("Two");
        // A turn after each write lets the effects read "Two" before "Three" replaces it.
        settle();
        title.set("Three");
        settle();
        EXPECT_TRUE(world.tree->values_of<RowNodeKind>(still).empty());
        // Order counts in this comparison: within a turn the title goes out before the subtitle,
        // since both read the same signal.
        EXPECT_EQ(world.tree->values_of<RowNodeKind>(moving),
            (std::vector<RowUpdate> { { row_update::Title { "Two" } }, { row_update::Subtitle { "Two below" } },
                { row_update::Title { "Three" } }, { row_update::Subtitle { "Three below" } } }));
    });
}

// Drives the row's layout against a probe with fixed sizes, so each expected number is plain
// arithmetic. The 24 taken off the width is two margins of 12.
TEST(SettingsRowPiece, AccessorySitsAtTheTrailingEdgeAndReservesItsWidth)
{
    run_settings([](SettingsWorld& world) {
        world.tree->keep_props<RowNodeKind>();
        auto widths = std::make_shared<AccessoryWidths>();
        install_rows(widths);
        // Builds a row with the given minimum and hands back its node and layout, so a case can
        // call the layout directly.
        auto layout_of = [&](std::optional<double> minimum) {
            RowPiece piece;
            piece.title = text_fixed("Row");
            piece.accessory_min_width = minimum;
            piece.accessory = qel_pieces::box_record(qel_pieces::label(text_fixed("x")));
            NodeId node = settings_row_piece_build(std::move(piece), world.root);
            return std::pair { node, world.tree->node(node)->layout };
        };
        struct Case {
            std::optional<double> minimum;
            std::optional<double> offered;
        };
        // 400 − 250 − 24 = 126, raised to a larger minimum; no minimum offers no width.
        for (Case c : { Case { 100, 126 }, Case { 160, 160 }, Case { std::nullopt, std::nullopt } }) {
            auto [node, row_layout] = layout_of(c.minimum);
            RowLayoutProbe probe;
            layout::Size size = row_layout->measure(probe, { node }, { 400, std::nullopt });
            // With a minimum of 100 the remaining 126 wins, and with 160 the minimum wins. Without
            // a minimum the offer carries no width, although the row itself was offered 400.
            EXPECT_EQ(probe.offered.at(0).width, c.offered);
            // The row takes the full width offered, not the 334 that its parts add up to.
            EXPECT_EQ(size.width, 400);
            EXPECT_EQ(size.height, 44); // the accessory's 32 and 12, over the row's own 40
        }

        auto [node, row_layout] = layout_of(std::nullopt);
        RowLayoutProbe probe;
        row_layout->place(probe, { node }, { 0, 0, 400, 56 });
        // The trailing edge at 400, less a margin of 12 and the width of 60, gives x 328. A height
        // of 32 centred in 56 leaves 12 above.
        EXPECT_EQ(probe.placed, (layout::NodeFrame { 328, 12, 60, 32 }));
        ASSERT_FALSE(widths->told.empty());
        // The reported width is the accessory's 60 and one margin of 12. Rows measured earlier in
        // this test may have reported too, so the last entry is taken, and its key must be this
        // row's.
        EXPECT_EQ(widths->told.back(),
            (std::pair<uint64_t, double> { world.tree->props_of<RowNodeKind>(node)->slot_key, 72 }));

        // Unconstrained: the row's own width with the accessory and both margins.
        EXPECT_EQ(row_layout->measure(probe, { node }, {}).width, 250 + 60 + 24);
        install_row_toolkit(std::nullopt);
    });
}

TEST(SettingsRowPiece, PageRowsByKind)
{
    run_settings([](SettingsWorld& world) {
        world.tree->keep_props<RowNodeKind>();
        install_rows(std::make_shared<AccessoryWidths>());
        ModelRef model = empty_model();
        int ran = 0;
        qel::SharedFn<void()> handler([&ran] { ++ran; });
        struct Case {
            Row row;
            // Whether the row becomes a row node; for rows that do not, the loop stops before it
            // looks at the fields below.
            bool native;
            bool activatable;
            bool caption_only;
            std::optional<std::string> icon;
        };
        // The destructive action has to stay first, because it is built again by index after the
        // loop.
        Case cases[] = {
            { row(row_kind::Action { std::nullopt, std::nullopt, std::nullopt, handler, true }, text_fixed("Erase")),
                true, false, false, std::nullopt },
            { row(row_kind::Action { std::nullopt, std::nullopt, std::nullopt, handler, false }, text_fixed("Go"))
                    .with_subtitle(text_fixed("Starts it")),
                true, false, true, std::nullopt },
            { row(row_kind::Link { "https://example.org/" }, text_fixed("Site")), true, true, false,
                "adw-external-link-symbolic" },
            { row(row_kind::Page { PieceBuilder([] { return empty_piece(); }) }, text_fixed("More")), true, true, false,
                "go-next-symbolic" },
            { row(row_kind::Note {}, text_fixed("A note")), false, false, false, std::nullopt },
            { row(row_kind::Custom { PieceBuilder([] { return empty_piece(); }) }, text_fixed("Own")), false, false,
                false, std::nullopt },
        };
        for (Case& c : cases) {
            std::string title = qel_core::text_get_untracked(c.row.title);
            // Note and custom rows get a node of another kind, so the kind is checked before any
            // props are read.
            NodeId node = qel_pieces::build_piece(row_piece_build(model, c.row, 0), world.root);
            // Only a native row is a row node.
            const RowProps* props
                = world.tree->is_kind<RowNodeKind>(node) ? world.tree->props_of<RowNodeKind>(node) : nullptr;
            ASSERT_EQ(props != nullptr, c.native) << title;
            if (!props)
                continue;
            // An action row is not activatable as a whole, while link and page rows are, and those
            // two also carry an icon.
            EXPECT_EQ(props->activatable, c.activatable) << title;
            // Of the two actions, "Go" has a subtitle and is the caption row, so its props are
            // titled "Starts it"; "Erase" keeps its own title.
            EXPECT_EQ(props->caption_only, c.caption_only) << title;
            EXPECT_EQ(props->icon, c.icon) << title;
            // A caption row shows the subtitle as its title.
            EXPECT_EQ(props->title, c.caption_only ? "Starts it" : title);
        }
        // The destructive action's button asks its widget for the destructive style.
        NodeId erase = qel_pieces::build_piece(row_piece_build(model, cases[0].row, 0), world.root);
        auto buttons = world.tree->nodes_of("qel.button", erase);
        ASSERT_EQ(buttons.size(), 1u);
        // The style request is recorded as a value on the button's node because the fixture's tree
        // gives realised nodes a widget handle.
        auto tweaks = world.tree->values_of<qel_core::tree::kinds::Button, qel_pieces::WidgetTweak>(buttons[0]);
        ASSERT_EQ(tweaks.size(), 1u);
        EXPECT_EQ(tweaks[0].add_style_class, "destructive-action");
        install_row_toolkit(std::nullopt);
    });
}

// The controls are built directly here, without a row around them, and their nodes are then looked
// up by kind beneath the built node.
TEST(SettingsRowControls, SliderAndTextFieldRowsCarryTheirValuesIdsAndSecrecy)
{
    run_settings([](SettingsWorld& world) {
        namespace t = qel_core::tree;
        world.tree->keep_props<t::kinds::Slider>();
        world.tree->keep_props<t::kinds::Label>();
        auto zoom = qel_reactive::create_signal<double>(0.5);
        // Starts out false, so the slider is disabled from its first build and no turn is needed.
        auto allowed = qel_reactive::create_signal<bool>(false);
        // The formatter scales and then cuts toward zero: 0.5 becomes 50 and the text "50 %".
        row_kind::Slider slider { 0.25, 0, 1, zoom,
            qel::SharedFn<std::string(double)>([](double v) { return std::to_string(int(v * 100)) + " %"; }) };
        Row slider_row
            = row(slider, text_fixed("Zoom"))
                  .set_id(qel_pieces::keyed_id(ids::pref, "zoom"))
                  .with_enabled(FlagSource::computed(qel::SharedFn<bool()>([allowed] { return allowed.get(); })));
        // Whatever the place changes in the arrangement, the value, enabled state, ids and text
        // must be the same in all three.
        for (ControlPlace place : { ControlPlace::Column, ControlPlace::Panel, ControlPlace::NativeRow }) {
            NodeId built = qel_pieces::build_piece(slider_control(slider_row, slider, place), world.root);
            auto sliders = world.tree->nodes_of("qel.slider", built);
            ASSERT_EQ(sliders.size(), 1u);
            const auto* slider_props = world.tree->props_of<t::kinds::Slider>(sliders[0]);
            ASSERT_TRUE(slider_props);
            EXPECT_EQ(slider_props->value, 0.5);
            EXPECT_EQ(slider_props->enabled, 0); // the row is disabled
            EXPECT_EQ(world.tree->node(sliders[0])->id, "pref:zoom");
            auto labels = world.tree->nodes_of("qel.label", built);
            ASSERT_EQ(labels.size(), 1u);
            // The row's id is the key inside the label's id, so its colon is written %3A and the
            // one plain colon left separates prefix from key.
            EXPECT_EQ(world.tree->node(labels[0])->id, "pref_value:pref%3Azoom"); // the row id, escaped
            ASSERT_TRUE(world.tree->props_of<t::kinds::Label>(labels[0]));
            EXPECT_EQ(world.tree->props_of<t::kinds::Label>(labels[0])->text, "50 %");
        }
        // Without a formatter the slider is the whole control.
        row_kind::Slider bare { std::nullopt, 0, 1, zoom, std::nullopt };
        NodeId alone = qel_pieces::build_piece(
            slider_control(row(bare, text_fixed("Zoom")), bare, ControlPlace::Panel), world.root);
        EXPECT_TRUE(world.tree->nodes_of("qel.label", alone).empty());

        auto secret = qel_reactive::create_signal<std::string>("hunter2");
        for (bool secure : { true, false }) {
            row_kind::TextField field { qel_core::text_fixed("Password"), secret, secure };
            NodeId built = qel_pieces::build_piece(
                text_field_control(row(field, text_fixed("Password")), field, ControlPlace::Panel), world.root);
            auto fields = world.tree->nodes_of("qel.text_field", built);
            ASSERT_EQ(fields.size(), 1u);
            // Plain fields keep the default entry settings (nothing is configured).
            const auto& settings = world.tree->entry_settings[fields[0]];
            // A field that was never configured has no recorded settings, so the defaults are
            // compared instead; otherwise the last settings sent count.
            qel_core::tree::TextEntrySettings last
                = settings.empty() ? qel_core::tree::TextEntrySettings {} : settings.back();
            EXPECT_EQ(last.secure, secure ? 1 : 0);
            // Secrecy shows in two settings, the secure flag and the input kind, and both have to
            // follow the field's own flag.
            EXPECT_EQ(last.kind, secure ? qel_core::tree::InputKind::Password : qel_core::tree::InputKind::FreeForm);
        }
    });
}
