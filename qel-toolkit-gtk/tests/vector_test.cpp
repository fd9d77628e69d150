// The SVG paintable's sizes: librsvg and GObject, no display.
#include "qel_toolkit_gtk/icons.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace qel_toolkit_gtk;
namespace fs = std::filesystem;

// The folder name holds the process id, so test processes running side by side don't share files.
// Tests within one process do reuse the name, which works because TearDown removes the folder
// after each of them.
class SvgPaintableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("qel-svg-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& svg)
    {
        fs::path path = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // SVG is therefore complete on disk before the path reaches the loader.
        std::ofstream(path) << svg;
        return path;
    }
    fs::path dir;
};

TEST_F(SvgPaintableTest, IntrinsicSizesFollowTheDocumentAndTheTargetSize)
{
    struct Case {
        std::string svg;
        std::optional<double> target;
        int width, height;
        double ratio;
    };
    // In the third case 100 shrinks to the target 20, a factor of 0.2, so the height 50 becomes 10
    // and the ratio stays 2. The fourth has no width or height, so 48 × 32 and the ratio 1.5 come
    // from the viewBox.
    const Case cases[] = {
        { R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"/>)", 20.0, 20, 20, 1.0 },
        { R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"/>)", std::nullopt, 24, 24, 1.0 },
        { R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"/>)", 20.0, 20, 10, 2.0 },
        { R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 32"/>)", std::nullopt, 48, 32, 1.5 },
    };
    int i = 0;
    for (const Case& c : cases) {
        GdkPaintable* paintable
            = svg_paintable_new(write("case" + std::to_string(i++) + ".svg", c.svg), std::nullopt, c.target);
        ASSERT_NE(paintable, nullptr) << c.svg;
        EXPECT_EQ(gdk_paintable_get_intrinsic_width(paintable), c.width) << c.svg;
        EXPECT_EQ(gdk_paintable_get_intrinsic_height(paintable), c.height) << c.svg;
        EXPECT_DOUBLE_EQ(gdk_paintable_get_intrinsic_aspect_ratio(paintable), c.ratio) << c.svg;
        // The whole flag set is compared: the size is fixed, but GDK_PAINTABLE_STATIC_CONTENTS
        // must be absent, since a tint can still be changed after creation.
        EXPECT_EQ(gdk_paintable_get_flags(paintable), GDK_PAINTABLE_STATIC_SIZE);
        g_object_unref(paintable);
    }
}

TEST_F(SvgPaintableTest, UnusableDocumentsGiveNoPaintable)
{
    // With neither a width and height nor a viewBox there is nothing to take a size from, and that
    // gives null just as a missing file does.
    EXPECT_EQ(svg_paintable_new(
                  write("nosize.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)"), std::nullopt, std::nullopt),
        nullptr);
    EXPECT_EQ(svg_paintable_new(dir / "missing.svg", std::nullopt, std::nullopt), nullptr);
}

TEST_F(SvgPaintableTest, PathAndTintAreKept)
{
    fs::path path = write("tinted.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>)");
    GdkPaintable* paintable = svg_paintable_new(path, Rgba { 1, 0, 0, 0.5 }, std::nullopt);
    ASSERT_NE(paintable, nullptr);
    EXPECT_TRUE(svg_paintable_has_path(paintable, path));
    EXPECT_FALSE(svg_paintable_has_path(paintable, dir / "other.svg"));
    EXPECT_EQ(svg_paintable_tint(paintable), (Rgba { 1, 0, 0, 0.5 }));
    svg_paintable_set_tint(paintable, std::nullopt);
    EXPECT_FALSE(svg_paintable_tint(paintable));
    g_object_unref(paintable);
}

} // namespace
