// A real, current filter list (EasyList, as Debian's uBlock Origin package ships it) parses, matches, survives
// the engine's serialisation and compiles.
#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/engine/convert.hpp"
#include "wayvane_adblock/engine/engine.hpp"
#include "wayvane_adblock/list_text.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

using namespace wayvane_adblock;

TEST(RealList, ParsesMatchesAndCompiles)
{
    std::string text = TempDir::read(WAYVANE_ADBLOCK_REAL_LIST);
    // ASSERT ends the test here, so an absent list is reported as missing and not as a row of
    // failed counts.
    ASSERT_GT(text.size(), 100000u) << "the real list is missing: " << WAYVANE_ADBLOCK_REAL_LIST;

    auto counts = validate_list(text, DeclaredFormat::Adblock);
    ASSERT_TRUE(counts);
    EXPECT_TRUE(list_title(text).has_value());

    engine::FilterSet set;
    set.add_list(text, detect_list_format(text, DeclaredFormat::Adblock));
    EXPECT_GT(set.counts().network, 20000u);
    EXPECT_GT(set.counts().cosmetic, 10000u);
    // Most lines are understood.
    EXPECT_LT(set.counts().skipped * 20, set.counts().network + set.counts().cosmetic);

    engine::Engine engine(set);
    auto bytes = engine.serialize();
    auto back = engine::Engine::deserialize(bytes);
    ASSERT_TRUE(back);
    // Every host-anchored blocking filter without options blocks its own host, in the original and the copy.
    size_t checked = 0;
    for (const auto& f : set.network()) {
        // The flags must equal HostAnchor exactly, so a filter with a further flag is passed over.
        // The first of the characters * ^ / : must also be the last one in the pattern:
        // "ads.example^" has size 12 and its first hit at index 11, which leaves "ads.example" as
        // a plain host. After 500 checks the loop skips the rest.
        if (f.flags != engine::HostAnchor || !f.domains.empty() || f.party != engine::Party::Any
            || f.types != engine::default_types_mask || f.pattern.find_first_of("*^/:") != f.pattern.size() - 1
            || checked >= 500)
            continue;
        std::string host = f.pattern.substr(0, f.pattern.size() - 1);
        auto r = engine::Request::create("https://" + host + "/", "https://unrelated-news.example/", "script", "get");
        ASSERT_TRUE(r);
        EXPECT_TRUE(engine.check(*r).matched) << host;
        // Compares the whole result and not just matched, so a detail lost in serialisation also
        // shows.
        EXPECT_EQ(back->check(*r), engine.check(*r)) << host;
        ++checked;
    }
    // Guards the loop above: if its conditions let almost nothing through, its checks would pass
    // without having tested much.
    EXPECT_GT(checked, 100u);

    auto conversion = engine::convert_to_content_rules(set);
    ASSERT_TRUE(conversion);
    EXPECT_GT(conversion->rules.size(), 30000u);

    TempDir dir;
    StoredList list { WAYVANE_ADBLOCK_REAL_LIST, "real", "easylist", SourceFormat::Adblock, SourcePurpose::Ads };
    auto compiled = compile::compile_content_rules(dir.path(), Level::light(), std::span(&list, 1));
    ASSERT_TRUE(compiled) << compiled.error().text();
    ASSERT_FALSE(compiled->lists.empty());
}
