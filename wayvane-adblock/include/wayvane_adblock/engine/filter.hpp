// The parsed form of Adblock Plus filters: network filters (address patterns with options) and element-hiding
// filters. These records are the engine's own currency; they never name WebKit or any browser type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wayvane_adblock::engine {

// The request types a network filter can name. Bit positions in `TypeMask`.
enum class RequestType : uint8_t {
    Document = 0,
    Subdocument = 1,
    Script = 2,
    Stylesheet = 3,
    Image = 4,
    Font = 5,
    Media = 6,
    XmlHttpRequest = 7,
    WebSocket = 8,
    Ping = 9,
    Object = 10,
    Other = 11,
    Popup = 12,
};

using TypeMask = uint16_t;

constexpr TypeMask type_bit(RequestType type)
{
    return TypeMask(1u << unsigned(type));
}
constexpr TypeMask all_types_mask = TypeMask((1u << 13) - 1);
// A filter without type options applies to every type except top-level documents and pop-ups.
constexpr TypeMask default_types_mask
    = TypeMask(all_types_mask & ~type_bit(RequestType::Document) & ~type_bit(RequestType::Popup));

enum class Party : uint8_t {
    Any = 0,
    First = 1,
    Third = 2,
};

// A domain restriction ("domain=" or the domains before "##"): entries without and with "~", lower case.
struct DomainList {
    std::vector<std::string> include;
    std::vector<std::string> exclude;

    bool empty() const { return include.empty() && exclude.empty(); }
    bool operator==(const DomainList&) const = default;
};

// Flags of a network filter.
enum NetworkFlag : uint16_t {
    Exception = 1 << 0,
    Important = 1 << 1,
    MatchCase = 1 << 2,
    LeftAnchor = 1 << 3, // "|" at the start
    HostAnchor = 1 << 4, // "||" at the start
    RightAnchor = 1 << 5, // "|" at the end
    Regex = 1 << 6, // "/…/"
    GenericHide = 1 << 7, // exception that turns generic element hiding off
    ElemHide = 1 << 8, // exception that turns all element hiding off
};

struct NetworkFilter {
    // The pattern without anchors: lower case unless MatchCase. For a regular expression, its source.
    std::string pattern;
    uint16_t flags = 0;
    TypeMask types = default_types_mask;
    Party party = Party::Any;
    DomainList domains;
    // The list line, kept only by a filter set that retains raw lines.
    std::string raw;

    bool has(NetworkFlag flag) const { return (flags & flag) != 0; }
    // An exception that only switches element hiding off takes no part in request matching.
    bool cosmetic_only() const { return (flags & (GenericHide | ElemHide)) != 0 && types == 0; }
};

struct CosmeticFilter {
    std::string selector;
    DomainList domains;
    bool exception = false;
    std::string raw;
};

} // namespace wayvane_adblock::engine
