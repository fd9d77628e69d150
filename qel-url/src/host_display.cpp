#include "qel_url/host_display.hpp"

#include "url_internal.hpp"

#include "qel_base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace qel_url {
namespace {

constexpr size_t max_label_length = 63;

// Characters no host is shown with, though the identifier profile has them: dashes and hyphens that pass for "-",
// apostrophes that hide beside a letter, a colon that reads as a port, overlays that strike a letter into another,
// kra, the kana voicing marks that combine into another letter, and the blocks of letters so rarely written that a
// reader takes them for the plain letter (Latin Extended Additional before the Vietnamese letters, Latin Extended
// D, E and G, polytonic Greek, Cyrillic Extended B, C and D).
constexpr char16_t disallowed_pattern[]
    = u"[\\u003a\\u00ad\\u01c0-\\u01c3\\u02bb\\u02bc\\u02ec\\u02ef\\u0138"
      u"\\u0334-\\u0338\\u058a\\u05be\\u1806\\u2010-\\u2015\\u2019\\u2027\\u2043"
      u"\\u2212\\u2e3a\\u2e3b\\u30a0\\u3099\\u309a\\ufe58\\ufe63\\uff0d"
      u"\\u1e00-\\u1e9b\\u1f00-\\u1fff\\u1c80-\\u1c8f\\ua640-\\ua69f\\ua717-\\ua71f"
      u"\\ua720-\\ua7ff\\uab30-\\uab6f\\U0001df00-\\U0001dfff\\U0001e030-\\U0001e08f]";

// A script whose letters can pass for Latin letters or digits: a label of nothing else reads as a Latin one, and
// shows only under a top-level domain where that script is at home: one listed here (the ASCII domains of the
// countries that write it, and the script's own domains that read as Latin words themselves) or another written in
// the script. The letters are the forms UTS #46 leaves, lower case.
struct LookAlikeScript {
    UScriptCode script;
    const char16_t* letters;
    std::string_view home_domains;
};

// clang-format off
constexpr LookAlikeScript look_alike_scripts[] = {
    { USCRIPT_CYRILLIC, u"[абвгезкмнопрстухчъыьѐёѕіїјһҫүҽӏӑӓӕӧӱԛԝ]",
        " bg by kg kz mk mn rs ru su tj ua uz бг ею ком мон москва орг рус срб укр " },
    { USCRIPT_GREEK, u"[αβγεηθικνορστυχωάέήίόύώϊϋΐΰ]", " cy gr ευ " },
    { USCRIPT_ARMENIAN, u"[ագդզժիլհղճյնշոռսրցւքօ]", " am հայ " },
    { USCRIPT_GEORGIAN, u"[ვზიკნოპჟსყჩძწხჰ]", " ge " },
    { USCRIPT_ETHIOPIC, u"[ሀሁሃሠሡሰሱስበቡተቱነከኩዐዑዕዖዘዙጠጡፐፒ]", " er et " },
    { USCRIPT_THAI, u"[ทนบปพฟรหเแ๐]", " th " },
    { USCRIPT_LAO, u"[ທນບປພຟຣຮ໐]", " la " },
    { USCRIPT_HEBREW, u"[וןסװ]", " il " },
    { USCRIPT_DEVANAGARI, u"[उऽ०२३९]", " in np " },
    { USCRIPT_BENGALI, u"[০২৪৭]", " bd in " },
    { USCRIPT_GURMUKHI, u"[ਤੜ੦੧੨੩੪੫੭]", " in " },
    { USCRIPT_GUJARATI, u"[૦૧૨૩૭]", " in " },
    { USCRIPT_ORIYA, u"[ଠ୦୨୫]", " in " },
    { USCRIPT_TAMIL, u"[டப௦]", " in lk sg " },
    { USCRIPT_TELUGU, u"[ం౦౨౩]", " in " },
    { USCRIPT_KANNADA, u"[ಂ೦೨೩]", " in " },
    { USCRIPT_MALAYALAM, u"[ംടഠ൦]", " in " },
    { USCRIPT_MYANMAR, u"[ဂငပဝ၀၂]", " mm " },
    // Chinese, Japanese and Korean count as one writing here.
    { USCRIPT_HAN, u"[〇丨乂乙乚亅冂凵匚口工丫エロㄇㄏㄒㄚㄥㄧㄨㄩ]", " cn hk jp kr mo sg tw " },
};

// Characters of any script that pass for ASCII digits: a label of these and digits alone reads as a number, under
// whatever domain.
constexpr char16_t digit_look_alikes_pattern[] = u"[оοσθбзчӏӡօշճსვზკნპउ०२३९০২৪৭ਤੜ੦੧੨੩੪੫੭૦૧૨૩૭ଠ୦୨୫௦౦౨౩೦೨೩ഠ൦൭"
                                                 u"๐໐ဝ၀וס١٥٩۱۵۹〇丨ㄧ]";

// Han, kana and Bopomofo that pass for Latin letters, slashes, dots or dashes beside letters of another script.
constexpr char16_t cjk_look_alikes_pattern[] = u"[〇一丁七丅丨丫丶丿乀乁乂乙乚乛亅冂凵匚十卜厂口工讠ノソゾンエロㄇㄈㄏㄒㄚㄟㄥㄧ"
                                               u"ㄨㄩㆲㆳㆺ]";

// Latin letters at home in a few languages only, which elsewhere pass for plain ones: þ and ð for p and d, ə for e,
// and ı for i in a label otherwise ASCII.
struct HomeLetters {
    const char16_t* letters;
    std::string_view home_domains;
    bool only_beside_ascii;
};

constexpr HomeLetters home_letters[] = {
    { u"[ðþ]", " fo is ", false },
    { u"[ə]", " az ", false },
    { u"[ı]", " az tr ", true },
};
// clang-format on

struct SetCloser {
    void operator()(USet* set) const { uset_close(set); }
};
using SetPtr = std::unique_ptr<USet, SetCloser>;

SetPtr frozen_set(const char16_t* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    static_assert(sizeof(char16_t) == sizeof(UChar));
    USet* set = uset_openPattern(reinterpret_cast<const UChar*>(pattern), -1, &status);
    if (U_FAILURE(status))
        return nullptr;
    uset_freeze(set);
    return SetPtr(set);
}

struct Policy {
    USpoofChecker* checker { nullptr };
    std::array<SetPtr, std::size(look_alike_scripts)> script_letters;
    std::array<SetPtr, std::size(home_letters)> home_letter_sets;
    SetPtr digit_look_alikes;
    SetPtr cjk_look_alikes;
};

// Configured once and then only read, which ICU lets any number of threads do at once. Null when ICU cannot give
// it: every domain then shows in its ASCII form.
const Policy* policy()
{
    static const Policy* s_policy = []() -> const Policy* {
        auto made = std::make_unique<Policy>();
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* checker = uspoof_open(&status);
        if (U_FAILURE(status))
            return nullptr;
        uspoof_setChecks(
            checker, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS | USPOOF_CHAR_LIMIT, &status);
        uspoof_setRestrictionLevel(checker, USPOOF_HIGHLY_RESTRICTIVE);
        // The identifier profile, the recommended characters and the few (the hyphen among them) it includes, less
        // what a host never shows.
        const USet* recommended = uspoof_getRecommendedSet(&status);
        const USet* inclusion = uspoof_getInclusionSet(&status);
        SetPtr disallowed = frozen_set(disallowed_pattern);
        if (U_SUCCESS(status) && disallowed) {
            USet* allowed = uset_cloneAsThawed(recommended);
            uset_addAll(allowed, inclusion);
            uset_removeAll(allowed, disallowed.get());
            uspoof_setAllowedChars(checker, allowed, &status);
            uset_close(allowed);
        }
        made->checker = checker;
        bool complete = U_SUCCESS(status) && disallowed;
        for (size_t i = 0; i < std::size(look_alike_scripts); ++i)
            complete &= bool(made->script_letters[i] = frozen_set(look_alike_scripts[i].letters));
        for (size_t i = 0; i < std::size(home_letters); ++i)
            complete &= bool(made->home_letter_sets[i] = frozen_set(home_letters[i].letters));
        complete &= bool(made->digit_look_alikes = frozen_set(digit_look_alikes_pattern));
        complete &= bool(made->cjk_look_alikes = frozen_set(cjk_look_alikes_pattern));
        if (!complete) {
            uspoof_close(checker);
            return nullptr;
        }
        return made.release();
    }();
    return s_policy;
}

bool is_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What a look-alike may hold beside its letters and still read as a Latin label or a number.
bool is_ascii_digit_or_joiner(UChar32 c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '_';
}

UScriptCode script_of(UChar32 c)
{
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(c, &status);
    return U_SUCCESS(status) ? script : USCRIPT_INVALID_CODE;
}

// Chinese, Japanese and Korean are one writing: their names mix Han with kana, Bopomofo or Hangul.
UScriptCode writing_of(UScriptCode script)
{
    switch (script) {
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_HANGUL:
        return USCRIPT_HAN;
    default:
        return script;
    }
}

bool is_kana(UChar32 c)
{
    return c != 0x30FB && (uscript_hasScript(c, USCRIPT_HIRAGANA) || uscript_hasScript(c, USCRIPT_KATAKANA));
}

bool is_cjk(UChar32 c)
{
    return uscript_hasScript(c, USCRIPT_HAN) || uscript_hasScript(c, USCRIPT_HIRAGANA)
        || uscript_hasScript(c, USCRIPT_KATAKANA) || uscript_hasScript(c, USCRIPT_BOPOMOFO);
}

bool is_mark(UChar32 c)
{
    return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
}

bool has_home_at(std::string_view home_domains, std::string_view top)
{
    if (top.empty())
        return false;
    std::string wanted = " " + std::string(top) + " ";
    return home_domains.find(wanted) != std::string_view::npos;
}

struct ShownLabel {
    std::string text;
    std::vector<UChar32> scalars;
    // The one writing of its letters: USCRIPT_COMMON when there is none, USCRIPT_INVALID_CODE when it mixes.
    UScriptCode writing { USCRIPT_COMMON };
    // Its confusable skeleton is plain ASCII, though its letters are of another script: "аррӏе".
    bool skeleton_reads_as_latin { false };
};

// The top-level label as the judge of the labels below it.
struct TopLevel {
    std::string_view text;
    std::optional<UScriptCode> writing; // of a Unicode one that reads as its own script's word
};

UScriptCode label_writing(const std::vector<UChar32>& scalars)
{
    UScriptCode found = USCRIPT_COMMON;
    for (UChar32 c : scalars) {
        UScriptCode script = script_of(c);
        if (script == USCRIPT_INVALID_CODE)
            return USCRIPT_INVALID_CODE;
        if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED)
            continue;
        script = writing_of(script);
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

// Each character where it stands: no mark after a character of another script or hiding a dot, no Han or kana that
// passes for Latin beside a Latin letter, no kana mark away from kana, no dot between letters but Catalan's "l·l".
bool characters_stand_in_context(const Policy& policy, const std::vector<UChar32>& s, const TopLevel& top)
{
    constexpr UChar32 none = U_SENTINEL;
    UChar32 base = none;
    for (size_t i = 0; i < s.size(); ++i) {
        UChar32 c = s[i];
        UChar32 before = i > 0 ? s[i - 1] : none;
        UChar32 after = i + 1 < s.size() ? s[i + 1] : none;
        if (is_mark(c) && script_of(c) == USCRIPT_INHERITED) {
            if (base == none)
                return false;
            UScriptCode base_script = script_of(base);
            if (c >= 0x300 && c <= 0x36F) {
                if (base_script != USCRIPT_LATIN && base_script != USCRIPT_GREEK && base_script != USCRIPT_CYRILLIC)
                    return false;
            } else if (!uscript_hasScript(c, base_script)) {
                return false;
            }
            if (base == 0x131 || (c == 0x307 && (base == 'i' || base == 'j' || base == 'l')))
                return false;
            continue;
        }
        base = c;
        if (uset_contains(policy.cjk_look_alikes.get(), c)) {
            if ((before != none && !is_cjk(before)) || (after != none && !is_cjk(after)))
                return false;
        }
        switch (c) {
        case 0xB7: // middle dot
            if (before != 'l' || after != 'l' || top.text != "cat")
                return false;
            break;
        case 0x375: // Greek lower numeral sign
            if (after == none || script_of(after) != USCRIPT_GREEK)
                return false;
            break;
        case 0x5F3: // Hebrew geresh and gershayim
        case 0x5F4:
            if (before == none || script_of(before) != USCRIPT_HEBREW)
                return false;
            break;
        case 0x30FB: // katakana middle dot, between kana words
            if (before == none || after == none || !is_kana(before) || !is_kana(after))
                return false;
            break;
        case 0x30FC: // prolonged sound mark
            if (before == none || !is_kana(before))
                return false;
            break;
        case 0x309D: // hiragana iteration marks
        case 0x309E:
            if (before == none || script_of(before) != USCRIPT_HIRAGANA)
                return false;
            break;
        case 0x30FD: // katakana iteration marks
        case 0x30FE:
            if (before == none || script_of(before) != USCRIPT_KATAKANA)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// Letters of one script that pass for each other in a word of the other: hiragana へべぺ and katakana ヘベペ.
bool mixes_kana_twins(const std::vector<UChar32>& s)
{
    bool hiragana_twin = false, katakana_twin = false, other_hiragana = false, other_katakana = false;
    for (UChar32 c : s) {
        if (c >= 0x3078 && c <= 0x307A)
            hiragana_twin = true;
        else if (c >= 0x30D8 && c <= 0x30DA)
            katakana_twin = true;
        else if (UScriptCode script = script_of(c); script == USCRIPT_HIRAGANA)
            other_hiragana = true;
        else if (script == USCRIPT_KATAKANA)
            other_katakana = true;
    }
    return (hiragana_twin && other_katakana && !other_hiragana) || (katakana_twin && other_hiragana && !other_katakana);
}

// Latin letters beyond ASCII beside a letter of another script: the exception that lets Latin mix with Chinese,
// Japanese or Korean is for plain Latin.
bool mixes_accented_latin(const std::vector<UChar32>& s)
{
    bool accented_latin = false, other_script = false;
    for (UChar32 c : s) {
        UScriptCode script = script_of(c);
        if (script == USCRIPT_LATIN)
            accented_latin |= c >= 0x80;
        else if (script != USCRIPT_COMMON && script != USCRIPT_INHERITED)
            other_script = true;
    }
    return accented_latin && other_script;
}

bool is_stray_home_letter(const Policy& policy, const std::vector<UChar32>& s, const TopLevel& top)
{
    for (size_t i = 0; i < std::size(home_letters); ++i) {
        if (has_home_at(home_letters[i].home_domains, top.text))
            continue;
        const USet* letters = policy.home_letter_sets[i].get();
        bool found = false, beside_ascii_only = true;
        for (UChar32 c : s) {
            if (uset_contains(letters, c))
                found = true;
            else if (c >= 0x80)
                beside_ascii_only = false;
        }
        if (found && (!home_letters[i].only_beside_ascii || beside_ascii_only))
            return true;
    }
    return false;
}

bool reads_as_number(const Policy& policy, const std::vector<UChar32>& s)
{
    return std::ranges::all_of(
        s, [&](UChar32 c) { return is_ascii_digit_or_joiner(c) || uset_contains(policy.digit_look_alikes.get(), c); });
}

// The script of which the label is a whole-script look-alike of a Latin label, if it is one.
std::optional<UScriptCode> look_alike_script(const Policy& policy, const ShownLabel& label)
{
    for (size_t i = 0; i < std::size(look_alike_scripts); ++i) {
        const USet* letters = policy.script_letters[i].get();
        bool any = false;
        bool all = std::ranges::all_of(label.scalars, [&](UChar32 c) {
            if (uset_contains(letters, c)) {
                any = true;
                return true;
            }
            return is_ascii_digit_or_joiner(c) || (c >= 0x300 && c <= 0x36F);
        });
        if (any && all)
            return look_alike_scripts[i].script;
    }
    if (label.skeleton_reads_as_latin)
        return label.writing;
    return std::nullopt;
}

bool is_at_home(UScriptCode script, const TopLevel& top)
{
    if (top.writing == script)
        return true;
    auto entry = std::ranges::find(look_alike_scripts, script, &LookAlikeScript::script);
    return entry != std::end(look_alike_scripts) && has_home_at(entry->home_domains, top.text);
}

bool passes_policy(const Policy& policy, const ShownLabel& label, const TopLevel& top)
{
    if (is_ascii(label.text))
        return true;
    const std::vector<UChar32>& s = label.scalars;
    if (!characters_stand_in_context(policy, s, top) || mixes_kana_twins(s) || mixes_accented_latin(s)
        || is_stray_home_letter(policy, s, top) || reads_as_number(policy, s))
        return false;
    auto script = look_alike_script(policy, label);
    return !script || is_at_home(*script, top);
}

// The label in Unicode when it converts and passes the spoof checker on its own; none when it must stay in its ASCII
// form.
std::optional<ShownLabel> shown_label(const Policy& policy, std::string_view label)
{
    if (!detail::has_ace_prefix(label) && is_ascii(label))
        return ShownLabel { std::string(label), {} };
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
    ShownLabel shown { std::string(buffer, static_cast<size_t>(length)), {} };
    status = U_ZERO_ERROR;
    int32_t failed = uspoof_check2UTF8(
        policy.checker, shown.text.data(), static_cast<int32_t>(shown.text.size()), nullptr, &status);
    if (U_FAILURE(status) || failed != 0)
        return std::nullopt;
    for (size_t at = 0; at < shown.text.size();) {
        qel::utf8::Step step = qel::utf8::decode_step(std::string_view(shown.text).substr(at));
        at += step.length;
        shown.scalars.push_back(static_cast<UChar32>(step.scalar));
    }
    shown.writing = label_writing(shown.scalars);
    shown.skeleton_reads_as_latin = shown.writing != USCRIPT_LATIN && shown.writing != USCRIPT_COMMON
        && shown.writing != USCRIPT_INVALID_CODE && skeleton_is_ascii(policy.checker, shown.text);
    return shown;
}

// The domain in Unicode when the policy lets every label show so, else none.
std::optional<std::string> unicode_domain(std::string_view domain)
{
    if (domain.size() > max_shown_host_length)
        return std::nullopt;
    const Policy* rules = policy();
    if (!rules)
        return std::nullopt;
    std::vector<ShownLabel> labels;
    for (size_t start = 0; start <= domain.size();) {
        size_t end = std::min(domain.find('.', start), domain.size());
        auto label = shown_label(*rules, domain.substr(start, end - start));
        if (!label)
            return std::nullopt;
        labels.push_back(std::move(*label));
        start = end + 1;
    }
    // Under a top-level domain of their own script, look-alike labels are read as that script's words; a domain
    // that reads as a Latin one itself ("сом") vouches for none unless it is listed.
    TopLevel top;
    auto last
        = std::ranges::find_if(labels.rbegin(), labels.rend(), [](const ShownLabel& l) { return !l.text.empty(); });
    if (last != labels.rend()) {
        top.text = last->text;
        if (!is_ascii(last->text) && last->writing != USCRIPT_INVALID_CODE && !look_alike_script(*rules, *last))
            top.writing = last->writing;
    }
    std::string out;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!passes_policy(*rules, labels[i], top))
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
