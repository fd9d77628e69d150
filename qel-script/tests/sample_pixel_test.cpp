/*
 * Checks the sample_pixel step, which compares a colour with the window capture at a point given
 * as fractions of an element's frame. The tree used here returns whatever bytes the test stored as
 * its capture, and case_runner runs the step against that tree. The test moves from no capture,
 * through a real PNG, to bytes that do not decode and a toolkit without snapshots, so the state
 * set in one stage carries into the next.
 */
#include "qel_core/tree/access.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_script/executor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace qel_script {
namespace {

namespace step = qel_script_protocol::step;
namespace tree = qel_core::tree;

// A recording tree whose window capture is a PNG the test chooses.
class SamplePixelTree : public qel_core::testing::RecordingTree {
public:
    std::vector<uint8_t> capture;
    // An empty capture stands for a window that cannot be captured yet. Other bytes are passed on
    // unchecked, which lets the test hand the step data that is not an image.
    tree::ImageResult capture_window_image() override
    {
        if (capture.empty())
            return std::unexpected(std::string("no window"));
        return capture;
    }
};

// A missing fixture gives an empty vector, which the tree would report as no window; the test
// therefore asserts that the capture is not empty.
std::vector<uint8_t> sample_pixel_fixture()
{
    std::ifstream in(QEL_SCRIPT_TEST_DATA "/gtk_capture.png", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

step::SamplePixel sample_pixel_step(std::string id, double x, double y, std::string color)
{
    // Tolerance is left at its default of 64 unless the caller changes it afterwards.
    step::SamplePixel op {};
    op.id = std::move(id);
    op.x = x;
    op.y = y;
    op.color = std::move(color);
    return op;
}

TEST(SamplePixel, ReadsTheCapturedPixelUnderTheElement)
{
    qel_core::testing::run_fresh([] {
        auto owned = std::make_unique<SamplePixelTree>();
        // Taken before ownership moves to install_tree, so the test can still change the capture
        // and the frames of the installed tree.
        SamplePixelTree& scene = *owned;
        tree::install_tree(std::move(owned));
        NodeId root = scene.add("qel.container");
        scene.add_root(root, 800, 600);
        scene.set_frame(root, { 0, 0, 800, 600 });
        NodeId swatch = scene.add("qel.button", root);
        scene.set_node_id(swatch, "swatch");
        scene.set_frame(swatch, { 10, 20, 100, 40 });
        NodeId corner = scene.add("qel.label", root);
        scene.set_node_id(corner, "corner");
        // Reaches past the 800 × 600 window. The point (0.9, 0.5) is (880, 640) in the window and,
        // at 20 units a pixel, (44, 32) in the 40 × 30 capture.
        scene.set_frame(corner, { 790, 590, 100, 100 });

        // Before the window has a capture the step waits for one.
        StepReply waiting = case_runner(sample_pixel_step("swatch", 0.5, 0.5, "#1210c8"), 1);
        EXPECT_FALSE(waiting.ok);
        EXPECT_EQ(waiting.error.value_or(""), "sample_pixel capture: no window");
        EXPECT_TRUE(waiting.retryable);

        // The 40 × 30 capture of an 800 × 600 window: the swatch's centre (60, 40) is pixel (3, 2).
        scene.capture = sample_pixel_fixture();
        ASSERT_FALSE(scene.capture.empty());
        struct Case {
            step::SamplePixel op;
            bool ok;
            const char* error;
            bool retryable;
        };
        step::SamplePixel strict = sample_pixel_step("swatch", 0.5, 0.5, "#1818c8");
        // The captured #1210c8 differs from #1818c8 by 6 in red and 8 in green, both over 5. With
        // the default 64, #4040a0 passes because its differences of 46, 48 and 40 are each within
        // the limit, though their sum is not.
        strict.tolerance = 5;
        const Case cases[] = {
            { sample_pixel_step("swatch", 0.5, 0.5, "#1210c8"), true, "", false },
            { sample_pixel_step("swatch", 0.5, 0.5, "#4040a0"), true, "", false }, // within the default 64
            { strict, false, "\"swatch\" at (0.5, 0.5): #1210c8 ≠ #1818c8", true },
            { sample_pixel_step("swatch", 0.25, 0, "#ffffff"), false, "\"swatch\" at (0.25, 0): #0608c8 ≠ #ffffff",
                true },
            { sample_pixel_step("corner", 0.9, 0.5, "#000000"), false, "\"corner\": (44, 32) is outside the capture",
                false },
            { sample_pixel_step("swatch", 0.5, 0.5, "red"), false, "sample_pixel: \"red\" is not #rrggbb", false },
        };
        for (const Case& c : cases) {
            StepReply reply = case_runner(c.op, 2);
            EXPECT_EQ(reply.ok, c.ok) << c.op.id << " " << c.op.color << " " << reply.error.value_or("");
            EXPECT_EQ(reply.error.value_or(""), c.error);
            // A wrong colour may still change, so it can be retried; a point outside the capture
            // or a malformed colour cannot.
            EXPECT_EQ(reply.retryable, c.retryable) << c.error;
            EXPECT_FALSE(reply.data) << c.error;
        }

        // A capture that does not decode, or a toolkit that cannot capture, leaves the pixel unread.
        scene.capture = { 1, 2, 3 };
        StepReply undecoded = case_runner(sample_pixel_step("swatch", 0.5, 0.5, "#1210c8"), 3);
        // Unlike a missing capture, an unreadable one does not fail the step. It passes and names
        // the pixel as unread in its data, so a caller has to look there to know that no colour
        // was compared.
        EXPECT_TRUE(undecoded.ok);
        ASSERT_TRUE(undecoded.data);
        EXPECT_EQ(undecoded.data->dump(), R"({"unread":["pixel"]})");
        scene.set_support(tree::Feature::Snapshot, tree::FeatureSupport::None);
        StepReply unsupported = case_runner(sample_pixel_step("swatch", 0.5, 0.5, "#1210c8"), 4);
        EXPECT_TRUE(unsupported.ok);
        ASSERT_TRUE(unsupported.data);
        EXPECT_EQ(unsupported.data->dump(), R"({"unread":["pixel"]})");
    });
}

} // namespace
} // namespace qel_script
