#include "qel_base_testing/env_guard.hpp"
#include "qel_spec/symbol.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>
#include <sstream>
#include <sys/stat.h>

using namespace qel_spec;

namespace {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

} // namespace

TEST(Symbols, EveryDrawingParsesAsSvg)
{
    int drawn = 0;
    for (unsigned number = 0; number < symbol_count; ++number) {
        auto name = symbol_name(uint8_t(number));
        ASSERT_TRUE(name);
        SCOPED_TRACE(std::string(*name));
        auto svg = symbol_svg(uint8_t(number));
        if (number == 53 || number >= 55) {
            EXPECT_FALSE(svg);
            continue;
        }
        ASSERT_TRUE(svg);
        ++drawn;
        GError* error = nullptr;
        RsvgHandle* handle
            = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg->data()), svg->size(), &error);
        ASSERT_TRUE(handle) << (error ? error->message : "");
        gboolean has_viewbox = false;
        RsvgRectangle viewbox {};
        rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
        EXPECT_TRUE(has_viewbox);
        EXPECT_EQ(viewbox.width, 24);
        EXPECT_EQ(viewbox.height, 24);
        // The path must draw something inside the grid: a path datum that librsvg stops reading early shows up as a
        // missing or shrunken ink box.
        RsvgRectangle ink {}, logical {};
        RsvgRectangle port { 0, 0, 24, 24 };
        ASSERT_TRUE(rsvg_handle_get_geometry_for_layer(handle, nullptr, &port, &ink, &logical, &error))
            << (error ? error->message : "");
        EXPECT_GT(ink.width, 4);
        EXPECT_GT(ink.height, 1.5);
        EXPECT_GE(ink.x, -0.01);
        EXPECT_GE(ink.y, -0.01);
        EXPECT_LE(ink.x + ink.width, 24.01);
        EXPECT_LE(ink.y + ink.height, 24.01);
        g_object_unref(handle);
    }
    EXPECT_EQ(drawn, 54);
}

TEST(Symbols, DocumentForm)
{
    EXPECT_EQ(symbol_svg(Symbol::Remove),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill-rule=\"evenodd\" "
        "d=\"M5 11h14v2H5z\"/></svg>");
    EXPECT_EQ(symbol_path_data(Symbol::Open), symbol_path_data(Symbol::Folder));
    for (uint8_t number : { 53, 55, 56, 57, 58, 200 }) {
        EXPECT_EQ(symbol_svg(number), std::nullopt) << int(number);
        EXPECT_EQ(symbol_path_data(number), std::nullopt) << int(number);
    }
    EXPECT_EQ(symbol_name(57), "History");
    EXPECT_EQ(symbol_name(58), std::nullopt);
}

TEST(Symbols, CacheLivesInAPrivateFolder)
{
    qel::testing::TempDir tmp;
    qel::testing::EnvGuard env;
    env.set("TMPDIR", tmp.path().string());
    std::filesystem::path folder = tmp.path() / ("qel-symbols-" + std::to_string(::getuid()));

    EXPECT_EQ(symbol_svg_cached(Symbol::Text), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "no folder for a symbol without a drawing";

    auto path = symbol_svg_cached(Symbol::Add);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder / "Add.svg");
    EXPECT_EQ(read_file(*path), *symbol_svg(Symbol::Add));
    struct stat info;
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A second call finds the same content and leaves the file alone.
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    ino_t inode = info.st_ino;
    EXPECT_EQ(symbol_svg_cached(Symbol::Add), path);
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inode);

    // A hand-edited file is rewritten.
    std::ofstream(*path) << "<svg/>";
    EXPECT_EQ(symbol_svg_cached(Symbol::Add), path);
    EXPECT_EQ(read_file(*path), *symbol_svg(Symbol::Add));

    // A link in place of the file is replaced, never followed.
    std::filesystem::path victim = tmp.path() / "victim.txt";
    std::ofstream(victim) << "keep";
    std::filesystem::remove(*path);
    std::filesystem::create_symlink(victim, *path);
    EXPECT_EQ(symbol_svg_cached(Symbol::Add), path);
    EXPECT_FALSE(std::filesystem::is_symlink(*path));
    EXPECT_EQ(read_file(*path), *symbol_svg(Symbol::Add));
    EXPECT_EQ(read_file(victim), "keep");

    // A group- or world-accessible folder of ours is made private again.
    ::chmod(folder.c_str(), 0777);
    EXPECT_TRUE(symbol_svg_cached(Symbol::Remove));
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Symbols, CacheRefusesAFolderItDoesNotOwn)
{
    qel::testing::TempDir tmp;
    qel::testing::EnvGuard env;
    env.set("TMPDIR", tmp.path().string());
    std::filesystem::path folder = tmp.path() / ("qel-symbols-" + std::to_string(::getuid()));

    // A link planted where the folder belongs is refused.
    std::filesystem::create_directory(tmp.path() / "elsewhere");
    std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", folder);
    EXPECT_EQ(symbol_svg_cached(Symbol::Add), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "elsewhere"));
    std::filesystem::remove(folder);

    // So is a folder that belongs to another user (possible to set up only with the rights to change owners).
    std::filesystem::create_directory(folder);
    if (::chown(folder.c_str(), ::getuid() + 1, ::getgid()) == 0) {
        EXPECT_EQ(symbol_svg_cached(Symbol::Add), std::nullopt);
    }

    // And a temporary directory that cannot hold a folder gives nothing, while the text form still works.
    std::ofstream(tmp.path() / "file") << "x";
    env.set("TMPDIR", (tmp.path() / "file" / "sub").string());
    EXPECT_EQ(symbol_svg_cached(Symbol::Add), std::nullopt);
    EXPECT_TRUE(symbol_svg(Symbol::Add));
}
