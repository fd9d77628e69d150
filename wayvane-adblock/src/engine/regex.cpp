// Compiles expressions with PCRE2 and searches text with them, and separately scans an
// expression's source for literal tokens. Validation and compilation share one helper, so both
// accept the same sources for the same case option. A compiled object owns its code and limits,
// while the scratch space for matching belongs to the calling thread. The token scan does not
// involve PCRE2: it turns the source into a list of items, then keeps the token runs that have a
// literal separator on both sides.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "regex.hpp"

#include "text_util.hpp"

#include <pcre2.h>

namespace wayvane_adblock::engine::detail {

struct CompiledRegex::State {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~State()
    {
        if (context)
            pcre2_match_context_free(context);
        if (code)
            pcre2_code_free(code);
    }
};

namespace {

// Returns null for an expression PCRE2 rejects; the error code and offset are dropped. The caller
// owns the result and frees it with pcre2_code_free().
pcre2_code* compile_code(const std::string& source, bool match_case)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    uint32_t options = match_case ? 0 : PCRE2_CASELESS;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error, &offset, nullptr);
}

// The match data is per thread: the engine is shared read-only between threads.
struct MatchData {
    // One offset pair is enough for any expression, because search() asks only whether there was a
    // match, not where its groups lie.
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~MatchData() { pcre2_match_data_free(data); }
};

} // namespace

bool regex_is_valid(const std::string& source, bool match_case)
{
    pcre2_code* code = compile_code(source, match_case);
    if (!code)
        return false;
    pcre2_code_free(code);
    return true;
}

std::unique_ptr<CompiledRegex> CompiledRegex::compile(const std::string& source, bool match_case)
{
    pcre2_code* code = compile_code(source, match_case);
    if (!code)
        return nullptr;
    std::unique_ptr<CompiledRegex> out(new CompiledRegex);
    out->m_state = std::make_unique<State>();
    out->m_state->code = code;
    // The result can be ignored: without JIT code pcre2_match() falls back to the interpreter. The
    // match limit below holds in both cases, the depth limit only in the interpreter.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    out->m_state->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(out->m_state->context, 100000);
    pcre2_set_depth_limit(out->m_state->context, 1000);
    return out;
}

// Defined here because State is incomplete in the header, and unique_ptr needs the full type to
// delete it.
CompiledRegex::~CompiledRegex() = default;

bool CompiledRegex::search(std::string_view subject) const
{
    thread_local MatchData match_data;
    int rc = pcre2_match(m_state->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
        match_data.data, m_state->context);
    // 0 is a match too: it means the expression has more groups than the single offset pair can
    // hold. Negative codes stand for no match and for errors such as a reached limit, so both
    // count as not found.
    return rc >= 0;
}

std::vector<std::string> regex_required_tokens(std::string_view source)
{
    // Walk the top level: a literal character is a token character, a literal separator (escaped punctuation or
    // a plain "/", "-", …), or unknown (anything else: classes, groups, ".", escapes such as "\d", anchors).
    enum class Kind { Token, Boundary, Unknown };
    struct Item {
        Kind kind;
        char c;
    };
    std::vector<Item> items;
    int depth = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        // Escapes are taken before all else, even inside a group, so that "\(" or "\)" does not
        // change the depth and "\[" does not open a class.
        if (c == '\\') {
            if (i + 1 >= source.size())
                return {};
            char next = source[++i];
            if (depth > 0)
                continue;
            if (is_alnum(next) || next == '_')
                items.push_back({ Kind::Unknown, 0 });
            else
                items.push_back({ is_token_char(next) ? Kind::Token : Kind::Boundary, next });
            continue;
        }
        if (c == '[') {
            // Skip the class; "]" right after "[" or "[^" is literal.
            size_t j = i + 1;
            if (j < source.size() && source[j] == '^')
                ++j;
            if (j < source.size() && source[j] == ']')
                ++j;
            while (j < source.size() && source[j] != ']') {
                if (source[j] == '\\')
                    ++j;
                ++j;
            }
            i = j;
            if (depth == 0)
                items.push_back({ Kind::Unknown, 0 });
            continue;
        }
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')') {
            if (depth == 0)
                return {};
            // An outermost group leaves a single Unknown, whatever it contains, since its contents
            // may be optional or one of several alternatives.
            if (--depth == 0)
                items.push_back({ Kind::Unknown, 0 });
            continue;
        }
        if (depth > 0)
            continue;
        // With alternatives at the top level no literal is needed by every match: "/ads/|/pop/"
        // can match without "ads".
        if (c == '|')
            return {};
        if (c == '?' || c == '*' || c == '{') {
            // The preceding item becomes optional or repeated: forget it.
            if (!items.empty())
                items.back() = { Kind::Unknown, 0 };
            if (c == '{') {
                size_t close = source.find('}', i);
                if (close == std::string_view::npos)
                    return {};
                i = close;
            }
            continue;
        }
        // A repeated token character makes the token's length uncertain: "/ab+/" also matches
        // "/abb/", so "b" becomes Unknown and "a" loses its bound. A repeated separator still ends
        // in a separator and stays as it is.
        if (c == '+') {
            if (!items.empty() && items.back().kind == Kind::Token)
                items.back() = { Kind::Unknown, 0 };
            continue;
        }
        if (c == '.' || c == '^' || c == '$') {
            items.push_back({ Kind::Unknown, 0 });
            continue;
        }
        char lower = ascii_lower(c);
        items.push_back({ is_token_char(lower) ? Kind::Token : Kind::Boundary, lower });
    }
    if (depth != 0)
        return {};
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < items.size()) {
        if (items[i].kind != Kind::Token) {
            ++i;
            continue;
        }
        size_t start = i;
        std::string token;
        while (i < items.size() && items[i].kind == Kind::Token)
            token.push_back(items[i++].c);
        // The ends of the expression are no bounds, because a search may match in the middle of a
        // longer word. For "/ads\.js$" the result is "ads", between "/" and "."; "js" is followed
        // by the Unknown of "$" and is dropped.
        bool bounded_before = start > 0 && items[start - 1].kind == Kind::Boundary;
        bool bounded_after = i < items.size() && items[i].kind == Kind::Boundary;
        if (bounded_before && bounded_after)
            tokens.push_back(std::move(token));
    }
    return tokens;
}

} // namespace wayvane_adblock::engine::detail
