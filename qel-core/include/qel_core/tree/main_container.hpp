// The main container's reactive record and the palette it carries. The record is created once per thread, when the
// tree is installed or on the first palette read, whichever comes first; the palette is pushed again whenever the
// colour scheme or the dark style changes. Reads of the tree here never stop: a busy or absent tree gives the
// built-in palette.
#pragma once

#include "qel_core/ambient.hpp"
#include "qel_reactive/signal.hpp"

#include <optional>

namespace qel_core::tree {

// Creates the record on first use, seeding its palette from the tree (`tree_initial_palette`) or the built-in
// palette. Creating it again while it is being created (from the pump or the flush that follows the tree read)
// stops with "reentrant init".
void init_main_container_state();
bool main_container_state_exists();
// The palette signal, creating the record on first use.
qel_reactive::Signal<ambient::Palette> main_container_palette();

// Writes the tree's palette, or the built-in one when the tree is busy or absent, into the palette signal; does
// nothing until the record exists.
void push_palette();
// Non-stopping: the palette from the tree's five system colours, followed by the pump (when dirty) and the flush;
// none while the tree is in use or absent.
std::optional<ambient::Palette> tree_initial_palette();

} // namespace qel_core::tree
