#include "qel_base/debug_quote.hpp"

#include "qel_base/utf8.hpp"

#include <unicode/uchar.h>

namespace qel {

namespace {

// Rust's rule: the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs (but the space itself) are not printable,
// and grapheme extenders are escaped too so that they cannot attach to the opening quote.
bool needs_unicode_escape(char32_t c)
{
    if (c == ' ')
        return false;
    switch (u_charType(UChar32(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return true;
    default:
        return u_hasBinaryProperty(UChar32(c), UCHAR_GRAPHEME_EXTEND);
    }
}

} // namespace

void append_debug_quote(std::string& out, std::string_view text)
{
    out += '"';
    while (!text.empty()) {
        utf8::Step step = utf8::decode_step(text);
        char32_t c = step.scalar; // an ill-formed sequence shows as the U+FFFD it decodes to
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (needs_unicode_escape(c)) {
                out += fmt::format("\\u{{{:x}}}", uint32_t(c));
            } else if (step.valid) {
                out.append(text.substr(0, step.length));
            } else {
                utf8::append(out, c);
            }
        }
        text.remove_prefix(step.length);
    }
    out += '"';
}

std::string debug_quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    append_debug_quote(out, text);
    return out;
}

std::string debug_option(const std::optional<std::string_view>& value)
{
    if (!value)
        return "None";
    std::string out = "Some(";
    append_debug_quote(out, *value);
    out += ')';
    return out;
}

std::string debug_option(const std::optional<std::string>& value)
{
    return value ? debug_option(std::optional<std::string_view>(*value)) : "None";
}

} // namespace qel
