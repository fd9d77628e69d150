#include "qel_url/host_display.hpp"

#include "url_internal.hpp"

#include "qel_base/utf8.hpp"

#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace qel_url {
namespace {

constexpr size_t max_label_length = 63;

// Configured once and then only read, which ICU lets any number of threads do at once. Null when ICU cannot give
// it: every domain then shows in its ASCII form.
const USpoofChecker* spoof_checker()
{
    static const USpoofChecker* s_checker = []() -> const USpoofChecker* {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* checker = uspoof_open(&status);
        if (U_FAILURE(status))
            return nullptr;
        uspoof_setChecks(
            checker, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS | USPOOF_CHAR_LIMIT, &status);
        uspoof_setRestrictionLevel(checker, USPOOF_HIGHLY_RESTRICTIVE);
        // The identifier profile: the recommended characters and the few (the hyphen among them) it includes.
        const USet* recommended = uspoof_getRecommendedSet(&status);
        const USet* inclusion = uspoof_getInclusionSet(&status);
        if (U_SUCCESS(status)) {
            USet* allowed = uset_cloneAsThawed(recommended);
            uset_addAll(allowed, inclusion);
            uspoof_setAllowedChars(checker, allowed, &status);
            uset_close(allowed);
        }
        if (U_FAILURE(status)) {
            uspoof_close(checker);
            return nullptr;
        }
        return checker;
    }();
    return s_checker;
}

bool is_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The one script of the label's letters, leaving out the characters every script uses (digits, the hyphen, most
// combining marks): USCRIPT_COMMON when there is none, USCRIPT_INVALID_CODE when the label mixes scripts.
UScriptCode label_script(std::string_view label)
{
    UScriptCode found = USCRIPT_COMMON;
    for (size_t at = 0; at < label.size();) {
        qel::utf8::Step step = qel::utf8::decode_step(label.substr(at));
        at += step.length;
        UErrorCode status = U_ZERO_ERROR;
        UScriptCode script = uscript_getScript(static_cast<UChar32>(step.scalar), &status);
        if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED)
            continue;
        if (found == USCRIPT_COMMON)
            found = script;
        else if (script != found)
            return USCRIPT_INVALID_CODE;
    }
    return found;
}

// Whether the label's confusable skeleton is plain ASCII: each of its characters looks like a Latin letter or digit.
bool skeleton_is_ascii(const USpoofChecker* checker, std::string_view label)
{
    std::string skeleton(label.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = uspoof_getSkeletonUTF8(checker, 0, label.data(), static_cast<int32_t>(label.size()),
            skeleton.data(), static_cast<int32_t>(skeleton.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            skeleton.assign(static_cast<size_t>(length), '\0');
            continue;
        }
        // A label that cannot be judged is taken for a look-alike.
        if (U_FAILURE(status))
            return true;
        skeleton.resize(static_cast<size_t>(length));
        return is_ascii(skeleton);
    }
    return true;
}

struct ShownLabel {
    std::string text;
    UScriptCode script { USCRIPT_COMMON };
    // A label of another script throughout that reads as a Latin one.
    bool reads_as_latin { false };
};

// The label in Unicode when it passes the policy on its own; none when it must stay in its ASCII form.
std::optional<ShownLabel> shown_label(const USpoofChecker* checker, std::string_view label)
{
    if (!detail::has_ace_prefix(label) && is_ascii(label))
        return ShownLabel { std::string(label), USCRIPT_COMMON, false };
    if (label.size() > max_label_length)
        return std::nullopt;
    const UIDNA* idna = detail::uts46(false);
    if (!idna)
        return std::nullopt;
    char buffer[4 * max_label_length + 16];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_labelToUnicodeUTF8(
        idna, label.data(), static_cast<int32_t>(label.size()), buffer, sizeof buffer, &info, &status);
    if (U_FAILURE(status) || info.errors != 0)
        return std::nullopt;
    ShownLabel shown { std::string(buffer, static_cast<size_t>(length)) };
    status = U_ZERO_ERROR;
    int32_t failed
        = uspoof_check2UTF8(checker, shown.text.data(), static_cast<int32_t>(shown.text.size()), nullptr, &status);
    if (U_FAILURE(status) || failed != 0)
        return std::nullopt;
    shown.script = label_script(shown.text);
    shown.reads_as_latin = shown.script != USCRIPT_LATIN && shown.script != USCRIPT_COMMON
        && shown.script != USCRIPT_INVALID_CODE && skeleton_is_ascii(checker, shown.text);
    return shown;
}

// The domain in Unicode when the policy lets every label show so, else none.
std::optional<std::string> unicode_domain(std::string_view domain)
{
    if (domain.size() > max_shown_host_length)
        return std::nullopt;
    const USpoofChecker* checker = spoof_checker();
    if (!checker)
        return std::nullopt;
    std::vector<ShownLabel> labels;
    for (size_t start = 0; start <= domain.size();) {
        size_t end = std::min(domain.find('.', start), domain.size());
        auto label = shown_label(checker, domain.substr(start, end - start));
        if (!label)
            return std::nullopt;
        labels.push_back(std::move(*label));
        start = end + 1;
    }
    // Under a top-level domain of their own script, such labels are read as that script's words.
    auto top
        = std::ranges::find_if(labels.rbegin(), labels.rend(), [](const ShownLabel& l) { return !l.text.empty(); });
    std::optional<UScriptCode> own_script;
    if (top != labels.rend() && !is_ascii(top->text) && !top->reads_as_latin && top->script != USCRIPT_INVALID_CODE)
        own_script = top->script;
    std::string out;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i].reads_as_latin && labels[i].script != own_script)
            return std::nullopt;
        if (i > 0)
            out += '.';
        out += labels[i].text;
    }
    return out;
}

// Plain ASCII without Punycode labels shows as it is: most hosts are that.
bool has_unicode_form(std::string_view domain)
{
    for (size_t start = 0; start < domain.size();) {
        size_t end = std::min(domain.find('.', start), domain.size());
        std::string_view label = domain.substr(start, end - start);
        if (detail::has_ace_prefix(label) || !is_ascii(label))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::string host_display_text(std::string_view host)
{
    if (host.starts_with('[') || !has_unicode_form(host))
        return qel::utf8::elide_start(host, max_shown_host_length);
    return qel::utf8::elide_start(unicode_domain(host).value_or(std::string(host)), max_shown_host_length);
}

} // namespace qel_url
