// Identity of a node of the UI tree and the small value records that cross the tree boundary with it.
// Never reaches the toolkit: these are plain values.
#pragma once

#include "qel_spec/node_id.hpp"

#include <cstdint>
#include <functional>

namespace qel_core::tree {

using NodeId = qel_spec::NodeId;

// The target word of an event without a particular node.
inline constexpr uint64_t no_target = ~uint64_t(0);

struct Rect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Rgba {
    double r { 0 };
    double g { 0 };
    double b { 0 };
    double a { 0 };
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class GestureKind : uint8_t {
    Tap = 0,
    LongPress = 1,
    Drag = 2,
    Hover = 3,
    Pinch = 4,
    Rotate = 5,
    Pan = 6,
};

// Answer of `supports`: 0 native, 1 partial, 2 none.
enum class FeatureSupport : uint8_t {
    Native = 0,
    Partial = 1,
    None = 2,
};

// How an announcement to assistive technology interrupts: a normal one waits its turn, an urgent one speaks now.
enum class AnnouncePriority : uint8_t {
    Normal = 0,
    Urgent = 1,
};

// The colours a toolkit is asked for by role; the palette keeps them in this order.
enum class PaletteRole : uint8_t {
    Accent = 0,
    Label = 1,
    SecondaryLabel = 2,
    Background = 3,
    SecondaryBackground = 4,
};
inline constexpr uint8_t palette_role_count = uint8_t(PaletteRole::SecondaryBackground) + 1;

// A modifier held with a key press, one bit each of a key event's modifier byte.
enum class KeyModifier : uint8_t {
    Shift = 1,
    // The platform's command key.
    Primary = 2,
    Alt = 4,
    Control = 8,
    // What the Control key sets on this desktop, where it is also the primary modifier.
    ControlKey = Control | Primary,
};

// The modifiers held with a key: none, or any of them together.
class KeyModifiers {
public:
    constexpr KeyModifiers() = default;
    constexpr KeyModifiers(KeyModifier modifier)
        : m_byte(uint8_t(modifier))
    { }
    static constexpr KeyModifiers from_byte(uint8_t byte)
    {
        KeyModifiers modifiers;
        modifiers.m_byte = byte;
        return modifiers;
    }
    constexpr uint8_t byte() const { return m_byte; }
    constexpr bool has(KeyModifier modifier) const { return (m_byte & uint8_t(modifier)) == uint8_t(modifier); }
    constexpr bool none() const { return m_byte == 0; }
    friend constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) { return from_byte(a.m_byte | b.m_byte); }
    friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;

private:
    uint8_t m_byte { 0 };
};

constexpr KeyModifiers operator|(KeyModifier a, KeyModifier b)
{
    return KeyModifiers(a) | KeyModifiers(b);
}

enum class ColorScheme : uint8_t {
    Light = 0,
    Dark = 1,
    System = 2,
};

// The phases of the application's life that a toolkit announces.
enum class LifecyclePhase : uint8_t {
    WillLaunch = 0,
    DidLaunch = 1,
    DidBecomeActive = 2,
    WillResignActive = 3,
    WillEnterForeground = 4,
    DidEnterBackground = 5,
    DidReceiveMemoryWarning = 6,
    WillTerminate = 7,
    DidExit = 8,
};

} // namespace qel_core::tree

namespace qel_core {
// The core's modules name nodes without the tree's namespace.
using tree::NodeId;
} // namespace qel_core
