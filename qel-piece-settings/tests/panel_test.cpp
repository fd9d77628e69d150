// The panel piece: its props, slots, the named events it answers and the updates its effects push.
#include "qel_piece_settings/controls.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_piece_settings/pages.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/owner.hpp"
#include "settings_fixture.hpp"

using namespace qel_piece_settings;
using namespace qel_piece_settings::testing;
using qel_core::text_fixed;

namespace {

// Tests the settings panel from both sides: the props and slots it is built with, the named events
// it answers, and the updates its effects push later. Separate tests cover the event number parser
// and the stepper control. The fixture holds the signals behind the panel's rows, so a test can
// change a signal and read the pushed update, or send an event and read the signal. panel_model
// must fill the fixture before anything else uses it, and the fixture must outlive the use of the
// rows, because the action row counts through a reference to it.
struct PanelFixture {
    ModelRef model;
    qel_reactive::Signal<bool> flag;
    qel_reactive::Signal<std::string> title;
    // Drives the toggle row only; the action row has no condition.
    qel_reactive::Signal<bool> enabled;
    int actions { 0 };
};

ModelRef panel_model(PanelFixture& f)
{
    f.flag = qel_reactive::create_signal<bool>(false);
    f.title = qel_reactive::create_signal<std::string>("Toggle me");
    f.enabled = qel_reactive::create_signal<bool>(true);
    // The closures capture copies of the signal handles, so they do not depend on the fixture
    // object, unlike the action's handler below.
    auto title = f.title;
    auto enabled = f.enabled;
    Row toggle_row = row(row_kind::Toggle { f.flag }, qel_core::text_from_fn([title] {
        return title.get();
    })).with_enabled(FlagSource::computed(qel::SharedFn<bool()>([enabled] { return enabled.get(); })));
    // The last value marks the action as destructive, which the props test sees as the row's error
    // style.
    Row action_row = row(row_kind::Action { std::nullopt, std::nullopt, std::nullopt,
                             qel::SharedFn<void()>([&f] { ++f.actions; }), true },
        text_fixed("Do it"));
    Row custom_row = row(row_kind::Custom { PieceBuilder([] { return qel_pieces::PieceBox {}; }) }, text_fixed("c"));
    (void)custom_row;
    // The toggle comes first and the action second; the tests rely on this when they index rows[0]
    // and rows[1].
    Section general
        = section("general", text_fixed("General")).add_row(std::move(toggle_row)).add_row(std::move(action_row));
    Section other = section("other", text_fixed("Other")).add_row(row(row_kind::Note {}, text_fixed("A note")));
    f.model = Preferences {}.add_section(std::move(general)).add_section(std::move(other)).install();
    return f.model;
}

NodeId build_panel(SettingsWorld& world, const ModelRef& model)
{
    auto piece = settings_panel_piece(model);
    // gtest's fatal assertions need a function returning void, so this one that returns a node
    // uses EXPECT.
    EXPECT_TRUE(piece);
    return qel_pieces::build_piece(std::move(*piece), world.root);
}

} // namespace

TEST(SettingsPanel, PropsDescribePagesGroupsAndRows)
{
    run_settings([](SettingsWorld& world) {
        // Asked for before building, so that the tree still has the panel's props when props_of
        // reads them.
        world.tree->keep_props<PanelNodeKind>();
        PanelFixture f;
        NodeId panel = build_panel(world, panel_model(f));
        const ShellProps* props = world.tree->props_of<PanelNodeKind>(panel);
        ASSERT_TRUE(props);
        ASSERT_EQ(props->pages.size(), 2u);
        // No section was chosen, so the first one is shown.
        EXPECT_EQ(props->visible_page, "general");
        const PanelGroup& group = props->pages[0].groups.at(0);
        ASSERT_EQ(group.rows.size(), 2u);
        // The switch is a separate child node in a slot, while the row itself can also be
        // activated.
        EXPECT_EQ(group.rows[0].kind, PanelRowKind::ActionWithSlot);
        EXPECT_TRUE(group.rows[0].activatable);
        EXPECT_EQ(group.rows[0].title, "Toggle me");
        EXPECT_EQ(group.rows[1].kind, PanelRowKind::Action);
        // The destructive action's row is drawn in the error style, the switch's is not.
        EXPECT_TRUE(group.rows[1].error);
        EXPECT_FALSE(group.rows[0].error);
        EXPECT_EQ(props->pages[1].groups.at(0).rows.at(0).kind, PanelRowKind::Caption);
        // One slot node (the toggle's) under the panel, holding the switch.
        auto slots = world.tree->nodes_of(slot_kind, panel);
        // The action row and the note need no child node, so neither gets a slot.
        ASSERT_EQ(slots.size(), 1u);
        EXPECT_EQ(world.tree->nodes_of("qel.toggle", slots[0]).size(), 1u);
    });
}

TEST(SettingsPanel, NamedEventsRunRowsAndSelectPages)
{
    run_settings([](SettingsWorld& world) {
        world.tree->keep_props<PanelNodeKind>();
        PanelFixture f;
        NodeId panel = build_panel(world, panel_model(f));
        const ShellProps& props = *world.tree->props_of<PanelNodeKind>(panel);
        // Events name a row by this key, not by its position.
        uint64_t toggle_key = props.pages[0].groups[0].rows[0].key;
        uint64_t action_key = props.pages[0].groups[0].rows[1].key;

        // A leading plus is accepted, so this reaches the toggle row and flips its value from
        // false to true.
        send_named(panel, event_row, "+" + std::to_string(toggle_key));
        EXPECT_TRUE(f.flag.get_untracked());
        send_named(panel, event_row, std::to_string(action_key));
        EXPECT_EQ(f.actions, 1);
        // None of these may run the action: empty, a sign alone, a negative number, a trailing
        // letter, and 2^64, which is one more than a 64-bit key can hold. A parser that stopped at
        // the letter would raise the count to 2.
        for (std::string bad : { std::string(""), std::string("+"), "-" + std::to_string(action_key),
                 std::to_string(action_key) + "a", std::string("18446744073709551616") })
            send_named(panel, event_row, bad);
        EXPECT_EQ(f.actions, 1);
        // A disabled toggle row does not change its value.
        f.enabled.set(false);
        // No settle() runs after the condition changes, so the handler has to read its current
        // value. The flag stays true from the first event.
        send_named(panel, event_row, std::to_string(toggle_key));
        EXPECT_TRUE(f.flag.get_untracked());

        // A select event carries the section's id, and the model's selection follows it.
        send_named(panel, event_select, "other");
        EXPECT_EQ(f.model->selected_section.get_untracked(), "other");
    });
}

TEST(SettingsPanel, EffectsAreSilentFirstAndPushEveryLaterChange)
{
    run_settings([](SettingsWorld& world) {
        PanelFixture f;
        NodeId panel = build_panel(world, panel_model(f));
        // The props already carry the starting values, so the first run of the effects must push
        // nothing.
        EXPECT_TRUE(world.tree->values_of<PanelNodeKind>(panel).empty());
        // Each change is settled before the next, so each one gives its own update; the two title
        // changes also show that the effect keeps following after its first push.
        f.title.set("Renamed");
        settle();
        f.title.set("Renamed twice");
        settle();
        f.enabled.set(false);
        settle();
        f.model->selected_section.set("other");
        settle();
        auto updates = world.tree->values_of<PanelNodeKind>(panel);
        ASSERT_EQ(updates.size(), 4u);
        // std::get throws if the update holds another alternative, so these lines check the kind
        // and order of the updates as well as their values.
        EXPECT_EQ(std::get<panel_update::RowTitle>(updates[0].change).title, "Renamed");
        EXPECT_EQ(std::get<panel_update::RowTitle>(updates[1].change).title, "Renamed twice");
        EXPECT_FALSE(std::get<panel_update::Sensitive>(updates[2].change).sensitive);
        EXPECT_EQ(std::get<panel_update::ShowPage>(updates[3].change).name, "other");
    });
}

// A row shown only at times: in the panel it keeps its place and follows its flag; among generic pieces it is built
// each time it shows.
TEST(SettingsPanel, ARowShownOnlyAtTimesFollowsItsFlag)
{
    run_settings([](SettingsWorld& world) {
        world.tree->keep_props<PanelNodeKind>();
        auto shown = qel_reactive::create_signal<bool>(false);
        qel_pieces::ElementId id = qel_pieces::keyed_id(ids::pref, "at_times");
        // Keeps the id as text for the lookups made among the generic pieces later on.
        std::string id_text(id.view());
        Row at_times
            = row(row_kind::Action { std::nullopt, std::nullopt, std::nullopt, qel::SharedFn<void()>([] {}), false },
                text_fixed("Now and then"))
                  .with_visible(FlagSource::computed(qel::SharedFn<bool()>([shown] { return shown.get(); })));
        // A known id lets the test find this row in the tree.
        at_times.id = id;
        // The same group is used twice: inside the installed section for the panel, and directly
        // for the generic pieces.
        Group group = Group {}.add_row(row(row_kind::Note {}, text_fixed("Always"))).add_row(at_times);
        ModelRef model
            = Preferences {}.add_section(section("general", text_fixed("General")).add_group(group)).install();

        NodeId panel = build_panel(world, model);
        const PanelGroup& built = world.tree->props_of<PanelNodeKind>(panel)->pages.at(0).groups.at(0);
        // The hidden row is still in the props, only marked invisible, so it has a key and a place
        // before it first shows.
        ASSERT_EQ(built.rows.size(), 2u);
        EXPECT_TRUE(built.rows[0].visible);
        EXPECT_FALSE(built.rows[1].visible);
        uint64_t key = built.rows[1].key;
        // Settled after each flip, so showing and hiding arrive as two updates instead of
        // cancelling out.
        shown.set(true);
        settle();
        shown.set(false);
        settle();
        auto updates = world.tree->values_of<PanelNodeKind>(panel);
        ASSERT_EQ(updates.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const auto* visible = std::get_if<panel_update::Visible>(&updates[i].change);
            ASSERT_TRUE(visible);
            EXPECT_EQ(visible->key, key);
            // The first update shows the row and the second hides it.
            EXPECT_EQ(visible->visible, i == 0);
        }

        // Here a hidden row is absent from the tree rather than marked invisible. The flag is
        // false again at this point, so the row must be missing at first.
        auto piece = group_piece_build(model, group, 0);
        ASSERT_TRUE(piece);
        NodeId pieces = qel_pieces::build_piece(std::move(*piece), world.root);
        // Searches the tree anew on each call, since the row's node comes and goes with the flag.
        auto has_row = [&] { return world.tree->holds_id(pieces, id_text); };
        EXPECT_FALSE(has_row());
        shown.set(true);
        settle();
        EXPECT_TRUE(has_row());
        shown.set(false);
        settle();
        EXPECT_FALSE(has_row());
    });
}

TEST(SettingsPanel, HandlersOfADisposedOwnerAreInert)
{
    run_settings([](SettingsWorld& world) {
        PanelFixture f;
        // Runs before the child owner exists, so disposing that owner ends the panel but leaves
        // the model and its signals readable.
        panel_model(f);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        NodeId panel = qel_reactive::with_owner(owner, [&] { return build_panel(world, f.model); });
        // The debug entry must name the panel just built, which shows that it was live before its
        // owner is disposed.
        auto debug = current_panel_debug();
        ASSERT_TRUE(debug);
        EXPECT_EQ(debug->node, panel);
        qel_reactive::dispose_owner(owner);
        // On a live panel this event selects "other"; after disposal the selection must stay on
        // "general".
        send_named(panel, event_select, "other");
        EXPECT_EQ(f.model->selected_section.get_untracked(), "general");
    });
}

TEST(SettingsPanel, EventNumbersParseAsUnsignedDecimals)
{
    struct Case {
        std::string_view text;
        // Empty means that the text must be rejected.
        std::optional<uint64_t> value;
    };
    // One leading plus is allowed, but not a minus, a space or trailing text, so this is neither
    // strtoull, which skips blanks and takes a minus, nor from_chars, which refuses a plus. The
    // last two cases are the largest 64-bit value and the one after it, which must fail rather
    // than wrap.
    const Case cases[] = { { "7", 7 }, { "+7", 7 }, { "0", 0 }, { "", std::nullopt }, { "+", std::nullopt },
        { "-7", std::nullopt }, { "7a", std::nullopt }, { " 7", std::nullopt },
        { "18446744073709551615", 18446744073709551615ull }, { "18446744073709551616", std::nullopt } };
    for (const Case& c : cases)
        EXPECT_EQ(parse_event_number(c.text), c.value) << c.text;
}

TEST(SettingsControls, StepperStepsClampsAndShowsWholeValues)
{
    // The arguments are value, step and bound. 1 - 2 gives -1 and is raised to 0; 9 + 2 gives 11
    // and is lowered to 10.
    EXPECT_EQ(stepper_decremented(5, 2, 0), 3);
    EXPECT_EQ(stepper_decremented(1, 2, 0), 0);
    EXPECT_EQ(stepper_incremented(9, 2, 10), 10);
    // A NaN bound means no limit, so 1 + 2 stays 3, while a NaN value falls back to the bound,
    // here 4.
    EXPECT_EQ(stepper_incremented(1, 2, std::nan("")), 3);
    EXPECT_EQ(stepper_decremented(std::nan(""), 2, 4), 4);
    struct Case {
        double value;
        std::string_view text;
    };
    // The text drops the fraction toward zero, so -1.5 shows as "-1" and -0.5 as "0" without a
    // minus sign. Values beyond the signed 64-bit range show its nearest limit, and NaN shows as
    // "0".
    const Case cases[] = { { 2.9, "2" }, { -2.9, "-2" }, { -0.5, "0" }, { -1.5, "-1" },
        { 1e300, "9223372036854775807" }, { -1e300, "-9223372036854775808" }, { std::nan(""), "0" } };
    for (const Case& c : cases)
        EXPECT_EQ(stepper_value_text(c.value), c.text) << c.value;
}

TEST(SettingsControls, StepperButtonsFollowBoundsAndCondition)
{
    run_settings([](SettingsWorld&) {
        auto value = qel_reactive::create_signal<double>(5);
        auto allowed = qel_reactive::create_signal<bool>(true);
        // The handlers are called directly on the returned buttons, so nothing is built into a
        // tree. With step 2, two presses of minus take 5 to 3 and then 1.
        auto [minus, plus] = stepper_row_build(
            value, { 0, 10 }, FlagSource::computed(qel::SharedFn<bool()>([allowed] { return allowed.get(); })), 2);
        (*minus.press_handler)();
        (*minus.press_handler)();
        EXPECT_EQ(value.get_untracked(), 1);
        (*minus.press_handler)();
        // 1 - 2 would be -1, so the value stops at the lower bound, and reaching it disables minus
        // but not plus.
        EXPECT_EQ(value.get_untracked(), 0);
        EXPECT_FALSE(minus.enabled.get_untracked());
        EXPECT_TRUE(plus.enabled.get_untracked());
        // The row's condition also counts: plus is disabled although the value 0 leaves room to go
        // up.
        allowed.set(false);
        EXPECT_FALSE(plus.enabled.get_untracked());
        allowed.set(true);
        // With the condition true again, 9 + 2 is held at 10, which disables plus and leaves minus
        // enabled.
        value.set(9);
        (*plus.press_handler)();
        EXPECT_EQ(value.get_untracked(), 10);
        EXPECT_FALSE(plus.enabled.get_untracked());
        EXPECT_TRUE(minus.enabled.get_untracked());
    });
}
