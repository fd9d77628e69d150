/*
 * Checks that a localized text is a key with arguments that is looked up when it is resolved, so
 * one object can give different words as the locale changes. The first tests resolve texts
 * directly, inside an effect, and from a catalog the text carries. The last two call
 * install_localization_ui() and check its two results: a layout direction fixed at installation
 * and menu words that keep following the locale. The tests run on fresh threads, and the
 * installation tests register the preferred locales first, because installation negotiates against
 * them.
 */
#include "qel_localization_ui/localized_text.hpp"
#include "qel_localization_ui/res_str.hpp"

#include "qel_base_testing/env_guard.hpp"
#include "qel_base_testing/fresh_thread.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/menu.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace qel_localization_ui;

// The Unicode marks First Strong Isolate and Pop Directional Isolate. They surround an inserted
// value so that its writing direction cannot disturb the text around it, which is why "X" is
// expected between them.
const std::string fsi = "\u2068";
const std::string pdi = "\u2069";

// A failure that escapes the body comes back as a value and would go unnoticed; this turns it into
// a failure of the running test.
template<typename F> void on_fresh_thread(F&& body)
{
    if (auto failure = qel::testing::on_fresh_thread(std::forward<F>(body)))
        ADD_FAILURE() << "escaped failure: " << *failure;
}

TEST(LocalizedText, ResolvesInTheCurrentLocale)
{
    on_fresh_thread([] {
        struct Case {
            const char* tag;
            LocalizedText text;
            std::string expected;
        };
        // The texts are built before a locale is set, which works because they hold no finished
        // words. Setting "version" to 1 and then to 2 gives "2", so the later argument wins, and
        // an unknown key is shown between angle brackets instead of failing.
        const Case cases[] = {
            { "en", localized_text_new("qel_cancel"), "Cancel" },
            { "fr", localized_text_new("qel_cancel"), "Annuler" },
            { "de", localized_text_new("qel_cancel"), "Abbrechen" },
            { "es", qel::res::str::qel_theme_dark(), "Oscuro" },
            { "de", localized_text_arg_text(localized_text_new("qel_about_app"), "app", "X"),
                "Über " + fsi + "X" + pdi },
            { "en",
                localized_text_arg_number(
                    localized_text_arg_number(localized_text_new("qel_about_version"), "version", 1), "version", 2),
                "Version " + fsi + "2" + pdi },
            { "en", localized_text_new("qel_nothing"), "\u27E8qel_nothing\u27E9" },
        };
        for (const auto& c : cases) {
            qel_localization::set_locale_tag(c.tag);
            EXPECT_EQ(localized_text_resolve(c.text), c.expected) << c.tag << " " << c.text.key;
        }
    });
}

TEST(LocalizedText, FollowsTheLocaleWithoutBeingRebuilt)
{
    on_fresh_thread([] {
        qel_localization::set_locale_tag("en");
        auto label = qel::res::str::qel_cancel();
        std::string shown;
        // The effect runs once on creation, which fills shown before the first check. Resolving
        // inside it reads the locale, and that makes the effect depend on it.
        qel_reactive::create_effect([&] { shown = localized_text_resolve(label); });
        EXPECT_EQ(shown, "Cancel");
        qel_localization::set_locale_tag("de");
        // The change of locale only marks the effect to run again; without this turn shown would
        // still be "Cancel".
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(shown, "Abbrechen");
    });
}

TEST(LocalizedText, CarriesItsOwnCatalog)
{
    on_fresh_thread([] {
        // Static because the text keeps the catalog's address, and bundles are parsed lazily from
        // entry text that must outlive them.
        static const qel_localization::CatalogEntry entries[] = { { "en", "title = Store\n" } };
        static const qel_localization::MessageCatalog store { "store", "en", entries };
        auto text = localized_text_new("title");
        text.catalog = &store;
        EXPECT_EQ(localized_text_resolve(text), "Store");
    });
}

TEST(LocalizedText, InstallationSetsTheLayoutDirectionOnce)
{
    struct Case {
        const char* preferred;
        bool rtl;
    };
    const Case cases[] = { { "ar", true }, { "de", false } };
    for (const auto& c : cases) {
        // Keeps a locale set in the environment from overriding the preferred one. A new guard and
        // a new thread in each round keep the first case from affecting the second.
        qel::testing::EnvGuard env;
        env.unset("QEL_LOCALE");
        auto failure = qel_core::testing::on_fresh_thread([&] {
            // Negotiation needs only the tags, so the message texts can stay empty. With "ar"
            // preferred and offered, Arabic is chosen and the layout runs right to left.
            static const qel_localization::CatalogEntry entries[] = { { "en", "" }, { "de", "" }, { "ar", "" } };
            std::vector<std::string> preferred { c.preferred };
            qel_localization::register_preferred_locales(preferred);
            install_localization_ui("en", entries);
            EXPECT_EQ(qel_core::ambient::locale_is_rtl(), c.rtl) << c.preferred;
            // A later switch leaves the direction as installed.
            qel_localization::set_locale_tag(c.rtl ? "de" : "ar");
            EXPECT_EQ(qel_core::ambient::locale_is_rtl(), c.rtl) << c.preferred;
        });
        // The message part is evaluated only when the check fails, and then failure holds a value,
        // so dereferencing it is valid.
        EXPECT_FALSE(failure) << *failure;
    }
}

TEST(LocalizedText, InstallationLocalizesTheStandardMenus)
{
    qel::testing::EnvGuard env;
    env.unset("QEL_LOCALE");
    auto failure = qel_core::testing::on_fresh_thread([] {
        // Before installation the framework's English words answer.
        EXPECT_EQ(qel_core::menu::localize("qel_edit"), "Edit");
        // The application's catalogs are empty, so the German and French words expected below come
        // from the framework's own catalog.
        static const qel_localization::CatalogEntry entries[] = { { "en", "" }, { "de", "" }, { "fr", "" } };
        std::vector<std::string> preferred { "de" };
        qel_localization::register_preferred_locales(preferred);
        install_localization_ui("en", entries);
        EXPECT_EQ(qel_core::menu::localize("qel_edit"), "Bearbeiten");
        // The built menu has to carry the translated title too, not just the lookup function.
        auto edit = qel_core::menu::standard_menu_items(qel_core::menu::MenuKind::Edit, 1);
        ASSERT_TRUE(edit);
        EXPECT_EQ(std::get<qel_core::menu::Submenu>(edit->value).title, "Bearbeiten");
        // The words follow a later change of locale.
        qel_localization::set_locale_tag("fr");
        // No reactive turn is needed here, unlike with the effect above: the installed localizer
        // reads the locale anew on each call.
        EXPECT_EQ(qel_core::menu::localize("qel_cut"), "Couper");
    });
    EXPECT_FALSE(failure) << *failure;
}

} // namespace
