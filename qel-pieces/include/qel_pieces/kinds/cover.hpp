// The cover ("qel.cover"): a layer over the window whose content is built on demand while a presentation says it is
// presented, and torn down only after the toolkit reports that the dismissal finished. States: closed (nothing
// presented, no content), open (content built for the presented route text, `Present` sent), dismissing (nothing
// presented, `Dismiss` sent, the content still there until the toolkit's report). Presenting another text disposes
// the old content at once and builds new; presenting again while dismissing rebuilds.
//
// One kind serves every cover: the presentation is read and written as a route text through a `CoverPresentation`,
// so the popup menu and the views present a plain optional text, while the navigation's covers keep a flag or a
// section byte and name it with their route texts ("tabs", "history", …). A routed cover registers with the
// navigation, which opens it from its route text and closes it on a back request.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/container_records.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces {

// How the cover reads and writes what it presents. `read` is tracked (a disposed value stops the program with the
// disposed-read message); `write` answers false, changing nothing, for a text outside the vocabulary, and a write to
// a disposed value is ignored.
struct CoverPresentation {
    qel::SharedFn<std::optional<std::string>()> read;
    qel::SharedFn<bool(std::optional<std::string_view>)> write;
};

// Any text presents, none closes.
CoverPresentation cover_presentation(qel_reactive::Signal<std::optional<std::string>> presented);
// The flag is presented under the one route text.
CoverPresentation cover_presentation(qel_reactive::Signal<bool> presented, std::string route);
// The byte names a route text by its position; `closed` (or any byte without a text) is not presented.
CoverPresentation cover_presentation(
    qel_reactive::Signal<uint8_t> presented, std::vector<std::string> routes, uint8_t closed = 255);

using qel_core::tree::CoverFrame;
using qel_core::tree::CoverProps;
using qel_core::tree::CoverUpdate;
namespace cover_update = qel_core::tree::cover_update;

struct CoverPiece {
    // Given the presented text; absent: presentations carry no frame.
    std::optional<qel::SharedFn<CoverFrame(std::string_view)>> frame;
    CoverPresentation presented;
    // The content for the presented text, built under an owner of its own.
    qel::SharedFn<PieceBox(std::string_view)> content;
    uint8_t sheet { 0 };
    uint8_t bottom_half { 0 };
    uint8_t large { 0 };
    // 1: registered with the navigation state.
    uint8_t routed { 0 };
};

NodeId cover_build(CoverPiece cover, NodeId parent);
inline NodeId kind_build(CoverPiece cover, NodeId parent)
{
    return cover_build(std::move(cover), parent);
}

} // namespace qel_pieces
