/*
 * Builds image and symbol pieces under the root of a recording tree and compares what the tree
 * received with what was asked for. The props a node was built with are read from tree.images,
 * while later updates are read from tree.pushed or pushed_to, which pairs the pushed props with a
 * relayout number. That list grows over the whole test, so an expected size is a total since the
 * build and not the count for the last step. Signals are changed through set_and_flush, so the
 * effects have run before the next expectation looks at the list.
 */
#include "kinds_tree.hpp"

#include "qel_pieces/kinds/image.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

namespace {

// Gives the asset name if the source holds a string and the word "bytes" for the other
// alternatives. A registered image therefore reads as "bytes" too, which is why the handle checks
// compare the source value directly.
std::string asset_of(const tree::ImageProps& props)
{
    auto* name = std::get_if<std::string>(&props.source);
    return name ? *name : "bytes";
}

} // namespace

TEST(ImagePiece, PropsCarryTheResolvedContentAndTheAspectRatioIsKeptInLayout)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        // With no computed source in play, the props must already be complete at build. The
        // symbolic() call has to show up as theme_tint, next to the explicit red tint and not in
        // place of it.
        NodeId plain = image_asset("logo").tint({ 1, 0, 0, 1 }).symbolic().content_fit(ContentFit::Fill).build(root);
        const tree::ImageProps& props = tree.images.at(plain);
        EXPECT_EQ(tree.node(plain)->kind, "qel.image");
        EXPECT_EQ(asset_of(props), "logo");
        EXPECT_EQ(props.tint, (tree::Rgba { 1, 0, 0, 1 }));
        EXPECT_TRUE(props.theme_tint);
        EXPECT_EQ(props.fit, ContentFit::Fill);
        // Without keep_aspect the node gets no aspect layout. The "photo" node below is the
        // counterpart: its ratio of 2.0 must arrive unchanged, and keeping the aspect must not
        // turn the node into a layout boundary.
        EXPECT_FALSE(layout_as<layout::AspectLayout>(tree.node(plain)));

        NodeId kept = image_asset("photo").keep_aspect(2.0).build(root);
        auto* aspect = layout_as<layout::AspectLayout>(tree.node(kept));
        ASSERT_TRUE(aspect);
        EXPECT_EQ(aspect->ratio, 2.0);
        EXPECT_FALSE(tree.node(kept)->layout_boundary);

        // A fixed content has nothing to follow: its effect's first run pushes nothing.
        EXPECT_TRUE(tree.pushed.empty());
    });
}

TEST(ImagePiece, AComputedContentIsPushedOnlyWhenItChanges)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        auto name = qel_reactive::create_signal(std::string("a"));
        NodeId node = image_fn([=] { return ImageContent::asset(name.get()); }).tint({ 0, 0, 1, 1 }).build(root);
        EXPECT_EQ(asset_of(tree.images.at(node)), "a");
        // Writing "a" over "a" must leave the whole push list empty, which also proves that the
        // build itself pushed nothing. The one push expected further down can then come from "b"
        // alone.
        set_and_flush(name, std::string("a"));
        EXPECT_TRUE(tree.pushed.empty());
        set_and_flush(name, std::string("b"));
        auto pushes = tree.pushed_to<tree::kinds::Image, tree::ImageProps>(node);
        ASSERT_EQ(pushes.size(), 1u);
        EXPECT_EQ(asset_of(pushes[0].first), "b");
        EXPECT_EQ(pushes[0].first.tint, (tree::Rgba { 0, 0, 1, 1 }));
        EXPECT_EQ(pushes[0].second, 1); // a new picture may have another size

        // Bytes in a new buffer are a change even when equal; the same buffer is not.
        auto tick = qel_reactive::create_signal(0);
        // This buffer is made once and captured, so each run of the second function hands back the
        // same one. The first function makes a new buffer with equal bytes on each run, which
        // separates comparison by buffer from comparison by content.
        ImageContent shared = shared_buffer_from({ 1, 2, 3 });
        NodeId fresh = image_fn([=] {
            tick.get();
            return shared_buffer_from({ 1, 2, 3 });
        }).build(root);
        NodeId same = image_fn([=] {
            tick.get();
            return shared;
        }).build(root);
        EXPECT_EQ((tree.pushed_to<tree::kinds::Image, tree::ImageProps>(fresh).size()),
            1u); // the first run already meets a new buffer
        set_and_flush(tick, 1);
        // The total rises from 1 to 2: one push from the first run and one from the tick. The node
        // with the shared buffer reran for the same tick and still has none.
        EXPECT_EQ((tree.pushed_to<tree::kinds::Image, tree::ImageProps>(fresh).size()), 2u);
        EXPECT_TRUE((tree.pushed_to<tree::kinds::Image, tree::ImageProps>(same).empty()));

        // A registered image is its handle: the same handle is no change, another one is.
        auto handle = qel_reactive::create_signal<uint64_t>(7);
        NodeId registered = image_fn([=] { return ImageContent::registered(handle.get()); }).build(root);
        // The source is compared as a whole value here, so both the alternative held and the
        // handle number 7 have to match.
        EXPECT_EQ(tree.images.at(registered).source, tree::ImageSourceValue(tree::RegisteredImage { 7 }));
        set_and_flush(handle, uint64_t(7));
        EXPECT_TRUE((tree.pushed_to<tree::kinds::Image, tree::ImageProps>(registered).empty()));
        set_and_flush(handle, uint64_t(8));
        auto moved = tree.pushed_to<tree::kinds::Image, tree::ImageProps>(registered);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0].first.source, tree::ImageSourceValue(tree::RegisteredImage { 8 }));
    });
}

TEST(SymbolImage, TheWeightNamesTheAssetAndNameAndTintFollowTheirSources)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        struct Row {
            SymbolWeight weight;
            std::string name;
        };
        // The regular weight uses the bare name, while light and bold append a suffix after two
        // underscores. The value 7 matches none of the weights named here and must still give a
        // usable asset, the bold one.
        const Row rows[] = {
            { SymbolWeight::Light, "star__light" },
            { SymbolWeight::Regular, "star" },
            { SymbolWeight::Bold, "star__bold" },
            { SymbolWeight(7), "star__bold" },
        };
        for (const Row& row : rows) {
            NodeId node = symbol_image("star", row.weight).build(root);
            EXPECT_EQ(asset_of(tree.images.at(node)), row.name);
            EXPECT_EQ(tree.images.at(node).fit, ContentFit::Fit);
            EXPECT_FALSE(tree.images.at(node).tint);
        }
        // Symbols with a fixed name and no tint source behave like fixed images: four builds have
        // left the push list empty.
        EXPECT_TRUE(tree.pushed.empty());

        auto name = qel_reactive::create_signal(std::string("star"));
        auto colour = qel_reactive::create_signal(Color { 1, 0, 0, 1 });
        NodeId node = symbol_image_fn([=] { return name.get(); }, SymbolWeight::Bold)
                          .tint_fn([=] { return colour.get(); })
                          .symbolic()
                          .build(root);
        EXPECT_EQ(asset_of(tree.images.at(node)), "star__bold");
        EXPECT_TRUE(tree.images.at(node).theme_tint);
        set_and_flush(name, std::string("heart"));
        // This repeats the red the node was built with, so it must add nothing. Of the three
        // writes, "heart" and the half-transparent red account for the two pushes expected below;
        // the name push asks for a relayout, the tint push does not.
        set_and_flush(colour, Color { 1, 0, 0, 1 });
        set_and_flush(colour, Color { 1, 0, 0, 0.5 });
        auto pushes = tree.pushed_to<tree::kinds::Image, tree::ImageProps>(node);
        ASSERT_EQ(pushes.size(), 2u);
        EXPECT_EQ(asset_of(pushes[0].first), "heart__bold");
        EXPECT_EQ(pushes[0].second, 1);
        // The tint push keeps the name shown now; it asks for no relayout.
        EXPECT_EQ(asset_of(pushes[1].first), "heart__bold");
        EXPECT_EQ(pushes[1].first.tint, (tree::Rgba { 1, 0, 0, 0.5 }));
        EXPECT_EQ(pushes[1].second, 0);

        // A NaN component never equals the last tint, so it is pushed at every run.
        set_and_flush(colour, Color { std::nan(""), 0, 0, 1 });
        set_and_flush(colour, Color { std::nan(""), 0, 0, 1 });
        // Two pushes were there before, and the two NaN writes add one each, giving 4.
        EXPECT_EQ((tree.pushed_to<tree::kinds::Image, tree::ImageProps>(node).size()), 4u);
    });
}

TEST(ImagePiece, AReactiveTintFollowsTheChosenColourOfItsPair)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        Color red { 1, 0, 0, 1 };
        Color blue { 0, 0, 1, 1 };
        auto pair = qel_reactive::create_signal(TintPair { red, std::nullopt });
        // Both nodes read the same signal but take different halves of the pair. At build the
        // first half is red and the second is absent, so one node shows red in spite of its fixed
        // green and the other shows no tint.
        NodeId plain
            = image_asset("dot").tint({ 0, 1, 0, 1 }).tint_fn(tint_from_pair(pair, TintVariant::Plain)).build(root);
        NodeId alternative = image_asset("dot").tint_fn(tint_from_pair(pair, TintVariant::Alternative)).build(root);
        EXPECT_EQ(tree.images.at(plain).tint, (tree::Rgba { 1, 0, 0, 1 })); // the source wins over a fixed tint
        EXPECT_EQ(tree.images.at(alternative).tint, std::nullopt);
        // Turns each tint push into text by its blue component, which is enough to tell red (0)
        // from blue (1), with "none" for an absent tint. The checks inside the loop run again over
        // all pushes so far whenever the helper is called.
        auto tints_of = [&](NodeId node) {
            std::vector<std::string> out;
            for (const auto& [props, relayout] : tree.pushed_to<tree::kinds::Image, tree::ImageProps>(node)) {
                EXPECT_EQ(relayout, 0);
                EXPECT_EQ(asset_of(props), "dot"); // the content travels with every tint
                out.push_back(props.tint ? std::to_string(props.tint->b) : "none");
            }
            return out;
        };
        // The first run pushes what the node already shows once more.
        EXPECT_EQ(tints_of(plain).size(), 1u);
        EXPECT_EQ(tints_of(alternative), (std::vector<std::string> { "none" }));

        set_and_flush(pair, TintPair { red, std::nullopt });
        set_and_flush(pair, TintPair { blue, std::nullopt });
        EXPECT_EQ(tints_of(alternative).size(), 1u); // its colour stayed absent
        set_and_flush(pair, TintPair { std::nullopt, std::nullopt });
        // A NaN component never equals itself: pushed on every run.
        Color unknown { 0, 0, std::nan(""), 1 };
        set_and_flush(pair, TintPair { std::nullopt, unknown });
        set_and_flush(pair, TintPair { std::nullopt, unknown });
        // For the plain half the pushes are red at build, blue, then none. The repeated red adds
        // nothing, and neither do the last two writes, since its half stays absent. The
        // alternative half has "none" from the build and then one push for each of the two NaN
        // writes, also 3.
        std::vector<std::string> plain_tints = tints_of(plain);
        ASSERT_EQ(plain_tints.size(), 3u);
        EXPECT_EQ(plain_tints[1], std::to_string(1.0));
        EXPECT_EQ(plain_tints[2], "none");
        EXPECT_EQ(tints_of(alternative).size(), 3u);
    });
}
