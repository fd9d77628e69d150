// Container pieces: a "qel.container" node whose layout object arranges the children built into it — a column
// (vertical stack), a row (horizontal stack, built for arranged containers), an overlay, the label pair and the
// scoped container. A container's node exists, attached under its parent, before its first child is built; the
// children are built into it one after another in the order their builder gave them, each completely before the
// next. A child that fails leaves the container and the children built so far in the tree and releases the rest
// unbuilt. Containers keep no reactive state and never reach the toolkit; the realisation reads their surface props.
#pragma once

#include "qel_core/layout/layout_values.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_pieces/decorators/layout.hpp"
#include "qel_pieces/kinds/dynamic_children.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_reactive/owner.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace qel_pieces {

using qel_core::layout::Axis;
using qel_core::layout::CrossAlignment;

// Content: one member (anything with a kind build: a piece record, a boxed piece, a leaf's props, a dynamic piece,
// an arranged container), a fixed sequence of members as a tuple, a list of boxed pieces, or a list of members of
// one kind.
template<PieceKind M> void mount_content(M member, NodeId parent)
{
    kind_build(std::move(member), parent);
}

// Each box is freed right after its own build; when one fails, the boxes not yet built are released unbuilt.
void build_boxed_list(std::vector<PieceBox> list, NodeId parent);
// Builds the piece and frees its box, also when the build fails; answers the piece's node.
NodeId build_boxed(PieceBox piece, NodeId parent);

inline void mount_content(std::vector<PieceBox> list, NodeId parent)
{
    build_boxed_list(std::move(list), parent);
}

template<PieceKind M> void mount_content(std::vector<M> list, NodeId parent)
{
    for (M& member : list)
        kind_build(std::move(member), parent);
}

// An optional member (a label whose props may be absent, say): its build when present, else an empty layout-only
// node, so that the member always takes one node and the members after it keep their places.
template<PieceKind M> void mount_content(std::optional<M> member, NodeId parent)
{
    if (member)
        kind_build(std::move(*member), parent);
    else
        dynamic_detail::dynamic_layout_node(parent);
}

// A child sequence: every member in order under the same parent.
template<typename... Members> void mount_content(std::tuple<Members...> sequence, NodeId parent)
{
    std::apply([&](Members&... members) { (mount_content(std::move(members), parent), ...); }, sequence);
}

// A children group: a fixed sequence of members (dynamic pieces, labels, optional labels, any piece) built in order
// under one container node.
template<typename... Members> void mount_children_group(std::tuple<Members...> group, NodeId container)
{
    mount_content(std::move(group), container);
}

template<typename C>
concept ContainerContent = requires(C content, NodeId parent)
{
    mount_content(std::move(content), parent);
};

// A record as a container's child: built like any record, its id dropped.
template<PieceKind P> void mount_child(PieceRecord<P> record, NodeId parent)
{
    std::move(record).build(parent);
}

template<typename C> struct Column {
    C content;
    double spacing { 0 };
    CrossAlignment alignment { CrossAlignment::Start };
};

template<typename C> struct Overlay {
    C content;
    Alignment alignment { Alignment::Center };
};

// Two labels one above the other, built by the label's own build (so they carry no decorators).
template<typename L = LabelProps> struct LabelPair {
    L first;
    L second;
    double spacing { 0 };
    CrossAlignment alignment { CrossAlignment::Start };
};

// A column (spacing 16, start-aligned) whose children are built under a reactive owner of their own, a child of the
// owner current at the build.
template<typename C> struct ScopedContainer {
    C content;
};

// The context value the scoped container's owner carries: a cell holding one machine word, 0 at first.
struct ScopedContainerCell {
    std::shared_ptr<uint64_t> word;
    static constexpr std::string_view qel_type_name = "ScopedContainerCell";
};

// Creates the "qel.container" node with the default surface (no fill, radius 0, no clip, no style), the layout, the
// default options and no measure boundary, attached under the parent.
NodeId container_node(NodeId parent, qel_core::tree::NodeLayoutRef layout);
NodeId stack_container_node(NodeId parent, double spacing, CrossAlignment alignment, Axis axis);
NodeId overlay_container_node(NodeId parent, Alignment alignment);
// The scoped container's owner: a new child of the current owner holding a `ScopedContainerCell`.
qel_reactive::NodeKey scoped_container_owner();

template<ContainerContent C> NodeId container_build(Column<C> column, NodeId parent)
{
    NodeId node = stack_container_node(parent, column.spacing, column.alignment, Axis::Vertical);
    mount_content(std::move(column.content), node);
    return node;
}

template<ContainerContent C> NodeId overlay_build(Overlay<C> overlay, NodeId parent)
{
    NodeId node = overlay_container_node(parent, overlay.alignment);
    mount_content(std::move(overlay.content), node);
    return node;
}

template<PieceKind L> NodeId label_pair_build(LabelPair<L> pair, NodeId parent)
{
    NodeId node = stack_container_node(parent, pair.spacing, pair.alignment, Axis::Vertical);
    kind_build(std::move(pair.first), node);
    kind_build(std::move(pair.second), node);
    return node;
}

template<ContainerContent C> NodeId scoped_container_build(ScopedContainer<C> scoped, NodeId parent)
{
    qel_reactive::NodeKey owner = scoped_container_owner();
    return qel_reactive::with_owner(owner, [&] {
        return container_build(Column<C> { std::move(scoped.content), 16.0, CrossAlignment::Start }, parent);
    });
}

template<ContainerContent C> NodeId kind_build(Column<C> column, NodeId parent)
{
    return container_build(std::move(column), parent);
}
template<ContainerContent C> NodeId kind_build(Overlay<C> overlay, NodeId parent)
{
    return overlay_build(std::move(overlay), parent);
}
template<PieceKind L> NodeId kind_build(LabelPair<L> pair, NodeId parent)
{
    return label_pair_build(std::move(pair), parent);
}
template<ContainerContent C> NodeId kind_build(ScopedContainer<C> scoped, NodeId parent)
{
    return scoped_container_build(std::move(scoped), parent);
}

template<ContainerContent C>
PieceRecord<Column<C>> column(C content, double spacing = 0, CrossAlignment alignment = CrossAlignment::Start)
{
    return piece_record(Column<C> { std::move(content), spacing, alignment });
}

template<ContainerContent C>
PieceRecord<Overlay<C>> overlay_container(C content, Alignment alignment = Alignment::Center)
{
    return piece_record(Overlay<C> { std::move(content), alignment });
}

template<ContainerContent C> PieceRecord<ScopedContainer<C>> scoped_container(C content)
{
    return piece_record(ScopedContainer<C> { std::move(content) });
}

// A fixed sequence of members, for a container's content.
template<typename... Members> std::tuple<Members...> child_sequence(Members... members)
{
    return std::tuple<Members...>(std::move(members)...);
}

} // namespace qel_pieces
