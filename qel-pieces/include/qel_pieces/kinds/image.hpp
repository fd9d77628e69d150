// The image piece ("qel.image"): a plain image whose content (an image asset by name, encoded bytes in a shared
// buffer, or an image registered in the toolkit's image table) is fixed or computed, and a symbol image whose name
// gets its weight's suffix. Both resolve their sources once, untracked, for the node's props and keep the node current
// with effects that push only what changed: a content or name change with relayout (the picture's size may change), a
// tint change without. Never reaches the toolkit; the realisation reads `qel_core::tree::ImageProps`.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_pieces {

// An asset name, the bytes of an encoded picture, or the handle of an image in the toolkit's image table. Copies
// share the buffer.
struct ImageContent {
    qel_core::tree::ImageSourceValue value;

    static ImageContent asset(std::string name) { return { std::move(name) }; }
    static ImageContent registered(uint64_t handle) { return { qel_core::tree::RegisteredImage { handle } }; }
};

// Unchanged when of one form with equal asset names, the same buffer (equal bytes in two buffers are a change) or the
// same handle.
bool same_image_content(const ImageContent& a, const ImageContent& b);

// Moves the bytes into a new shared buffer.
ImageContent shared_buffer_from(std::vector<uint8_t> bytes);

using ImageSource = std::variant<ImageContent, qel::SharedFn<ImageContent()>>;

// A tint that follows reactive state; absent leaves the image untinted.
using TintFn = qel::SharedFn<std::optional<Color>()>;

// A plain and an alternative tint kept in one signal; each build picks one of them.
struct TintPair {
    std::optional<Color> plain;
    std::optional<Color> alternative;
    friend bool operator==(const TintPair&, const TintPair&) = default;
};

enum class TintVariant : uint8_t {
    Plain = 0,
    Alternative = 1,
};

// Reads the pair (tracked) and answers the chosen colour.
TintFn tint_from_pair(qel_reactive::Signal<TintPair> pair, TintVariant variant);

using qel_core::tree::ContentFit;

// Any other value acts as `Bold`.
enum class SymbolWeight : uint8_t {
    Light = 0,
    Regular = 1,
    Bold = 2,
};

template<typename Self> struct PlainImageMethods {
    // The node keeps this width-to-height ratio in layout.
    Self keep_aspect(double ratio) &&
    {
        self().props.aspect_ratio = ratio;
        return std::move(self());
    }
    Self tint(Color colour) &&
    {
        self().props.tint = colour;
        return std::move(self());
    }
    // The tint follows the closure, which replaces a fixed tint; the node is re-tinted whenever its answer changes.
    template<typename F> Self tint_fn(F colour) &&
    {
        self().props.tint_source = TintFn(std::move(colour));
        return std::move(self());
    }
    // Without a tint, painted in the appearance's foreground colour.
    Self symbolic() &&
    {
        self().props.symbolic = 1;
        return std::move(self());
    }
    Self content_fit(ContentFit fit) &&
    {
        self().props.fit = fit;
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct PlainImage {
    std::optional<double> aspect_ratio;
    std::optional<Color> tint;
    ImageSource content;
    // Carried from the record; the build does not interpret it.
    uint8_t carried { 0 };
    uint8_t symbolic { 0 };
    ContentFit fit { ContentFit::Fit };
    std::optional<TintFn> tint_source;

    template<typename Self> using record_methods = PlainImageMethods<Self>;
};

template<typename Self> struct SymbolImageMethods {
    Self tint(Color colour) &&
    {
        self().props.tint = ColorSource { colour };
        return std::move(self());
    }
    template<typename F> Self tint_fn(F colour) &&
    {
        self().props.tint = ColorSource { qel::SharedFn<Color()>(std::move(colour)) };
        return std::move(self());
    }
    Self symbolic() &&
    {
        self().props.symbolic = 1;
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct SymbolImage {
    ColorSource tint;
    std::variant<std::string, qel::SharedFn<std::string()>> name;
    uint8_t carried { 0 };
    uint8_t symbolic { 0 };
    SymbolWeight weight { SymbolWeight::Regular };

    template<typename Self> using record_methods = SymbolImageMethods<Self>;
};

// The asset name of a symbol at a weight: "__light" or "__bold" appended, unchanged for regular.
std::string symbol_asset_name(std::string_view name, SymbolWeight weight);

NodeId image_build(PlainImage image, NodeId parent);
NodeId symbol_image_build(SymbolImage symbol, NodeId parent);

inline NodeId kind_build(PlainImage image, NodeId parent)
{
    return image_build(std::move(image), parent);
}
inline NodeId kind_build(SymbolImage symbol, NodeId parent)
{
    return symbol_image_build(std::move(symbol), parent);
}

PieceRecord<PlainImage> image(ImageSource content);
PieceRecord<PlainImage> image_asset(std::string name);
template<typename F> PieceRecord<PlainImage> image_fn(F content)
{
    return image(qel::SharedFn<ImageContent()>(std::move(content)));
}
PieceRecord<SymbolImage> symbol_image(std::string name, SymbolWeight weight = SymbolWeight::Regular);
template<typename F> PieceRecord<SymbolImage> symbol_image_fn(F name, SymbolWeight weight = SymbolWeight::Regular)
{
    return piece_record(SymbolImage { {}, qel::SharedFn<std::string()>(std::move(name)), 0, 0, weight });
}

} // namespace qel_pieces
