/*
 * Drives the application layer against a fake widget tree and checks what reaches the tree, the
 * queues, the log and the registered callbacks. A body run through run_app installs a WindowTree,
 * registers windows in the window table, and then acts either as the application, by calling the
 * windows functions, or as the toolkit, by delivering native events. Closes asked for by native
 * events are posted, so a test has to drain the main queue before it looks at their result, and
 * mode changes need a reactive turn. The tree's call log shows which requests went out and in what
 * order, so tests clear it after setup when they compare it whole. FakeBackend and FakeActivation
 * stand in for the toolkit when the whole launch sequence is run.
 */
#include "core_state.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/app/autodrive.hpp"
#include "qel_core/app/links.hpp"
#include "qel_core/app/open_requests.hpp"
#include "qel_core/app/run.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_core/urls.hpp"
#include "qel_core/windows.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>

using namespace qel_core;
using namespace qel_core::testing;
using qel_core::tree::NodeId;

namespace {

// The recording tree with the window operations written to one call log.
class WindowTree : public RecordingTree {
public:
    std::vector<std::string> log;
    // Failed is the default, so a test that wants a native window must set another kind first. The
    // root is left empty here because open_window fills it in with a fresh node.
    tree::WindowOpened next_open { tree::WindowOpened::Kind::Failed, {} };
    // Frames the toolkit would report, put in by the test per window. A window without an entry
    // reports no frame at all, which differs from an entry of zeros.
    std::unordered_map<NodeId, tree::Rect> native_frames;
    std::vector<tree::MonitorRecord> monitors;
    // Starts as an error, so capturing fails until a test assigns image bytes.
    tree::ImageResult capture = std::unexpected(std::string("no window"));

    void close_window(NodeId) override { log.push_back("close_window"); }
    void raise_window(NodeId) override { log.push_back("raise_window"); }
    void quit_application() override { log.push_back("quit_application"); }
    // std::to_string promotes the uint8_t to int, so a hold of 1 is logged as "hold 1" and not as
    // a control character.
    void hold_application(uint8_t hold) override { log.push_back("hold " + std::to_string(hold)); }
    // Full screen is a flag beside the mode number, not a number of its own: a full-screen request
    // is logged as "present 0 full", a maximised one as "present 1".
    void present_window(NodeId, const tree::PresentationMode& mode) override
    {
        log.push_back("present " + std::to_string(int(mode.mode)) + (mode.full_screen ? " full" : ""));
    }
    void set_window_size(NodeId, double w, double h) override
    {
        // The casts drop any fraction, so the log can't tell 300.5 from 300.
        log.push_back("size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
    }
    void set_window_title(NodeId, std::string_view title) override { log.push_back("title " + std::string(title)); }
    // The call is logged even when it fails, so a count of "open_window" entries counts attempts,
    // not windows.
    tree::WindowOpened open_window(const tree::WindowSpec&, tree::WindowStyle) override
    {
        log.push_back("open_window");
        // A new node is made per successful call, so two opened windows don't share a root. On
        // failure nothing is added to the tree.
        if (next_open.kind != tree::WindowOpened::Kind::Failed)
            next_open.root = add("qel.window");
        return next_open;
    }
    std::optional<tree::Rect> native_window_frame(NodeId node) override
    {
        auto it = native_frames.find(node);
        return it == native_frames.end() ? std::nullopt : std::optional(it->second);
    }
    std::vector<tree::MonitorRecord> monitor_geometries() override { return monitors; }
    tree::ImageResult capture_window_image() override { return capture; }
    void backend_hint(std::string_view text) override { log.push_back("hint " + std::string(text)); }
};

// Installs a tree holding one bare root and returns a reference for the test to steer it by. The
// root is in the tree but not in the window table, so it doesn't count in window_roots() until a
// test registers it.
WindowTree& install_window_tree()
{
    auto owned = std::make_unique<WindowTree>();
    // Taken before the pointer is moved away. Ownership goes to install_tree, so the reference is
    // good only while that tree stays installed.
    WindowTree& tree = *owned;
    owned->add_root(owned->add("qel.window"), 0, 0);
    tree::install_tree(std::move(owned));
    return tree;
}

// Does by hand what opening a window involves: adds a root, gives it an owner, enters it in the
// table and connects its events. The newest window becomes the active one, even when it is
// auxiliary, and tests rely on that.
NodeId new_window(WindowTree& tree, std::optional<std::string> key = std::nullopt, uint8_t auxiliary = 0)
{
    NodeId root = tree.add("qel.window");
    tree.add_root(root, 0, 0);
    auto owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
    windows::windows_register(root, std::move(key), auxiliary, owner, NativeWindowKind {});
    // Without this step, events delivered to the root, such as CloseRequest or WindowActive, would
    // not get to the window table.
    windows::windows_install_event_handler(root);
    return root;
}

// Runs a test body on a thread of its own and expects it to end without a reported failure. Tests
// that loop over cases call this once per case, so each case sets up its tree and windows anew.
void run_app(auto&& body)
{
    install_queue_posters();
    // Drops callbacks left over from an earlier run in the same process, which would otherwise run
    // in, or be counted by, this body.
    clear_queues();
    auto failure = on_fresh_thread(std::forward<decltype(body)>(body));
    EXPECT_EQ(failure, std::nullopt);
}

} // namespace

TEST(AppRun, WindowSizeOverride)
{
    struct Case {
        std::string_view text;
        std::optional<std::pair<double, double>> size;
    };
    // Blanks around either number are accepted, but the separator must be a lower-case x and there
    // must be exactly two numbers, both finite and above zero. So "0x840" is a zero width and
    // fails, and "nanx5" and "infx5" fail although they can be read as floating-point values.
    const Case cases[] = {
        { "1280x840", std::pair { 1280.0, 840.0 } },
        { " 1280 x\t840 ", std::pair { 1280.0, 840.0 } },
        { "1024.5x700", std::pair { 1024.5, 700.0 } },
        { "1280X840", std::nullopt },
        { "x840", std::nullopt },
        { "1280x", std::nullopt },
        { "0x840", std::nullopt },
        { "1280x-1", std::nullopt },
        { "1280x840x2", std::nullopt },
        { "1280", std::nullopt },
        { "nanx5", std::nullopt },
        { "infx5", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::parse_window_size(c.text), c.size) << c.text;

    qel::testing::EnvGuard env;
    qel_spec::WindowSpec spec;
    // Sizes unlike those in the variable, so an untouched spec can be told from an overridden one.
    spec.default_width = 10;
    spec.default_height = 20;
    // A value that doesn't parse leaves the spec as it was, so the width is still 10 afterwards.
    env.set("QEL_WINDOW", "1280X840");
    app::apply_window_size_override(spec);
    EXPECT_EQ(spec.default_width, 10);
    env.set("QEL_WINDOW", "1280x840");
    app::apply_window_size_override(spec);
    EXPECT_EQ(std::pair(spec.default_width, spec.default_height), std::pair(1280.0, 840.0));
}

// A width equal to a threshold already counts as the larger class: 599.9 gives 0 and 600 gives 1,
// 839 gives 1 and 840 gives 2. Widths change class at 600, 840, 1200 and 1600, heights at 480 and
// 900. NaN, which compares false with every number, ends in class 0.
TEST(AppRun, SizeClassThresholdsBelongToTheHigherClass)
{
    const std::pair<double, uint8_t> widths[] = { { 0, 0 }, { 599.9, 0 }, { 600, 1 }, { 839, 1 }, { 840, 2 },
        { 1200, 3 }, { 1599, 3 }, { 1600, 4 }, { NAN, 0 } };
    for (auto [width, expected] : widths)
        EXPECT_EQ(app::width_class(width), expected) << width;
    const std::pair<double, uint8_t> heights[] = { { 479.9, 0 }, { 480, 1 }, { 899, 1 }, { 900, 2 }, { NAN, 0 } };
    for (auto [height, expected] : heights)
        EXPECT_EQ(app::height_class(height), expected) << height;
}

TEST(OpenRequests, CommandLineArguments)
{
    qel::testing::TempDir dir;
    std::string existing = (dir.path() / "doc.txt").string();
    std::ofstream(existing) << "x";
    using V = std::vector<std::string>;
    // The url flag takes the argument after it as it stands, without asking whether it is an
    // address or a file that exists.
    EXPECT_EQ(app::command_line_documents({ "--qel-open-url", "x" }), V { "x" });
    // The files flag takes everything after it, including "--b", which would look like an option
    // elsewhere.
    EXPECT_EQ(app::command_line_documents({ "--qel-open-files", "a", "--b" }), (V { "a", "--b" }));
    // With no flag, an argument is kept if it names an existing file or is an address. The option,
    // the missing path and the empty string are dropped, and the order of the rest is kept.
    EXPECT_EQ(app::command_line_documents({ "-v", existing, existing + ".missing", "https://a.example/", "" }),
        (V { existing, "https://a.example/" }));
    // A flag with nothing after it yields no documents, and flags are matched by exact case: the
    // upper-case one is not recognised, and its "y" is no existing file either.
    EXPECT_EQ(app::command_line_documents({ "--qel-open-file" }), V {});
    EXPECT_EQ(app::command_line_documents({ "--QEL-OPEN-URL", "y" }), V {});
}

// A text counts as an address when it starts with a scheme, with or without slashes, as
// "mailto:x@y" shows. Three lookalikes stay documents: "file:" texts, the drive letter in
// "C:\doc.txt", and "a b:c", where a space stands before the colon. Empty texts are dropped and
// both lists keep the input order.
TEST(OpenRequests, SplitAddressesFromDocuments)
{
    auto split = app::split_open_texts(
        { "file:///tmp/a.txt", "https://example.org/", "C:\\doc.txt", "", "/tmp/b", "a b:c", "mailto:x@y" });
    EXPECT_EQ(split.addresses, (std::vector<std::string> { "https://example.org/", "mailto:x@y" }));
    EXPECT_EQ(split.documents, (std::vector<std::string> { "file:///tmp/a.txt", "C:\\doc.txt", "/tmp/b", "a b:c" }));
}

TEST(OpenRequests, QueuedUntilAHandlerTakesThem)
{
    run_app([] {
        LogCapture log;
        app::push_open_requests({ "/tmp/one" });
        app::push_open_requests({ "https://only.example/" });
        app::push_open_requests({ "/tmp/two", "/tmp/three" });
        // Requests are counted, not paths. The push holding just an address adds no document
        // request, and the last push is one request with two paths, which makes 2.
        EXPECT_EQ(app::queued_open_requests(), 2u);
        drain_main_queue();
        // Draining without a handler logs the waiting documents but keeps them, so a handler set
        // later still receives them.
        EXPECT_EQ(app::queued_open_requests(), 2u);
        bool logged = false;
        for (const auto& record : log.records())
            logged = logged || record.message.find("/tmp/one") != std::string::npos;
        EXPECT_TRUE(logged);

        std::vector<app::OpenRequest> taken;
        app::set_open_handler(app::OpenHandler([&](app::OpenRequest request) { taken.push_back(request); }));
        app::drain_open_requests();
        // Each push arrives as its own request, oldest first, so files opened together stay
        // together.
        EXPECT_EQ(taken, (std::vector<app::OpenRequest> { { "/tmp/one" }, { "/tmp/two", "/tmp/three" } }));
        EXPECT_EQ(app::queued_open_requests(), 0u);
    });
}

TEST(WindowTable, RegistrationActivationAndPresentation)
{
    run_app([] {
        WindowTree& tree = install_window_tree();
        NodeId a = new_window(tree, "a"), b = new_window(tree), c = new_window(tree, "c", 1);
        // c was registered last and is therefore active, though it is auxiliary.
        EXPECT_EQ(windows::active_window(), c);
        windows::windows_present(a);
        EXPECT_EQ(windows::active_window(), a);
        // Presenting makes the window active at once, without waiting for the toolkit to report
        // it.
        EXPECT_EQ(tree.log, std::vector<std::string> { "raise_window" });
        // An activation reported by the toolkit changes the table alone. It must not raise the
        // window again, or the two sides could answer each other without end.
        tree::deliver_native_event(b.word(), tree::event::WindowActive { 1 });
        EXPECT_EQ(windows::active_window(), b);
        tree::deliver_native_event(b.word(), tree::event::WindowActive { 0 });
        // When the active window loses focus no other takes its place, so callers have to cope
        // with having no active window.
        EXPECT_EQ(windows::active_window(), std::nullopt);
        EXPECT_EQ(windows::windows_find_by_key("c"), c);

        tree.log.clear();
        windows::windows_close(a);
        // The repeat is ignored because a is already closing, which leaves one "close_window" in
        // the log.
        windows::windows_close(a);
        EXPECT_EQ(tree.log, std::vector<std::string> { "close_window" });
        // From the close request on, the key no longer finds the window, so the same key could be
        // opened again. The table entry itself stays until the close is carried out, hence the 3
        // roots below.
        EXPECT_EQ(windows::windows_find_by_key("a"), std::nullopt);
        EXPECT_EQ(windows::window_roots().size(), 3u);
    });
}

TEST(WindowTable, ModesFollowTheSignalWithoutEchoingTheWindow)
{
    run_app([] {
        WindowTree& tree = install_window_tree();
        NodeId w = new_window(tree);
        auto mode = *windows::window_mode_signal(w);
        // Drops whatever registering the window may have logged, since the log is compared as a
        // whole below.
        tree.log.clear();
        mode.set(uint8_t(WindowMode::Maximized));
        // One turn per change, so that each mode is presented separately and the order can be
        // checked.
        qel_reactive::run_reactive_turn();
        mode.set(uint8_t(WindowMode::FullScreen));
        qel_reactive::run_reactive_turn();
        mode.set(uint8_t(WindowMode::Minimized));
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree.log, (std::vector<std::string> { "present 1", "present 0 full", "present 2" }));
        tree.log.clear();
        // Here the change comes from the window itself. The signal takes the new mode but nothing
        // is presented, since the window is already in that state.
        tree::deliver_native_event(w.word(), tree::event::Flag44 { uint8_t(WindowMode::Normal) });
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(mode.get_untracked(), uint8_t(WindowMode::Normal));
        EXPECT_TRUE(tree.log.empty());
    });
}

TEST(WindowTable, ClosesArePostedAndRunCallbacksThatMayAddCallbacks)
{
    run_app([] {
        WindowTree& tree = install_window_tree();
        NodeId main = new_window(tree);
        NodeId other = new_window(tree);
        int ran = 0;
        // The callback registers another on the window being closed. The list must stand being
        // added to while it runs, and the late callback is not run: ran ends at 1, not 101.
        windows::windows_add_close_callback(other, [&] {
            ++ran;
            windows::windows_add_close_callback(other, [&] { ran += 100; });
        });
        tree::deliver_native_event(other.word(), tree::event::CloseRequest {});
        tree::deliver_native_event(other.word(), tree::event::CloseRequest {});
        // Both requests are merely posted so far, so the window is still in the table and its
        // event handler is not torn down while it is running.
        EXPECT_EQ(windows::window_roots().size(), 2u);
        EXPECT_EQ(main_queue_length(), 2u);
        drain_main_queue();
        // The second posted close finds the window already gone and does nothing.
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(windows::window_roots(), std::vector<NodeId> { main });
        EXPECT_FALSE(tree.contains(other));
        // main is still open, so closing other doesn't end the application.
        EXPECT_EQ(std::count(tree.log.begin(), tree.log.end(), "quit_application"), 0);
    });
}

// Closing the last window that isn't auxiliary ends the application depending on the mode. Mode 0
// quits unless a status item is registered, mode 1 stays running, and mode 2 quits even with a
// status item.
TEST(WindowTable, QuitRulesByKeepRunningMode)
{
    struct Case {
        uint8_t mode;
        bool status_item;
        bool quits;
    };
    for (Case c :
        { Case { 0, false, true }, Case { 0, true, false }, Case { 1, false, false }, Case { 2, true, true } }) {
        run_app([c] {
            WindowTree& tree = install_window_tree();
            int terminated = 0;
            lifecycle::on_lifecycle(lifecycle::LifecyclePhase::WillTerminate, [&] { ++terminated; });
            // The mode and the status item are set before any window closes, because the decision
            // is taken at the close.
            windows::set_keep_running(c.mode);
            if (c.status_item)
                windows::register_status_item(std::make_shared<int>(1));
            NodeId main = new_window(tree);
            NodeId aux = new_window(tree, "prefs", 1);
            windows::close_window_by_id(aux);
            // With main still open, closing the auxiliary window doesn't quit in any of the four
            // cases.
            EXPECT_EQ(std::count(tree.log.begin(), tree.log.end(), "quit_application"), 0);
            // Reopened so that it is there when main closes: an open auxiliary window must not
            // keep the application alive.
            aux = new_window(tree, "prefs", 1);
            windows::close_window_by_id(main);
            bool quit = std::count(tree.log.begin(), tree.log.end(), "quit_application") == 1;
            EXPECT_EQ(quit, c.quits) << int(c.mode) << c.status_item;
            EXPECT_EQ(terminated, c.quits ? 1 : 0);
            // Quitting closes the auxiliary window too, so "prefs" is found only in the cases that
            // keep running.
            EXPECT_EQ(windows::windows_find_by_key("prefs").has_value(), !c.quits);
        });
    }
}

TEST(WindowTable, QuitApplicationClosesAllInOrderAndTerminatesOnce)
{
    run_app([] {
        WindowTree& tree = install_window_tree();
        int terminated = 0;
        lifecycle::on_lifecycle(lifecycle::LifecyclePhase::WillTerminate, [&] { ++terminated; });
        std::vector<int> closed;
        for (int i = 0; i < 3; ++i)
            windows::windows_add_close_callback(new_window(tree), [&closed, i] { closed.push_back(i); });
        windows::quit_application();
        // Windows close in the order they were registered, and their callbacks run before
        // quit_application returns, with no queue to drain.
        EXPECT_EQ(closed, (std::vector<int> { 0, 1, 2 }));
        // Three windows close, yet termination is announced once: closing the last one must not
        // start a second quit.
        EXPECT_EQ(terminated, 1);
        EXPECT_EQ(std::count(tree.log.begin(), tree.log.end(), "quit_application"), 1);
    });
}

TEST(WindowFrames, RestoredOnlyWhereAMonitorShowsAtLeast64By32)
{
    using frames::WindowFrame;
    std::vector<tree::Rect> monitor { { 0, 0, 1920, 1080 } };
    EXPECT_FALSE(windows::remembered_position_valid(WindowFrame { 5000, 0, 800, 600, 0 }, monitor));
    // Exactly the minimum is visible: 1920 - 1856 = 64 across and 1080 - 1048 = 32 down. The next
    // two lines move the frame by one unit in one direction, leaving 63 or 31, and are refused.
    EXPECT_TRUE(windows::remembered_position_valid(WindowFrame { 1856, 1048, 800, 600, 0 }, monitor));
    EXPECT_FALSE(windows::remembered_position_valid(WindowFrame { 1857, 1048, 800, 600, 0 }, monitor));
    EXPECT_FALSE(windows::remembered_position_valid(WindowFrame { 1856, 1049, 800, 600, 0 }, monitor));
    // With no monitors known there is nothing to check against, so the position is accepted. A
    // monitor of zero size does count as known but can show nothing, so the line below is refused.
    EXPECT_TRUE(windows::remembered_position_valid(WindowFrame { 5000, 0, 800, 600, 0 }, {}));
    EXPECT_FALSE(windows::remembered_position_valid(WindowFrame { 0, 0, 800, 600, 0 }, { tree::Rect {} }));
}

TEST(WindowFrames, RecordedOnCloseAndRestoredOnOpen)
{
    qel::testing::TempDir dir;
    qel::testing::EnvGuard env;
    // Set before any frame is looked up, so remembered frames are kept in the temporary directory
    // and not among the user's own data.
    env.set("QEL_DATA_DIR", dir.path().string());
    run_app([] {
        WindowTree& tree = install_window_tree();
        NodeId w = new_window(tree);
        // Nothing is remembered yet, so this just ties the window to the key "main", under which
        // its frame is stored when it closes.
        windows::windows_restore_frame(w, "main");
        tree.native_frames[w] = { 10, 20, 300, 400 };
        (*windows::window_mode_signal(w)).set(uint8_t(WindowMode::Maximized));
        qel_reactive::run_reactive_turn();
        windows::close_window_by_id(w);
        // The frame is read from the native window at close, and the last field holds the mode,
        // here 1 for maximised.
        EXPECT_EQ(frames::lookup_window_frame("main"), (frames::WindowFrame { 10, 20, 300, 400, 1 }));

        NodeId full = new_window(tree);
        windows::windows_restore_frame(full, "main");
        tree.native_frames[full] = { 1, 1, 1, 1 };
        (*windows::window_mode_signal(full)).set(uint8_t(WindowMode::FullScreen));
        qel_reactive::run_reactive_turn();
        windows::close_window_by_id(full);
        // Closing in full screen doesn't overwrite the remembered frame. The 1, 1, 1, 1 reported
        // for this window is ignored and the earlier entry stands.
        EXPECT_EQ(frames::lookup_window_frame("main"), (frames::WindowFrame { 10, 20, 300, 400, 1 }));

        tree.log.clear();
        NodeId again = new_window(tree);
        windows::windows_restore_frame(again, "main");
        qel_reactive::run_reactive_turn();
        // The remembered size is applied before the mode, so the window has 300 by 400 to return
        // to when it leaves the maximised state.
        EXPECT_EQ(tree.log, (std::vector<std::string> { "size 300x400", "present 1" }));
        EXPECT_EQ(windows::window_frame_key(again), "main");
    });
}

// A cover's last presentation as the cover kind took it: "background" (shown over a frame in the window's
// background colour), "see-through", "dismissed", or "none".
std::string cover_presentation(const RecordedNode& cover)
{
    // The recording holds every update sent to the cover. The last one decides, because a cover
    // may be presented, dismissed and presented again.
    std::vector<const tree::CoverUpdate*> sent = cover.kind_values<tree::kinds::Cover, tree::CoverUpdate>();
    if (sent.empty())
        return "none";
    if (std::holds_alternative<tree::cover_update::Dismiss>(sent.back()->change))
        return "dismissed";
    const auto* present = std::get_if<tree::cover_update::Present>(&sent.back()->change);
    if (!present)
        return "other";
    // A presentation without a frame colour lets the window below show through.
    if (!present->frame)
        return "see-through";
    // Read at the time of the check, so the comparison is with the palette now in force. All four
    // channels have to match, alpha included.
    tree::Rgba background = ambient::palette_color(tree::PaletteRole::Background);
    return present->frame->words == std::array { background.r, background.g, background.b, background.a }
        ? "background"
        : "other colour";
}

TEST(WindowTable, CoversOpenDismissAndCancel)
{
    run_app([] {
        WindowTree& tree = install_window_tree();
        NodeId main = tree.roots().front();
        auto owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        NodeId content;
        // next_open is still Failed, so the content goes into a cover inside the existing window.
        // The builder runs during this call, which is why content can be read straight after it.
        NodeId cover = windows::windows_open("sheet", 0, owner,
            WindowContentBuilder([&] { return content = tree::build_kind_detached<tree::kinds::Label>({}, {}); }));
        EXPECT_EQ(tree.node(cover)->kind, "qel.cover");
        // Built as the toolkit's cover kind is, so a toolkit realises it instead of a placeholder.
        EXPECT_EQ(tree.node(cover)->props_type, qel::type_id<tree::CoverProps>());
        EXPECT_EQ(tree.node(cover)->parent, main);
        EXPECT_EQ(tree.node(content)->parent, cover);
        EXPECT_EQ(cover_presentation(*tree.node(cover)), "background");
        EXPECT_EQ(windows::active_window(), cover);
        // A cover has no native window of its own, so its key leads to the root it covers.
        EXPECT_EQ(windows::windows_native_root_for_key("sheet"), main);

        // Closing a cover asks for its dismissal and no more. Unlike a native window, it can still
        // be found by its key meanwhile, since the dismissal may yet be cancelled.
        windows::windows_close(cover);
        EXPECT_EQ(cover_presentation(*tree.node(cover)), "dismissed");
        EXPECT_EQ(windows::windows_find_by_key("sheet"), cover);
        windows::windows_cancel_dismissal(cover);
        EXPECT_EQ(cover_presentation(*tree.node(cover)), "background");
        // After the cancel no dismissal is pending, so this event posts nothing and the cover
        // stays.
        tree::deliver_native_event(cover.word(), tree::event::Empty50 {});
        EXPECT_EQ(main_queue_length(), 0u);

        // Now the same event follows a real close request, and draining removes both the table
        // entry and the node.
        tree::deliver_native_event(cover.word(), tree::event::CloseRequest {});
        tree::deliver_native_event(cover.word(), tree::event::Empty50 {});
        drain_main_queue();
        EXPECT_EQ(windows::windows_find_by_key("sheet"), std::nullopt);
        EXPECT_FALSE(tree.contains(cover));
    });
}

TEST(WindowTable, AnAuxiliaryCoverOverAWideWindowIsShownSeeThrough)
{
    struct Case {
        uint8_t auxiliary;
        uint8_t width_class;
        const char* shown;
    };
    // Being see-through takes both conditions, an auxiliary window and a wide window below. Either
    // one alone gives the background colour.
    for (const Case& c : { Case { 0, 2, "background" }, Case { 1, 2, "see-through" }, Case { 1, 0, "background" } }) {
        run_app([&] {
            WindowTree& tree = install_window_tree();
            tree.set_support(tree::Feature::CoverSheet, tree::FeatureSupport::None);
            // Set before the cover is opened, because the presentation is chosen from the size
            // class of the window below at that moment.
            ambient::set_window_size_classes(tree.roots().front(), c.width_class, 1);
            auto owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
            NodeId cover = windows::windows_open(std::nullopt, c.auxiliary, owner, {});
            EXPECT_EQ(cover_presentation(*tree.node(cover)), c.shown)
                << "auxiliary " << int(c.auxiliary) << ", width class " << int(c.width_class);
        });
    }
}

TEST(WindowTable, AboutAndPreferencesOpenOnceByKey)
{
    run_app([] {
        WindowTree& tree = install_window_tree();
        // Must be in place before the two calls below, whose warnings are counted at the end.
        LogCapture log;
        EXPECT_FALSE(windows::open_about());
        EXPECT_FALSE(windows::open_preferences());
        int abouts = 0;
        windows::register_about(qel::SharedFn<void()>([&] { ++abouts; }));
        uint64_t about_id = windows::about_action_id();
        windows::register_about(qel::SharedFn<void()>([&] { abouts += 10; }));
        // Registering again replaces the function but keeps the action id, so a menu item built
        // with the old id runs the new function. That is why abouts ends at 10 and not 11.
        EXPECT_EQ(windows::about_action_id(), about_id);
        EXPECT_TRUE(windows::open_about());
        EXPECT_EQ(abouts, 10);

        qel_spec::WindowSpec spec;
        // Has no effect on lookup: preferences are entered under a fixed key, which is what makes
        // the second open find the first window.
        spec.window_key = "settings";
        spec.size_to_content = 1;
        spec.default_width = 500;
        spec.default_height = 600;
        windows::register_preferences(spec, WindowContentBuilder([&] {
            NodeId node = tree::build_kind_detached<tree::kinds::Label>({}, {});
            // The window is sized to the far edges of this frame, 0 + 500 by 20 + 400, which gives
            // "size 500x420" in place of the default height of 600.
            tree.set_frame(node, { 0, 20, 500, 400 });
            return node;
        }));
        tree.next_open = { tree::WindowOpened::Kind::Opened, {} };
        EXPECT_TRUE(windows::open_preferences());
        // The window is already open, so it is raised and not opened again.
        EXPECT_TRUE(windows::open_preferences());
        EXPECT_EQ(std::count(tree.log.begin(), tree.log.end(), "open_window"), 1);
        EXPECT_EQ(std::count(tree.log.begin(), tree.log.end(), "raise_window"), 1);
        EXPECT_EQ(std::count(tree.log.begin(), tree.log.end(), "size 500x420"), 1);
        EXPECT_TRUE(windows::windows_find_by_key("qel.preferences"));
        EXPECT_FALSE(windows::windows_find_by_key("settings"));

        size_t warnings = 0;
        for (const auto& record : log.records())
            warnings += record.message == "open_about without register_about — ignored"
                || record.message == "open_preferences without register_preferences — ignored";
        EXPECT_EQ(warnings, 2u);
    });
}

TEST(Autodrive, CommandsDeliverTheEventsOfRealInput)
{
    qel::testing::TempDir dir;
    // The colon in the file name is deliberate: colons also separate the parts of a command, and
    // the path has to survive whole.
    std::string shot = (dir.path() / "a:b.png").string();
    run_app([&] {
        WindowTree& tree = install_window_tree();
        LogCapture log;
        NodeId x = tree.add("qel.button", tree.roots().front());
        tree.node(x)->id = "x";
        tree.set_frame(x, { 0, 0, 100, 40 });
        NodeId search = tree.add("qel.text_field", tree.roots().front());
        tree.node(search)->id = "search";
        std::vector<tree::EventPayload> seen;
        tree.node(x)->handlers.push_back(tree::NodeHandler([&](const tree::NodeEventValue& e) { seen.push_back(e); }));
        tree.node(search)->handlers.push_back(
            tree::NodeHandler([&](const tree::NodeEventValue& e) { seen.push_back(e); }));

        // Empty commands between semicolons are skipped without an event or a warning.
        app::run_autodrive_script(";;");
        EXPECT_TRUE(seen.empty());
        // Bad arguments don't stop the script: "TRUE" counts as off, "three" becomes uint64_t(-1),
        // "abc" becomes 0, and a drag by "a:b" still sends its three events with no movement.
        // "search:text" without a value sends nothing. Blanks are not trimmed, so " x" is an
        // unknown id.
        app::run_autodrive_script("missing:press;x:drag:10:-5;x:toggle:TRUE;x:select:+3;x:select:three;x:value:abc;"
                                  "x:press:anything;x:drag:a:b;search:text:hello;search:text; x:press");
        using namespace tree::event;
        // Drags start at the middle of the node, 50, 20 for a frame of 100 by 40. Moving by 10, -5
        // gives 60, 15, and the end repeats the last position.
        std::vector<tree::EventPayload> expected {
            Drag { 50, 20, 0, 0, tree::GesturePhase::Began },
            Drag { 60, 15, 10, -5, tree::GesturePhase::Changed },
            Drag { 60, 15, 10, -5, tree::GesturePhase::Ended },
            SwitchChanged { 0 },
            SelectIndex { 3 },
            SelectIndex { uint64_t(-1) },
            RangeValue { 0 },
            Activate {},
            Drag { 50, 20, 0, 0, tree::GesturePhase::Began },
            Drag { 50, 20, 0, 0, tree::GesturePhase::Changed },
            Drag { 50, 20, 0, 0, tree::GesturePhase::Ended },
            TextChanged { "hello" },
        };
        EXPECT_EQ(seen, expected);
        // The text is also written into the field itself, so the field shows what the handler was
        // told.
        EXPECT_EQ(
            (tree.node(search)->kind_values<tree::kinds::TextField, tree::TextFieldValue>().back()->text), "hello");
        std::vector<std::string> warnings;
        for (const auto& record : log.records())
            warnings.push_back(record.message);
        EXPECT_EQ(warnings,
            (std::vector<std::string> { "qel autodrive: id missing not found", "qel autodrive: id  x not found" }));

        // The capture still holds its error here, and the script has to get past that. The second
        // shot writes the three bytes, to the path with its colon intact.
        app::run_autodrive_script("shot:" + shot);
        tree.capture = std::vector<uint8_t> { 1, 2, 3 };
        app::run_autodrive_script("shot:" + shot);
        EXPECT_EQ(std::filesystem::file_size(shot), 3u);
    });
}

namespace {

// The window handed to the application at activation. It writes to the same list of steps as the
// backend and the test, so one list gives the order across all of them.
struct FakeActivation final : app::ActivatedWindow {
    std::vector<std::string>& steps;
    explicit FakeActivation(std::vector<std::string>& s)
        : steps(s)
    { }
    void set_event_handler(app::ToolkitEventHandler) override { steps.push_back("event handler"); }
    std::unique_ptr<tree::NativeTree> build_main_tree() override
    {
        steps.push_back("build tree");
        auto tree = std::make_unique<WindowTree>();
        tree->add_root(tree->add("qel.window"), 0, 0);
        return tree;
    }
    // Sizes chosen at the class limits: 1200 is the first width in class 3 and 479 the last height
    // in class 0, which gives "classes 3/0".
    double content_width() const override { return 1200; }
    double content_height() const override { return 479; }
};

// Runs the application as a toolkit would: activates once, then runs what was posted until nothing is left.
struct FakeBackend final : app::AppBackend {
    std::vector<std::string>& steps;
    std::deque<std::move_only_function<void()>> idle;
    explicit FakeBackend(std::vector<std::string>& s)
        : steps(s)
    { }
    void post_idle(std::move_only_function<void()> callback) override { idle.push_back(std::move(callback)); }
    // The delay is ignored, so timeouts run in posting order with the idle callbacks and the test
    // doesn't wait.
    void post_timeout(uint32_t, std::move_only_function<void()> callback) override
    {
        idle.push_back(std::move(callback));
    }
    void run(const qel_spec::WindowSpec& spec, app::ActivationCallback activate) override
    {
        // Records the spec as the backend receives it, which shows whether the size override was
        // applied before the run.
        steps.push_back("run " + spec.title + " " + std::to_string(int(spec.default_width)));
        FakeActivation window(steps);
        activate(window);
        steps.push_back("activated");
        // The sum makes both queues drain on every round, where || would skip the second once the
        // first had work. The loop repeats because any callback may post to any of the three
        // queues.
        while (drain_main_queue() + drain_delayed_queue() > 0 || !idle.empty()) {
            while (!idle.empty()) {
                // Taken out of the queue before it is called, so a callback may post another
                // without meeting itself still at the front.
                auto next = std::move(idle.front());
                idle.pop_front();
                next();
            }
        }
        steps.push_back("quit");
    }
};

} // namespace

// DidExit is delivered once per process; like every test, this one runs in a process of its own.
TEST(AppRun, RunDeliversTheLaunchPhasesAndOneExit)
{
    qel::testing::EnvGuard env;
    // Turns up as "run Demo 1300". The height of 900 would be class 2, so the 0 recorded later
    // shows that classes come from the window's content size and not from this request.
    env.set("QEL_WINDOW", "1300x900");
    env.set("QEL_AUTODRIVE", "nobody:press");
    env.unset("QEL_OPEN_URL");
    env.unset("QEL_DEEPLINK");
    std::vector<std::string> steps;
    run_app([&] {
        using lifecycle::LifecyclePhase;
        for (auto [phase, name] : { std::pair { LifecyclePhase::WillLaunch, "WillLaunch" },
                 std::pair { LifecyclePhase::DidLaunch, "DidLaunch" },
                 std::pair { LifecyclePhase::DidExit, "DidExit" } })
            lifecycle::on_lifecycle(phase, [&steps, name = std::string(name)] { steps.push_back(name); });
        // Registered after the plain DidLaunch handler and therefore runs after it. It also shows
        // that the main window and its size classes are known by then.
        lifecycle::on_lifecycle(LifecyclePhase::DidLaunch, [&steps] {
            ambient::SizeClasses classes = ambient::window_size_classes_untracked(*windows::main_window());
            steps.push_back("classes " + std::to_string(classes.width) + "/" + std::to_string(classes.height));
        });
        app::app_links().install_app_menu = [&] { steps.push_back("menu"); };
        windows::set_keep_running(1);

        qel_spec::WindowSpec spec;
        spec.title = "Demo";
        // Two stages: the outer function runs once the tree is built, and the builder it returns
        // runs when the root is already both main and current window, as the checks inside
        // require.
        app::run_application(std::make_shared<FakeBackend>(steps), spec, [&]() -> app::RootBuilder {
            steps.push_back("root view");
            return [&](NodeId root) {
                EXPECT_EQ(windows::main_window(), root);
                EXPECT_EQ(core_state_app().current_window, root);
                steps.push_back("root builder");
            };
        });
        // The spec has a title but no application name, so the title is used for it.
        EXPECT_EQ(windows::stored_app_spec()->app_name, "Demo");
        EXPECT_EQ(app::registered_backend(), "gtk");
        // The autodrive script ran after DidLaunch: its lookup warned.
        app::deliver_did_exit();
    });
    // DidLaunch comes before "activated", so launching is finished inside the activation callback,
    // before the backend starts on posted work.
    std::vector<std::string> expected { "WillLaunch", "run Demo 1300", "event handler", "build tree", "root view",
        "root builder", "menu", "DidLaunch", "classes 3/0", "activated", "quit", "DidExit" };
    EXPECT_EQ(steps, expected);
}

TEST(AppRun, StatusHoldFollowsTheKeepRunningMode)
{
    struct Case {
        uint8_t mode;
        bool status_item;
        bool held;
    };
    // The reverse of the quit rules: the application is held in just those combinations where
    // closing the last window would not end it.
    for (Case c :
        { Case { 0, false, false }, Case { 0, true, true }, Case { 1, false, true }, Case { 2, true, false } }) {
        run_app([c] {
            WindowTree& tree = install_window_tree();
            windows::set_keep_running(c.mode);
            if (c.status_item)
                windows::register_status_item(std::make_shared<int>(0));
            app::sync_status_hold();
            // When no hold is needed the tree isn't called at all, so the log stays empty and has
            // no "hold 0".
            EXPECT_EQ(tree.log, c.held ? std::vector<std::string> { "hold 1" } : std::vector<std::string> {});
        });
    }
}

TEST(Lifecycle, HandlersRunPerPhaseInRegistrationOrder)
{
    run_app([] {
        using lifecycle::LifecyclePhase;
        std::vector<std::string> ran;
        lifecycle::on_lifecycle(LifecyclePhase::DidBecomeActive, [&] {
            ran.push_back("A");
            // Added while its own phase is running. The running pass doesn't pick it up, so a
            // handler that registers another can't make the pass endless.
            lifecycle::on_lifecycle(LifecyclePhase::DidBecomeActive, [&] { ran.push_back("late"); });
        });
        lifecycle::on_lifecycle(LifecyclePhase::DidBecomeActive, [&] { ran.push_back("B"); });
        lifecycle::on_lifecycle(LifecyclePhase::WillResignActive, [&] { ran.push_back("resign"); });
        lifecycle::on_lifecycle(LifecyclePhase::DidBecomeActive, [&] { ran.push_back("C"); });
        lifecycle::run_lifecycle_handlers(LifecyclePhase::DidBecomeActive);
        EXPECT_EQ(ran, (std::vector<std::string> { "A", "B", "C" }));
        ran.clear();
        lifecycle::run_lifecycle_handlers(LifecyclePhase::WillResignActive);
        EXPECT_EQ(ran, std::vector<std::string> { "resign" });
    });
}

TEST(Shortcuts, OneActionPerAddressQueuingTheAddressOnEachActivation)
{
    run_app([] {
        uint64_t id = menu::command_action_id("wayvane://tab/new");
        EXPECT_EQ(menu::command_action_id("wayvane://tab/new"), id);
        // Addresses are compared by exact case, so the same path in capitals gets an action of its
        // own.
        EXPECT_NE(menu::command_action_id("wayvane://TAB/new"), id);
        size_t before = urls::queued_url_count();
        (*menu::action_lookup(id))();
        (*menu::action_lookup(id))();
        // Each activation queues the address again, without merging repeats. The count is compared
        // with the one before, so addresses already waiting don't matter.
        EXPECT_EQ(urls::queued_url_count(), before + 2);
    });
}

namespace {

struct ImageTree final : WindowTree {
    std::vector<uint64_t> released;
    void release_decoded_image(uint64_t key) override { released.push_back(key); }
};

// Packs a result the way the tree's events carry it, in a shared type-erased box. The box records
// the type NativeImageResult, so the image and the error travel the same way.
tree::EventData image_data(app::NativeImageResult result)
{
    return std::make_shared<qel::ErasedBox>(qel::ErasedBox::of(std::move(result)));
}

} // namespace

TEST(ImageResults, DeliveredOrReleasedExactlyOnce)
{
    run_app([] {
        // Set up by hand because install_window_tree makes a plain WindowTree, which doesn't
        // record released images.
        auto owned = std::make_unique<ImageTree>();
        ImageTree& tree = *owned;
        owned->add_root(owned->add("qel.window"), 0, 0);
        tree::install_tree(std::move(owned));
        // Needed before any result is delivered: these events go to no_target, so no node's
        // handler would receive them.
        app::install_image_results();
        using app::ImageRequestKind;

        // A completion is called once, even with no task waiting; a second result for the id is dropped.
        int completions = 0;
        // A success adds 1 and an error 100, so the final 1 means one call and a successful one.
        app::await_native_image(ImageRequestKind::Decoded, 1,
            { [&](app::NativeImageResult result) { completions += result ? 1 : 100; }, nullptr });
        for (int i = 0; i < 2; ++i)
            tree::deliver_native_event(
                tree::no_target, tree::event::CaptureReady { 1, image_data(app::NativeImage { 11, {} }) });
        EXPECT_EQ(completions, 1);
        // Handle 11 now belongs to the completion. The repeated result names the same image, so it
        // is dropped without a release that would take the image from its new holder.
        EXPECT_TRUE(tree.released.empty());

        // A waiting task finds the result in its cell and is woken.
        auto cell = std::make_shared<app::ImageAnswerCell>();
        int woken = 0;
        *cell->waker.borrow_mut() = qel::Waker::from_fn([&] { ++woken; });
        app::await_native_image(ImageRequestKind::Drawn, 2, { nullptr, cell });
        tree::deliver_native_event(
            tree::no_target, tree::event::CaptureDrawn { 2, image_data(app::NativeImage { 22, {} }) });
        EXPECT_EQ(woken, 1);
        EXPECT_EQ((*cell->result.borrow())->value().handle, 22u);

        // Abandoned: released through the tree once; an abandoned error is simply dropped.
        app::await_native_image(ImageRequestKind::Decoded, 3, { nullptr, std::make_shared<app::ImageAnswerCell>() });
        tree::deliver_native_event(
            tree::no_target, tree::event::CaptureReady { 3, image_data(app::NativeImage { 33, {} }) });
        app::await_native_image(ImageRequestKind::Decoded, 4, { nullptr, std::make_shared<app::ImageAnswerCell>() });
        tree::deliver_native_event(
            tree::no_target, tree::event::CaptureReady { 4, image_data(std::unexpected(std::string("bad data"))) });
        // Request 4 ended in an error and has no handle, so 33 is the one release.
        EXPECT_EQ(tree.released, std::vector<uint64_t> { 33 });

        // Abandoned while the tree is busy: released by the next pump pass.
        app::await_native_image(ImageRequestKind::Decoded, 5, { nullptr, std::make_shared<app::ImageAnswerCell>() });
        // Delivers the result from inside a tree operation, when the tree can't be called again,
        // so the release has to be put off.
        tree.during_next("contains", [] {
            app::on_native_image_result(ImageRequestKind::Decoded, 5, image_data(app::NativeImage { 55, {} }));
        });
        tree::tree_contains(tree.roots().front());
        // The put-off release has happened by the time tree_contains returns. The explicit pump
        // after it checks that 55 isn't released a second time.
        EXPECT_EQ(tree.released, (std::vector<uint64_t> { 33, 55 }));
        tree::run_tree_pump();
        EXPECT_EQ(tree.released, (std::vector<uint64_t> { 33, 55 }));
    });
}

TEST(WindowTable, ContextOwnersFollowTheActiveWindow)
{
    run_app([] {
        WindowTree& tree = install_window_tree();
        EXPECT_TRUE(windows::window_context_owners().empty());
        NodeId main = tree.roots().front();
        auto main_owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        windows::register_main_window(main, main_owner);
        auto content_owner = qel_reactive::create_child_owner_of(main_owner);
        // From here on the content owner stands for the window in lookups, in place of the owner
        // it was registered with.
        windows::windows_set_content_owner(main, content_owner);
        EXPECT_EQ(windows::window_context_owners(), std::vector { content_owner });

        auto cover_owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        NodeId cover = windows::windows_open(std::nullopt, 0, cover_owner, {});
        // A cover comes first, followed by the window below it, so a value not provided in the
        // cover is still found in the window.
        EXPECT_EQ(windows::window_context_owners(), (std::vector { cover_owner, content_owner }));
        // A cover may be active, but the current window stays the native one it lies in. For the
        // same reason the cover's title below is not sent to the tree.
        EXPECT_EQ(windows::current_window(), main);
        EXPECT_EQ(windows::main_window(), main);

        windows::windows_set_title(main, "Hello");
        windows::windows_set_title(cover, "ignored");
        EXPECT_EQ(std::count(tree.log.begin(), tree.log.end(), "title Hello"), 1);
        EXPECT_EQ(std::count(tree.log.begin(), tree.log.end(), "title ignored"), 0);
    });
}

// Every open window's context owner in the table's order, whichever is active: a value one window provides is found
// with another window (the preferences) in front. A window asked to close is left out.
TEST(WindowTable, EveryWindowsContextOwnerInTheTablesOrder)
{
    run_app([] {
        WindowTree& tree = install_window_tree();
        EXPECT_TRUE(windows::every_window_context_owner().empty());
        NodeId main = tree.roots().front();
        auto main_owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        windows::register_main_window(main, main_owner);
        auto content_owner = qel_reactive::create_child_owner_of(main_owner);
        windows::windows_set_content_owner(main, content_owner);
        NodeId preferences = new_window(tree, "qel.preferences", 1);
        EXPECT_EQ(windows::active_window(), preferences);
        // new_window makes this owner itself, so the test gets it by asking while the preferences
        // are in front. One entry shows that a separate window, unlike a cover, doesn't bring in
        // the main window's owner.
        auto preferences_owner = windows::window_context_owners();
        ASSERT_EQ(preferences_owner.size(), 1u);
        EXPECT_NE(preferences_owner.front(), content_owner) << "only the window in front";
        EXPECT_EQ(windows::every_window_context_owner(), (std::vector { content_owner, preferences_owner.front() }));

        windows::windows_close(main);
        // main leaves the list as soon as its close is requested, though no queue has been
        // drained.
        EXPECT_EQ(windows::every_window_context_owner(), preferences_owner);
    });
}

TEST(AppRun, MainWindowNotificationsReachTheirObserversInOneBatch)
{
    run_app([] {
        WindowTree& tree = install_window_tree();
        NodeId root = tree.roots().front();
        app::on_main_window_event(root, tree::event::Flag8 { 1 }); // no observer yet: nothing happens

        auto flag = qel_reactive::create_signal<int>(0);
        std::vector<int> seen;
        // The effect runs once on creation, which puts the first 0 into seen.
        qel_reactive::create_effect([&] { seen.push_back(flag.get()); });
        windows::set_window_flag_observer([&](uint8_t value) {
            flag.set(value);
            flag.set(value + 10); // inside one batch: the effect sees only the last write
        });
        std::vector<uint8_t> values;
        windows::set_window_value_observer([&](uint8_t value) { values.push_back(value); });
        app::on_main_window_event(root, tree::event::Flag8 { 2 });
        app::on_main_window_event(root, tree::event::Flag9 { 7 });
        // The event with 2 writes 2 and then 12, and the effect runs once, after the batch ends,
        // without a reactive turn being asked for. The Flag9 event goes to the other observer and
        // leaves this list alone.
        EXPECT_EQ(seen, (std::vector<int> { 0, 12 }));
        EXPECT_EQ(values, std::vector<uint8_t> { 7 });
        // Passing nullopt removes the observer, so the next event changes nothing.
        windows::set_window_flag_observer(std::nullopt);
        app::on_main_window_event(root, tree::event::Flag8 { 3 });
        EXPECT_EQ(seen.size(), 2u);
    });
}
