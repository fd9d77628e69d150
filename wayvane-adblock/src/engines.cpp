/*
 * Turns stored filter lists into one engine per list and answers request and cosmetic questions by
 * merging what the engines say. build_filter_engines comes first: it takes the engines from a
 * cache file that matches the lists entry by entry, else parses the texts and writes the cache,
 * then derives the key filter and the listed selectors. The functions that answer questions read
 * the finished EngineSet through a const reference and change nothing in it. As each list has its
 * own engine, exceptions have to be carried from list to list, either during the build or while
 * answers are merged.
 */
#include "wayvane_adblock/engines.hpp"

#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/list_text.hpp"

#include "engine/bytes.hpp"
#include "file_io.hpp"
#include "lines.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/hash.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <unordered_set>

namespace wayvane_adblock {

namespace {

// Written without a terminating zero. The decoder reads exactly seven bytes for it, so a magic of
// another length needs that count and the header size changed too.
constexpr std::string_view cache_magic = "QELADBK";
constexpr uint8_t cache_format = 1;

// A function-local static is initialised on first use, and the language makes that safe between
// threads. Each caller gets the same mutex.
std::mutex& engine_build_lock()
{
    static std::mutex lock;
    return lock;
}

// Strict check of a whole text: truncated sequences, overlong forms, surrogates and values above
// 0x10ffff all fail, and an empty text passes. For example, C0 AF announces two bytes and decodes
// to 0x2f, which is below the two-byte minimum of 0x80, so it is refused.
bool valid_utf8(std::string_view text)
{
    size_t at = 0;
    while (at < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        // The length comes from the lead byte's high bits. Zero marks a byte that cannot start a
        // sequence, such as a stray continuation byte (0x80 to 0xbf) or anything from 0xf8 up.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || at + n > text.size())
            return false;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t i = 1; i < n; ++i) {
            unsigned char d = static_cast<unsigned char>(text[at + i]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Indexed by sequence length: the smallest value that really needs that many bytes.
        static constexpr uint32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (cp < minimum[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        at += n;
    }
    return true;
}

// The engines of a cache file's bytes, keeping the parts asked for, when they match the lists entry by entry; none for
// any mismatch or damage.
std::optional<std::vector<ListEngine>> decode_engine_cache(
    std::span<const uint8_t> bytes, std::span<const StoredList> lists, engine::EngineParts parts)
{
    // The header is 12 bytes: seven of magic, one of format and four of count. A cache file that
    // is absent or unreadable maps as an empty span and ends here too, which makes the caller
    // build afresh.
    if (bytes.size() < 12)
        return std::nullopt;
    detail::ByteReader r(bytes);
    auto magic = r.bytes(7);
    auto format = r.u8();
    auto count = r.u32();
    // The count is compared with the lists before anything is sized or read by it, so a damaged
    // count cannot drive the loop.
    if (!magic || std::string_view(reinterpret_cast<const char*>(magic->data()), 7) != cache_magic || !format
        || *format != cache_format || !count || *count != lists.size())
        return std::nullopt;
    std::vector<ListEngine> engines;
    engines.reserve(lists.size());
    for (const auto& list : lists) {
        auto id_length = r.u16();
        if (!id_length)
            return std::nullopt;
        auto id = r.bytes(*id_length);
        auto purpose = r.u8();
        if (!id || !purpose || *purpose > 6)
            return std::nullopt;
        std::string_view id_text(reinterpret_cast<const char*>(id->data()), id->size());
        // Entries are compared by position, so the same lists in another order are a mismatch, as
        // is a list whose purpose has changed.
        if (!valid_utf8(id_text) || id_text != list.id || *purpose != uint8_t(list.purpose))
            return std::nullopt;
        auto length = r.u32();
        if (!length)
            return std::nullopt;
        auto data = r.bytes(*length);
        if (!data)
            return std::nullopt;
        auto engine = engine::Engine::deserialize(*data, parts);
        if (!engine)
            return std::nullopt;
        engines.push_back(ListEngine { list.id, std::move(*engine), list.purpose });
    }
    // Bytes left after the last entry also count as damage.
    if (!r.at_end())
        return std::nullopt;
    return engines;
}

// Lays out what decode_engine_cache reads, field for field: magic, format byte, 32-bit count, then
// for each engine a 16-bit id length, the id, a purpose byte, a 32-bit data length and the
// serialized engine. Any change to the order or widths has to be made in both functions, with a
// new cache_format so that older files are refused.
std::optional<std::string> encode_engine_cache(const std::vector<ListEngine>& engines)
{
    std::vector<uint8_t> out;
    detail::ByteWriter w(out);
    w.bytes(std::span(reinterpret_cast<const uint8_t*>(cache_magic.data()), cache_magic.size()));
    w.u8(cache_format);
    w.u32(uint32_t(engines.size()));
    for (const auto& entry : engines) {
        // An id or an engine too long for its length field cannot be stored; the engines still serve.
        if (entry.id.size() > UINT16_MAX)
            return std::nullopt;
        w.u16(uint16_t(entry.id.size()));
        w.bytes(std::span(reinterpret_cast<const uint8_t*>(entry.id.data()), entry.id.size()));
        w.u8(uint8_t(entry.purpose));
        auto data = entry.engine.serialize();
        if (data.size() > UINT32_MAX)
            return std::nullopt;
        w.u32(uint32_t(data.size()));
        w.bytes(data);
    }
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

} // namespace

// Gives the type word that check_request hands to engine::Request::create. Xhr and Fetch share one
// word, so filters cannot tell them apart.
std::string_view engine_type_name(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Document:
        return "document";
    case RequestKind::Subdocument:
        return "subdocument";
    case RequestKind::Script:
        return "script";
    case RequestKind::Stylesheet:
        return "stylesheet";
    case RequestKind::Image:
        return "image";
    case RequestKind::Font:
        return "font";
    case RequestKind::Media:
        return "media";
    case RequestKind::Xhr:
    case RequestKind::Fetch:
        return "xmlhttprequest";
    case RequestKind::WebSocket:
        return "websocket";
    case RequestKind::Ping:
        return "ping";
    case RequestKind::Object:
        return "object";
    case RequestKind::Other:
    case RequestKind::Unknown:
        return "other";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so
    // compilers can warn when a new kind is not handled.
    return "other";
}

// The fingerprint is padded to 16 hex digits, so 255 ends the name with "-00000000000000ff.bin".
// build_filter_engines repeats the "engine-", level key and "-" prefix to find stale files of the
// same level, so the two spellings must stay equal.
std::string engine_cache_file_name(const Level& level, uint64_t fingerprint)
{
    return fmt::format("engine-{}-{:016x}.bin", level_key(level), fingerprint);
}

// Recognises an exception line by its options, which must match a whole word after blanks are
// trimmed. "@@||shop^$script, ghide" splits into "script" and "ghide" and passes, while "~ghide"
// or "ghide=1" would not.
bool is_generic_hide_exception(std::string_view line)
{
    if (line.size() < 2 || !line.starts_with("@@"))
        return false;
    // The last "$" is taken because the pattern before the options may contain one itself.
    size_t dollar = line.rfind('$');
    if (dollar == std::string_view::npos)
        return false;
    std::string_view options = line.substr(dollar + 1);
    while (true) {
        size_t comma = options.find(',');
        // Without a comma, find gives npos and substr takes all that is left, so the last option
        // needs no special case.
        std::string_view option = options.substr(0, comma);
        while (!option.empty() && (option.front() == ' ' || option.front() == '\t'))
            option.remove_prefix(1);
        while (!option.empty() && (option.back() == ' ' || option.back() == '\t' || option.back() == '\r'))
            option.remove_suffix(1);
        if (option == "ghide" || option == "ehide" || option == "elemhide" || option == "generichide")
            return true;
        if (comma == std::string_view::npos)
            return false;
        options.remove_prefix(comma + 1);
    }
}

// Gives the engines for these lists with everything derived from them. The only error returned
// here is for stored lists that cannot be read; a cache that cannot be used or written just costs
// a rebuild. The names in `missing` come from the caller and are passed on sorted, without failing
// the build.
std::expected<EngineSet, BlockerError> build_filter_engines(const std::filesystem::path& cache_dir, const Level& level,
    std::span<const StoredList> lists, std::vector<std::string> missing, engine::EngineParts parts)
{
    // Held over the lookup, the build and the write, so a second caller with the same input waits
    // and can then find the cache file the first one wrote, instead of parsing the lists again.
    std::lock_guard guard(engine_build_lock());
    EngineSet set;
    // Computed from the level and the lists and made part of the file name, so a different
    // fingerprint leads to a different cache file.
    set.fingerprint = compile::input_fingerprint(level, lists);
    set.document_blocking = level.document_blocking();
    set.same_site_blocking = level.same_site_blocking();
    std::filesystem::path cache_file = cache_dir / engine_cache_file_name(level, set.fingerprint);

    // Mapped rather than read into the heap: the file is replaced by a rename, never written in place, so the mapping
    // never sees it change.
    if (auto cached = decode_engine_cache(detail::MappedFile(cache_file).bytes(), lists, parts)) {
        // The mapping was a temporary and is already gone here, so the decoded engines must own
        // whatever they keep.
        set.engines = std::move(*cached);
    } else {
        auto stored = compile::read_stored_lists(lists);
        // Checked before any engine is built, so an incomplete set is neither returned nor cached.
        // All missing ids go into one message.
        if (!stored.missing.empty()) {
            std::string ids;
            for (const auto& id : stored.missing)
                ids += (ids.empty() ? "" : ", ") + id;
            return std::unexpected(BlockerError::cache(fmt::format("stored lists are missing: {}", ids)));
        }
        // Generic-hide exceptions of any list apply to every list's engine.
        std::string shared;
        // A separate pass over all texts, since the first list's engine also needs the exceptions
        // found in the last list.
        for (const auto& list : stored.texts) {
            std::string_view rest = list.text;
            while (!rest.empty()) {
                std::string_view line = detail::take_line(rest).text;
                if (is_generic_hide_exception(line)) {
                    shared.append(line);
                    shared.push_back('\n');
                }
            }
        }
        for (const auto& list : stored.texts) {
            engine::FilterSet filters;
            // A list declared as hosts is taken at its word. Any other is judged by its content,
            // so a list declared otherwise that holds plain hosts lines is still parsed as hosts.
            auto format = list.format == SourceFormat::Hosts ? engine::ParseFormat::Hosts
                                                             : detect_list_format(list.text, DeclaredFormat::Adblock);
            filters.add_list(list.text, format);
            // The gathered lines are filter syntax even when the list itself is in hosts format,
            // hence a second add_list with its own format.
            if (!shared.empty())
                filters.add_list(shared, engine::ParseFormat::Standard);
            set.engines.push_back(ListEngine { list.id, engine::Engine(std::move(filters)), list.purpose });
        }
        // If encoding or writing fails, the engines just built are still returned and the next
        // call builds again. Stale files are removed only after the new one is in place.
        if (auto bytes = encode_engine_cache(set.engines)) {
            if (detail::write_file_atomically(cache_file, *bytes))
                compile::remove_stale_outputs(cache_dir, fmt::format("engine-{}-", level_key(level)), cache_file);
            // The file keeps every filter; the engines kept are what a read of it gives.
            if (parts != engine::EngineParts::All) {
                // Reading back the bytes just encoded drops the parts not asked for, so a first
                // run and a later cached run give the same engines. Should that fail, the full
                // engines stay.
                auto kept = decode_engine_cache(
                    std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), lists, parts);
                if (kept)
                    set.engines = std::move(*kept);
            }
        }
    }
    std::sort(missing.begin(), missing.end());
    set.missing = std::move(missing);
    // Both values are derived from set.engines, so they have to come after the engines have been
    // loaded, built or cut down to the wanted parts.
    set.key_filter = generic_key_filter(set);
    set.generic_selectors = listed_generic_selectors(set);
    return set;
}

RequestKind kind_from_extension(std::string_view url)
{
    // The query and fragment go first, so that a "/" or "." inside them is not taken for part of
    // the path.
    url = url.substr(0, url.find_first_of("?#"));
    std::string_view path = url;
    if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        size_t slash = url.find('/', scheme + 3);
        // A URL with a host and no path gets an empty path; otherwise the end of a host name could
        // pass for an extension.
        path = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
    }
    // With no slash, rfind gives npos, and adding one wraps to zero, so the whole path is the
    // name.
    std::string_view name = path.substr(path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return RequestKind::Other;
    std::string extension = qel::ascii_lowercase(name.substr(dot + 1));
    static constexpr std::pair<std::string_view, RequestKind> table[] = {
        { "js", RequestKind::Script },
        { "mjs", RequestKind::Script },
        { "cjs", RequestKind::Script },
        { "css", RequestKind::Stylesheet },
        { "png", RequestKind::Image },
        { "jpg", RequestKind::Image },
        { "jpeg", RequestKind::Image },
        { "gif", RequestKind::Image },
        { "svg", RequestKind::Image },
        { "ico", RequestKind::Image },
        { "bmp", RequestKind::Image },
        { "webp", RequestKind::Image },
        { "avif", RequestKind::Image },
        { "ttf", RequestKind::Font },
        { "otf", RequestKind::Font },
        { "eot", RequestKind::Font },
        { "woff", RequestKind::Font },
        { "woff2", RequestKind::Font },
        { "mp4", RequestKind::Media },
        { "mp3", RequestKind::Media },
        { "m4a", RequestKind::Media },
        { "m4v", RequestKind::Media },
        { "ogg", RequestKind::Media },
        { "oga", RequestKind::Media },
        { "wav", RequestKind::Media },
        { "mpd", RequestKind::Media },
        { "webm", RequestKind::Media },
        { "m3u8", RequestKind::Media },
        { "htm", RequestKind::Subdocument },
        { "html", RequestKind::Subdocument },
        { "json", RequestKind::Xhr },
        { "xml", RequestKind::Xhr },
    };
    for (const auto& [word, kind] : table) {
        if (extension == word)
            return kind;
    }
    return RequestKind::Other;
}

// Weighs the answers of all lists as if they were one: an important match blocks at once, then an
// exception from any list overrides an ordinary match from any other. A request that matches
// nothing is let through.
RequestVerdict check_request(const EngineSet& set, const RequestInfo& info)
{
    RequestKind kind = info.kind;
    if (kind == RequestKind::Unknown && !info.top_level)
        kind = kind_from_extension(info.url);
    // Tests info.kind, not the guessed kind: a top-level request of unknown kind counts as a
    // document whatever its URL ends in.
    bool document = info.top_level && (info.kind == RequestKind::Document || info.kind == RequestKind::Unknown);
    if (document && !set.document_blocking)
        return RequestVerdict::not_blocked();
    std::string_view type = document ? "document" : engine_type_name(kind);
    // A document is its own source, as is a request that names no page, so neither is third-party
    // to itself.
    std::string_view source = document || info.page_url.empty() ? std::string_view(info.url) : info.page_url;

    auto request = engine::Request::create(info.url, source, type, "get");
    // A URL the engine cannot turn into a request is let through, not blocked.
    if (!request)
        return RequestVerdict::not_blocked();
    // Checked before any engine runs, so with same-site blocking off not even an important filter
    // applies to a first-party request.
    if (!document && !request->is_third_party() && !set.same_site_blocking)
        return RequestVerdict::not_blocked();

    // results[i] belongs to set.engines[i]; the loops below rely on the equal order to name the
    // list that blocked.
    std::vector<engine::CheckResult> results;
    results.reserve(set.engines.size());
    for (const auto& list : set.engines)
        results.push_back(list.engine.check(*request));

    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].important)
            return RequestVerdict::blocked_by(set.engines[i]);
    }
    // The size stands for "no list blocks". The first list with a match and no exception is
    // remembered, as it is the one named in the verdict.
    size_t blocking = results.size();
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].matched && !results[i].exception) {
            blocking = i;
            break;
        }
    }
    if (blocking == results.size())
        return RequestVerdict::not_blocked();
    for (const auto& result : results) {
        if (result.exception)
            return RequestVerdict::not_blocked();
    }
    // Lists without a match of their own may still hold an exception or an important filter for it.
    for (size_t i = 0; i < results.size(); ++i) {
        // A list that matched has already had its exceptions and important filters looked at. The
        // others are asked again, now told that a match exists elsewhere, and only once some list
        // would block, which spares most of the work for requests that match nothing.
        if (results[i].matched)
            continue;
        auto again = set.engines[i].engine.check(*request, engine::AlreadyMatched::Yes);
        if (again.important)
            return RequestVerdict::blocked_by(set.engines[i]);
        if (again.exception)
            return RequestVerdict::not_blocked();
    }
    return RequestVerdict::blocked_by(set.engines[blocking]);
}

// Merges the cosmetic answers so that an exception in one list also cancels the same selector
// hidden by another. Generic hiding is switched off if any list says so. Both result lists come
// out sorted and without duplicates.
CosmeticAnswer cosmetic_resources(const EngineSet& set, std::string_view page_url)
{
    std::vector<std::string> hide;
    std::vector<std::string> exceptions;
    CosmeticAnswer answer;
    for (const auto& list : set.engines) {
        auto resources = list.engine.cosmetic_resources(page_url);
        hide.insert(
            hide.end(), std::make_move_iterator(resources.hide.begin()), std::make_move_iterator(resources.hide.end()));
        exceptions.insert(exceptions.end(), std::make_move_iterator(resources.exceptions.begin()),
            std::make_move_iterator(resources.exceptions.end()));
        answer.generichide = answer.generichide || resources.generichide;
    }
    // Sorting serves twice: unique only drops equal neighbours, and the binary search below needs
    // sorted input.
    std::sort(exceptions.begin(), exceptions.end());
    exceptions.erase(std::unique(exceptions.begin(), exceptions.end()), exceptions.end());
    std::sort(hide.begin(), hide.end());
    hide.erase(std::unique(hide.begin(), hide.end()), hide.end());
    for (auto& selector : hide) {
        if (!std::binary_search(exceptions.begin(), exceptions.end(), selector))
            answer.hide.push_back(std::move(selector));
    }
    // Moved only now, because the loop above still searches it.
    answer.exceptions = std::move(exceptions);
    return answer;
}

namespace {

// Hashes the kind first and uses the result as the seed for the name, so one name under two kinds
// normally sets different bits. The filter's writer and its reader must both use this function.
uint32_t key_hash(char kind, std::string_view name)
{
    return qel::fnv1a32(name, qel::fnv1a32(std::string_view(&kind, 1)));
}

// Derives all probe positions from one hash by stepping through the table. The step is the hash
// with its halves swapped, made odd so that it is never zero, which would put every probe on one
// bit. With hash 0x00010002 and 1024 bits the step is 0x00020001, and the probes fall on 2, 3, 4
// and so on. Wrapping of the 32-bit sum is harmless, as writer and reader wrap alike.
template<typename Visit> void each_probe(uint32_t hash, uint32_t bits, Visit visit)
{
    uint32_t step = ((hash >> 16) | (hash << 16)) | 1u;
    for (uint32_t i = 0; i < generic_key_probes; ++i)
        visit((hash + i * step) % bits);
}

} // namespace

// Builds a Bloom filter over the generic keys of all lists, written as hex text with four bits to
// a digit. 1000 keys give 3000 digits, or 12000 bits; up to 85 keys stay at the floor of 256
// digits. A key held by several lists counts each time towards the size but sets the same bits.
std::string generic_key_filter(const EngineSet& set)
{
    std::vector<std::pair<char, std::string_view>> keys;
    for (const auto& list : set.engines) {
        auto more = list.engine.generic_keys();
        keys.insert(keys.end(), more.begin(), more.end());
    }
    if (keys.empty())
        return {};
    // Twelve bits a key with four probes pass about one name in 150 that keys nothing; the floor keeps a short
    // table's filter from passing a page's many other names.
    size_t digits = std::max<size_t>(256, (keys.size() * 12 + 3) / 4);
    uint32_t bits = uint32_t(digits * 4);
    std::vector<uint8_t> nibbles(digits, 0);
    // Bit 6 goes to digit 1 with the value 4, as the lowest bit of a digit comes first.
    // generic_key_filter_passes reads them back in the same way.
    for (const auto& [kind, name] : keys)
        each_probe(key_hash(kind, name), bits, [&](uint32_t bit) { nibbles[bit / 4] |= uint8_t(1u << (bit % 4)); });
    std::string out(digits, '0');
    for (size_t i = 0; i < digits; ++i)
        out[i] = "0123456789abcdef"[nibbles[i]];
    return out;
}

// False means the key is certainly in no list; true means only that it may be. The table size is
// taken from the text's length, so the filter must be passed whole.
bool generic_key_filter_passes(std::string_view filter, char kind, std::string_view name)
{
    // An empty filter stands for "no keys". This also keeps each_probe from dividing by zero.
    if (filter.empty())
        return false;
    bool passes = true;
    each_probe(key_hash(kind, name), uint32_t(filter.size() * 4), [&](uint32_t bit) {
        int digit = qel::ascii_hex_value(filter[bit / 4]);
        // A character with a negative hex value counts as an unset bit, so damaged text makes
        // names fail.
        passes = passes && digit >= 0 && (digit >> (bit % 4)) & 1;
    });
    return passes;
}

// All or nothing: above the limit the result is empty, not cut short. An empty answer therefore
// does not prove that the lists have no such selectors.
std::vector<std::string> listed_generic_selectors(const EngineSet& set)
{
    // Counts a selector once for each list that holds it, so the limit can be passed even if fewer
    // distinct ones remain.
    size_t count = 0;
    for (const auto& list : set.engines)
        count += list.engine.keyed_generic_count();
    if (count > max_listed_generic_selectors)
        return {};
    // Keeps views from each list until the end, so they have to point at storage that outlives one
    // turn of the loop.
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> out;
    for (const auto& list : set.engines) {
        for (std::string_view selector : list.engine.keyed_generic_selectors()) {
            if (seen.insert(selector).second)
                out.emplace_back(selector);
        }
    }
    return out;
}

bool hides_by_class_or_id(const EngineSet& set)
{
    return std::any_of(set.engines.begin(), set.engines.end(),
        [](const ListEngine& list) { return list.engine.hides_by_class_or_id(); });
}

// Passes the exceptions to every engine, so one found in another list also counts here. Selectors
// come out in list order, each at its first appearance.
std::vector<std::string> hidden_selectors(const EngineSet& set, std::span<std::string const> classes,
    std::span<std::string const> ids, std::span<std::string const> exceptions)
{
    std::unordered_set<std::string> excepted(exceptions.begin(), exceptions.end());
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    for (const auto& list : set.engines) {
        for (auto& selector : list.engine.hidden_class_id_selectors(classes, ids, excepted)) {
            // The set takes a copy, which leaves the string itself free to be moved into the
            // result.
            if (seen.insert(selector).second)
                out.push_back(std::move(selector));
        }
    }
    return out;
}

} // namespace wayvane_adblock
