/*
 * Finds image, vector and font files on disk and reads family and PostScript names out of font
 * bytes. Lookups try directories from environment variables first, then directories relative to
 * the running executable, and return the first match. Image and vector names are checked before
 * they are joined to a root, and a name with a variant suffix falls back to the name without it.
 * The font reader works on bytes alone, and each offset it takes from the data is range-checked
 * before it is used.
 */
#include "qel_spec/resource_roots.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace qel_spec {

namespace fs = std::filesystem;

namespace {

// A variable that is unset or not valid UTF-8 counts as absent.
std::optional<fs::path> utf8_var(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !qel::utf8::is_valid(value))
        return std::nullopt;
    return fs::path(value);
}

// Relies on the Linux /proc link to the running binary; if it can't be read, only the environment
// roots remain.
std::optional<fs::path> executable_dir()
{
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path())
        return std::nullopt;
    return exe.parent_path();
}

// The error_code overload does not throw, so a path that can't be examined simply counts as no
// file.
bool is_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_dir(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// The order of the result is the search priority. Nothing here checks that a root exists; a
// missing one just yields no matches later.
std::vector<fs::path> roots(std::initializer_list<const char*> variables, std::initializer_list<const char*> relative)
{
    std::vector<fs::path> found;
    for (const char* variable : variables) {
        if (auto root = utf8_var(variable))
            found.push_back(*root);
    }
    if (auto exe = executable_dir()) {
        for (const char* suffix : relative)
            found.push_back(*exe / suffix);
    }
    return found;
}

// The name without one "__light" or else one "__bold" suffix, when the name is longer than the suffix.
std::optional<std::string> without_variant_suffix(std::string_view name)
{
    for (std::string_view suffix : { std::string_view("__light"), std::string_view("__bold") }) {
        if (name.size() > suffix.size() && name.ends_with(suffix))
            return std::string(name.substr(0, name.size() - suffix.size()));
    }
    return std::nullopt;
}

// Asset names name files under the asset roots and nowhere else: an absolute name, or one that climbs out with "..",
// names no asset.
bool is_asset_name(std::string_view name)
{
    // A NUL would cut the path short once it reaches the system as a C string, so the file opened
    // would differ from the name checked.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    // Whole components are compared, so "a..b" is allowed while "a/../b" is not.
    for (const fs::path& part : fs::path(name))
        if (part == "..")
            return false;
    return true;
}

// Tried in this order, so with both icon.png and icon.svg in one root, "icon" resolves to the PNG.
constexpr std::array<const char*, 8> image_extensions { "png", "jpg", "jpeg", "gif", "bmp", "webp", "pdf", "svg" };

// Reads big-endian numbers from a byte span. Only fits checks bounds; u16, u32 and span rely on
// the caller having called it or otherwise knowing the range is there.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes)
        : m_bytes(bytes)
    { }
    bool fits(size_t offset, size_t length) const
    {
        // Subtracting after the first test avoids the overflow that offset + length could have
        // with large values.
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    uint16_t u16(size_t offset) const { return uint16_t(m_bytes[offset] << 8 | m_bytes[offset + 1]); }
    uint32_t u32(size_t offset) const { return uint32_t(u16(offset)) << 16 | u16(offset + 2); }
    std::span<const uint8_t> span(size_t offset, size_t length) const { return m_bytes.subspan(offset, length); }
    size_t size() const { return m_bytes.size(); }

private:
    std::span<const uint8_t> m_bytes;
};

// Decodes big-endian UTF-16 into UTF-8. An odd last byte is dropped by the division, and a
// surrogate without its partner becomes U+FFFD.
std::string decode_utf16be(std::span<const uint8_t> bytes)
{
    std::string out;
    size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) { return char16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]); };
    for (size_t i = 0; i < units; ++i) {
        char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            char32_t scalar = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(i + 1)) - 0xDC00);
            qel::utf8::append(out, scalar);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            qel::utf8::append(out, U'\uFFFD');
        } else {
            qel::utf8::append(out, u);
        }
    }
    return out;
}

} // namespace

// Candidates form the outer loop, so the full name in the last root still beats the shortened name
// in the first. For "icon__light" each root is tried with that name, bare and then with each
// extension, before "icon" is tried at all.
std::optional<fs::path> resolve_image_asset(std::string_view name)
{
    if (!is_asset_name(name))
        return std::nullopt;
    std::vector<fs::path> search = roots({ "QEL_IMAGE_ROOT", "QEL_VECTOR_RASTER_ROOT", "QEL_ASSET_ROOT" },
        { "../Resources/images", "../Resources/vectors/raster", "../Resources/assets", "images", "vectors/raster",
            "assets" });
    std::vector<std::string> candidates { std::string(name) };
    if (auto shortened = without_variant_suffix(name))
        candidates.push_back(std::move(*shortened));
    // Decided once from the full name. A name that already has an extension is only looked up as
    // it stands, for the shortened candidate too.
    bool has_extension = !fs::path(name).extension().empty();
    for (const std::string& candidate : candidates) {
        for (const fs::path& root : search) {
            fs::path direct = root / candidate;
            if (is_file(direct))
                return direct;
            if (has_extension)
                continue;
            for (const char* extension : image_extensions) {
                fs::path with_extension = root / (candidate + "." + extension);
                if (is_file(with_extension))
                    return with_extension;
            }
        }
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_svg_asset(std::string_view name)
{
    if (!is_asset_name(name))
        return std::nullopt;
    std::vector<fs::path> search = roots({ "QEL_VECTOR_SVG_ROOT" }, { "../Resources/vectors/svg", "vectors/svg" });
    // Appends ".svg" to whatever it is given, so callers pass names without the extension. A full
    // pass over the roots ends before the shortened name gets its turn.
    auto pass = [&](std::string_view stem) -> std::optional<fs::path> {
        for (const fs::path& root : search) {
            fs::path candidate = root / (std::string(stem) + ".svg");
            if (is_file(candidate))
                return candidate;
        }
        return std::nullopt;
    };
    if (auto found = pass(name))
        return found;
    if (auto shortened = without_variant_suffix(name))
        return pass(*shortened);
    return std::nullopt;
}

// The environment directory is used only if it exists; otherwise the first existing directory
// beside the executable is taken.
std::optional<fs::path> font_root()
{
    if (auto root = utf8_var("QEL_FONT_ROOT"); root && is_dir(*root))
        return root;
    if (auto exe = executable_dir()) {
        for (const char* relative : { "../Resources/fonts", "Resources/fonts", "fonts" }) {
            fs::path candidate = *exe / relative;
            if (is_dir(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

// Lists fonts directly inside the font root, without descending into subdirectories. No root, or
// one that can't be opened, gives an empty list.
std::vector<fs::path> app_font_files()
{
    std::vector<fs::path> files;
    auto root = font_root();
    if (!root)
        return files;
    std::error_code error;
    fs::directory_iterator it(*root, error);
    if (error)
        return files;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const fs::path& path = it->path();
        std::string extension = path.extension().string();
        if (extension.empty() || !qel::utf8::is_valid(extension))
            continue;
        // extension() includes the leading dot, which goes before the comparison; lowercasing lets
        // "A.TTF" match.
        extension.erase(0, 1);
        extension = qel::ascii_lowercase(extension);
        if ((extension == "ttf" || extension == "otf" || extension == "ttc") && is_file(path))
            files.push_back(path);
    }
    // Directory iteration has no defined order, so sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Walks from the font header to the table directory, then to the "name" table and its records,
// keeping the best-ranked text for each wanted name. Returns nothing if the structure is broken or
// no family name is found; a missing PostScript name is allowed.
std::optional<FontNames> read_font_names(std::span<const uint8_t> bytes)
{
    ByteReader file(bytes);
    if (file.size() < 4)
        return std::nullopt;
    size_t directory = 0;
    auto tag_at = [&](size_t offset, std::string_view tag) {
        return file.fits(offset, 4) && std::equal(tag.begin(), tag.end(), bytes.begin() + offset);
    };
    if (tag_at(0, "ttcf")) {
        if (file.size() < 16)
            return std::nullopt;
        // In a collection, bytes 12 to 15 hold the offset of the first font, the only one read
        // here.
        directory = file.u32(12);
    }
    if (!file.fits(directory, 6))
        return std::nullopt;
    uint32_t version = file.u32(directory);
    if (version != 0x00010000 && !tag_at(directory, "OTTO") && !tag_at(directory, "true"))
        return std::nullopt;
    uint16_t table_count = file.u16(directory + 4);
    if (table_count == 0)
        return std::nullopt;
    std::optional<std::pair<size_t, size_t>> name_table;
    for (size_t i = 0; i < table_count; ++i) {
        // Table records are 16 bytes each and follow a 12-byte header, so with directory 0 the
        // third record starts at 44.
        size_t record = directory + 12 + 16 * i;
        if (!file.fits(record, 16))
            break;
        if (tag_at(record, "name")) {
            // These offsets count from the start of the file, even inside a collection, so
            // directory is not added.
            name_table = std::pair<size_t, size_t>(file.u32(record + 8), file.u32(record + 12));
            break;
        }
    }
    // The first 6 bytes hold the fields read just below, hence the minimum length.
    if (!name_table || !file.fits(name_table->first, name_table->second) || name_table->second < 6)
        return std::nullopt;
    ByteReader table(file.span(name_table->first, name_table->second));
    uint16_t record_count = table.u16(2);
    if (record_count == 0)
        return std::nullopt;
    size_t strings = table.u16(4);
    struct Kept {
        std::optional<std::string> text;
        // Starts below the lowest rank, so the first usable text is accepted whatever its
        // platform.
        int rank { -1 };
    };
    Kept family, postscript, typographic;
    for (size_t i = 0; i < record_count; ++i) {
        size_t record = 6 + 12 * i;
        // A record list that runs past the table rejects the whole font, while a string out of
        // range further down only skips its own record.
        if (!table.fits(record, 12))
            return std::nullopt;
        uint16_t platform = table.u16(record);
        uint16_t encoding = table.u16(record + 2);
        uint16_t language = table.u16(record + 4);
        uint16_t name_id = table.u16(record + 6);
        size_t length = table.u16(record + 8);
        // String offsets are relative to the string storage, whose own start is relative to the
        // table.
        size_t offset = strings + table.u16(record + 10);
        Kept* slot = name_id == 1 ? &family : name_id == 6 ? &postscript : name_id == 16 ? &typographic : nullptr;
        if (!slot || !table.fits(offset, length))
            continue;
        auto raw = table.span(offset, length);
        std::string text;
        int rank;
        if (platform == 1 && encoding == 0) {
            for (uint8_t byte : raw)
                qel::utf8::append(text, char32_t(byte));
            rank = 0;
        } else if (platform == 0) {
            text = decode_utf16be(raw);
            rank = 1;
        } else if (platform == 3) {
            text = decode_utf16be(raw);
            // Ranks run from 0 for platform 1 through 1 for platform 0 to 2 for platform 3, or 3
            // when its language is 0x0409.
            rank = language == 0x0409 ? 3 : 2;
        } else {
            continue;
        }
        std::string_view trimmed = qel::utf8::trim(text);
        // Only a strictly higher rank replaces the kept text, so the first of two equal records
        // stays.
        if (trimmed.empty() || rank <= slot->rank)
            continue;
        // trimmed is a view into text, which ends with this iteration, so the slot needs its own
        // copy.
        slot->text = std::string(trimmed);
        slot->rank = rank;
    }
    // Name 16 is preferred, and name 1 is used when no usable text was kept for it.
    std::optional<std::string> chosen = typographic.text ? typographic.text : family.text;
    if (!chosen)
        return std::nullopt;
    return FontNames { std::move(*chosen), std::move(postscript.text) };
}

} // namespace qel_spec
