/*
 * Checks how a thread's locale is chosen, how a key becomes text, and how a locale change reaches
 * the effects that read it. Where the starting locale matters, a test first fixes QEL_LOCALE, then
 * works on a fresh thread: it registers preferred tags, installs app catalogs and reads the
 * outcome. Order counts, because negotiation takes its input from the environment and the tags
 * registered before installation. Reactive tests collect output in a vector and run a turn after
 * each write, since effects re-run in the turn and not in the write itself.
 */
#include "isolation_marks.hpp"
#include "qel_localization/localizer.hpp"

#include "qel_base_testing/env_guard.hpp"
#include "qel_base_testing/fresh_thread.hpp"
#include "qel_reactive/effect.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace qel_localization;

using localization_test::fsi;
using localization_test::pdi;

// The localizer and the runtime are per thread: every test starts from fresh ones.
template<typename F> void on_fresh_thread(F&& body)
{
    // A failure that escapes the body comes back as a value, so it is reported against the running
    // test instead of ending the process.
    if (auto failure = qel::testing::on_fresh_thread(std::forward<F>(body)))
        ADD_FAILURE() << "escaped failure: " << *failure;
}

// QEL_LOCALE set (or unset, for null) for one scope.
class ScopedLocaleEnv {
public:
    explicit ScopedLocaleEnv(const char* value)
    {
        // Null and "" are different inputs: null removes the variable, while "" leaves it set but
        // empty, which still counts as an override.
        if (value)
            m_guard.set("QEL_LOCALE", value);
        else
            m_guard.unset("QEL_LOCALE");
    }

private:
    qel::testing::EnvGuard m_guard;
};

const CatalogEntry app_catalog[] = {
    { "en",
        "greeting = Hello\napp_only = English only\ntabs = {$n ->\n    [one] {$n} tab\n   *[other] {$n} tabs\n}\n" },
    { "de", "greeting = Hallo\ntabs = {$n ->\n    [one] {$n} Tab\n   *[other] {$n} Tabs\n}\n" },
    { "fr", "greeting = Bonjour\n" },
};

TEST(Localizer, InitialLocaleComesFromTheEnvironment)
{
    struct Case {
        const char* env;
        const char* expected;
    };
    // Underscores become hyphens, an unset variable gives "en", and an empty one is kept as the
    // empty tag.
    const Case cases[] = { { "pt_BR", "pt-BR" }, { nullptr, "en" }, { "", "" } };
    for (const auto& c : cases) {
        // The environment belongs to the whole process, so the guard is set before the thread
        // starts and outlives it.
        ScopedLocaleEnv env(c.env);
        on_fresh_thread([&] { EXPECT_EQ(current_locale().get_untracked(), c.expected) << (c.env ? c.env : "unset"); });
    }
}

TEST(Localizer, NegotiationAtInstallation)
{
    struct Case {
        std::vector<std::string> preferred;
        std::vector<CatalogEntry> app;
        const char* expected;
    };
    // A match keeps the preferred tag, not the catalog's: "de-AT" is met by "de" yet stays
    // "de-AT". "zh-TW" is not met by "zh-CN", so the next preference "fr" wins, or the fallback
    // "en" when none is left.
    const Case cases[] = {
        { { "de-AT", "fr" }, { { "de", "" }, { "fr", "" } }, "de-AT" },
        { { "zh-TW", "fr" }, { { "zh-CN", "" }, { "fr", "" } }, "fr" },
        { { "zh-TW" }, { { "zh-CN", "" }, { "en", "" } }, "en" },
        { { "xx-XA" }, { { "en", "" } }, "xx-XA" },
        { { "de-DE-u-ca-buddhist" }, { { "de-DE", "" }, { "en", "" } }, "de-DE-u-ca-buddhist" },
        { { "ja_JP" }, {}, "ja-JP" },
        { {}, { { "en", "" } }, "en" },
    };
    ScopedLocaleEnv env(nullptr);
    for (const auto& c : cases) {
        on_fresh_thread([&] {
            register_preferred_locales(c.preferred);
            install_app_catalog("en", c.app);
            EXPECT_EQ(current_locale().get_untracked(), c.expected);
        });
    }
}

TEST(Localizer, EnvironmentOverridesThePreferredListEvenWhenItMatchesNothing)
{
    // The empty value hides the preferred "de" although the catalog has it, so the result is the
    // fallback "fr" given at installation.
    ScopedLocaleEnv env("");
    on_fresh_thread([&] {
        std::vector<std::string> preferred { "de" };
        register_preferred_locales(preferred);
        install_app_catalog("fr", app_catalog);
        EXPECT_EQ(current_locale().get_untracked(), "fr");
    });
}

TEST(Localizer, PreferredLocalesKeepTheirFirstPosition)
{
    on_fresh_thread([] {
        std::vector<std::string> tags { "en-US", "en-US", "de" };
        register_preferred_locales(tags);
        // The repeated "de" keeps its place from the first call and only "fr" is appended.
        std::vector<std::string> more { "fr", "de" };
        register_preferred_locales(more);
        EXPECT_EQ(preferred_locales(), (std::vector<std::string> { "en-US", "de", "fr" }));
        set_locale_tag("sr_Latn_RS");
        EXPECT_EQ(current_locale().get_untracked(), "sr-Latn-RS");
    });
}

TEST(Localizer, LookupOrderMarkersAndPseudoLocale)
{
    ScopedLocaleEnv env(nullptr);
    on_fresh_thread([] {
        const CatalogEntry overrides[] = {
            { "en", "qel_ok = Fine\napp_only = English only\n" },
            { "de", "qel_ok = Gut\n" },
        };
        install_app_catalog("en", overrides);
        struct Case {
            const char* tag;
            const char* key;
            std::string expected;
        };
        // An app entry wins over the built-in text, and the app's "en" entry serves a language it
        // lacks, so "fr" gives "Fine". Keys the app does not define, such as qel_cancel, use the
        // built-in texts, with "de-AT" reaching the German one. The pseudo-locale alters found
        // text but leaves the missing-key marker as it is.
        const Case cases[] = {
            { "de", "qel_ok", "Gut" },
            { "fr", "qel_ok", "Fine" },
            { "de", "app_only", "English only" },
            { "de-AT", "qel_cancel", "Abbrechen" },
            { "en", "no_such_key", "\u27E8no_such_key\u27E9" },
            { "en", "store::title", "\u27E8store::title\u27E9" },
            { "en-XA", "qel_open_folder", "Chóósé Fóldér \u30FB\u30ED\u30F3\u30B0" },
            { "en-XA", "no_such_key", "\u27E8no_such_key\u27E9" },
            { "", "qel_cancel", "Cancel" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(localize_key(c.tag, c.key, {}), c.expected) << c.tag << " " << c.key;
        // When an argument name is repeated, the last value wins.
        EXPECT_EQ(localize_key("de", "qel_about_app", { { "app", std::string("X") }, { "app", std::string("Y") } }),
            "Über " + fsi + "Y" + pdi);
    });
}

TEST(Localizer, TextsCarryingTheirOwnCatalog)
{
    on_fresh_thread([] {
        static const CatalogEntry entries[] = { { "en", "title = Store\n" }, { "de", "title = Laden\n" } };
        static const MessageCatalog store { "store", "en", entries };
        EXPECT_EQ(localize_key("en", "store::title", {}), "\u27E8store::title\u27E9"); // not bound yet
        // This first use of the catalog binds its name; the "store::" lookups below depend on it
        // having run.
        EXPECT_EQ(localize_with_args(store, "de", "title", {}), "Laden");
        // A language the catalog lacks falls back to its own "en" entry.
        EXPECT_EQ(localize_with_args(store, "fr", "title", {}), "Store");
        EXPECT_EQ(localize_with_args(store, "fr", "nothing", {}), "\u27E8store::nothing\u27E9");
        EXPECT_EQ(localize_key("de", "store::title", {}), "Laden");
        EXPECT_EQ(localize_key("de", "store::nothing", {}), "\u27E8store::nothing\u27E9");
    });
}

TEST(Localizer, LocaleSwitchRerunsEveryReaderWithoutRebuilding)
{
    ScopedLocaleEnv env(nullptr);
    on_fresh_thread([] {
        install_app_catalog("en", app_catalog);
        std::vector<std::string> shown;
        auto count = qel_reactive::create_signal<int64_t>(1);
        qel_reactive::create_effect([&] { shown.push_back(localize("greeting")); });
        qel_reactive::create_effect([&] {
            // The tracked get() subscribes this effect to the locale, and passing the signal
            // itself, not its value, subscribes it to the count.
            shown.push_back(localize_key(current_locale().get(), "tabs", { { "n", count } }));
        });
        // Both effects already ran once on creation, so no turn is needed here.
        EXPECT_EQ(shown, (std::vector<std::string> { "Hello", fsi + "1" + pdi + " tab" }));

        shown.clear();
        set_locale_tag("de");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(shown, (std::vector<std::string> { "Hallo", fsi + "1" + pdi + " Tab" }));

        // Writing the same tag again still re-runs every reader.
        shown.clear();
        set_locale_tag("de");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(shown.size(), 2u);

        // A reactive argument re-runs only the texts that read it, formatted as a number.
        shown.clear();
        // The locale is still "de", so 1234 is grouped as "1.234" and takes the "other" branch.
        // The greeting effect never reads the count and adds nothing.
        count.set(1234);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(shown, (std::vector<std::string> { fsi + "1.234" + pdi + " Tabs" }));
    });
}

TEST(Localizer, ReadingOutsideAComputationSubscribesNothing)
{
    on_fresh_thread([] {
        EXPECT_EQ(localize("qel_cancel"), "Cancel");
        set_locale_tag("fr");
        // Checked before any turn runs, since a turn would clear the work this looks for.
        EXPECT_FALSE(qel_reactive::has_pending_work());
        EXPECT_EQ(localize("qel_cancel"), "Annuler");
    });
}

TEST(Localizer, DatesFollowTheLocaleSignal)
{
    ScopedLocaleEnv env(nullptr);
    on_fresh_thread([] {
        std::vector<std::string> shown;
        qel_reactive::create_effect([&] { shown.push_back(format_datetime(DateTimeStyle::YearMonthDate, 0)); });
        set_locale_tag("de");
        qel_reactive::run_reactive_turn();
        // A tag that is no valid locale still gives a date, in the plain 1970-01-01 form.
        set_locale_tag("not a locale");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(shown, (std::vector<std::string> { "Jan 1, 1970", "01.01.1970", "1970-01-01" }));
    });
}

TEST(Localizer, DisposedArgumentSignalStopsWithTheRuntimesText)
{
    on_fresh_thread([] {
        auto owner = qel_reactive::create_child_owner();
        auto count = qel_reactive::with_owner(owner, [] { return qel_reactive::create_signal<int64_t>(1); });
        // Disposing the owner ends the signal it owns, while the handle in `count` can still be
        // passed on.
        qel_reactive::dispose_owner(owner);
        // Caught inside the body, because a panic leaving it would be reported as an escaped
        // failure.
        try {
            localize_key("en", "qel_ok", { { "n", count } });
            ADD_FAILURE() << "no panic";
        } catch (const qel::Panic& panic) {
            // Only the fixed start of the text is compared; the creation place that follows
            // changes with the source.
            EXPECT_NE(panic.text().find("qel-reactive: read of disposed Signal created at"), std::string::npos);
        }
    });
}

} // namespace
