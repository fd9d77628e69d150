#include "browser/id_declarations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace qelapp::browser {
namespace {

using qel_core::conformance::DeclarationKind;

TEST(IdDeclarations, TheProgramsTableFoldsIntoOneCatalog)
{
    auto catalog = qel_core::conformance::consolidate_declarations(program_id_declarations());
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(program_id_declarations().size(), 204u);
    ASSERT_EQ(catalog->size(), 177u);
    EXPECT_EQ(catalog->front().key, "about_copyright");
    // "webview" sorts after the last of the other families, "top_bar".
    EXPECT_EQ(catalog->back().key, "webview");
    EXPECT_EQ(std::count_if(catalog->begin(), catalog->end(),
                  [](const auto& family) { return family.kind == DeclarationKind::Keyed; }),
        39);
    EXPECT_TRUE(
        std::all_of(catalog->begin(), catalog->end(), [](const auto& family) { return family.locations.empty(); }));
    struct Expected {
        const char* family;
        DeclarationKind kind;
        const char* package;
        const char* version;
    };
    for (const Expected& expected : {
             Expected { "address", DeclarationKind::Static, "wayvane", "2.0.0" },
             Expected { "tab", DeclarationKind::Keyed, "wayvane", "2.0.0" },
             Expected { "webview", DeclarationKind::Keyed, "wayvane", "2.0.0" },
             Expected { "qel::search", DeclarationKind::Static, "qel-pieces", "0.7.8" },
             Expected { "stepper_increment", DeclarationKind::Keyed, "qel-pieces", "0.7.8" },
             Expected { "pref", DeclarationKind::Keyed, "qel-piece-settings", "0.7.8" },
         }) {
        auto found = std::find_if(
            catalog->begin(), catalog->end(), [&](const auto& family) { return family.key == expected.family; });
        ASSERT_NE(found, catalog->end()) << expected.family;
        EXPECT_EQ(found->kind, expected.kind) << expected.family;
        EXPECT_EQ(found->package, expected.package) << expected.family;
        EXPECT_EQ(found->version, expected.version) << expected.family;
    }
}

// The id families the browser's own sources give their pieces, read from the code: each way the sources name an
// element id, with whether it takes a key.
std::map<std::string, DeclarationKind> families_in_sources()
{
    struct Form {
        std::regex pattern;
        DeclarationKind kind;
    };
    const Form forms[] = {
        { std::regex(R"re(\b(?:element|declared_id|lists_element)\(\s*"([^"]+)"\s*\))re"), DeclarationKind::Static },
        { std::regex(R"re(\.identifier\(\s*"([^"]+)"\s*\))re"), DeclarationKind::Static },
        // Button helpers whose last argument is the button's id.
        { std::regex(R"re(\b(?:toolbar_button|flat_icon_button)\(\s*"[^"]*",\s*\d+,\s*"([^"]+)")re"),
            DeclarationKind::Static },
        { std::regex(R"re(\b(?:keyed_element|keyed_text|lists_element)\(\s*"([^"]+)"\s*,)re"), DeclarationKind::Keyed },
        { std::regex(R"re(\bkeyed_id\(\s*declared_id\(\s*"([^"]+)"\s*\))re"), DeclarationKind::Keyed },
        { std::regex(R"re(\bid_text\(\s*"([^"]+)"\s*\))re"), DeclarationKind::Keyed },
    };
    std::map<std::string, DeclarationKind> families;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(WAYVANE_SOURCE_DIR)) {
        const std::filesystem::path& path = entry.path();
        if (!entry.is_regular_file() || path.extension() != ".cpp"
            || path.string().find("/tests/") != std::string::npos)
            continue;
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        for (const Form& form : forms) {
            for (std::sregex_iterator it(text.begin(), text.end(), form.pattern), end; it != end; ++it) {
                std::string family = (*it)[1].str();
                // A keyed use decides: the same family named bare elsewhere is the lookup of its declaration.
                auto [place, added] = families.emplace(family, form.kind);
                if (!added && form.kind == DeclarationKind::Keyed)
                    place->second = DeclarationKind::Keyed;
            }
        }
    }
    return families;
}

TEST(IdDeclarations, EveryFamilyTheBrowserUsesIsDeclaredWithItsShape)
{
    std::map<std::string, DeclarationKind> used = families_in_sources();
    // The reading found the sources: the address bar's field and the tabs' keyed ids are among them.
    ASSERT_TRUE(used.contains("address")) << "no ids read from " << WAYVANE_SOURCE_DIR;
    ASSERT_TRUE(used.contains("tab"));
    EXPECT_EQ(used["tab"], DeclarationKind::Keyed);
    EXPECT_EQ(used["back"], DeclarationKind::Static);

    auto catalog = qel_core::conformance::consolidate_declarations(program_id_declarations());
    ASSERT_TRUE(catalog) << catalog.error();
    std::map<std::string, DeclarationKind> declared;
    for (const auto& family : *catalog)
        declared.emplace(family.key, family.kind);
    for (const auto& [family, kind] : used) {
        auto found = declared.find(family);
        if (found == declared.end()) {
            ADD_FAILURE() << "the browser uses the undeclared id family " << family;
            continue;
        }
        EXPECT_EQ(found->second, kind) << family << " is used " << (kind == DeclarationKind::Keyed ? "keyed" : "static")
                                       << " but declared otherwise";
    }
}

} // namespace
} // namespace qelapp::browser
