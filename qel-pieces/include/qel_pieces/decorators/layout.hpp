// The layout and surface decorators: each puts one node between the piece and its parent. Alignment, padding,
// fill, maximum and minimum width, minimum height, aspect ratio and frame add a layout-only node with a layout
// object of their own; corner radius, surface, background and overlay add a "qel.container". The values are stored
// as the builder methods give them; the wrappers neutralise what cannot be used (a frame side that is not a
// positive finite number resolves to 0, an unusable aspect ratio adds no node). Never calls the toolkit.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/layout/layout_values.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_spec/color.hpp"

#include <cstdint>
#include <optional>
#include <variant>

namespace qel_pieces {

using Color = qel_spec::Color;

using qel_core::layout::Alignment;

enum class FillAxes : uint8_t {
    Horizontal = 0,
    Vertical = 1,
    Both = 2,
};

using qel_core::tree::SurfaceStyle;

struct Insets {
    double top { 0 };
    double leading { 0 };
    double bottom { 0 };
    double trailing { 0 };
    friend bool operator==(const Insets&, const Insets&) = default;
};

// Absent, fixed, or computed each time the frame is resolved.
struct FrameDimension {
    std::variant<std::monostate, double, qel::SharedFn<double()>> value;

    static FrameDimension absent() { return {}; }
    static FrameDimension fixed(double value) { return { value }; }
    static FrameDimension computed(qel::SharedFn<double()> fn) { return { std::move(fn) }; }
    bool is_computed() const { return value.index() == 2; }
};

struct FrameSize {
    std::optional<double> width;
    std::optional<double> height;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

struct FillDecorator final : Decorator {
    bool fill_width { true };
    bool fill_height { true };
    FillDecorator(bool fill_width, bool fill_height)
        : fill_width(fill_width)
        , fill_height(fill_height)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct PaddingDecorator final : Decorator {
    Insets insets;
    explicit PaddingDecorator(Insets insets)
        : insets(insets)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct AlignmentDecorator final : Decorator {
    Alignment alignment;
    explicit AlignmentDecorator(Alignment alignment)
        : alignment(alignment)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct MaxWidthDecorator final : Decorator {
    double limit;
    explicit MaxWidthDecorator(double limit)
        : limit(limit)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct MinWidthDecorator final : Decorator {
    double minimum;
    explicit MinWidthDecorator(double minimum)
        : minimum(minimum)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct MinHeightDecorator final : Decorator {
    double minimum;
    explicit MinHeightDecorator(double minimum)
        : minimum(minimum)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// Width divided by height.
struct AspectRatioDecorator final : Decorator {
    double ratio;
    explicit AspectRatioDecorator(double ratio)
        : ratio(ratio)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct FrameDecorator final : Decorator {
    FrameDimension width;
    FrameDimension height;
    FrameDecorator(FrameDimension width, FrameDimension height)
        : width(std::move(width))
        , height(std::move(height))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct CornerRadiusDecorator final : Decorator {
    double radius;
    explicit CornerRadiusDecorator(double radius)
        : radius(radius)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct SurfaceDecorator final : Decorator {
    double radius;
    SurfaceStyle style;
    SurfaceDecorator(double radius, SurfaceStyle style)
        : radius(radius)
        , style(style)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// A fixed colour, or one computed at build and kept current by an effect.
struct BackgroundDecorator final : Decorator {
    std::variant<Color, qel::SharedFn<Color()>> colour;
    explicit BackgroundDecorator(std::variant<Color, qel::SharedFn<Color()>> colour)
        : colour(std::move(colour))
    { }
    bool is_computed() const { return colour.index() == 1; }
    PieceBox wrap(PieceBox inner) && override;
};

// The overlay piece is laid over the decorated one, which decides the size.
struct OverlayDecorator final : Decorator {
    PieceBox overlay;
    Alignment alignment;
    OverlayDecorator(PieceBox overlay, Alignment alignment)
        : overlay(std::move(overlay))
        , alignment(alignment)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

NodeId decorated_build(FillDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(PaddingDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(AlignmentDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(MaxWidthDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(MinWidthDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(MinHeightDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(AspectRatioDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(FrameDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(CornerRadiusDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(SurfaceDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(BackgroundDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(OverlayDecorator decorator, PieceBox inner, NodeId parent);

// A resolved frame side: the value, or 0 when it is not a positive finite number. Computed sides are called in the
// caller's tracking scope.
std::optional<double> resolve_frame_dimension(const FrameDimension& dimension);

} // namespace qel_pieces
