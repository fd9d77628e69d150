// Recolouring symbolic rasters: colour replaced, alpha kept, pixbufs without alpha left alone.
#include "qel_toolkit_gtk/icons.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using namespace qel_toolkit_gtk;

TEST(PixbufRecolour, SetsTheColourAndKeepsAlphaOnlyWhenThereIsAlpha)
{
    GdkPixbuf* rgba = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
    // The fill value is read as RRGGBBAA, so each pixel starts with red 0x10, green 0x20, blue
    // 0x30 and alpha 0x40.
    gdk_pixbuf_fill(rgba, 0x10203040);
    guint8* pixels = gdk_pixbuf_get_pixels(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    // Byte 11 of the second row is channel 3 of the pixel at x = 2. One alpha that differs from
    // the rest shows up a recolour that writes a constant alpha instead of leaving it.
    pixels[stride + 3 * 4 - 1] = 0x99; // the last pixel's alpha
    pixbuf_recolour(rgba, 0xAA, 0xBB, 0xCC);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Rows are reached through the stride, because a pixbuf row may be padded beyond its 3
            // × 4 bytes of pixels.
            const guint8* p = pixels + y * stride + x * 4;
            EXPECT_EQ(p[0], 0xAA);
            EXPECT_EQ(p[1], 0xBB);
            EXPECT_EQ(p[2], 0xCC);
            EXPECT_EQ(p[3], y == 1 && x == 2 ? 0x99 : 0x40);
        }
    }
    g_object_unref(rgba);

    // Three bytes a pixel and no alpha: the last byte of the fill value is dropped, and the
    // recolour must leave 0x10 and 0x30 where they were.
    GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    gdk_pixbuf_fill(rgb, 0x10203000);
    pixbuf_recolour(rgb, 0xAA, 0xBB, 0xCC);
    EXPECT_EQ(gdk_pixbuf_get_pixels(rgb)[0], 0x10);
    EXPECT_EQ(gdk_pixbuf_get_pixels(rgb)[2], 0x30);
    g_object_unref(rgb);
}

} // namespace

namespace {

TEST(SymbolicIconDir, PathFromTheCacheVariablesAndTheExecutable)
{
    namespace fs = std::filesystem;
    fs::path exe = "/opt/wayvane/bin/wayvane";
    // Compares the folder alone, since the file name is a key that depends on the executable's
    // path. "none" stands for an empty result.
    auto under = [&](const char* xdg, const char* home) {
        auto dir = qel_toolkit_gtk::symbolic_icon_path(xdg, home, exe);
        return dir ? dir->parent_path().string() : std::string("none");
    };
    EXPECT_EQ(under("/x/cache", "/home/a"), "/x/cache/qel/symbolic");
    EXPECT_EQ(under("relative/cache", "/home/a"), "/home/a/.cache/qel/symbolic"); // not absolute: ignored
    EXPECT_EQ(under("", "/home/a"), "/home/a/.cache/qel/symbolic");
    EXPECT_EQ(under(nullptr, "/home/a"), "/home/a/.cache/qel/symbolic");
    // The relative cache folder is ignored and there is no home folder to fall back on, so no path
    // results.
    EXPECT_EQ(under("relative", nullptr), "none");
    EXPECT_EQ(under(nullptr, nullptr), "none");

    // The key: 16 lower-case hexadecimal digits, leading zeros kept, the same for one path, another for another.
    auto key = [](const fs::path& path) {
        // The result is dereferenced unchecked, which holds because "/c" is absolute and so gives
        // a path even without a home folder.
        return qel_toolkit_gtk::symbolic_icon_path("/c", nullptr, path)->filename().string();
    };
    EXPECT_EQ(key(exe), key(exe));
    EXPECT_NE(key(exe), key("/usr/bin/wayvane"));
    // If first digits are spread evenly, about one key in 16 starts with 0, so 400 paths should
    // hold about 25 of them. A key printed without padding would come out shorter and fail the
    // size check first.
    bool saw_leading_zero = false;
    for (int i = 0; i < 400 && !saw_leading_zero; ++i) {
        std::string k = key("/bin/p" + std::to_string(i));
        ASSERT_EQ(k.size(), 16u) << k;
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << k;
        saw_leading_zero = k.front() == '0';
    }
    EXPECT_TRUE(saw_leading_zero);
}

TEST(SymbolicIconDir, FoldersAreMadeForTheUserAlone)
{
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("qel-icon-dir-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, so that the folders below
    // are really made by the call under test.
    fs::remove_all(base);
    fs::create_directories(base);
    fs::path dir = base / "qel" / "symbolic" / "0123456789abcdef";
    ASSERT_TRUE(qel_toolkit_gtk::create_private_directories(dir));
    // The folders in between are checked as well as the last one: each must have mode 0700. The
    // base is left out, as the standard library made it under the process's umask.
    for (const fs::path& made : { base / "qel", base / "qel" / "symbolic", dir })
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    EXPECT_TRUE(qel_toolkit_gtk::create_private_directories(dir)); // already there
    // A regular file stands where a parent folder is needed, so nothing can be made below it and
    // the call has to report failure.
    std::ofstream(base / "file") << "x";
    EXPECT_FALSE(qel_toolkit_gtk::create_private_directories(base / "file" / "below"));
    fs::remove_all(base);
}

} // namespace
