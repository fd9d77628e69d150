/*
 * Writes an engine's filters to a byte string and builds an engine from such bytes. Both
 * directions go through the fields in the same order with no tags between them, so a change to one
 * needs the same change in the other. Writing walks the filters by ascending id and merges in the
 * domain lists and lines, which are kept in sparse tables. Reading adds the filters one by one and
 * indexes them at the end; whatever fails on the way, the caller gets the same error and no
 * partial engine.
 */
#include "engine_impl.hpp"

#include "bytes.hpp"

namespace wayvane_adblock::engine {

using wayvane_adblock::detail::ByteReader;
using wayvane_adblock::detail::ByteWriter;

namespace {

// The engine's own form: a format byte, then the parsed filters. Indexes are rebuilt on reading, which costs
// far less than parsing the list again. Format 2: parsed with line ends at a lone "\r" and with the bounds on
// patterns and selectors, which format 1 lacked.
constexpr uint8_t engine_format = 2;

// A filter without domains still gets its two zero counts, so every record has the same layout.
void write_domains(ByteWriter& w, const DomainList& list)
{
    w.u32(uint32_t(list.include.size()));
    for (const auto& d : list.include)
        w.str32(d);
    w.u32(uint32_t(list.exclude.size()));
    for (const auto& d : list.exclude)
        w.str32(d);
}

// Strings are appended as they are read, so after a failure `out` holds those read so far;
// deserialize() then gives up the whole input.
bool read_strings(ByteReader& r, std::vector<std::string>& out)
{
    auto n = r.count(4);
    if (!n)
        return false;
    out.reserve(*n);
    for (uint32_t i = 0; i < *n; ++i) {
        auto s = r.str32();
        if (!s)
            return false;
        out.push_back(std::move(*s));
    }
    return true;
}

bool read_domains(ByteReader& r, DomainList& list)
{
    // The left operand is read first, which matches the order in write_domains().
    return read_strings(r, list.include) && read_strings(r, list.exclude);
}

// Walks a sparse table along ascending filter ids, answering the value of each id or an empty one.
template<typename T> class SparseCursor {
public:
    explicit SparseCursor(const detail::Sparse<T>& table)
        : m_next(table.begin())
        , m_end(table.end())
    { }
    // Ask for each id once and in ascending order. With entries for 2 and 5, ids 0 and 1 give the
    // empty value, 2 gives its entry and moves on to 5. Asking for 2 again would give the empty
    // value, and leaving 2 out would hold the cursor there, so that 5 is not found either. The
    // table must stay unchanged meanwhile, as the cursor keeps iterators into it.
    const T& at(uint32_t id)
    {
        if (m_next != m_end && m_next->first == id)
            return (m_next++)->second;
        return s_empty;
    }

private:
    static inline const T s_empty {};
    decltype(std::declval<const detail::Sparse<T>&>().begin()) m_next;
    decltype(std::declval<const detail::Sparse<T>&>().end()) m_end;
};

} // namespace

std::vector<uint8_t> Engine::serialize() const
{
    const Impl& impl = *m_impl;
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(engine_format);
    w.u32(uint32_t(impl.network.size()));
    SparseCursor network_domains(impl.network_domain_lists);
    SparseCursor network_lines(impl.network_lines);
    for (uint32_t id = 0; id < impl.network.size(); ++id) {
        const auto& f = impl.network[id];
        w.u16(f.flags);
        w.u16(f.types);
        w.u8(uint8_t(f.party));
        w.str32(impl.pattern(id));
        write_domains(w, network_domains.at(id));
        w.str32(network_lines.at(id));
    }
    w.u32(uint32_t(impl.cosmetic.size()));
    SparseCursor cosmetic_domains(impl.cosmetic_domain_lists);
    SparseCursor cosmetic_lines(impl.cosmetic_lines);
    for (uint32_t id = 0; id < impl.cosmetic.size(); ++id) {
        w.u8(impl.cosmetic[id].exception ? 1 : 0);
        w.str32(impl.selector(id));
        write_domains(w, cosmetic_domains.at(id));
        w.str32(cosmetic_lines.at(id));
    }
    return out;
}

std::expected<Engine, DeserializeError> Engine::deserialize(std::span<const uint8_t> bytes, EngineParts parts)
{
    auto damaged = std::unexpected(DeserializeError::Damaged);
    ByteReader r(bytes);
    auto format = r.u8();
    // Bytes of another format are refused and not converted, with the same error as damaged ones.
    if (!format || *format != engine_format)
        return damaged;
    auto impl = std::make_unique<Impl>();
    // The least size of one record: flags, types and party, then four 32-bit numbers for the
    // pattern length, the two domain counts and the line length, 21 bytes in all. It has to follow
    // the fields that serialize() writes.
    constexpr size_t min_network = 2 + 2 + 1 + 4 * 4;
    auto network_count = r.count(min_network);
    if (!network_count)
        return damaged;
    bool every_filter = parts == EngineParts::All;
    if (every_filter)
        impl->network.reserve(*network_count);
    for (uint32_t i = 0; i < *network_count; ++i) {
        NetworkFilter f;
        auto flags = r.u16();
        auto types = r.u16();
        auto party = r.u8();
        // The range is checked before the cast below, so no value above Party::Third gets into a
        // filter. Type bits outside the known mask are refused as well.
        if (!flags || !types || !party || *party > uint8_t(Party::Third) || (*types & ~all_types_mask) != 0)
            return damaged;
        f.flags = *flags;
        f.types = *types;
        f.party = Party(*party);
        auto pattern = r.str32();
        if (!pattern || !read_domains(r, f.domains))
            return damaged;
        f.pattern = std::move(*pattern);
        auto raw = r.str32();
        if (!raw)
            return damaged;
        f.raw = std::move(*raw);
        // When only part of the engine is wanted, network filters other than GenericHide and
        // ElemHide ones are dropped here, after being read in full: records vary in length, so the
        // next one is reached only by reading through this one. Cosmetic filters are kept in
        // either case.
        if (every_filter || (f.flags & (GenericHide | ElemHide)) != 0)
            impl->add(std::move(f));
    }
    constexpr size_t min_cosmetic = 1 + 4 * 4;
    auto cosmetic_count = r.count(min_cosmetic);
    if (!cosmetic_count)
        return damaged;
    impl->cosmetic.reserve(*cosmetic_count);
    for (uint32_t i = 0; i < *cosmetic_count; ++i) {
        CosmeticFilter f;
        auto exception = r.u8();
        if (!exception || *exception > 1)
            return damaged;
        f.exception = *exception == 1;
        auto selector = r.str32();
        if (!selector || !read_domains(r, f.domains))
            return damaged;
        f.selector = std::move(*selector);
        auto raw = r.str32();
        if (!raw)
            return damaged;
        // One selector that is not admitted rejects the whole input; the filter is not just left
        // out.
        if (!is_safe_selector(f.selector))
            return damaged;
        f.raw = std::move(*raw);
        impl->add(std::move(f));
    }
    // Bytes left over after the last cosmetic filter mean that the counts and the contents
    // disagree.
    if (!r.at_end())
        return damaged;
    impl->shrink();
    // A stored expression that no longer compiles, or a stored selector that would not be admitted today (checked
    // as read), means the bytes are not what this engine wrote.
    if (!impl->index())
        return damaged;
    return Engine(std::move(impl));
}

} // namespace wayvane_adblock::engine
