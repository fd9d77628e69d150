/*
 * Turns parsed filters into lookup tables and answers requests from them. Adding a filter copies
 * its pattern or selector into one text buffer and gives it the next id; index() then files those
 * ids under token hashes, host hashes, class or id names and domain hashes. A network check
 * gathers candidate ids through a request's host hashes and tokens and confirms them with
 * matches(), first among the important filters, then the blocking ones, then the exceptions. The
 * element hiding queries read the other tables. The tables refer to filters by position, so
 * index() must run after the last add and before the first query.
 */
#include "engine_impl.hpp"

#include "pattern.hpp"
#include "text_util.hpp"

#include "qel_base/panic.hpp"

#include <algorithm>

namespace wayvane_adblock::engine {

using namespace detail;

namespace detail {

// Groups the (token, id) pairs so that the ids of one token form a single run in m_ids, which its
// slot describes by start and length. Token 0 marks a free slot, so no entry may carry it.
void TokenIndex::build(std::vector<std::pair<uint32_t, uint32_t>> entries, std::vector<uint32_t> untokenized)
{
    m_untokenized = std::move(untokenized);
    // Equal tokens must be adjacent for the counting and grouping below. The stable sort also
    // keeps the ids under one token in the order they were entered, which is the order any() tests
    // them.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_ids.clear();
    m_ids.reserve(entries.size());
    size_t distinct = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i == 0 || entries[i].first != entries[i - 1].first)
            ++distinct;
    }
    // A power of two lets a mask wrap the index, and a table at most half full guarantees that
    // probing reaches a free slot, which is what ends the loops here and in any(). For 100
    // distinct tokens the capacity becomes 256.
    size_t capacity = 16;
    while (capacity < distinct * 2)
        capacity *= 2;
    // Without tokens the table stays empty, and any() returns after the untokenized ids without
    // reading the mask or the bits.
    m_slots.assign(distinct ? capacity : 0, Slot {});
    m_mask = capacity - 1;
    // About eight bits per token, at least 64.
    unsigned bits_log2 = 6;
    // For 100 tokens this stops at 10, giving 1024 bits and a shift of 22. Beyond the cap of 26
    // the bit filter merely grows denser, which costs needless table probes but loses no match.
    while ((size_t(1) << bits_log2) < distinct * 8 && bits_log2 < 26)
        ++bits_log2;
    m_bit_shift = 32 - bits_log2;
    m_bits.assign((size_t(1) << bits_log2) / 64, 0);
    for (const auto& entry : entries) {
        // any() must compute the same product and shift, or tokens that are present would be ruled
        // out. The upper bits of the result pick the 64-bit word, the lower six the bit in it.
        uint32_t bit = (entry.first * 0x9e3779b1u) >> m_bit_shift;
        m_bits[bit >> 6] |= uint64_t(1) << (bit & 63);
    }
    size_t i = 0;
    while (i < entries.size()) {
        uint32_t token = entries[i].first;
        uint32_t begin = uint32_t(m_ids.size());
        while (i < entries.size() && entries[i].first == token)
            m_ids.push_back(entries[i++].second);
        // Linear probing from the token's low bits. A token is placed once, after its whole run
        // has been copied, so a taken slot belongs to a different token and can be stepped over.
        size_t slot = token & m_mask;
        while (m_slots[slot].token != 0)
            slot = (slot + 1) & m_mask;
        m_slots[slot] = Slot { token, begin, uint32_t(m_ids.size() - begin) };
    }
}

} // namespace detail

namespace {

// The hashes are sorted because domains_allow() looks them up by binary search.
CompiledDomains compile_domains(const DomainList& list)
{
    CompiledDomains out;
    for (const auto& d : list.include)
        out.include.push_back(domain_hash(d));
    for (const auto& d : list.exclude)
        out.exclude.push_back(domain_hash(d));
    std::sort(out.include.begin(), out.include.end());
    std::sort(out.exclude.begin(), out.exclude.end());
    return out;
}

// The most specific entry decides; with no entry matching, a list without includes applies everywhere.
bool domains_allow(const CompiledDomains& domains, const std::vector<uint64_t>& host_hashes)
{
    // The first hash found in either list decides, so the hashes must run from the full host to
    // its parents. With "example.com,~shop.example.com", a page on shop.example.com meets the
    // exclusion before the inclusion. A domain in both lists counts as excluded.
    for (uint64_t h : host_hashes) {
        if (std::binary_search(domains.exclude.begin(), domains.exclude.end(), h))
            return false;
        if (std::binary_search(domains.include.begin(), domains.include.end(), h))
            return true;
    }
    return domains.include.empty();
}

// A generic selector keyed by its leading class or id: ".name…" or "#name…".
std::optional<std::pair<char, std::string>> selector_key(std::string_view selector)
{
    // The key only serves to find the filter: ".ad-box > a" gives '.' and "ad-box", while the full
    // selector stays in the text buffer.
    if (selector.size() < 2 || (selector[0] != '.' && selector[0] != '#'))
        return std::nullopt;
    size_t end = 1;
    while (end < selector.size() && (is_alnum(selector[end]) || selector[end] == '_' || selector[end] == '-'))
        ++end;
    if (end == 1)
        return std::nullopt;
    // A following escape would make the name longer than what we read.
    if (end < selector.size() && selector[end] == '\\')
        return std::nullopt;
    return std::pair { selector[0], std::string(selector.substr(1, end - 1)) };
}

// "||host^" with a plain host name: such a filter matches exactly the hosts that equal or end in ".host".
std::optional<std::string_view> plain_host_pattern(const StoredNetwork& f, std::string_view pattern)
{
    // The length test leaves at least one character once the "^" is cut off, which front() and
    // back() below rely on.
    if (!f.has(HostAnchor) || f.has(Regex) || f.has(RightAnchor) || pattern.size() < 2 || pattern.back() != '^')
        return std::nullopt;
    std::string_view host = pattern.substr(0, pattern.size() - 1);
    for (char c : host) {
        if (!is_alnum(c) && c != '.' && c != '-' && c != '_')
            return std::nullopt;
        // The parser lower-cases patterns unless match-case is set, so a capital letter means that
        // case matters. Such a filter goes to the token index.
        if (c >= 'A' && c <= 'Z')
            return std::nullopt;
    }
    if (host.front() == '.' || host.back() == '.')
        return std::nullopt;
    return host;
}

// Returns an offset and a length, not a view, because a later append may reallocate the buffer.
TextRef append_text(std::string& text, std::string_view part)
{
    if (text.size() + part.size() > UINT32_MAX)
        qel::panic("filter texts beyond 4 GiB");
    TextRef ref { uint32_t(text.size()), uint32_t(part.size()) };
    text.append(part);
    return ref;
}

} // namespace

// The id is the filter's position in `network`, so it is read before the push. Ids therefore reach
// the sparse lists in ascending order, which the binary search in Sparse::find() depends on.
void Engine::Impl::add(NetworkFilter&& f)
{
    uint32_t id = uint32_t(network.size());
    network.push_back(StoredNetwork { append_text(text, f.pattern), f.flags, f.types, f.party });
    if (!f.domains.empty())
        network_domain_lists.add(id, std::move(f.domains));
    if (!f.raw.empty())
        network_lines.add(id, std::move(f.raw));
}

// Cosmetic ids count separately from network ids: id 5 here and id 5 in `network` are unrelated
// filters, and must be used with their own tables.
void Engine::Impl::add(CosmeticFilter&& f)
{
    uint32_t id = uint32_t(cosmetic.size());
    cosmetic.push_back(StoredCosmetic { append_text(text, f.selector), f.exception });
    if (!f.domains.empty())
        cosmetic_domain_lists.add(id, std::move(f.domains));
    if (!f.raw.empty())
        cosmetic_lines.add(id, std::move(f.raw));
}

// This may move the text buffer, so views obtained earlier from pattern() or selector() must not
// be kept across the call.
void Engine::Impl::shrink()
{
    text.shrink_to_fit();
    network.shrink_to_fit();
    cosmetic.shrink_to_fit();
    network_domain_lists.shrink();
    cosmetic_domain_lists.shrink();
    network_lines.shrink();
    cosmetic_lines.shrink();
}

// Network filters are walked twice, since the rarity of a token is known only once the tokens of
// all filters have been counted. An expression that fails to compile ends the work at once, before
// the token and cosmetic tables are rebuilt.
bool Engine::Impl::index()
{
    network_domains.reset(network.size());
    regexes.clear();
    regexes.resize(network.size());

    // Each filter is filed under its rarest certain token, so that a URL only visits filters that can match it.
    std::vector<TokenCandidate> candidates;
    // The candidates of filter i occupy the range from candidate_begin[i] up to candidate_begin[i
    // + 1]; the extra last element closes the final filter's range.
    std::vector<uint32_t> candidate_begin(network.size() + 1, 0);
    std::unordered_map<uint32_t, uint32_t> frequency;
    for (const auto& [id, domains] : network_domain_lists)
        network_domains.set(id, compile_domains(domains));
    for (size_t i = 0; i < network.size(); ++i) {
        const StoredNetwork& f = network[i];
        std::string_view source = pattern(uint32_t(i));
        if (f.has(Regex)) {
            regexes[i] = CompiledRegex::compile(std::string(source), f.has(MatchCase));
            if (!regexes[i])
                return false;
        }
        candidate_begin[i] = uint32_t(candidates.size());
        // Filters that match no request type and those filed by host need no token. Leaving them
        // out keeps their words from making a token look more common than it is among the filters
        // that do use the token index.
        if (f.types != 0 && !plain_host_pattern(f, source))
            pattern_required_tokens(source, f.flags, candidates);
    }
    candidate_begin[network.size()] = uint32_t(candidates.size());
    frequency.reserve(candidates.size());
    for (const auto& c : candidates)
        ++frequency[c.hash];
    std::vector<std::pair<uint32_t, uint32_t>> important_entries, blocking_entries, exception_entries;
    std::vector<std::pair<uint32_t, uint32_t>> important_host_entries, blocking_host_entries, exception_host_entries;
    std::vector<uint32_t> important_rest, blocking_rest, exception_rest;
    cosmetic_switches.clear();
    for (size_t i = 0; i < network.size(); ++i) {
        const StoredNetwork& f = network[i];
        // This comes before the test for empty types, because an exception with nothing but
        // generichide or elemhide has no types and would be passed over.
        if (f.has(GenericHide) || f.has(ElemHide))
            cosmetic_switches.push_back(uint32_t(i));
        if (f.types == 0)
            continue;
        if (auto host = plain_host_pattern(f, pattern(uint32_t(i)))) {
            // Exception is tested first, so an exception that is also marked important is filed
            // with the exceptions.
            auto& hosts = f.has(Exception) ? exception_host_entries
                : f.has(Important)         ? important_host_entries
                                           : blocking_host_entries;
            // The table holds 32-bit keys, so two hosts may share one. That costs an extra test
            // and no wrong answer, as check() confirms the ids it finds with matches().
            hosts.emplace_back(host_index_key(domain_hash(*host)), uint32_t(i));
            continue;
        }
        uint32_t best = 0;
        uint32_t best_count = UINT32_MAX;
        size_t best_length = 0;
        for (uint32_t c = candidate_begin[i]; c < candidate_begin[i + 1]; ++c) {
            uint32_t h = candidates[c].hash;
            uint32_t count = frequency[h];
            // The least frequent token wins and a tie goes to the longer one. If a filter offers a
            // token seen 40 times and another seen 3 times, it is filed under the second and
            // requests carrying just the first do not visit it.
            if (count < best_count || (count == best_count && candidates[c].length > best_length)) {
                best = h;
                best_count = count;
                best_length = candidates[c].length;
            }
        }
        auto& entries = f.has(Exception) ? exception_entries : f.has(Important) ? important_entries : blocking_entries;
        auto& rest = f.has(Exception) ? exception_rest : f.has(Important) ? important_rest : blocking_rest;
        // A filter with no candidate keeps 0 here, and a token that hashes to 0 ends up the same
        // way, so the free-slot marker never becomes a token key. These filters are tried on
        // requests whatever their tokens.
        if (best != 0)
            entries.emplace_back(best, uint32_t(i));
        else
            rest.push_back(uint32_t(i));
    }
    important.build(std::move(important_entries), std::move(important_rest));
    blocking.build(std::move(blocking_entries), std::move(blocking_rest));
    exceptions.build(std::move(exception_entries), std::move(exception_rest));
    important_hosts.build(std::move(important_host_entries), {});
    blocking_hosts.build(std::move(blocking_host_entries), {});
    exception_hosts.build(std::move(exception_host_entries), {});

    generic_by_class.clear();
    generic_by_id.clear();
    generic_other.clear();
    generic_exceptions.clear();
    specific_hide.clear();
    specific_exceptions.clear();
    cosmetic_domains.reset(cosmetic.size());
    for (const auto& [id, domains] : cosmetic_domain_lists)
        cosmetic_domains.set(id, compile_domains(domains));
    static const DomainList no_domains;
    // The domain lists ascend by id just as the loop does, so one iterator moving forward replaces
    // a search per filter. With lists for ids 3 and 7 it waits at 3 until i reaches 3, then waits
    // at 7.
    auto next_domains = cosmetic_domain_lists.begin();
    for (size_t i = 0; i < cosmetic.size(); ++i) {
        const StoredCosmetic& f = cosmetic[i];
        uint32_t id = uint32_t(i);
        const DomainList* listed = &no_domains;
        if (next_domains != cosmetic_domain_lists.end() && next_domains->first == id)
            listed = &(next_domains++)->second;
        const DomainList& domains = *listed;
        if (domains.include.empty()) {
            if (f.exception) {
                if (domains.exclude.empty())
                    generic_exceptions.push_back(id);
                // An exception that names only excluded domains excepts nothing we can key; it is ignored.
                continue;
            }
            // A filter with excluded domains is kept out of the keyed maps because
            // hidden_class_id_selectors() receives no page address and could not honour the
            // exclusion. It goes to generic_other, where cosmetic_resources() checks the domains.
            auto key = domains.exclude.empty() ? selector_key(selector(id)) : std::nullopt;
            if (key)
                (key->first == '.' ? generic_by_class : generic_by_id)[key->second].push_back(id);
            else
                generic_other.push_back(id);
            continue;
        }
        // The filter is filed once per included domain, so "a.com,b.com##.x" appears under two
        // hashes. cosmetic_resources() removes the repeats.
        auto& map = f.exception ? specific_exceptions : specific_hide;
        for (const auto& d : domains.include)
            map[domain_hash(d)].push_back(id);
    }
    return true;
}

// Tests the address alone, without types, party or domains. That lets cosmetic_resources() use it
// for switches whose type mask is empty.
bool Engine::Impl::pattern_matches(uint32_t id, const Request& request) const
{
    const StoredNetwork& f = network[id];
    std::string_view pattern = this->pattern(id);
    // Patterns without match-case were stored in lower case, so they have to be compared with the
    // lower-case address.
    std::string_view text = f.has(MatchCase) ? request.url() : request.url_lower();
    // The pointer is set for filters with the Regex flag once index() has succeeded; for others it
    // is null.
    if (f.has(Regex))
        return regexes[id]->search(text);
    bool right = f.has(RightAnchor);
    if (f.has(HostAnchor)) {
        std::string_view host = request.host();
        size_t begin = request.host_begin();
        char first = pattern.empty() ? 0 : pattern[0];
        // A host anchor may match only where a host label starts: in "ads.example.com" at offsets
        // 0, 4 and 12. Thus "example.com^" is found at 4, while "ample.com^" is not found at all.
        // The text handed on runs to the end of the address, so the pattern may continue into the
        // path.
        for (size_t at = 0; at < host.size();) {
            // Comparing the first character spares most calls to the glob matcher. An empty
            // pattern, "*" and "^" can match without that exact character, so they skip the
            // comparison.
            if (first == 0 || first == '*' || first == '^' || text[begin + at] == first) {
                if (glob_match_at(pattern, text.substr(begin + at), right))
                    return true;
            }
            size_t dot = host.find('.', at);
            if (dot == std::string_view::npos)
                break;
            at = dot + 1;
        }
        return false;
    }
    if (f.has(LeftAnchor))
        return glob_match_at(pattern, text, right);
    return glob_search(pattern, text, right);
}

// The type, party and domain conditions are tested before the pattern, which needs the text
// comparison. A filter with an empty type mask fails the first test for any request.
bool Engine::Impl::matches(uint32_t id, const Request& request) const
{
    const StoredNetwork& f = network[id];
    if ((f.types & type_bit(request.type())) == 0)
        return false;
    if (f.party == Party::Third && !request.is_third_party())
        return false;
    if (f.party == Party::First && request.is_third_party())
        return false;
    if (network_domains.has(id) && !domains_allow(network_domains[id], request.source_domain_hashes()))
        return false;
    return pattern_matches(id, request);
}

// Takes the storage as it is and does not call index(), so the caller must hand over an Impl that
// has been indexed.
Engine::Engine(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{ }

Engine::Engine(const FilterSet& set)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->network.reserve(set.network().size());
    // Filters are copied one at a time because add() moves out of its argument and the set must
    // stay intact.
    for (NetworkFilter f : set.network())
        m_impl->add(std::move(f));
    m_impl->cosmetic.reserve(set.cosmetic().size());
    for (CosmeticFilter f : set.cosmetic())
        m_impl->add(std::move(f));
    m_impl->shrink();
    // The parser only admits expressions that compile.
    m_impl->index();
}

Engine::Engine(FilterSet&& set)
    : m_impl(std::make_unique<Impl>())
{
    {
        // The blocks limit how long the taken vectors live: the network filters are freed before
        // the cosmetic ones are taken, and both are gone before indexing allocates its tables.
        auto network = std::move(set).take_network();
        m_impl->network.reserve(network.size());
        for (auto& f : network)
            m_impl->add(std::move(f));
    }
    {
        auto cosmetic = std::move(set).take_cosmetic();
        m_impl->cosmetic.reserve(cosmetic.size());
        for (auto& f : cosmetic)
            m_impl->add(std::move(f));
    }
    m_impl->shrink();
    m_impl->index();
}

// Defaulted here because the unique_ptr needs the complete Impl to delete it. A moved-from engine
// holds no Impl, so it may be destroyed or assigned to but not queried.
Engine::~Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;

size_t Engine::network_filter_count() const
{
    return m_impl->network.size();
}
size_t Engine::cosmetic_filter_count() const
{
    return m_impl->cosmetic.size();
}

bool Engine::hides_by_class_or_id() const
{
    return !m_impl->generic_by_class.empty() || !m_impl->generic_by_id.empty();
}

// The names come without their "." or "#", and in no particular order. The views point at the map
// keys, so they last no longer than this engine's tables.
std::vector<std::pair<char, std::string_view>> Engine::generic_keys() const
{
    std::vector<std::pair<char, std::string_view>> out;
    out.reserve(m_impl->generic_by_class.size() + m_impl->generic_by_id.size());
    for (const auto& entry : m_impl->generic_by_class)
        out.emplace_back('.', entry.first);
    for (const auto& entry : m_impl->generic_by_id)
        out.emplace_back('#', entry.first);
    return out;
}

// Counts selectors, not keys: ".ad" and ".ad > a" share the key "ad" and add two.
size_t Engine::keyed_generic_count() const
{
    size_t count = 0;
    for (const auto* map : { &m_impl->generic_by_class, &m_impl->generic_by_id }) {
        for (const auto& entry : *map)
            count += entry.second.size();
    }
    return count;
}

std::vector<std::string_view> Engine::keyed_generic_selectors() const
{
    std::vector<uint32_t> ids;
    ids.reserve(keyed_generic_count());
    for (const auto* map : { &m_impl->generic_by_class, &m_impl->generic_by_id }) {
        for (const auto& entry : *map)
            ids.insert(ids.end(), entry.second.begin(), entry.second.end());
    }
    // Hash maps yield their entries in arbitrary order; sorting by id brings back the order in
    // which the filters were added. A keyed filter sits in one map under one key, so no id
    // repeats.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string_view> out;
    out.reserve(ids.size());
    for (uint32_t id : ids)
        out.push_back(m_impl->selector(id));
    return out;
}

CheckResult Engine::check(const Request& request, AlreadyMatched already) const
{
    const auto& impl = *m_impl;
    auto test = [&](uint32_t id) { return impl.matches(id, request); };
    auto find = [&](const TokenIndex& hosts, const TokenIndex& tokens) {
        return hosts.any(request.host_hashes(), test) || tokens.any(request.tokens(), test);
    };
    CheckResult result;
    // An important match returns before the exceptions are looked at, so no exception can lift it.
    if (find(impl.important_hosts, impl.important)) {
        result.important = true;
        result.matched = true;
        return result;
    }
    result.matched = find(impl.blocking_hosts, impl.blocking);
    // Exceptions are searched only when there is something to lift, either a match here or one the
    // caller reports. In the second case the result can have an exception without a match.
    if (result.matched || already == AlreadyMatched::Yes)
        result.exception = find(impl.exception_hosts, impl.exceptions);
    return result;
}

CosmeticResources Engine::cosmetic_resources(std::string_view page_url) const
{
    const auto& impl = *m_impl;
    CosmeticResources out;
    // The page serves as its own source, so the domain conditions below are judged against the
    // page itself. An address that cannot be parsed gives an empty answer.
    auto page = Request::create(page_url, page_url, "document", "get");
    if (!page)
        return out;
    bool elemhide = false;
    for (uint32_t id : impl.cosmetic_switches) {
        const StoredNetwork& f = impl.network[id];
        if (impl.network_domains.has(id) && !domains_allow(impl.network_domains[id], page->source_domain_hashes()))
            continue;
        // Calling matches() here would reject switches that carry no request type.
        if (!impl.pattern_matches(id, *page))
            continue;
        // Both switches turn off generic hiding; elemhide drops the domain-specific selectors as
        // well.
        out.generichide = true;
        if (f.has(ElemHide))
            elemhide = true;
    }
    const auto& hashes = page->source_domain_hashes();
    std::vector<uint32_t> hide_ids;
    std::vector<uint32_t> exception_ids = impl.generic_exceptions;
    for (uint64_t h : hashes) {
        if (auto it = impl.specific_exceptions.find(h); it != impl.specific_exceptions.end()) {
            for (uint32_t id : it->second) {
                // Being filed under this hash shows that one included domain fits, but a more
                // specific exclusion can still rule the filter out, so the whole list is checked.
                if (domains_allow(impl.cosmetic_domains[id], hashes))
                    exception_ids.push_back(id);
            }
        }
        if (elemhide)
            continue;
        if (auto it = impl.specific_hide.find(h); it != impl.specific_hide.end()) {
            for (uint32_t id : it->second) {
                if (domains_allow(impl.cosmetic_domains[id], hashes))
                    hide_ids.push_back(id);
            }
        }
    }
    if (!out.generichide) {
        // Only generic selectors without a class or id key are returned here. The keyed ones are
        // left to hidden_class_id_selectors().
        for (uint32_t id : impl.generic_other) {
            if (domains_allow(impl.cosmetic_domains[id], hashes))
                hide_ids.push_back(id);
        }
    }
    // A filter listed under several of the page's domains is answered once.
    auto unique_in_order = [](std::vector<uint32_t>& ids) {
        // For the ids 7, 3, 7 the sorted copy is 3, 7 and the result 7, 3. The sorted copy gives
        // an id a place in `taken`, while the walk over the original keeps first occurrences in
        // order.
        std::vector<uint32_t> seen = ids;
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        std::vector<bool> taken(seen.size(), false);
        std::vector<uint32_t> out;
        for (uint32_t id : ids) {
            size_t at = size_t(std::lower_bound(seen.begin(), seen.end(), id) - seen.begin());
            if (!taken[at]) {
                taken[at] = true;
                out.push_back(id);
            }
        }
        ids = std::move(out);
    };
    unique_in_order(hide_ids);
    unique_in_order(exception_ids);
    for (uint32_t id : hide_ids)
        out.hide.emplace_back(impl.selector(id));
    for (uint32_t id : exception_ids)
        out.exceptions.emplace_back(impl.selector(id));
    return out;
}

// Expects bare names, without "." or "#", and exceptions as complete selector texts, which are
// compared literally. It knows nothing of the page, so a caller has to apply generichide itself. A
// name passed twice yields its selectors twice.
std::vector<std::string> Engine::hidden_class_id_selectors(std::span<std::string const> classes,
    std::span<std::string const> ids, const std::unordered_set<std::string>& exceptions) const
{
    const auto& impl = *m_impl;
    std::vector<std::string> out;
    auto collect = [&](const std::unordered_map<std::string, std::vector<uint32_t>>& map, const std::string& key) {
        auto it = map.find(key);
        if (it == map.end())
            return;
        for (uint32_t id : it->second) {
            std::string selector(impl.selector(id));
            if (!exceptions.contains(selector))
                out.push_back(std::move(selector));
        }
    };
    for (const auto& c : classes)
        collect(impl.generic_by_class, c);
    for (const auto& i : ids)
        collect(impl.generic_by_id, i);
    return out;
}

} // namespace wayvane_adblock::engine
