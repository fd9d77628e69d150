/*
 * Checks how open_window_with_node opens a window and moves an already built node into it, by
 * recording what it asks of the tree. A RecordingTree subclass writes window calls, moves and
 * layout passes to one list of strings, so a test can compare their order as well as their
 * presence. The rig installs that tree and builds a main window with a box that holds a label.
 * Each test runs inside run_fresh, prepares the tree's next answer or a frame where it needs one,
 * makes the call, then reads the log, the parent links and the window list.
 */
#include "qel_core/tree/ops.hpp"
#include "qel_core/windows.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/nav/window_with_node.hpp"
#include "qel_reactive/effect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using qel_core::tree::NodeId;
using qel_pieces::nav::open_window_with_node;
namespace windows = qel_core::windows;
namespace tree = qel_core::tree;

namespace {

// The recording tree with the window operations and the moves and layout passes written to one log, in order.
class WithNodeTree : public qel_core::testing::RecordingTree {
public:
    std::vector<std::string> log;
    // Decides how open_window answers. It has to be set before the call under test, and it stays
    // in force for later openings until it is changed.
    tree::WindowOpened::Kind next_open { tree::WindowOpened::Kind::Opened };
    std::vector<std::string> opened_titles;
    std::vector<tree::WindowStyle> opened_presentations;

    tree::WindowOpened open_window(const tree::WindowSpec& spec, tree::WindowStyle presentation) override
    {
        log.push_back("open");
        opened_titles.push_back(spec.title);
        opened_presentations.push_back(presentation);
        // A failed opening gives back a default node id and adds no root, but the attempt, its
        // title and its style have been recorded by then.
        if (next_open == tree::WindowOpened::Kind::Failed)
            return { next_open, {} };
        // A pending window gets a real root as well, so the caller has an id it can finish later.
        NodeId root = add("qel.window");
        add_root(root, 0, 0);
        return { next_open, root };
    }
    bool reparent(NodeId node, NodeId parent) override
    {
        // Logged before the base class acts, so the entry is there even if the move is refused.
        log.push_back("reparent");
        return RecordingTree::reparent(node, parent);
    }
    void run_layout() override
    {
        log.push_back("layout");
        RecordingTree::run_layout();
    }
    void set_window_size(NodeId, double w, double h) override
    {
        // Whole numbers keep the entries easy to compare: 480.0 by 420.0 becomes "size 480x420".
        // The size is only logged and not passed on to the base class.
        log.push_back("size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
    }
    void raise_window(NodeId) override { log.push_back("raise"); }
    void set_window_title(NodeId, std::string_view title) override { log.push_back("title " + std::string(title)); }
};

struct WithNodeRig {
    // Must stay declared before main: members are initialised in declaration order, and main's
    // initialiser already calls tree.add.
    WithNodeTree& tree;
    NodeId main;
    // The node that is shown elsewhere first: a box in the main window holding a label.
    NodeId holder;
    NodeId content;

    static WithNodeTree& install()
    {
        auto owned = std::make_unique<WithNodeTree>();
        // Taken before the move, because owned is null afterwards. The rig keeps only this
        // reference and does not own the tree.
        WithNodeTree& t = *owned;
        tree::install_tree(std::move(owned));
        return t;
    }

    WithNodeRig()
        : tree(install())
        , main(tree.add("qel.window"))
    {
        qel_core::testing::install_queue_posters();
        tree.add_root(main, 0, 0);
        holder = tree.add("test.box", main);
        // The label is the holder's only child, so an empty holder later shows that the node was
        // moved out.
        content = tree.add("qel.label", holder);
    }

    // Without a key the window cannot be found again by a later call. The height of 640 is the
    // limit that the fitting cases are measured against.
    static qel_spec::WindowSpec description(std::optional<std::string> key, bool fit)
    {
        qel_spec::WindowSpec spec = qel_spec::default_app_spec();
        spec.title = "Detached";
        spec.window_key = std::move(key);
        spec.default_width = 480;
        spec.default_height = 640;
        spec.size_to_content = fit ? 1 : 0;
        spec.auxiliary = 2;
        return spec;
    }

    // The log from the window's opening on, without the reads and registrations around it.
    std::vector<std::string> steps() const
    {
        // If nothing was opened, find returns end() and the result is an empty list, which fails
        // the comparison.
        auto from = std::find(tree.log.begin(), tree.log.end(), "open");
        return { from, tree.log.end() };
    }
};

} // namespace

TEST(WindowWithNode, MovesTheNodeInLaysOutAndFitsTheHeightOnlyWhenTheContentIsShorter)
{
    struct Case {
        const char* name;
        bool fit;
        // The content's frame in its new window: top and height (none: the tree has no frame for it).
        std::optional<std::pair<double, double>> frame;
        std::vector<std::string> steps;
    };
    // The height needed is the content's top plus its height. 20 + 400 = 420 is under 640, so the
    // window is resized and laid out again. 0 + 900 is over and 40 + 600 is exactly 640, so both
    // leave the size alone and need no second layout.
    const Case cases[] = {
        { "shorter, fitted", true, std::pair { 20.0, 400.0 },
            { "open", "reparent", "layout", "size 480x420", "layout" } },
        { "taller keeps its height", true, std::pair { 0.0, 900.0 }, { "open", "reparent", "layout" } },
        { "exactly as tall keeps its height", true, std::pair { 40.0, 600.0 }, { "open", "reparent", "layout" } },
        { "no frame yet", true, std::nullopt, { "open", "reparent", "layout" } },
        { "not asked to fit", false, std::pair { 0.0, 100.0 }, { "open", "reparent", "layout" } },
    };
    for (const Case& c : cases) {
        // Each case needs a fresh run, because all of them use the key "inspector" and a window
        // still open under it would be raised instead of a new one being opened.
        qel_core::testing::run_fresh([&] {
            WithNodeRig rig;
            // The frame has to be in place before the call, since the fitting happens inside it.
            if (c.frame)
                rig.tree.set_frame(rig.content, { 0, c.frame->first, 300, c.frame->second });
            NodeId root = open_window_with_node(WithNodeRig::description("inspector", c.fit), rig.content);

            EXPECT_EQ(rig.steps(), c.steps) << c.name;
            // A failed ASSERT returns from the lambda only, so the remaining cases still run.
            ASSERT_NE(root, rig.main) << c.name;
            EXPECT_EQ(rig.tree.node(rig.content)->parent, root) << c.name;
            EXPECT_TRUE(rig.tree.node(rig.holder)->children.empty()) << c.name;
            EXPECT_EQ(windows::windows_find_by_key("inspector"), root) << c.name;
            EXPECT_EQ(rig.tree.opened_titles, std::vector<std::string> { "Detached" }) << c.name;
            EXPECT_EQ(rig.tree.opened_presentations, std::vector { tree::WindowStyle::DialogBuiltAtOnce }) << c.name;
        });
    }
}

TEST(WindowWithNode, AKeyOfAnOpenWindowPresentsItAndLeavesTheNodeWhereItIs)
{
    qel_core::testing::run_fresh([] {
        WithNodeRig rig;
        NodeId first = open_window_with_node(WithNodeRig::description("inspector", false), rig.content);
        NodeId other = rig.tree.add("qel.label", rig.holder);
        // Drops the steps of the first opening, so the exact comparison below sees the second call
        // alone.
        rig.tree.log.clear();

        EXPECT_EQ(open_window_with_node(WithNodeRig::description("inspector", false), other), first);
        EXPECT_EQ(rig.tree.log, std::vector<std::string> { "raise" });
        EXPECT_EQ(rig.tree.node(other)->parent, rig.holder);
        EXPECT_EQ(rig.tree.node(first)->children, std::vector<NodeId> { rig.content });

        // Without a key every call opens a window of its own.
        NodeId unkeyed = open_window_with_node(WithNodeRig::description(std::nullopt, false), other);
        EXPECT_NE(unkeyed, first);
        // The same node that the keyed call left in its holder does move this time.
        EXPECT_EQ(rig.tree.node(other)->parent, unkeyed);
    });
}

TEST(WindowWithNode, ANodeThatIsGoneIsReplacedByAnEmptyLeaf)
{
    qel_core::testing::run_fresh([] {
        WithNodeRig rig;
        // From here on rig.content is an id without a node, and it is passed in all the same.
        tree::tree_remove_node(rig.content);
        // Fitting is asked for, so that the absence of a size step comes from the empty leaf and
        // not from the description.
        NodeId root = open_window_with_node(WithNodeRig::description(std::nullopt, true), rig.content);
        const auto& children = rig.tree.node(root)->children;
        // Guards the front() calls below, which are undefined on an empty vector.
        ASSERT_EQ(children.size(), 1u);
        EXPECT_NE(children.front(), rig.content);
        EXPECT_TRUE(rig.tree.node(children.front())->params.spacer);
        EXPECT_FALSE(rig.tree.node(children.front())->realised);
        // An empty leaf has no height to fit to: the window keeps the description's.
        EXPECT_EQ(std::count_if(rig.tree.log.begin(), rig.tree.log.end(),
                      [](const std::string& step) { return step.starts_with("size"); }),
            0);
    });
}

TEST(WindowWithNode, TheWindowListIsNotifiedOnceTheWindowShowsTheNode)
{
    qel_core::testing::run_fresh([] {
        WithNodeRig rig;
        // The window list's count as it stood when the node moved, and after the opening.
        std::optional<uint64_t> at_move;
        rig.tree.during_next("reparent", [&] { at_move = windows::windows_list_signal().get_untracked(); });
        std::vector<uint64_t> read;
        // get() makes the effect a reader of the list, while get_untracked() only looks. The
        // effect is created before the opening so that the change can run it again.
        qel_reactive::create_effect([&] { read.push_back(windows::windows_list_signal().get()); });
        open_window_with_node(WithNodeRig::description(std::nullopt, true), rig.content);
        qel_reactive::run_reactive_turn();
        // Fails if the hook never ran, before the empty optional would be dereferenced.
        ASSERT_TRUE(at_move);
        EXPECT_GT(windows::windows_list_signal().get_untracked(), *at_move);
        // Its readers ran again and saw the count of after the move.
        EXPECT_EQ(read.back(), windows::windows_list_signal().get_untracked());
    });
}

TEST(WindowWithNode, AWindowTheToolkitReadiesLaterTakesTheNodeWhenItIsFinished)
{
    qel_core::testing::run_fresh([] {
        WithNodeRig rig;
        rig.tree.next_open = tree::WindowOpened::Kind::Pending;
        NodeId root = open_window_with_node(WithNodeRig::description("later", false), rig.content);
        EXPECT_EQ(rig.tree.node(rig.content)->parent, rig.holder) << "not moved before the window is ready";

        // Asking again under the key finishes the waiting window: the title is applied, the node moves in.
        rig.tree.log.clear();
        // next_open is still Pending, but the key finds the waiting window, so the same root comes
        // back.
        EXPECT_EQ(open_window_with_node(WithNodeRig::description("later", false), rig.content), root);
        EXPECT_EQ(rig.tree.node(rig.content)->parent, root);
        // The title has to come first and the raise last; the steps between them are left open.
        EXPECT_EQ(rig.tree.log.front(), "title Detached");
        EXPECT_EQ(rig.tree.log.back(), "raise");

        // Finished once: a further finish changes nothing.
        rig.tree.log.clear();
        windows::windows_finish_pending(root);
        EXPECT_TRUE(rig.tree.log.empty());
    });
}

TEST(WindowWithNode, WithoutNativeWindowsTheNodeIsShownInACover)
{
    qel_core::testing::run_fresh([] {
        WithNodeRig rig;
        // With no native root to use, the function returns a node of the cover kind, which takes
        // the content and is listed under the key just as a window would be.
        rig.tree.next_open = tree::WindowOpened::Kind::Failed;
        NodeId cover = open_window_with_node(WithNodeRig::description("sheet", false), rig.content);
        EXPECT_EQ(rig.tree.node(cover)->kind, windows::cover_kind);
        EXPECT_EQ(rig.tree.node(rig.content)->parent, cover);
        EXPECT_EQ(windows::windows_find_by_key("sheet"), cover);
    });
}
