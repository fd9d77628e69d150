/*
 * Checks how image, SVG and font names turn into file paths, and how family and PostScript names
 * are read from font bytes. The lookup tests build a small tree in a temporary directory, point
 * root variables at it and compare the returned paths. Environment variables belong to the whole
 * process, so each change goes through an EnvGuard, and tests that need a root to be absent unset
 * it first. The name tests pass hand-built fonts to read_font_names, or compare its result for
 * real fonts with what fc-scan prints.
 */
#include "qel_base_testing/env_guard.hpp"
#include "qel_spec/resource_roots.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

using namespace qel_spec;
namespace fs = std::filesystem;

namespace {

// The single byte written is no valid image or font, so tests that use these files exercise lookup
// by name and never decoding.
void touch(const fs::path& path)
{
    // std::ofstream creates no directories and reports failure without an exception, so the
    // parents must exist before the write.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

std::vector<uint8_t> read_bytes(const fs::path& path)
{
    // A file that cannot be opened reads as an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One row of a name table. The four numbers are written in this order; raw goes to the string
// storage behind all rows.
struct NameRecord {
    uint16_t platform, encoding, language, name_id;
    std::string raw; // already encoded
};

// Works on code units and not on code points, so a lone surrogate passes through unchanged: 0xD800
// becomes the bytes D8 00.
std::string utf16be(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        out.push_back(char(c >> 8));
        out.push_back(char(c & 0xff));
    }
    return out;
}

// Big-endian, as font files require. Higher bits are dropped silently, so counts, lengths and
// offsets passed here must stay below 65536.
void put16(std::string& out, uint32_t v)
{
    out.push_back(char((v >> 8) & 0xff));
    out.push_back(char(v & 0xff));
}

void put32(std::string& out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

// A minimal font: a table directory with one "name" table holding the records.
std::vector<uint8_t> font_with_names(const std::vector<NameRecord>& records, size_t cut_name_table = 0)
{
    // Strings are collected apart from the rows, because each row holds an offset into storage
    // that starts only after the last row.
    std::string strings;
    std::string table;
    put16(table, 0);
    put16(table, uint32_t(records.size()));
    // Start of the string storage: a 6-byte header plus 12 bytes per row, so two records give 30.
    put16(table, uint32_t(6 + 12 * records.size()));
    for (const NameRecord& record : records) {
        put16(table, record.platform);
        put16(table, record.encoding);
        put16(table, record.language);
        put16(table, record.name_id);
        put16(table, uint32_t(record.raw.size()));
        // Taken before the append, so it marks where this string starts. After "Fam" in UTF-16,
        // which is 6 bytes, the next record gets 6.
        put16(table, uint32_t(strings.size()));
        strings += record.raw;
    }
    table += strings;
    // The cut comes before the length goes into the directory, so directory and file agree and the
    // damage is visible only inside the name table.
    if (cut_name_table)
        table.resize(table.size() - cut_name_table);
    std::string font;
    put32(font, 0x00010000);
    put16(font, 1);
    put16(font, 16);
    put16(font, 0);
    put16(font, 0);
    font += "name";
    // The checksum stays zero, so these fonts are readable only as long as the reader does not
    // verify it.
    put32(font, 0);
    // The table follows the 12-byte header and one 16-byte directory entry, so it starts at 28.
    put32(font, 12 + 16);
    put32(font, uint32_t(table.size()));
    font += table;
    return std::vector<uint8_t>(font.begin(), font.end());
}

// The command goes through the shell in single quotes, so neither argument may contain one. The
// result is empty when the pipe cannot be opened or the tool prints nothing.
std::string run_fc_scan(const fs::path& file, const char* format)
{
    std::string command = std::string("fc-scan --format '") + format + "' '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    // A read may fill only part of the buffer, so just the bytes received are appended; a count of
    // zero ends the loop.
    std::array<char, 256> buffer;
    while (size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), got);
    ::pclose(pipe);
    return out;
}

const char* const root_vars[]
    = { "QEL_IMAGE_ROOT", "QEL_VECTOR_RASTER_ROOT", "QEL_ASSET_ROOT", "QEL_VECTOR_SVG_ROOT", "QEL_FONT_ROOT" };

} // namespace

TEST(ResourceRoots, ImageLookupOrder)
{
    qel::testing::TempDir tmp;
    qel::testing::EnvGuard env;
    for (const char* name : root_vars)
        env.unset(name);
    fs::path r1 = tmp.path() / "r1", r2 = tmp.path() / "r2";
    touch(r1 / "logo.png");
    // This file without an extension sits in the later root, so r1/logo.png must win over the
    // exact name.
    touch(r2 / "logo");
    touch(r2 / "photo.jpeg");
    touch(r2 / "icon.svg");
    touch(r1 / "x__bold.webp");
    touch(r1 / "x.png");
    // A directory with an image extension must not count as a match.
    fs::create_directories(r1 / "folder.png");
    env.set("QEL_IMAGE_ROOT", r1.string());
    env.set("QEL_ASSET_ROOT", r2.string());

    // A final "__" suffix may be dropped to find a file: icon__light finds icon.svg. Only one goes
    // at a time, so x__bold__light stops at x__bold.webp and does not reach x.png. Nothing remains
    // of "__light", so it finds nothing. A given extension is binding: logo.gif does not fall back
    // to logo.png.
    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        { "logo", r1 / "logo.png" },
        { "logo.png", r1 / "logo.png" },
        { "logo.gif", std::nullopt },
        { "photo", r2 / "photo.jpeg" },
        { "icon__light", r2 / "icon.svg" },
        { "icon__bold", r2 / "icon.svg" },
        { "__light", std::nullopt },
        { "x__bold__light", r1 / "x__bold.webp" },
        { "folder.png", std::nullopt },
        { "missing", std::nullopt },
    };
    for (auto& [name, expected] : cases)
        EXPECT_EQ(resolve_image_asset(name), expected) << name;

    // The raster root comes between the image and asset roots; an absolute name finds nothing, even for a file.
    fs::path r3 = tmp.path() / "r3";
    touch(r3 / "logo");
    env.set("QEL_VECTOR_RASTER_ROOT", r3.string());
    // r3 holds no photo yet, so the search goes on to r2. The file created next changes the
    // answer, which shows that the earlier result was not remembered.
    EXPECT_EQ(resolve_image_asset("photo"), r2 / "photo.jpeg");
    touch(r3 / "photo.png");
    EXPECT_EQ(resolve_image_asset("photo"), r3 / "photo.png");
    EXPECT_EQ(resolve_image_asset((r2 / "logo").string()), std::nullopt);
}

// A variable set to empty text differs from an unset one: it still names a root.
TEST(ResourceRoots, EmptyImageRootIsTheWorkingDirectory)
{
    qel::testing::TempDir tmp;
    qel::testing::EnvGuard env;
    for (const char* name : root_vars)
        env.unset(name);
    touch(tmp.path() / "here.png");
    // The working directory is shared by the process, so it is restored right after the lookup;
    // otherwise later tests would run inside this one's temporary directory.
    fs::path saved = fs::current_path();
    fs::current_path(tmp.path());
    env.set("QEL_IMAGE_ROOT", "");
    auto found = resolve_image_asset("here");
    fs::current_path(saved);
    // The result stays relative, because joining an empty path with a name adds no separator.
    EXPECT_EQ(found, fs::path("here.png"));
}

TEST(ResourceRoots, SvgLookup)
{
    qel::testing::TempDir tmp;
    qel::testing::EnvGuard env;
    for (const char* name : root_vars)
        env.unset(name);
    fs::path root = tmp.path() / "svg";
    touch(root / "arrow.svg");
    // The extension is appended even to a name that already ends in it, so "arrow.svg" must find
    // this file and not arrow.svg.
    touch(root / "arrow.svg.svg");
    touch(root / "icon.svg");
    env.set("QEL_VECTOR_SVG_ROOT", root.string());
    EXPECT_EQ(resolve_svg_asset("arrow"), root / "arrow.svg");
    EXPECT_EQ(resolve_svg_asset("arrow.svg"), root / "arrow.svg.svg");
    EXPECT_EQ(resolve_svg_asset("icon__light"), root / "icon.svg");
    EXPECT_EQ(resolve_svg_asset("icon__bold"), root / "icon.svg");
    EXPECT_EQ(resolve_svg_asset("none"), std::nullopt);
}

// Names stay under the asset roots: a name that is absolute or climbs out with ".." finds nothing, even when the file
// it would name exists.
TEST(ResourceRoots, NamesOutsideTheRootsFindNothing)
{
    qel::testing::TempDir tmp;
    qel::testing::EnvGuard env;
    for (const char* name : root_vars)
        env.unset(name);
    fs::path root = tmp.path() / "assets";
    touch(root / "sub" / "inside.svg");
    touch(root / "sub" / "inside.png");
    touch(tmp.path() / "outside.svg");
    touch(tmp.path() / "outside.png");
    env.set("QEL_VECTOR_SVG_ROOT", root.string());
    env.set("QEL_IMAGE_ROOT", root.string());
    EXPECT_EQ(resolve_svg_asset("sub/inside"), root / "sub" / "inside.svg");
    EXPECT_EQ(resolve_image_asset("sub/inside.png"), root / "sub" / "inside.png");
    // No extension here: the SVG lookup adds its own, and the loop adds ".png" for the image
    // lookup. Both resulting files exist, so a missing result comes from the name being refused.
    const std::string outside = (tmp.path() / "outside").string();
    // The second name enters a real folder before climbing out. The last needs its explicit length
    // of 11, ten characters and a zero byte; without it the string would end at the zero and name
    // an existing file.
    for (std::string name : { std::string("../outside"), std::string("sub/../../outside"), outside, std::string(""),
             std::string("sub/inside\0", 11) }) {
        EXPECT_EQ(resolve_svg_asset(name), std::nullopt) << name;
        EXPECT_EQ(resolve_image_asset(name + ".png"), std::nullopt) << name;
    }
}

TEST(ResourceRoots, FontFilesUnderTheFontRoot)
{
    qel::testing::TempDir tmp;
    qel::testing::EnvGuard env;
    for (const char* name : root_vars)
        env.unset(name);
    fs::path root = tmp.path() / "fonts";
    touch(root / "B.TTF");
    touch(root / "a.otf");
    touch(root / "c.woff");
    touch(root / "e.ttc");
    fs::create_directories(root / "d.ttf");
    env.set("QEL_FONT_ROOT", root.string());
    EXPECT_EQ(font_root(), root);
    // The extension matches in either case, while .woff files and the directory d.ttf are left
    // out. The order is by byte value, so the capital B comes before a.
    EXPECT_EQ(app_font_files(), (std::vector<fs::path> { root / "B.TTF", root / "a.otf", root / "e.ttc" }));

    // A root that names a file instead of a directory must not be accepted.
    env.set("QEL_FONT_ROOT", (root / "a.otf").string());
    EXPECT_NE(font_root(), root / "a.otf");
}

TEST(ResourceRoots, FontNamesMatchFontconfig)
{
    // Real fonts from the system's font package, copied under a font root and read as the shell would register them.
    const fs::path sources[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    };
    qel::testing::TempDir tmp;
    qel::testing::EnvGuard env;
    fs::path root = tmp.path() / "fonts";
    fs::create_directories(root);
    for (const fs::path& source : sources) {
        ASSERT_TRUE(fs::exists(source)) << source << " (package fonts-dejavu-core)";
        fs::copy_file(source, root / source.filename());
    }
    env.set("QEL_FONT_ROOT", root.string());
    auto files = app_font_files();
    ASSERT_EQ(files.size(), std::size(sources));
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        auto names = read_font_names(read_bytes(file));
        ASSERT_TRUE(names);
        EXPECT_EQ(names->family, run_fc_scan(file, "%{family[0]}"));
        EXPECT_EQ(names->postscript.value_or(""), run_fc_scan(file, "%{postscriptname}"));
        // If the tool printed nothing, two empty families would pass the comparison above; this
        // check rules that out.
        EXPECT_FALSE(names->family.empty());
    }
}

TEST(ResourceRoots, FontNameTableRules)
{
    const std::string mac_family = "Mac Family";
    struct Case {
        const char* what;
        std::vector<NameRecord> records;
        std::optional<FontNames> expected;
        // Bytes removed from the end of the name table; zero keeps it whole.
        size_t cut { 0 };
    };
    // Name ids 1, 6 and 16 are the family, the PostScript name and the typographic family. In the
    // blank case the Windows record would rank first, but holds only spaces, so the Macintosh one
    // is used. The lone surrogate becomes U+FFFD and the odd last byte is dropped. In the
    // truncated case the table has 6 + 24 + 6 = 36 bytes; cutting 7 leaves 29, one short of the
    // two complete rows.
    const std::vector<Case> cases = {
        { "windows english beats macintosh",
            { { 1, 0, 0, 1, mac_family }, { 3, 1, 0x0409, 1, utf16be(u"Win Family") },
                { 3, 1, 0x0407, 1, utf16be(u"German") } },
            FontNames { "Win Family", std::nullopt } },
        { "first of equal rank wins", { { 0, 3, 0, 1, utf16be(u"One") }, { 0, 3, 0, 1, utf16be(u"Two") } },
            FontNames { "One", std::nullopt } },
        { "postscript only gives nothing", { { 3, 1, 0x0409, 6, utf16be(u"PSName") } }, std::nullopt },
        { "typographic family wins",
            { { 3, 1, 0x0409, 1, utf16be(u"Fam Bold") }, { 3, 1, 0x0409, 16, utf16be(u"Fam") },
                { 3, 1, 0x0409, 6, utf16be(u"Fam-Bold") } },
            FontNames { "Fam", "Fam-Bold" } },
        { "trimmed and blank skipped", { { 3, 1, 0x0409, 1, utf16be(u"  ") }, { 1, 0, 0, 1, "  Spaced\t" } },
            FontNames { "Spaced", std::nullopt } },
        { "macintosh bytes are Latin-1", { { 1, 0, 0, 1, "Caf\xe9" } }, FontNames { "Caf\u00e9", std::nullopt } },
        { "other mac encodings are skipped", { { 1, 1, 0, 1, "Roman" } }, std::nullopt },
        { "lone surrogate and odd byte", { { 3, 1, 0x0409, 1, utf16be(u"A\xd800") + "B" } },
            FontNames { "A\ufffd", std::nullopt } },
        { "truncated table gives nothing", { { 3, 1, 0x0409, 1, utf16be(u"Fam") }, { 3, 1, 0x0409, 6, "" } },
            std::nullopt, 1 + 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_font_names(font_with_names(c.records, c.cut)), c.expected);
    }
    EXPECT_EQ(read_font_names(std::vector<uint8_t> { 0, 1, 0 }), std::nullopt);
    auto not_a_font = font_with_names({ { 1, 0, 0, 1, "x" } });
    // Only the first byte of the version tag changes, so the refusal comes from the tag and not
    // from the name table.
    not_a_font[0] = 9;
    EXPECT_EQ(read_font_names(not_a_font), std::nullopt);
}

TEST(ResourceRoots, FontCollectionUsesTheFirstFont)
{
    auto inner = font_with_names({ { 3, 1, 0x0409, 1, utf16be(u"Collected") } });
    std::string collection = "ttcf";
    put32(collection, 0x00010000);
    put32(collection, 1);
    // The first font starts behind the tag, version, count and this offset, four bytes each, which
    // makes 16.
    put32(collection, 16);
    // Offsets inside the inner font are relative to the file, so shift its name table offset by 16.
    std::string shifted(inner.begin(), inner.end());
    uint32_t offset = 12 + 16 + 16;
    // The directory entry starts at byte 12 with a 4-byte tag and a 4-byte checksum, so its offset
    // field fills bytes 20 to 23. The new value is 44.
    shifted[20] = char(offset >> 24);
    shifted[21] = char(offset >> 16);
    shifted[22] = char(offset >> 8);
    shifted[23] = char(offset);
    collection += shifted;
    EXPECT_EQ(read_font_names(std::vector<uint8_t>(collection.begin(), collection.end())),
        (FontNames { "Collected", std::nullopt }));
    // Fifteen bytes cut off the last byte of the font offset, so the first font cannot be located.
    EXPECT_EQ(read_font_names(std::vector<uint8_t>(collection.begin(), collection.begin() + 15)), std::nullopt);
}
