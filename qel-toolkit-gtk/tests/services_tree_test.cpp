// The tree side of queries, captures and exports against a fake backend: target choice, empty answers, the
// identifier search across windows, and one-to-one forwarding.
#include "plain_backend.hpp"
#include "qel_base/number_text.hpp"
#include "qel_toolkit_gtk/export_records.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/windows.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk;
using qel_core::layout::ProposedSize;
using qel_core::layout::Size;
using qel_core::tree::Feature;
using qel_core::tree::FeatureSupport;
using qel_core::tree::NativeTree;

// The query operations record what reached them.
class QueryBackend final : public qel_toolkit_gtk::fakes::PlainBackend {
public:
    // Strings go in call order, so comparing the whole vector checks order and count as well as
    // content.
    std::vector<std::string> log;
    std::vector<int> painted_targets; // 0: the main window
    std::vector<int> toggled;

    // The text joins both arguments, as in "qel.label#5" for a label whose widget id is 5, so one
    // comparison shows that the right kind and the right widget arrived.
    NativeState read_native_state(const WidgetRef& w, std::string_view kind) override
    {
        NativeState state;
        state.label_text = std::string(kind) + "#" + std::to_string(id_of(w));
        return state;
    }
    OpenWindowAnswer open_window(uint64_t, const WindowOptions&, qel_core::tree::WindowStyle) override
    {
        // Each opened window gets a fresh widget as its content, which lets a test hold two
        // windows with separate roots.
        return WindowContent { make() };
    }
    ImageResult capture_main_window() override { return ImageResult(std::vector<uint8_t> { 0 }); }
    ImageResult capture_root() override { return std::unexpected(std::string("no window root")); }
    ImageResult capture_widget(const WidgetRef& w) override
    {
        // The id is cut to one byte. The expectation in PaintAndCaptureTargets makes the same
        // cast, so the two agree even for an id above 255.
        return ImageResult(std::vector<uint8_t> { uint8_t(id_of(w)) });
    }
    // Yes for a single feature, which FeatureTableAndExportRecords expects to see reported as
    // Native.
    bool runtime_feature(Feature feature) override { return feature == Feature::TransparentWindow; }

    // Success is the only answer here, so a false seen by a test was decided by the tree before
    // the backend was asked.
    bool toggle_sidebar(const WidgetRef& w) override
    {
        toggled.push_back(id_of(w));
        return true;
    }
    // This fake cannot fail, so the "window is gone" errors in the tests come from the tree
    // itself.
    std::expected<void, std::string> after_next_paint(const WidgetRef& w, uint32_t) override
    {
        painted_targets.push_back(id_of(w));
        return {};
    }
    void export_pdf(uint64_t request_id, const qel_core::tree::PdfDocument& document) override
    {
        log.push_back("pdf " + std::to_string(request_id) + " " + std::to_string(document.pages.size()));
    }
    void export_image(uint64_t request_id, uint64_t handle, const qel_core::tree::ImageExportOptions& options) override
    {
        // The format is logged as its enum number, and Jpeg reads as 1. The other option fields
        // are left out of the line.
        log.push_back("export " + std::to_string(request_id) + " " + std::to_string(handle) + " "
            + std::to_string(int(options.format)));
    }
    void render_canvas_bitmap(uint64_t request_id, uint64_t handle, const qel_core::tree::DrawingCommands&,
        double width, double height, double scale) override
    {
        // Shortest formatting drops a needless fraction: width 10, height 6 and scale 2 become
        // "10x6@2".
        log.push_back("bitmap " + std::to_string(request_id) + " " + std::to_string(handle) + " "
            + qel::format_shortest(width) + "x" + qel::format_shortest(height) + "@" + qel::format_shortest(scale));
    }
    void watch_edge_overshoot(const WidgetRef& w, uint64_t node, uint64_t value) override
    {
        log.push_back(
            "overshoot " + std::to_string(id_of(w)) + " " + std::to_string(node) + " " + std::to_string(value));
    }
};

class ServicesTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<QueryBackend>();
        // The raw pointer has to be taken before the move, because owned is empty afterwards, and
        // the next line still needs it to make the root widget.
        backend = owned.get();
        tree = std::make_unique<GtkTree>(std::move(owned), backend->make(), 200, 100);
        root = tree->main_root();
    }

    // With realise false the node exists in the tree but has no widget. The tests use such nodes
    // as a second kind of missing target beside removed ones.
    NodeId build(std::string_view kind, bool realise = true)
    {
        qel_core::tree::EmptyProps props;
        return tree->build_piece(
            kind, qel::ErasedRef::of(props), qel_core::tree::plain_layout(), {}, realise, false, {});
    }
    // Reads through the node without a check, so it may only be given the id of a live node.
    int widget_of(NodeId id) { return QueryBackend::id_of(tree->node(id)->widget); }

    // Borrowed from the tree, which owns the backend; it is valid only as long as the tree is.
    QueryBackend* backend { nullptr };
    std::unique_ptr<GtkTree> tree;
    NodeId root;
};

TEST_F(ServicesTreeTest, PaintAndCaptureTargets)
{
    NodeId label = build("qel.label");
    tree->attach_child(root, label);
    NodeId wrapper = build("qel.layout", false);
    tree->attach_child(root, wrapper);
    NodeId gone = build("qel.label");
    // The id is kept after its node has gone, so later calls are made with a stale id.
    tree->remove_node(gone);

    // No node and the main root both mean the main window; a live node its widget.
    EXPECT_TRUE(tree->after_next_paint(std::nullopt, 1));
    EXPECT_TRUE(tree->after_next_paint(root, 2));
    EXPECT_TRUE(tree->after_next_paint(label, 3));
    EXPECT_EQ(backend->painted_targets, (std::vector<int> { 0, 0, widget_of(label) }));
    // A node without a widget and a removed node get the same error, although the wrapper is still
    // attached to the root.
    for (NodeId missing : { wrapper, gone }) {
        EXPECT_EQ(tree->after_next_paint(missing, 4).error(), "window is gone");
        EXPECT_EQ(tree->capture_node_image(missing).error(), "window is gone");
    }
    // Still the three entries from the successful calls: the two failed paint requests never
    // reached the backend.
    EXPECT_EQ(backend->painted_targets.size(), 3u);

    // The main root captures the whole window, not its content widget.
    EXPECT_EQ(tree->capture_node_image(root).value(), std::vector<uint8_t> { 0 });
    EXPECT_EQ(tree->capture_node_image(label).value(), std::vector<uint8_t> { uint8_t(widget_of(label)) });
    // The backend's own error text comes through unchanged.
    EXPECT_EQ(tree->capture_root_image().error(), "no window root");
}

TEST_F(ServicesTreeTest, WidgetOperationsReachOnlyLiveWidgets)
{
    NodeId label = build("qel.label");
    NodeId wrapper = build("qel.layout", false);
    NodeId gone = build("qel.label");
    tree->remove_node(gone);

    EXPECT_TRUE(tree->toggle_sidebar(label));
    EXPECT_FALSE(tree->toggle_sidebar(wrapper));
    EXPECT_FALSE(tree->toggle_sidebar(gone));
    // A single entry shows that the two refused calls were stopped in the tree, since the fake
    // would have recorded them and returned true.
    EXPECT_EQ(backend->toggled, std::vector<int> { widget_of(label) });

    // This call returns nothing, so the log is the only evidence of which nodes got through.
    tree->watch_edge_overshoot(label, 9);
    tree->watch_edge_overshoot(wrapper, 9);
    tree->watch_edge_overshoot(gone, 9);
    // An assertion rather than an expectation, because log[0] is read next and must exist.
    ASSERT_EQ(backend->log.size(), 1u);
    EXPECT_EQ(
        backend->log[0], "overshoot " + std::to_string(widget_of(label)) + " " + std::to_string(label.word()) + " 9");

    auto state = tree->native_state(label);
    // Stops the test on an empty answer, since state is dereferenced on the next line.
    ASSERT_TRUE(state);
    EXPECT_EQ(state->label_text, "qel.label#" + std::to_string(widget_of(label)));
    EXPECT_FALSE(tree->native_state(wrapper));
    EXPECT_FALSE(tree->native_state(gone));
    EXPECT_FALSE(tree->node_snapshot(gone));
    EXPECT_FALSE(tree->node_accessibility(gone));
    EXPECT_EQ(tree->native_view(gone), nullptr);
}

TEST_F(ServicesTreeTest, IdentifiedNodesAreThoseWithIdAndWidgetInSlotOrder)
{
    NodeId a = build("qel.label");
    NodeId widgetless = build("qel.layout", false);
    // Has a widget but never gets an identifier; widgetless is the reverse case. Each lacks one of
    // the two conditions and must stay out of the list.
    NodeId anonymous = build("qel.button");
    NodeId b = build("qel.button");
    // Identifiers are given in the reverse of build order, so the expected "a" before "b" can only
    // follow the slots and not the order of these calls.
    tree->set_node_id(b, "b");
    tree->set_node_id(widgetless, "w");
    tree->set_node_id(a, "a");
    (void)anonymous;
    auto nodes = tree->identified_nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].identifier, "a");
    EXPECT_EQ(nodes[0].kind, "qel.label");
    EXPECT_EQ(nodes[1].identifier, "b");
    // Each listed node also carries its native state, read from the backend with the node's own
    // kind and widget.
    EXPECT_EQ(nodes[1].state.label_text, "qel.button#" + std::to_string(widget_of(b)));
}

TEST_F(ServicesTreeTest, FeatureTableAndExportRecords)
{
    struct Case {
        Feature feature;
        FeatureSupport level;
    };
    // Besides named features the table holds the value 255, which must give None like an
    // unsupported feature. TransparentWindow is the one the fake backend confirms at run time.
    for (Case c : std::initializer_list<Case> { { Feature::SearchField, FeatureSupport::Native },
             { Feature::Monitors, FeatureSupport::Native }, { Feature::NavReorder, FeatureSupport::Partial },
             { Feature::ListSections, FeatureSupport::Partial }, { Feature::DragFilePromises, FeatureSupport::None },
             { Feature::ShareActions, FeatureSupport::None }, { Feature(255), FeatureSupport::None },
             { Feature::Announce, FeatureSupport::None }, { Feature::TransparentWindow, FeatureSupport::Native },
             { Feature::StatusItem, FeatureSupport::None } })
        EXPECT_EQ(tree->supports(c.feature), c.level) << int(c.feature);
    EXPECT_EQ(tree->announce_supported(), FeatureSupport::None);
    // The formats export_image can write: PNG, JPEG, TIFF, BMP.
    using qel_spec::ImageFormat;
    EXPECT_EQ(tree->supported_export_formats(),
        (std::vector<ImageFormat> { ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Bmp }));

    // Image and PDF work goes to the backend with its request id and handle, one to one.
    qel_core::tree::PdfDocument document;
    document.pages.resize(2);
    // The whole log is compared below, so it has to start out empty.
    backend->log.clear();
    tree->export_pdf(7, document);
    // Only the request id 8, the handle 3 and the format show up in the log line; the 0.5 and the
    // empty optional are not checked here.
    tree->export_image(8, 3, { qel_core::tree::ImageFormat::Jpeg, 0.5, std::nullopt });
    tree->render_to_image(9, 4, {}, { 10, 6 }, 2);
    EXPECT_EQ(backend->log, (std::vector<std::string> { "pdf 7 2", "export 8 3 1", "bitmap 9 4 10x6@2" }));
    // Operations the fake does not override give their empty answers.
    EXPECT_FALSE(tree->decoded_image_info(1));
    EXPECT_TRUE(tree->font_families().empty());
    EXPECT_EQ(tree->font_metrics("x", {}), nullptr);
}

// Two nodes share an identifier in two windows: the active window's wins whatever the slot order; with no active
// window, the main root's.
TEST(ServicesTreeWindows, FindByIdPrefersTheActiveWindow)
{
    auto failure = qel_core::testing::on_fresh_thread([] {
        auto owned = std::make_unique<QueryBackend>();
        QueryBackend* backend = owned.get();
        auto tree_owned = std::make_unique<GtkTree>(std::move(owned), backend->make(), 200, 100);
        // Taken before ownership passes to install_tree, for the same reason as the backend
        // pointer. Neither pointer may be used once the tree has been replaced at the end.
        GtkTree* tree = tree_owned.get();
        qel_core::tree::install_tree(std::move(tree_owned));
        NodeId main = tree->main_root();
        NodeId second = tree->open_window_with({}, qel_core::tree::WindowStyle::Application).root;

        qel_core::tree::EmptyProps props;
        // Builds a realised label under the given root and always names it "same", so each call
        // adds another match for the search.
        auto labelled = [&](NodeId parent) {
            NodeId n = tree->build_piece(
                "qel.label", qel::ErasedRef::of(props), qel_core::tree::plain_layout(), {}, true, false, {});
            tree->attach_child(parent, n);
            tree->set_node_id(n, "same");
            return n;
        };
        // The main window's label is built first. Slot order alone would therefore keep finding
        // it, and the later switch to in_second shows that the active window takes precedence.
        NodeId in_main = labelled(main);
        NodeId in_second = labelled(second);
        // Searches through the installed tree and its NativeTree interface, not through the local
        // pointer.
        auto find = [] { return qel_core::tree::with_tree([](NativeTree& t) { return t.find_by_id("same"); }); };
        // No window has been registered yet, so there is no active one and the main root decides.
        EXPECT_EQ(find(), in_main);

        auto owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        qel_core::windows::windows_register(main, std::nullopt, 0, owner, qel_core::NativeWindowKind {});
        qel_core::windows::windows_register(second, std::nullopt, 0, owner, qel_core::NativeWindowKind {});
        EXPECT_EQ(find(), in_second); // registering made the second window the active one
        // Presenting makes the main window active again, and the answer follows without any change
        // to the tree.
        qel_core::windows::windows_present(main);
        EXPECT_EQ(find(), in_main);
        // "sam" is only the beginning of "same"; an identifier has to match as a whole.
        EXPECT_FALSE(qel_core::tree::with_tree([](NativeTree& t) { return t.find_by_id("sam"); }));
        qel_core::tree::install_tree(nullptr);
    });
    // An empty result means that the body on the other thread ended without reporting a failure.
    EXPECT_EQ(failure, std::nullopt);
}

} // namespace
