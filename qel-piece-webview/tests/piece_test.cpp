/*
 * Builds web view pieces on a recording tree and checks two things: the props a build leaves on
 * its node, and the commands its effects send later. A test makes signals, builds inside
 * with_web_tree, writes to the signals, runs a reactive turn and then reads the recorded commands
 * back. Effects answer a signal in run_reactive_turn, while deferred work such as the AfterBuild
 * command waits for settle. The tests that compare a command list without settling first count on
 * AfterBuild not being in it. The later tests follow a piece's handle, its requests and its
 * disposal.
 */
#include "webview_tree.hpp"

#include "qel_base/hash.hpp"
#include "qel_piece_webview/piece.hpp"
#include "qel_piece_webview/webview.hpp"
#include "qel_reactive/owner.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace qel_piece_webview;
using namespace qel_piece_webview::testing;

namespace {

// The record is taken by value and given up as an rvalue, so a chain of setters can be passed
// straight in. What the piece sets up belongs to the reactive owner current at the call, which is
// how a test can end one piece alone by wrapping this in with_owner.
NodeId build_webview(qel_pieces::PieceRecord<WebViewPiece> record, NodeId parent)
{
    return std::move(record).build(parent);
}

// Reduces the commands to their codes in the order sent, so that one comparison covers order,
// number and kind together. The payloads are lost here; a test that needs one takes it from the
// same list with std::get.
std::vector<uint8_t> kinds_of(const std::vector<WebCommand>& commands)
{
    std::vector<uint8_t> kinds;
    for (const WebCommand& command : commands)
        kinds.push_back(command.code());
    return kinds;
}

} // namespace

TEST(WebViewPieceBuild, APieceWithNoSettersLoadsItsAddressOnTheDefaultProfile)
{
    // Every setter left out shows as a default in the props: zoom 1, JavaScript on, the default
    // profile, no rules, scripts or messages, and no blocked load state at all.
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://example.test/"));
        NodeId node = build_webview(webview(url), root);

        ASSERT_EQ(tree.node(node)->kind, piece_kind);
        EXPECT_EQ(tree.node(node)->parent, root);
        const WebProps& props = tree.props_of(node);
        EXPECT_EQ(props.url, "https://example.test/");
        EXPECT_EQ(props.zoom, 1.0);
        EXPECT_TRUE(props.javascript);
        EXPECT_TRUE(props.profile.is_default());
        EXPECT_FALSE(props.tab_labels);
        EXPECT_TRUE(props.content.rule_lists.empty() && props.content.user_scripts.empty()
            && props.content.message_names.empty() && !props.content.blocked_load_state);
        EXPECT_TRUE(props.inline_site.empty() && props.inline_page.empty());

        // The one deferred command of every build comes on a later turn.
        EXPECT_TRUE(tree.commands(node).empty());
        settle();
        // The whole list is compared, so this also says that the effects' first runs added nothing
        // beside the deferred command.
        EXPECT_EQ(tree.commands(node), (std::vector<WebCommand> { WebCommand { command::AfterBuild {} } }));
    });
}

TEST(WebViewPieceBuild, ZoomIsClampedAtBuildAndItsEffectSendsOnlyChanges)
{
    // The level given to the setter and the one expected in the props after clamping.
    struct Case {
        double given;
        double built;
    };
    // Levels are held to 0.25 up to 5, so 7 becomes 5 and 0.1 becomes 0.25. A level that is not
    // positive or not finite falls back to 1 instead of the nearer bound: -1 does not become 0.25,
    // nor infinity 5.
    for (Case c : { Case { 7, 5.0 }, Case { 0.1, 0.25 }, Case { -1, 1.0 }, Case { 0, 1.0 }, Case { NAN, 1.0 },
             Case { INFINITY, 1.0 }, Case { 2.5, 2.5 } }) {
        with_web_tree([&](WebRecordingTree& tree, NodeId root) {
            auto url = qel_reactive::create_signal(std::string("about:blank"));
            NodeId node = build_webview(webview(url).zoom(qel_pieces::NumberValue::fixed(c.given)), root);
            EXPECT_EQ(tree.props_of(node).zoom, c.built) << c.given;
        });
    }

    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("about:blank"));
        auto level = qel_reactive::create_signal(1.0);
        // The closure holds a copy of the signal, and the writes to level below still reach it,
        // since copies of a signal share one value.
        NodeId node = build_webview(
            webview(url).zoom(qel_pieces::NumberValue::computed([level] { return level.get(); })), root);
        // Picks out the zoom commands alone, so the check does not depend on what else the piece
        // has sent. It reads the full record each time, hence the result is the history since the
        // build and not the last step.
        auto zooms = [&] {
            std::vector<double> sent;
            for (const WebCommand& command : tree.commands(node))
                if (auto* zoom = std::get_if<command::Zoom>(&command.kind))
                    sent.push_back(zoom->level);
            return sent;
        };
        // One turn for each write, so the effect sees every level in the sequence. With a single
        // turn at the end it would see only the last one.
        auto set = [&](double value) {
            level.set(value);
            qel_reactive::run_reactive_turn();
        };
        // The first level is already in the props, so the effect's first run has nothing to send.
        EXPECT_TRUE(zooms().empty());
        set(7.0);
        set(6.0); // still 5 after clamping
        set(0.0);
        set(NAN); // 1 again: nothing new
        set(3.0);
        // Five writes give three commands because the clamped level is compared with the one
        // before it. Comparing raw levels would send 5 twice, for 7 and for 6, and would send for
        // NAN every time, as NAN is not equal to itself.
        EXPECT_EQ(zooms(), (std::vector<double> { 5.0, 1.0, 3.0 }));
    });
}

TEST(WebViewPieceBuild, TriggersSendTheirCommandOnEveryChangeButTheFirstRun)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        auto load = qel_reactive::create_signal(0);
        auto back = qel_reactive::create_signal(0);
        auto reload = qel_reactive::create_signal(0);
        auto hard = qel_reactive::create_signal(0);
        NodeId node = build_webview(webview(url)
                                        .load_trigger(trigger_of(load))
                                        .back_trigger(trigger_of(back))
                                        .reload_trigger(trigger_of(reload))
                                        .hard_reload_trigger(trigger_of(hard)),
            root);
        // The triggers already hold a value when the piece is built. Their first run only takes
        // note of it; otherwise a new view would at once load, go back and reload.
        EXPECT_TRUE(tree.commands(node).empty());
        // The address changes in the same turn as the load trigger, and the command must carry the
        // new address, not the one the piece was built with.
        url.set("https://b.test/");
        load.set(1);
        qel_reactive::run_reactive_turn();
        back.set(1);
        reload.set(1);
        hard.set(1);
        qel_reactive::run_reactive_turn();
        // The address written back by the view does not load again.
        url.set("https://c.test/");
        // The turn gives an effect that followed the address its chance to run; without it the
        // missing second load would prove nothing.
        qel_reactive::run_reactive_turn();
        std::vector<WebCommand> sent = tree.commands(node);
        // Code 0 is the load of the first turn, and 1, 4 and 5 are back, reload and hard reload
        // from the second. The last write to the address adds no entry.
        ASSERT_EQ(kinds_of(sent), (std::vector<uint8_t> { 0, 1, 4, 5 }));
        EXPECT_EQ(std::get<command::Load>(sent[0].kind).url, "https://b.test/");
    });
}

TEST(WebViewPieceBuild, FlagAndRuleEffectsSendWhatChanged)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("about:blank"));
        auto scripts = qel_reactive::create_signal(true);
        RuleList ads { "ads", "1", std::make_shared<const std::string>("[]") };
        auto rules = qel_reactive::create_signal(std::vector<RuleList> { ads });
        auto agent = qel_reactive::create_signal(std::optional<std::string>("Phone/1"));
        NodeId node = build_webview(
            webview(url)
                .javascript(qel_pieces::FlagSource::computed([scripts] { return scripts.get(); }))
                .content_rules(
                    qel_pieces::ValueSource<std::vector<RuleList>>::computed([rules] { return rules.get(); }))
                .with_user_agent(
                    qel_pieces::ValueSource<std::optional<std::string>>::computed([agent] { return agent.get(); })),
            root);
        // The computed sources are read during the build, so their first values arrive through the
        // props and need no command.
        EXPECT_EQ(tree.props_of(node).content.rule_lists, std::vector<RuleList> { ads });
        EXPECT_EQ(tree.props_of(node).user_agent, "Phone/1");
        // The same lists again, with an equal source text in another buffer, and the same agent: nothing is sent.
        rules.set(std::vector<RuleList> { RuleList { "ads", "1", std::make_shared<const std::string>("[]") } });
        agent.set("Phone/1");
        // This turn must run before the next writes. Merged with them, the equal values would be
        // overwritten before an effect saw them, and the check would pass for the wrong reason.
        qel_reactive::run_reactive_turn();
        scripts.set(false);
        rules.set(std::vector<RuleList> {});
        agent.set("Desk/2");
        qel_reactive::run_reactive_turn();
        // Back to the engine's own.
        agent.set(std::nullopt);
        qel_reactive::run_reactive_turn();
        std::vector<WebCommand> sent = tree.commands(node);
        // JavaScript, rules and agent from the turn with the real changes, then the agent once
        // more for its removal. Anything sent for the equal values would stand in front and shift
        // the list.
        ASSERT_EQ(kinds_of(sent), (std::vector<uint8_t> { 10, 11, 16, 16 }));
        EXPECT_FALSE(std::get<command::JavaScript>(sent[0].kind).enabled);
        EXPECT_TRUE(std::get<command::ContentRules>(sent[1].kind).lists.empty());
        EXPECT_EQ(std::get<command::UserAgent>(sent[2].kind).agent, "Desk/2");
        // Removing the agent is a change like any other and goes out as a command without one.
        // Were it skipped, the view would keep Desk/2.
        EXPECT_EQ(std::get<command::UserAgent>(sent[3].kind).agent, std::nullopt);
    });
}

TEST(WebViewPieceBuild, ThePropsNameTheHandlersGivenAndCarryTheBlockedLoadReports)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        std::vector<std::string> sunk;
        // A sink alone is enough to give the props a blocked load state, but without a backlog and
        // without confinement.
        NodeId plain = build_webview(webview(url).with_blocked_load_sink(BlockedLoadSink(
                                         [&](const content::BlockedLoad& load) { sunk.push_back(load.url); })),
            root);
        NodeId handled = build_webview(webview(url)
                                           .on_auth([](const AuthPrompt&, browsing::PromptResponder) {})
                                           .on_link([](std::string_view) { return LinkDecision::Ignore; })
                                           .capability_flag()
                                           .inline_site("help")
                                           .with_blocked_load_sink(BlockedLoadSink([](const content::BlockedLoad&) {}))
                                           .on_blocked_loads([](std::vector<content::BlockedLoad>) {}),
            root);

        const WebProps& first = tree.props_of(plain);
        EXPECT_FALSE(first.has_auth_handler || first.has_download_handler || first.has_renderer_gone_handler
            || first.has_link_handler || first.capability_flag);
        // An assertion that ends the test, since the lines below read through this pointer.
        ASSERT_TRUE(first.content.blocked_load_state);
        EXPECT_FALSE(first.content.blocked_load_state->backlog);
        EXPECT_FALSE(first.content.blocked_load_state->confined);
        // Calling the sink from the props reaches the closure directly: sunk is filled with no
        // turn or settling in between.
        first.content.blocked_load_state->sink(content::BlockedLoad { "https://ads.test/x", "https://a.test/" });
        EXPECT_EQ(sunk, std::vector<std::string> { "https://ads.test/x" });

        const WebProps& second = tree.props_of(handled);
        EXPECT_TRUE(second.has_auth_handler && second.has_link_handler && second.capability_flag);
        EXPECT_FALSE(second.has_download_handler || second.has_renderer_gone_handler);
        ASSERT_TRUE(second.content.blocked_load_state);
        // Of the two pieces only this one has on_blocked_loads, and only this one has a backlog.
        EXPECT_TRUE(second.content.blocked_load_state->backlog);
        EXPECT_TRUE(second.content.blocked_load_state->confined) << "an inline site keeps to its own pages";
    });
}

TEST(WebViewPieceBuild, AStrictProfileOtherThanTheDefaultBlocksTheView)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        auto reload = qel_reactive::create_signal(0);
        WebViewHandle handle = webview_handle_new();
        auto root_set = resources::register_resource(
            [](const resources::ResourceRequest&) { return resources::not_found_resource_response(); });
        // The profile has an empty name and still counts as other than the default, so
        // strict_profile takes effect. The root, the confinement, the message handler and the
        // trigger are given to show that a blocked view drops them.
        NodeId node = build_webview(
            webview(url)
                .with_profile(WebProfile { "", std::nullopt, true })
                .strict_profile()
                .with_resource_root(root_set)
                .confine_to_root()
                .with_message_handler("m", [](const content::ScriptMessage&) { return std::optional<std::string>(); })
                .reload_trigger(trigger_of(reload))
                .with_handle(handle),
            root);
        // The node is still built, but nothing of what was asked reaches it: the address is
        // replaced by a blank page, and the handler name and the resource root are left out.
        const WebProps& props = tree.props_of(node);
        EXPECT_EQ(props.url, "about:blank");
        EXPECT_TRUE(props.content.message_names.empty());
        EXPECT_FALSE(props.resource_root);
        EXPECT_FALSE(props.confine_to_root);
        // The handle is bound to the node even so. Its status is what tells the owner of the
        // handle that the view cannot be used.
        EXPECT_EQ(handle.status.get_untracked(), HandleStatus::Unsupported);
        EXPECT_TRUE(handle.strict.get_untracked());
        EXPECT_EQ(handle.node.get_untracked(), std::optional<NodeId>(node));

        reload.set(1);
        qel_reactive::run_reactive_turn();
        settle();
        EXPECT_TRUE(tree.commands(node).empty()); // neither the effect's command nor the deferred one

        WebViewRequest request = evaluate_script_request(handle, "1");
        qel::Waker no_waker;
        qel::Context cx(no_waker);
        // The request is refused in its first poll, which is why a waker that wakes nothing is
        // enough. Left pending, it would wait for an answer that a blocked view cannot give.
        auto poll = request.poll(cx);
        ASSERT_TRUE(poll.is_ready());
        EXPECT_EQ(poll.take(), WebViewOutcome(std::unexpected(webview_error::NotSupported {})));

        register_eval_support();
        std::optional<EvalResult> automation;
        // Automation takes another way in, with a callback in place of a request, and gets its
        // refusal as text before invoke_piece_op returns.
        qel_core::tree::invoke_piece_op(node, eval_service_key, "1",
            qel::ErasedBox::of(EvalCallbackBox { [&](EvalResult result) { automation = std::move(result); } }));
        EXPECT_EQ(automation, EvalResult(std::unexpected(std::string("javascript evaluation is unsupported here"))));
        EXPECT_TRUE(tree.commands(node).empty());
    });
}

TEST(WebViewPieceBuild, ViewsWithOneKeyShareTheirRootAndAddress)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto make_root = [] {
            return resources::register_resource(
                [](const resources::ResourceRequest&) { return resources::not_found_resource_response(); });
        };
        auto first_root = make_root();
        auto first_url = qel_reactive::create_signal(first_root->base_url() + "one.html");
        NodeId first = build_webview(webview(first_url).view_key(9).with_resource_root(first_root), root);
        auto second_url = qel_reactive::create_signal(std::string("qel-resource://elsewhere/"));
        // This view brings a root and an address of its own, and both give way to those of the
        // first view with key 9.
        NodeId second = build_webview(webview(second_url).view_key(9).with_resource_root(make_root()), root);
        EXPECT_EQ(tree.props_of(second).url, first_root->base_url() + "one.html");
        EXPECT_EQ(tree.props_of(second).resource_root, first_root);
        // The shared address is also written back to the second view's signal, so the signal and
        // the view do not disagree.
        EXPECT_EQ(second_url.get_untracked(), first_root->base_url() + "one.html");
        EXPECT_EQ(tree.props_of(first).partition_key, 9u);
        // Another profile continues the key over its profile key, so it gets views of its own.
        WebProfile work { "work", std::nullopt, false };
        // The key serves as the starting value of the hash over the profile key, so key 9 gives
        // one partition under the default profile and another under this one.
        EXPECT_EQ(partition_key(9, work), qel::fnv1a64(profile_key(work), 9));
        // Zero and an absent key stay 0 even with a named profile. Hashing from 0 would give the
        // unkeyed views of one profile the same nonzero key, and they would share.
        EXPECT_EQ(partition_key(0, work), 0u);
        EXPECT_EQ(partition_key(std::nullopt, work), 0u);
    });
}

TEST(WebViewPieceBuild, DisposingThePieceEndsItsRequestsTasksAndHandle)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        WebViewHandle handle = webview_handle_new();
        auto state = qel_reactive::create_signal(content::NavigationState {});
        // An owner of its own lets the piece be disposed while the tree, the handle and the
        // signals live on to be checked.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        NodeId node = qel_reactive::with_owner(
            owner, [&] { return build_webview(webview(url).with_handle(handle).navigation_state(state), root); });
        settle();

        WebViewRequest first = evaluate_script_request(handle, "1");
        WebViewRequest second = evaluate_script_request(handle, "2");
        qel::Waker no_waker;
        qel::Context cx(no_waker);
        // One poll each, so that both requests are under way when the piece goes. Nothing here
        // answers them, so they stay pending.
        EXPECT_TRUE(first.poll(cx).is_pending());
        EXPECT_TRUE(second.poll(cx).is_pending());
        std::vector<std::string> automation;
        register_eval_support();
        qel_core::tree::invoke_piece_op(node, eval_service_key, "3",
            qel::ErasedBox::of(EvalCallbackBox { [&](EvalResult result) { automation.push_back(result.error()); } }));
        size_t sent = 0;
        for (const WebCommand& command : tree.commands(node))
            sent += std::holds_alternative<command::Evaluate>(command.kind) ? 1 : 0;
        // Two from the requests and one from automation. Only Evaluate is counted, as the earlier
        // settle has put AfterBuild in the list too.
        EXPECT_EQ(sent, 3u);
        // A state report is waiting for its delivery when the piece goes.
        post_event(node, channel::state, code::state,
            "001\x1f"
            "1.00\x1f"
            "https://a.test/\x1f"
            "A");

        qel_reactive::dispose_owner(owner);
        // Disposal completes what was waiting, so a request ends with Gone instead of staying
        // pending for ever.
        EXPECT_EQ(first.poll(cx).take(), WebViewOutcome(std::unexpected(webview_error::Gone {})));
        EXPECT_EQ(second.poll(cx).take(), WebViewOutcome(std::unexpected(webview_error::Gone {})));
        EXPECT_EQ(automation, std::vector<std::string> { "the web view is gone" });
        // None is left recorded for the node: failing its requests again completes nothing more.
        fail_pending_requests(node);
        EXPECT_EQ(automation, std::vector<std::string> { "the web view is gone" });
        // The handle lets go of the node but stays Usable, unlike the handle of a blocked view,
        // whose status is Unsupported.
        EXPECT_EQ(handle.node.get_untracked(), std::nullopt);
        EXPECT_EQ(handle.status.get_untracked(), HandleStatus::Usable);
        settle();
        // The queued report had its turn in settle and was dropped. The state signal belongs to
        // the outer owner, so a late write would show here.
        EXPECT_EQ(state.get_untracked(), content::NavigationState {});

        // A request started afterwards finds no node at its first poll.
        WebViewRequest late = evaluate_script_request(handle, "4");
        EXPECT_EQ(late.poll(cx).take(), WebViewOutcome(std::unexpected(webview_error::Gone {})));

        // Events for the node no longer reach the piece.
        post_event(node, channel::url, code::url, "https://b.test/");
        EXPECT_EQ(url.get_untracked(), "https://a.test/");
    });
}

TEST(WebViewPieceBuild, AHandleNamingANewerPieceIsLeftAlone)
{
    with_web_tree([](WebRecordingTree&, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        WebViewHandle handle = webview_handle_new();
        qel_reactive::NodeKey old_owner = qel_reactive::create_child_owner();
        // The old piece binds the handle first and the newer one takes it over, so at disposal the
        // handle no longer names the old node. Clearing it without comparing nodes would cut off
        // the newer piece.
        qel_reactive::with_owner(old_owner, [&] { build_webview(webview(url).with_handle(handle), root); });
        NodeId newer = build_webview(webview(url).with_handle(handle), root);
        qel_reactive::dispose_owner(old_owner);
        EXPECT_EQ(handle.node.get_untracked(), std::optional<NodeId>(newer));
    });
}
