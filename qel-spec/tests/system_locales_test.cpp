/*
 * Checks how four locale variables become an ordered list of language tags without duplicates.
 * Each table row sets its own environment and compares the whole list.
 */
#include "qel_base_testing/env_guard.hpp"
#include "qel_spec/system_locales.hpp"

#include <gtest/gtest.h>

using namespace qel_spec;

TEST(SystemLocales, FromTheEnvironment)
{
    using Env = std::vector<std::pair<std::string, std::string>>;
    using List = std::vector<std::string>;
    // LANGUAGE entries come before the single locale from the other variables. Only LANGUAGE
    // splits at colons, so ko:KR stays whole in LC_ALL. Everything from the dot on is cut, which
    // takes @euro along, while @latin without a dot survives. C and POSIX give nothing, but a
    // lowercase c is kept.
    const std::pair<Env, List> cases[] = {
        { { { "LANGUAGE", "fr_CA:fr:en" }, { "LANG", "de_DE.UTF-8" } }, { "fr-CA", "fr", "en", "de-DE" } },
        { { { "LC_ALL", "en_US.UTF-8" }, { "LANG", "en_US.UTF-8" } }, { "en-US" } },
        { { { "LANG", "C.UTF-8" } }, {} },
        { { { "LANG", "POSIX" } }, {} },
        { { { "LANG", "C.UTF-8" }, { "LC_MESSAGES", "it_IT" } }, { "it-IT" } },
        { { { "LANG", "c" } }, { "c" } },
        { { { "LANG", "sr_RS@latin" } }, { "sr-RS@latin" } },
        { { { "LANG", "de_DE.UTF-8@euro" } }, { "de-DE" } },
        { { { "LANGUAGE", ":::" } }, {} },
        { { { "LANGUAGE", ".UTF-8" } }, {} },
        { { { "LANGUAGE", "pt_BR:pt_BR" } }, { "pt-BR" } },
        { { { "LANGUAGE", "en_US.UTF-8:de" } }, { "en-US", "de" } },
        { { { "LANGUAGE", "" }, { "LANG", "ja_JP.eucJP" } }, { "ja-JP" } },
        { { { "LANGUAGE", "bad\xff" }, { "LC_ALL", "ko:KR" } }, { "ko:KR" } },
        { {}, {} },
    };
    for (auto& [env_values, expected] : cases) {
        qel::testing::EnvGuard env;
        // Cleared for each row, since a LANG inherited from the shell would add an entry.
        for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
            env.unset(name);
        std::string trace;
        for (auto& [name, value] : env_values) {
            env.set(name, value);
            trace += name + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(system_locale_from_env(), expected);
    }
}
