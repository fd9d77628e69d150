/*
 * Checks element hiding, which the engine answers in two steps. A page address gives the selectors
 * to hide, the selectors excepted there and whether generic hiding is off; class and id names then
 * give the generic selectors that begin with them. The second query takes a list of exceptions,
 * the form in which the first one returns them.
 */
#include "wayvane_adblock/engine/engine.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

using namespace wayvane_adblock::engine;

namespace {

using adblock_test::engine_of;

using Strings = std::vector<std::string>;

} // namespace

TEST(Cosmetic, ResourcesPerPage)
{
    Engine engine = engine_of("##.ad\n"
                              "##a[href^=\"https://ads.\"]\n"
                              "~quiet.org##div[data-ad]\n"
                              "site.org##.site-ad\n"
                              "site.org,~shop.site.org##.not-in-shop\n"
                              "other.org##.other\n"
                              "site.org#@#.ad\n"
                              "#@#.everywhere\n"
                              "@@||nogeneric.org^$generichide\n"
                              "@@||nohiding.org^$elemhide\n"
                              "nohiding.org##.specific\n"
                              "nohiding.org#@#.kept-exception\n");
    struct Case {
        std::string_view url;
        Strings hide;
        Strings exceptions;
        bool generichide;
    };
    const Case cases[] = {
        // Class and id selectors are answered by the class/id query, not here.
        { "https://www.site.org/page", { ".site-ad", ".not-in-shop", "a[href^=\"https://ads.\"]", "div[data-ad]" },
            { ".everywhere", ".ad" }, false },
        { "https://shop.site.org/", { ".site-ad", "a[href^=\"https://ads.\"]", "div[data-ad]" },
            { ".everywhere", ".ad" }, false },
        { "https://quiet.org/", { "a[href^=\"https://ads.\"]" }, { ".everywhere" }, false },
        { "https://nogeneric.org/", {}, { ".everywhere" }, true },
        { "https://nohiding.org/", {}, { ".everywhere", ".kept-exception" }, true },
        { "not a url", {}, {}, false },
    };
    for (const auto& c : cases) {
        auto resources = engine.cosmetic_resources(c.url);
        EXPECT_EQ(resources.hide, c.hide) << c.url;
        EXPECT_EQ(resources.exceptions, c.exceptions) << c.url;
        EXPECT_EQ(resources.generichide, c.generichide) << c.url;
    }
}

TEST(Cosmetic, ClassAndIdSelectors)
{
    Engine engine = engine_of("##.ad\n"
                              "##.ad > .inner\n"
                              "##.Banner\n"
                              "###sponsor\n"
                              "##div.ad\n"
                              "site.org##.ad-specific\n");
    Strings classes { "ad", "banner", "Banner" };
    Strings ids { "sponsor", "ad" };
    // Names are case-sensitive, and the id "ad" does not stand for the class. "div.ad" is missing
    // because it begins with a tag.
    EXPECT_EQ(
        engine.hidden_class_id_selectors(classes, ids, {}), (Strings { ".ad", ".ad > .inner", ".Banner", "#sponsor" }));
    // An exception removes only the selector equal to it, so ".ad > .inner" stays.
    EXPECT_EQ(
        engine.hidden_class_id_selectors(classes, ids, { ".ad" }), (Strings { ".ad > .inner", ".Banner", "#sponsor" }));
    EXPECT_TRUE(engine.hidden_class_id_selectors({}, {}, {}).empty());
}
