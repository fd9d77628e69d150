// Recolouring symbolic rasters: colour replaced, alpha kept, pixbufs without alpha left alone.
#include "qel_toolkit_gtk/icons.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_toolkit_gtk;

TEST(PixbufRecolour, SetsTheColourAndKeepsAlphaOnlyWhenThereIsAlpha)
{
    GdkPixbuf* rgba = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
    gdk_pixbuf_fill(rgba, 0x10203040);
    guint8* pixels = gdk_pixbuf_get_pixels(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    pixels[stride + 3 * 4 - 1] = 0x99; // the last pixel's alpha
    pixbuf_recolour(rgba, 0xAA, 0xBB, 0xCC);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const guint8* p = pixels + y * stride + x * 4;
            EXPECT_EQ(p[0], 0xAA);
            EXPECT_EQ(p[1], 0xBB);
            EXPECT_EQ(p[2], 0xCC);
            EXPECT_EQ(p[3], y == 1 && x == 2 ? 0x99 : 0x40);
        }
    }
    g_object_unref(rgba);

    GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    gdk_pixbuf_fill(rgb, 0x10203000);
    pixbuf_recolour(rgb, 0xAA, 0xBB, 0xCC);
    EXPECT_EQ(gdk_pixbuf_get_pixels(rgb)[0], 0x10);
    EXPECT_EQ(gdk_pixbuf_get_pixels(rgb)[2], 0x30);
    g_object_unref(rgb);
}

} // namespace
