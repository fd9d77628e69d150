// Texts that live for the whole run (change labels, origins, field names), accepted only from string literals or
// constant tables, so a change record can never hold a dangling text.
#pragma once

#include <string_view>

namespace qel_model {

// A text that lives for the whole run: change labels, change origins and field names. The constructor accepts only
// string literals (checked at compile time), so a change record can never hold a dangling label.
class StaticText {
public:
    constexpr StaticText() = default;
    template<std::size_t N>
    consteval StaticText(const char (&text)[N]) // NOLINT: a true conversion from a literal
        : m_text(text, N - 1)
    { }

    // For texts the caller knows to be static (entries of a constant table).
    static constexpr StaticText from_static(std::string_view text)
    {
        StaticText result;
        result.m_text = text;
        return result;
    }

    constexpr std::string_view view() const { return m_text; }
    constexpr operator std::string_view() const { return m_text; } // NOLINT: a true conversion
    friend constexpr bool operator==(StaticText a, StaticText b) { return a.m_text == b.m_text; }

private:
    std::string_view m_text;
};

} // namespace qel_model
