// Regular-expression filters, matched through PCRE2 with JIT and a match limit: the expressions come from
// downloaded lists, so their cost is bounded and a runaway expression fails to match instead of hanging.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_adblock::engine::detail {

bool regex_is_valid(const std::string& source, bool match_case);

class CompiledRegex {
public:
    static std::unique_ptr<CompiledRegex> compile(const std::string& source, bool match_case);
    ~CompiledRegex();
    CompiledRegex(const CompiledRegex&) = delete;
    CompiledRegex& operator=(const CompiledRegex&) = delete;

    bool search(std::string_view subject) const;

private:
    CompiledRegex() = default;
    struct State;
    std::unique_ptr<State> m_state;
};

// Literal runs of token characters that every match must contain as whole tokens (lower-cased), found in the
// top level of the expression; empty when none is certain (alternation, for example).
std::vector<std::string> regex_required_tokens(std::string_view source);

} // namespace wayvane_adblock::engine::detail
