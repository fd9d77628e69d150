#include "browser/id_declarations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qelapp::browser {
namespace {

using qel_core::conformance::DeclarationKind;

TEST(IdDeclarations, TheProgramsTableFoldsIntoOneCatalog)
{
    auto catalog = qel_core::conformance::consolidate_declarations(program_id_declarations());
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(program_id_declarations().size(), 219u);
    ASSERT_EQ(catalog->size(), 192u);
    EXPECT_EQ(catalog->front().key, "about_copyright");
    // The refused window's notice sorts after the last of the other families, "webview".
    EXPECT_EQ(catalog->back().key, "window_refused_open");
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

// One function defined in a source file: its name, its parameters' names and its body.
struct SourceFunction {
    std::string name;
    std::vector<std::string> params;
    std::string body;
};

// Splits a parenthesised list at its top-level commas; `open` is the index of the opening parenthesis. Strings and
// nested brackets stay whole.
std::vector<std::string> split_arguments(const std::string& text, size_t open)
{
    std::vector<std::string> arguments;
    std::string current;
    int depth = 0;
    for (size_t at = open + 1; at < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            size_t end = at + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            current.append(text, at, end + 1 - at);
            at = end;
            continue;
        }
        if (c == '(' || c == '{' || c == '[')
            ++depth;
        if ((c == ')' || c == '}' || c == ']') && depth-- == 0) {
            if (!current.empty() || !arguments.empty())
                arguments.push_back(current);
            return arguments;
        }
        if (c == ',' && depth == 0) {
            arguments.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    return {};
}

// The functions defined at the top level of a source file, written as this tree writes them: the signature from the
// first column, the braces alone on their lines.
std::vector<SourceFunction> source_functions(const std::string& text)
{
    std::vector<SourceFunction> functions;
    std::istringstream lines(text);
    std::string line;
    std::string signature;
    while (std::getline(lines, line)) {
        if (line == "{" && !signature.empty()) {
            SourceFunction function;
            size_t open = signature.find('(');
            size_t name_end = open;
            while (name_end > 0 && signature[name_end - 1] == ' ')
                --name_end;
            size_t name_start = name_end;
            while (name_start > 0
                && (std::isalnum(uint8_t(signature[name_start - 1])) || signature[name_start - 1] == '_'))
                --name_start;
            function.name = signature.substr(name_start, name_end - name_start);
            for (std::string param : split_arguments(signature, open)) {
                param = param.substr(0, param.find('='));
                static const std::regex last_word(R"re((\w+)\s*$)re");
                std::smatch word;
                if (std::regex_search(param, word, last_word))
                    function.params.push_back(word[1].str());
            }
            while (std::getline(lines, line) && line != "}")
                function.body += line + "\n";
            functions.push_back(std::move(function));
            signature.clear();
            continue;
        }
        bool starts_definition = !line.empty() && !std::isspace(uint8_t(line[0])) && line.find('(') != std::string::npos
            && !line.starts_with("//") && !line.starts_with("#") && !line.starts_with("}");
        if (starts_definition)
            signature = line;
        else if (!signature.empty() && !line.empty() && std::isspace(uint8_t(line[0])))
            signature += line;
        else
            signature.clear();
        if (!signature.empty() && signature.back() == ';')
            signature.clear();
    }
    return functions;
}

// How an id family reaches an element: by name alone, with a key, or keyed when the call passes a key.
enum class IdShape { Static, Keyed, KeyedWithSecondArgument };

// A function that makes an element id of the family passed as one of its parameters.
struct IdHelper {
    size_t arity;
    size_t family_argument;
    IdShape shape;
};

using IdHelpers = std::multimap<std::string, IdHelper>;

DeclarationKind kind_of_call(IdShape shape, size_t arguments)
{
    if (shape == IdShape::KeyedWithSecondArgument)
        return arguments > 1 ? DeclarationKind::Keyed : DeclarationKind::Static;
    return shape == IdShape::Keyed ? DeclarationKind::Keyed : DeclarationKind::Static;
}

// Every call of a helper at the top of `body`: the arguments of each, with the helper it matched.
template<typename Visit> void for_each_helper_call(const std::string& body, const IdHelpers& helpers, Visit&& visit)
{
    static const std::regex call(R"re((?:^|[^\w.>:])((?:\w+::)*)(\w+)\()re");
    for (std::sregex_iterator it(body.begin(), body.end(), call), end; it != end; ++it) {
        // A framework call of the same name (a menu item's label, say) names no family of the browser's.
        std::string qualifier = (*it)[1].str();
        if (qualifier.starts_with("qel_") || qualifier.starts_with("std::"))
            continue;
        auto [first, last] = helpers.equal_range((*it)[2].str());
        if (first == last)
            continue;
        size_t open = size_t(it->position(0) + it->length(0) - 1);
        std::vector<std::string> arguments = split_arguments(body, open);
        for (auto helper = first; helper != last; ++helper)
            if (helper->second.arity == arguments.size())
                visit(helper->second, arguments);
    }
}

// The helpers of the browser's sources that turn a parameter into an element id, found by following each
// parameter into the framework's id calls, a menu item's or a row's `id`, or another such helper, until no new one
// appears. The seeds are the framework's own ways of naming an element by its declared family.
IdHelpers id_helpers(const std::vector<SourceFunction>& functions)
{
    IdHelpers helpers;
    auto known = [&](const std::string& name, size_t arity, size_t argument) {
        auto [first, last] = helpers.equal_range(name);
        return std::any_of(first, last,
            [&](const auto& entry) { return entry.second.arity == arity && entry.second.family_argument == argument; });
    };
    bool grew = true;
    while (grew) {
        grew = false;
        for (const SourceFunction& function : functions) {
            for (size_t index = 0; index < function.params.size(); ++index) {
                if (known(function.name, function.params.size(), index))
                    continue;
                const std::string& param = function.params[index];
                const std::string lookup = R"re((?:declared_id|declaration_of)\(\s*)re" + param + R"re(\s*\))re";
                std::optional<IdShape> shape;
                if (std::regex_search(function.body, std::regex(R"re(keyed_id\(\s*)re" + lookup)))
                    shape = IdShape::Keyed;
                else if (std::regex_search(function.body, std::regex(R"re(element_id_of\(\s*)re" + lookup))
                    || std::regex_search(function.body,
                        std::regex(R"re(\.(?:id\s*=|identifier\()\s*(?:std::\w+\()?)re" + param + R"re(\b)re")))
                    shape = IdShape::Static;
                for_each_helper_call(function.body, helpers, [&](const IdHelper& helper, const auto& arguments) {
                    static const std::regex bare(R"re(^\s*(?:std::\w+\()?(\w+)\)?\s*$)re");
                    std::smatch name;
                    const std::string& argument = arguments[helper.family_argument];
                    if (!shape && std::regex_match(argument, name, bare) && name[1] == param)
                        shape = helper.shape == IdShape::KeyedWithSecondArgument
                            ? (arguments.size() > 1 ? IdShape::Keyed : IdShape::Static)
                            : helper.shape;
                });
                if (shape) {
                    helpers.emplace(function.name, IdHelper { function.params.size(), index, *shape });
                    grew = true;
                }
            }
        }
    }
    return helpers;
}

void note_family(std::map<std::string, DeclarationKind>& families, std::string family, DeclarationKind kind)
{
    // A keyed use decides: the same family named bare elsewhere is the lookup of its declaration.
    auto [place, added] = families.emplace(std::move(family), kind);
    if (!added && kind == DeclarationKind::Keyed)
        place->second = DeclarationKind::Keyed;
}

// The id families the browser's own sources give their pieces, read from the code: the ways the sources name an
// element id directly, the literal families handed to the helpers that make ids from a parameter (toolbar buttons,
// empty states, menu items, option rows…), and rows of tables that carry their id as a field (keyed when the row
// also carries an index).
std::map<std::string, DeclarationKind> families_in_sources()
{
    struct Form {
        std::regex pattern;
        DeclarationKind kind;
    };
    const Form forms[] = {
        { std::regex(R"re(\b(?:element|declared_id|lists_element)\(\s*"([^"]+)"\s*\))re"), DeclarationKind::Static },
        { std::regex(R"re(\.identifier\(\s*"([^"]+)"\s*\))re"), DeclarationKind::Static },
        { std::regex(R"re(\b(?:keyed_element|keyed_text|lists_element)\(\s*"([^"]+)"\s*,)re"), DeclarationKind::Keyed },
        { std::regex(R"re(\bkeyed_id\(\s*declared_id\(\s*"([^"]+)"\s*\))re"), DeclarationKind::Keyed },
        // A row's own id-making closure.
        { std::regex(R"re(\bid_text\(\s*"([^"]+)"\s*\))re"), DeclarationKind::Keyed },
    };
    std::vector<std::string> texts;
    std::vector<SourceFunction> functions;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(WAYVANE_SOURCE_DIR)) {
        const std::filesystem::path& path = entry.path();
        if (!entry.is_regular_file() || path.extension() != ".cpp" || path.string().find("/tests/") != std::string::npos
            || path.string().find("/bench/") != std::string::npos)
            continue;
        std::ifstream in(path);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::vector<SourceFunction> defined = source_functions(texts.back());
        functions.insert(functions.end(), defined.begin(), defined.end());
    }
    std::map<std::string, DeclarationKind> families;
    for (const std::string& text : texts)
        for (const Form& form : forms)
            for (std::sregex_iterator it(text.begin(), text.end(), form.pattern), end; it != end; ++it)
                note_family(families, (*it)[1].str(), form.kind);

    IdHelpers helpers = id_helpers(functions);
    static const std::regex literal(R"re(^\s*"([^"\\]+)"\s*$)re");
    static const std::regex row_field(R"re(\b(\w+)\.id\s*=\s*"([^"]+)"\s*;)re");
    for (const SourceFunction& function : functions) {
        for_each_helper_call(function.body, helpers, [&](const IdHelper& helper, const auto& arguments) {
            std::smatch family;
            if (std::regex_match(arguments[helper.family_argument], family, literal))
                note_family(families, family[1].str(), kind_of_call(helper.shape, arguments.size()));
        });
        for (std::sregex_iterator it(function.body.begin(), function.body.end(), row_field), end; it != end; ++it) {
            bool indexed = function.body.find((*it)[1].str() + ".index =") != std::string::npos;
            note_family(families, (*it)[2].str(), indexed ? DeclarationKind::Keyed : DeclarationKind::Static);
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
    // And it followed ids through helpers and table rows: a toolbar button's, an empty list's, a blocking option
    // row's and a filter list row's, which carries the list as its index.
    for (auto [family, kind] :
        { std::pair("reload", DeclarationKind::Static), std::pair("history_empty", DeclarationKind::Static),
            std::pair("document_blocking", DeclarationKind::Static),
            std::pair("filter_list", DeclarationKind::Keyed) }) {
        ASSERT_TRUE(used.contains(family)) << family;
        EXPECT_EQ(used[family], kind) << family;
    }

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
