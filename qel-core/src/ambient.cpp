/*
 * Holds reactive values for each window (raw and effective size classes, an override flag,
 * safe-area insets) in the core state's table, filled on demand: the first lookup for a window
 * creates its signals, and later lookups find the same keys. A reported size goes to the raw
 * signal first and reaches the effective one only while no override is on; a changed effective
 * value also runs native layout. The same core state carries the dark-appearance signal, the
 * reduced-motion flag, the right-to-left cache and the numbers given to nodes, each refreshed or
 * set by its own functions.
 */
#include "qel_core/ambient.hpp"

#include "core_state.hpp"
#include "qel_base/ascii.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/main_container.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace qel_core::ambient {

using qel_reactive::Signal;
using qel_reactive::SourceLocation;

namespace {

// The records store bare keys, so T must be the type the signal was created with.
template<typename T> Signal<T> signal_of(qel_reactive::NodeKey key)
{
    return Signal<T>(key, SourceLocation::current());
}

// Takes 0xRRGGBB and scales each channel to 0..1 with full alpha: 0x0A66FF gives red 10/255, green
// 102/255 = 0.4 and blue 1.0.
tree::Rgba rgb(uint32_t hex)
{
    return { ((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, 1.0 };
}

// Answers a copy, so the table borrow has ended before the caller reads signals or adds a row.
std::optional<AmbientRecord> find_record(NodeId window)
{
    auto table = core_state_app().ambient_table.borrow();
    for (const auto& [root, record] : *table) {
        if (root == window)
            return record;
    }
    return std::nullopt;
}

std::optional<double> safe_area_top_from_env()
{
    const char* value = std::getenv("QEL_SAFE_AREA_TOP");
    if (!value || !qel::utf8::is_valid(value))
        return std::nullopt;
    return qel::parse_double(value);
}

void run_native_layout()
{
    tree::with_tree([](tree::NativeTree& tree) { tree.run_layout(); });
}

} // namespace

Palette default_palette()
{
    return Palette { { rgb(0x0A66FF), rgb(0x1D1D1F), rgb(0x6E6E73), rgb(0xFFFFFF), rgb(0xF3F2F7) } };
}

// A class is the number of thresholds reached, the boundary included: width 840 reaches 600 and
// 840 and gives 2, height 899 reaches only 480 and gives 1. Width classes run from 0 to 4, height
// classes from 0 to 2.
SizeClasses size_classes_for_size(double width, double height)
{
    auto classify = [](double value, std::initializer_list<double> thresholds) {
        uint8_t cls = 0;
        for (double threshold : thresholds) {
            if (value >= threshold)
                ++cls;
        }
        return cls;
    };
    return { classify(width, { 600, 840, 1200, 1600 }), classify(height, { 480, 900 }) };
}

AmbientRecord ambient_for_window(NodeId window)
{
    if (std::optional<AmbientRecord> existing = find_record(window))
        return *existing;
    CoreState& state = core_state_app();
    SafeArea safe;
    // The exchange empties the pending insets, so they go to the first window that gets a new
    // record and to no later one. The environment value is consulted only without them and fills
    // just the first inset.
    if (std::optional<std::array<double, 4>> pending = std::exchange(state.services.pending_safe_area, std::nullopt))
        safe.insets = *pending;
    else if (std::optional<double> top = safe_area_top_from_env())
        safe.insets[0] = *top;
    // Created under the root owner, so the signals are not tied to whichever owner happens to be
    // current at the first lookup.
    AmbientRecord record = qel_reactive::with_owner(qel_reactive::root_owner(), [&] {
        return AmbientRecord {
            qel_reactive::create_signal(SizeClasses {}).key(),
            qel_reactive::create_signal(SizeClasses {}).key(),
            qel_reactive::create_signal(false).key(),
            qel_reactive::create_signal(safe).key(),
        };
    });
    state.ambient_table.borrow_mut()->emplace_back(window, record);
    return record;
}

qel_reactive::Signal<SizeClasses> raw_size_classes_signal(NodeId window)
{
    return signal_of<SizeClasses>(ambient_for_window(window).raw_size_classes);
}

SizeClasses current_window_size_classes()
{
    CoreState* state = core_state();
    if (!state || !tree::is_tree_installed())
        return {};
    NodeId window = state->current_window;
    // Outside of a content build there is no current window, and the main root stands in for it.
    if (window.is_none()) {
        // Asking a busy tree for its root would be a conflicting borrow.
        if (state->tree.is_borrowed())
            return {};
        window = tree::tree_main_root();
    }
    return window_size_classes_of(window);
}

// A tracked read: whoever runs this reactively is rerun when the effective classes change.
// window_size_classes_untracked reads the same signal without subscribing.
SizeClasses window_size_classes_of(NodeId window)
{
    return signal_of<SizeClasses>(ambient_for_window(window).size_classes).get();
}

SizeClasses window_size_classes_untracked(NodeId window)
{
    return signal_of<SizeClasses>(ambient_for_window(window).size_classes).get_untracked();
}

void set_window_size_classes(NodeId window, uint8_t width_class, uint8_t height_class)
{
    AmbientRecord record = ambient_for_window(window);
    SizeClasses classes { width_class, height_class };
    // Stored even while an override is on, because clear_size_class_override goes back to this
    // value.
    signal_of<SizeClasses>(record.raw_size_classes).set(classes);
    if (signal_of<bool>(record.size_class_override).get_untracked())
        return;
    auto effective = signal_of<SizeClasses>(record.size_classes);
    // Equal classes stop here, so a resize within the same class notifies nobody through the
    // effective signal and costs no layout run.
    if (effective.get_untracked() == classes)
        return;
    effective.set(classes);
    run_native_layout();
}

// Applies to the main window only. The raw signal is left alone, and the flag is set before the
// value so that later size reports no longer reach the effective signal.
void override_size_classes(uint8_t width_class, uint8_t height_class)
{
    AmbientRecord record = ambient_for_window(tree::tree_main_root());
    signal_of<bool>(record.size_class_override).set(true);
    SizeClasses classes { width_class, height_class };
    auto effective = signal_of<SizeClasses>(record.size_classes);
    if (effective.get_untracked() != classes) {
        effective.set(classes);
        run_native_layout();
    }
}

void clear_size_class_override()
{
    AmbientRecord record = ambient_for_window(tree::tree_main_root());
    signal_of<bool>(record.size_class_override).set(false);
    SizeClasses raw = signal_of<SizeClasses>(record.raw_size_classes).get_untracked();
    // With no known raw size there is nothing to go back to: the overridden classes stay in
    // effect, but the flag is already off, so the next reported size can replace them.
    if (!raw.known())
        return;
    auto effective = signal_of<SizeClasses>(record.size_classes);
    if (effective.get_untracked() == raw)
        return;
    effective.set(raw);
    run_native_layout();
}

// Removes only the table row. A later lookup for the same window makes a new record with default
// size classes, and handles taken from the old record no longer follow updates.
void forget_window_ambient(NodeId window)
{
    auto table = core_state_app().ambient_table.borrow_mut();
    std::erase_if(*table, [&](const auto& entry) { return entry.first == window; });
}

// Kept for the next window that gets a new record; a second call before then replaces the first
// insets.
void set_pending_safe_area(std::array<double, 4> insets)
{
    core_state_app().services.pending_safe_area = insets;
}

void set_window_safe_area(NodeId window, std::array<double, 4> insets)
{
    signal_of<SafeArea>(ambient_for_window(window).safe_area).set(SafeArea { insets });
}

SafeArea window_safe_area(NodeId window)
{
    return signal_of<SafeArea>(ambient_for_window(window).safe_area).get_untracked();
}

// The role's byte value is the index, so the order of PaletteRole and the order of the colours in
// default_palette must agree.
tree::Rgba palette_color(PaletteRole role)
{
    return tree::main_container_palette().get().colours[uint8_t(role)];
}

void set_color_scheme(ColorScheme scheme)
{
    // Must come before the refresh, which asks the tree whether it is now dark.
    tree::tree_set_color_scheme(scheme);
    refresh_dark_appearance();
}

void refresh_dark_appearance()
{
    // If the tree cannot be reached, the signal and the palette keep their previous state.
    std::optional<bool> dark = tree::try_tree_access([](tree::NativeTree& tree) { return tree.is_dark(); });
    if (!dark)
        return;
    CoreState& state = core_state_app();
    // Version 0 marks a key that was never filled. The signal is created on the first successful
    // refresh, under a root owner of its own, and reused afterwards.
    if (state.dark_appearance.key.version == 0) {
        qel_reactive::NodeKey owner = qel_reactive::create_root_owner();
        auto signal = qel_reactive::with_owner(owner, [&] { return qel_reactive::create_signal<bool>(*dark); });
        core_state_app().dark_appearance.key = signal.key();
    }
    signal_of<bool>(core_state_app().dark_appearance.key).set(*dark);
    tree::push_palette();
}

// The environment is read once per process, so later changes to it have no effect. Only the exact
// text "1" counts; "true" does not.
bool reduce_motion_forced()
{
    static std::once_flag once;
    static bool forced = false;
    std::call_once(once, [] {
        auto exactly_one = [](const char* name) {
            const char* value = std::getenv(name);
            return value && std::string_view(value) == "1";
        };
        forced = exactly_one("QEL_TEST_FAST") || exactly_one("QEL_REDUCE_MOTION");
    });
    return forced;
}

bool reduce_motion_enabled()
{
    return reduce_motion_forced() || core_state_app().services.reduce_motion;
}

void refresh_reduce_motion()
{
    std::optional<bool> animations
        = tree::try_tree_access([](tree::NativeTree& tree) { return tree.animations_enabled(); });
    // Animations switched off means reduced motion switched on; with the tree out of reach the
    // last known value stays.
    if (animations)
        core_state_app().services.reduce_motion = !*animations;
}

// Looks only at the part before the first hyphen or underscore, ignoring case: "AR_eg" gives "ar"
// and answers true, "en-US" answers false, and a three-letter code such as "ckb" is rejected by
// its length.
bool is_rtl_language(std::string_view tag)
{
    std::string_view primary = tag.substr(0, tag.find_first_of("-_"));
    if (primary.size() != 2)
        return false;
    std::string lowered = qel::ascii_lowercase(primary);
    static constexpr std::string_view codes[] = { "ar", "he", "iw", "fa", "ur", "ps", "sd", "ug", "yi", "dv", "ku" };
    return std::find(std::begin(codes), std::end(codes), lowered) != std::end(codes);
}

void set_locale_rtl(bool rtl)
{
    core_state_app().locale_rtl_cache = rtl ? 1 : 0;
}

uint8_t locale_rtl_cached()
{
    CoreState& state = core_state_app();
    // 0 and 1 are settled answers; a greater value means undecided. An earlier set_locale_rtl
    // therefore keeps QEL_LOCALE from being read at all.
    if (state.locale_rtl_cache > 1) {
        const char* value = std::getenv("QEL_LOCALE");
        state.locale_rtl_cache = value && qel::utf8::is_valid(value) && is_rtl_language(value) ? 1 : 0;
    }
    return state.locale_rtl_cache;
}

bool locale_is_rtl()
{
    return locale_rtl_cached() == 1;
}

void set_node_number(NodeId node, double value)
{
    auto numbers = core_state_app().node_numbers.borrow_mut();
    // A node has at most one entry, and numbering it again moves it to the end. Two nodes may
    // share a number, since only the node is compared.
    std::erase_if(*numbers, [&](const auto& entry) { return entry.second == node; });
    numbers->emplace_back(value, node);
}

// Answers a copy, so callers can walk it while numbers are being changed.
std::vector<std::pair<double, NodeId>> node_numbers_snapshot()
{
    return *core_state_app().node_numbers.borrow();
}

} // namespace qel_core::ambient

namespace qel_core {

void set_layout_rtl(bool rtl)
{
    ambient::set_locale_rtl(rtl);
}

} // namespace qel_core
