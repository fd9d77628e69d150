/*
 * Builds image nodes from plain images and from named symbols, and keeps their content and tint
 * current. Each build reads its sources once, untracked, to fill one shared props record, creates
 * the node from that record, and then starts effects that read the sources again while tracked. An
 * effect changes its own field of the record before it sends a copy, so a new content keeps the
 * latest tint and a new tint keeps the latest content. The node has to exist before the effects
 * are created, because they push to it.
 */
#include "qel_pieces/kinds/image.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_reactive/effect.hpp"

#include <functional>

namespace qel_pieces {

namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

namespace {

tree::Rgba rgba_of(const Color& colour)
{
    return { colour.red, colour.green, colour.blue, colour.alpha };
}

// Component by component, so a NaN component always counts as a change.
bool same_tint(const std::optional<Color>& last, const Color& next)
{
    return last && last->red == next.red && last->green == next.green && last->blue == next.blue
        && last->alpha == next.alpha;
}

// Absent equals only absent.
bool same_optional_tint(const std::optional<Color>& last, const std::optional<Color>& next)
{
    if (!last || !next)
        return !last && !next;
    return same_tint(last, *next);
}

// A computed source is called in the caller's tracking context: the build wraps this call in
// untrack, while the content effect does not and so follows the source.
ImageContent read_source(const ImageSource& source)
{
    if (auto* computed = std::get_if<qel::SharedFn<ImageContent()>>(&source))
        return (*computed)();
    return std::get<ImageContent>(source);
}

std::string read_name(const std::variant<std::string, qel::SharedFn<std::string()>>& name)
{
    if (auto* computed = std::get_if<qel::SharedFn<std::string()>>(&name))
        return (*computed)();
    return std::get<std::string>(name);
}

// What the node shows now. The realisation takes a whole props record as an image node's update, so every push
// carries the current content and tint together; effects of one node share it.
using Shown = std::shared_ptr<tree::ImageProps>;
using ImageNode = tree::KindNode<tree::kinds::Image>;

void push_shown(ImageNode node, const Shown& shown, uint8_t relayout)
{
    qel_reactive::untrack([&] { tree::send_value(node, tree::ImageProps(*shown), relayout); });
}

void content_effect(Shown shown, ImageNode node, std::function<ImageContent()> read, ImageContent last)
{
    qel_reactive::create_effect(
        [shown = std::move(shown), node, read = std::move(read), last = std::move(last)]() mutable {
            // The source is read before the comparison, so it is read, and can be followed, even
            // in a run that sends nothing.
            ImageContent next = read();
            if (same_image_content(last, next))
                return;
            // The record changes before the push, which copies it as it stands; in the other order
            // the old content would go out.
            shown->source = next.value;
            push_shown(node, shown, 1);
            last = std::move(next);
        },
        0);
}

// Acts on its first run too, so the tint shown is the one the source gives once the node stands; later runs push
// only changes.
void tint_effect(Shown shown, ImageNode node, TintFn read)
{
    qel_reactive::create_effect(
        [shown = std::move(shown), node, read = std::move(read),
            last = std::optional<std::optional<Color>>()]() mutable {
            std::optional<Color> next = read();
            if (last && same_optional_tint(*last, next))
                return;
            // A source that goes from a colour to nothing clears the tint, and the push carries
            // that absence to the node.
            shown->tint = next ? std::optional(rgba_of(*next)) : std::nullopt;
            push_shown(node, shown, 0);
            last = next;
        },
        0);
}

} // namespace

TintFn tint_from_pair(qel_reactive::Signal<TintPair> pair, TintVariant variant)
{
    // Both colours sit in one signal, so a change of the colour not in use also wakes the reader.
    // With the plain variant and only the alternative changed, tint_effect runs, finds the same
    // plain colour as before and sends nothing.
    return [pair, variant] {
        TintPair colours = pair.get();
        return variant == TintVariant::Alternative ? colours.alternative : colours.plain;
    };
}

bool same_image_content(const ImageContent& a, const ImageContent& b)
{
    return a.value == b.value;
}

ImageContent shared_buffer_from(std::vector<uint8_t> bytes)
{
    return { std::make_shared<const std::vector<uint8_t>>(std::move(bytes)) };
}

// Composes the asset's name from the base name and the weight: "star" gives "star__light" for
// Light, "star" for Regular and "star__bold" for every other weight.
std::string symbol_asset_name(std::string_view name, SymbolWeight weight)
{
    std::string composed(name);
    if (weight == SymbolWeight::Light)
        composed += "__light";
    else if (weight != SymbolWeight::Regular)
        composed += "__bold";
    return composed;
}

NodeId image_build(PlainImage image, NodeId parent)
{
    // Untracked, so that whatever scope runs the build does not subscribe to the image's sources
    // and run the build again when they change.
    ImageContent content = qel_reactive::untrack([&] { return read_source(image.content); });
    // A tint source replaces a fixed tint given beside it.
    if (image.tint_source)
        image.tint = qel_reactive::untrack([&] { return (*image.tint_source)(); });
    auto shown = std::make_shared<tree::ImageProps>(tree::ImageProps { content.value,
        image.tint ? std::optional(rgba_of(*image.tint)) : std::nullopt, image.symbolic != 0, image.fit });
    ImageNode node = image.aspect_ratio
        ? tree::build_kind<tree::kinds::Image>(
            parent, *shown, std::make_shared<layout::AspectLayout>(*image.aspect_ratio), tree::LayoutParams {}, 0)
        : tree::build_kind_named<tree::kinds::Image>(parent, *shown, tree::LayoutParams {});
    // Seeded with the content the node was built from, so a first run that reads the same content
    // sends nothing. A fixed source gets this effect too and stops at that comparison.
    content_effect(
        shown, node, [source = std::move(image.content)] { return read_source(source); }, std::move(content));
    if (image.tint_source)
        tint_effect(std::move(shown), node, std::move(*image.tint_source));
    return node;
}

NodeId symbol_image_build(SymbolImage symbol, NodeId parent)
{
    SymbolWeight weight = symbol.weight;
    std::string name = symbol_asset_name(qel_reactive::untrack([&] { return read_name(symbol.name); }), weight);
    std::optional<Color> tint;
    if (auto* fixed = std::get_if<Color>(&symbol.tint.value))
        tint = *fixed;
    else if (auto* computed = std::get_if<qel::SharedFn<Color()>>(&symbol.tint.value))
        tint = qel_reactive::untrack([&] { return (*computed)(); });
    auto shown = std::make_shared<tree::ImageProps>(tree::ImageProps {
        name, tint ? std::optional(rgba_of(*tint)) : std::nullopt, symbol.symbolic != 0, ContentFit::Fit });
    ImageNode node = tree::build_kind_named<tree::kinds::Image>(parent, *shown, tree::LayoutParams {});
    // The name was already read for the build, so the function can be moved out here. The weight
    // goes along because each new name needs its suffix again: "moon" under Light becomes
    // "moon__light".
    if (auto* computed = std::get_if<qel::SharedFn<std::string()>>(&symbol.name)) {
        content_effect(
            shown, node,
            [fn = std::move(*computed), weight] { return ImageContent::asset(symbol_asset_name(fn(), weight)); },
            ImageContent::asset(name));
    }
    // The tint has a value only when the source holds a colour or a function. An unset source must
    // not get this effect, since std::get inside it would throw.
    if (tint) {
        // A fixed tint gets its effect too; it has nothing to follow and never runs again.
        qel_reactive::create_effect(
            [shown, node, source = std::move(symbol.tint), last = tint]() mutable {
                Color next = std::holds_alternative<Color>(source.value)
                    ? std::get<Color>(source.value)
                    : std::get<qel::SharedFn<Color()>>(source.value)();
                if (same_tint(last, next))
                    return;
                shown->tint = rgba_of(next);
                push_shown(node, shown, 0);
                last = next;
            },
            0);
    }
    return node;
}

PieceRecord<PlainImage> image(ImageSource content)
{
    return piece_record(
        PlainImage { std::nullopt, std::nullopt, std::move(content), 0, 0, ContentFit::Fit, std::nullopt });
}

PieceRecord<PlainImage> image_asset(std::string name)
{
    return image(ImageContent::asset(std::move(name)));
}

PieceRecord<SymbolImage> symbol_image(std::string name, SymbolWeight weight)
{
    return piece_record(SymbolImage { {}, std::move(name), 0, 0, weight });
}

} // namespace qel_pieces
