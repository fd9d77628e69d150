/*
 * Checks the functions that turn authentication headers into an answer, without any client or
 * network. Header text is parsed into a list of challenges, one of them is chosen by rank, and a
 * Digest value is built from it together with the caller's input. The client nonce is part of that
 * input, so whole Digest values can be compared with fixed strings. Challenges that cannot be
 * answered must drop out along this path, in the parser, in the choice or in the builder.
 */
#include "qel_part_http/client/auth.hpp"

#include "qel_url/url.hpp"

#include "parsed_url.hpp"

#include <gtest/gtest.h>

using namespace qel_part_http::client;

namespace {

// parse_challenges appends to the list, so challenges from several headers keep their order of
// arrival. choose_challenge needs that order to settle ties.
std::vector<Challenge> parse(std::initializer_list<std::string_view> values)
{
    std::vector<Challenge> challenges;
    for (auto value : values)
        parse_challenges(value, challenges);
    return challenges;
}

ChallengeScheme scheme(SchemeKind kind, std::string word = {})
{
    return { kind, std::move(word) };
}

using test_support::url;

} // namespace

TEST(ParseChallenges, SplitsSchemesAndParameters)
{
    // Commas play three parts here: between challenges, between parameters and inside quoted text.
    // Only the first two may split, so the realm with escaped quotes and "auth,auth-int" must each
    // come out as one value.
    auto challenges = parse({ R"(Basic realm="a", Digest realm="b, \"quoted\"", nonce=abc, qop="auth,auth-int")" });
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_EQ(challenges[0].scheme, scheme(SchemeKind::Basic));
    EXPECT_EQ(challenges[0].params, (decltype(challenges[0].params) { { "realm", "a" } }));
    EXPECT_EQ(challenges[1].scheme, scheme(SchemeKind::Digest));
    EXPECT_EQ(challenges[1].param("realm"), "b, \"quoted\"");
    EXPECT_EQ(challenges[1].param("nonce"), "abc");
    EXPECT_EQ(challenges[1].param("qop"), "auth,auth-int");
}

TEST(ParseChallenges, SchemeWordsTokensAndStrayParameters)
{
    // "realm=orphan" comes before any scheme and belongs to no challenge, so it is dropped and
    // four remain. Known scheme words match in any case; an unknown one keeps its spelling.
    auto challenges
        = parse({ "realm=orphan, BASIC realm=x", "bearer", "NTLM TlRMTVNTUAABAAAA==", "Custom-Scheme A=1" });
    ASSERT_EQ(challenges.size(), 4u);
    EXPECT_EQ(challenges[0].scheme, scheme(SchemeKind::Basic));
    EXPECT_EQ(challenges[1].scheme, scheme(SchemeKind::Bearer));
    EXPECT_EQ(challenges[2].scheme, scheme(SchemeKind::Ntlm));
    EXPECT_EQ(challenges[2].params, (decltype(challenges[2].params) { { "token68", "TlRMTVNTUAABAAAA==" } }));
    EXPECT_EQ(challenges[3].scheme, scheme(SchemeKind::Other, "Custom-Scheme"));
    EXPECT_EQ(challenges[3].param("a"), "1") << "parameter names are lower-cased";

    // The text after the scheme has no "=", so it cannot be a parameter and is kept whole, space
    // included.
    auto token = parse({ "Negotiate abc def" });
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].param("token68"), "abc def");
}

TEST(ParseChallenges, PaddedToken68StaysWholeWhenNoParameterFollows)
{
    using Params = std::vector<std::pair<std::string, std::string>>;
    // A trailing "=" is ambiguous: "YII=" may be a padded token or a parameter with an empty
    // value, and what follows decides. "Basic realm=b" opens a new challenge, so the token stands;
    // "realm=r" is a parameter, so "yii" becomes one too. In "a=b=" there is more than padding
    // after the first "=", which makes it a parameter, and "=abc" has no name before the sign, so
    // it is a token.
    const std::pair<std::string_view, Params> cases[] = {
        { "Negotiate YII=", { { "token68", "YII=" } } },
        { "Negotiate YII=, Basic realm=b", { { "token68", "YII=" } } },
        { "Negotiate a+b/c-d.e_f~9==", { { "token68", "a+b/c-d.e_f~9==" } } },
        // A parameter after it makes it a parameter too, as a challenge holds a token68 or parameters, not both.
        { "Custom YII=, realm=r", { { "yii", "" }, { "realm", "r" } } },
        { "Basic realm=x", { { "realm", "x" } } },
        { "Custom a=b=", { { "a", "b=" } } },
        { "Custom =abc", { { "token68", "=abc" } } },
    };
    for (const auto& [header, params] : cases) {
        auto challenges = parse({ header });
        ASSERT_FALSE(challenges.empty()) << header;
        EXPECT_EQ(challenges[0].params, params) << header;
    }
}

TEST(ParseChallenges, DigestWithALineBreakInAnEchoedTextIsRefused)
{
    // The four headers put a carriage return in realm, nonce and opaque, and a line feed in nonce,
    // since a Digest answer repeats all three texts.
    for (std::string_view header : { "Digest realm=\"a\rb\", nonce=n", "Digest realm=r, nonce=\"n\r1\"",
             "Digest realm=r, nonce=n, opaque=\"o\r\"", "Digest realm=r, nonce=\"n\n1\"" }) {
        auto challenges = parse({ header, "Basic realm=\"b\rc\"" });
        ASSERT_EQ(challenges.size(), 1u) << header;
        EXPECT_EQ(challenges[0].scheme.kind, SchemeKind::Basic) << "only the Digest answer repeats the texts";
        EXPECT_EQ(choose_challenge(challenges)->scheme.kind, SchemeKind::Basic);
    }
    // The counterpart without line breaks, which shows that the refusals above come from those
    // bytes and not from the parameters used.
    auto clean = parse({ "Digest realm=r, nonce=n, opaque=o, qop=\"auth\"" });
    ASSERT_EQ(clean.size(), 1u);
    EXPECT_EQ(clean[0].scheme.kind, SchemeKind::Digest);
}

TEST(ChooseChallenge, HighestRankWinsAndTheLastOfEqualRank)
{
    struct Case {
        std::vector<std::string_view> headers;
        SchemeKind chosen;
        std::string realm;
    };
    // Ranks are Digest 3, Basic 2, Bearer 1 and 0 for the rest, NTLM and Negotiate included. Those
    // two tie, so whichever comes last wins, as the two rows with swapped order show.
    const Case cases[] = {
        { { R"(Basic realm="a", Digest realm="b", nonce="n")" }, SchemeKind::Digest, "b" },
        { { R"(Digest realm="r", algorithm=MD5, nonce=1)", R"(Digest realm="r", algorithm=SHA-256, nonce=2)" },
            SchemeKind::Digest, "r" },
        { { R"(Bearer realm="t", Basic realm="u")" }, SchemeKind::Basic, "u" },
        { { "NTLM, Negotiate realm=n" }, SchemeKind::Negotiate, "n" },
        { { "Negotiate, NTLM realm=m" }, SchemeKind::Ntlm, "m" },
        { { "Weird realm=w" }, SchemeKind::Other, "w" },
        { { "Weird realm=w, Bearer realm=b" }, SchemeKind::Bearer, "b" },
    };
    for (const auto& c : cases) {
        std::vector<Challenge> list;
        for (auto header : c.headers)
            parse_challenges(header, list);
        auto chosen = choose_challenge(list);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->scheme.kind, c.chosen) << c.headers.front();
        EXPECT_EQ(chosen->param("realm"), c.realm) << c.headers.front();
    }
    // Both Digest challenges in the table have realm "r", so that row cannot tell which one won.
    // The algorithm can: it is the later one.
    auto second = choose_challenge(
        parse({ "Digest realm=r, algorithm=MD5, nonce=1", "Digest realm=r, algorithm=SHA-256, nonce=2" }));
    EXPECT_EQ(second->param("algorithm"), "SHA-256");
    EXPECT_FALSE(choose_challenge({}).has_value());
}

TEST(ChooseChallenge, BearerOnlyTransportsAnswerOnlyBearerAndUnrecognised)
{
    // With the second argument true, Digest and Basic are no candidates at all, so a list that is
    // not empty can still give no choice.
    auto list = parse({ "Digest realm=d, nonce=n, Basic realm=b" });
    EXPECT_FALSE(choose_challenge(list, true).has_value());
    // Digest is passed over despite its higher rank, then Bearer with rank 1 beats the
    // unrecognised scheme with rank 0.
    auto mixed = parse({ "Digest realm=d, nonce=n, Bearer realm=t, Other realm=o" });
    EXPECT_EQ(choose_challenge(mixed, true)->scheme.kind, SchemeKind::Bearer);
    EXPECT_EQ(scheme_rank(scheme(SchemeKind::Digest)), 3);
    EXPECT_EQ(scheme_rank(scheme(SchemeKind::Basic)), 2);
    EXPECT_EQ(scheme_rank(scheme(SchemeKind::Bearer)), 1);
    EXPECT_EQ(scheme_rank(scheme(SchemeKind::Negotiate)), 0);
}

TEST(DigestAuthorization, Rfc7616ExampleValues)
{
    for (auto [algorithm, response] : { std::pair { "MD5", "8ca523f5e9506fed4657c9700eebdbec" },
             std::pair { "SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1" } }) {
        auto challenges = parse({ std::string(
                                      R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=)")
            + algorithm
            + R"(, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")" });
        ASSERT_EQ(challenges.size(), 1u);
        auto value = digest_authorization(challenges[0],
            { "Mufasa", "Circle of Life", "GET", "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ" });
        ASSERT_TRUE(value.has_value());
        // The whole value is compared, which also fixes the order of the parameters and their
        // quoting: algorithm, qop and nc are bare, the others quoted. From the offered "auth,
        // auth-int" the answer takes auth.
        EXPECT_EQ(*value,
            std::string(R"(Digest username="Mufasa", realm="http-auth@example.org", )")
                + R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", uri="/dir/index.html", algorithm=)"
                + algorithm + R"(, response=")" + response
                + R"(", qop=auth, nc=00000001, cnonce="f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", )"
                + R"(opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")");
    }
}

TEST(DigestAuthorization, QopAlgorithmAndRefusals)
{
    DigestInput input { "u", "p", "GET", "/", "0123456789abcdef" };
    // When auth-int is the only offer, the answer falls back to the form without qop, so the
    // cnonce given in the input is not sent either.
    auto only_int = parse({ "Digest realm=r, nonce=n, qop=auth-int" });
    auto value = digest_authorization(only_int[0], input);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->find("qop="), std::string::npos);
    EXPECT_EQ(value->find("cnonce"), std::string::npos);
    EXPECT_NE(value->find("algorithm=MD5"), std::string::npos) << "MD5 when the challenge names none";

    auto lower = parse({ "Digest realm=r, nonce=n, algorithm=sha-256" });
    value = digest_authorization(lower[0], input);
    ASSERT_TRUE(value);
    EXPECT_NE(value->find("algorithm=sha-256,"), std::string::npos) << "written back as received";
    // Without qop the response is H(H(u:r:p) : n : H(GET:/)), with no nc or cnonce in it. The
    // lower-case name must still select SHA-256.
    EXPECT_NE(value->find(
                  *digest_hash("SHA-256", *digest_hash("SHA-256", "u:r:p") + ":n:" + *digest_hash("SHA-256", "GET:/"))),
        std::string::npos);

    // An algorithm that is not supported, a missing realm and a missing nonce each give an empty
    // result instead of a partial header.
    EXPECT_FALSE(digest_authorization(parse({ "Digest realm=r, nonce=n, algorithm=MD5-sess" })[0], input));
    EXPECT_FALSE(digest_authorization(parse({ "Digest nonce=n" })[0], input));
    EXPECT_FALSE(digest_authorization(parse({ "Digest realm=r" })[0], input));
}

TEST(DigestAuthorization, ServerTextsCannotAddParameters)
{
    // The parser removes the escapes, so opaque becomes x", injected="1 in memory. The builder has
    // to escape it again, or the inner quote would end the value and `injected` would turn into a
    // parameter of the client's own answer.
    auto challenge = parse({ R"(Digest realm="a\"b", nonce="n\\", opaque="x\", injected=\"1")" });
    auto value = digest_authorization(challenge[0], { "us\"er", "p", "GET", "/", "c" });
    ASSERT_TRUE(value);
    EXPECT_NE(value->find(R"(realm="a\"b")"), std::string::npos);
    EXPECT_NE(value->find(R"(nonce="n\\")"), std::string::npos);
    EXPECT_NE(value->find(R"(username="us\"er")"), std::string::npos);
    EXPECT_NE(value->find(R"(opaque="x\", injected=\"1")"), std::string::npos);
    // Parsing our own answer back gives exactly the parameters we meant.
    auto reparsed = parse({ *value });
    ASSERT_EQ(reparsed.size(), 1u);
    EXPECT_FALSE(reparsed[0].param("injected").has_value());
    EXPECT_EQ(reparsed[0].param("opaque"), "x\", injected=\"1");
}

TEST(ClientNonce, RandomSixteenHexDigits)
{
    std::string a = make_client_nonce();
    std::string b = make_client_nonce();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Sixteen hex digits are 64 bits, so two random values being equal by chance is not a
    // practical concern for this check.
    EXPECT_NE(a, b);
}

TEST(CredentialsFields, BasicValueUriAndPort)
{
    EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The query stays, while the origin and the fragment are left out. An empty query adds no "?".
    EXPECT_EQ(digest_uri(url("http://h:8080/p?q=1#f")), "/p?q=1");
    EXPECT_EQ(digest_uri(url("http://h/")), "/");
    // A port written in the URL wins; otherwise the scheme's default is used, so the result is a
    // usable number even when the URL names none.
    EXPECT_EQ(credentials_port(url("http://h:8080/p")), 8080);
    EXPECT_EQ(credentials_port(url("https://h/p")), 443);
    EXPECT_EQ(credentials_port(url("http://h/p")), 80);
    EXPECT_EQ(credentials_port(url("wss://h/p")), 443);
    EXPECT_EQ(credentials_port(url("ftp://h/p")), 21);
}
