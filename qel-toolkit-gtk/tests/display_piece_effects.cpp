// Pieces whose effect on screen is the toolkit's to make, built in a real window: the destructive and frameless
// decorators' changes to the native widget.
#include "display_fixture.hpp"

#include "qel_core/text_value.hpp"
#include "qel_pieces/decorator_methods.hpp"
#include "qel_pieces/kinds/button.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::text_fixed;

bool has_frame(GtkWidget* widget)
{
    gboolean frame = FALSE;
    g_object_get(widget, "has-frame", &frame, nullptr);
    return frame;
}

} // namespace

TEST(GtkPieceEffects, DestructiveButtonsCarryTheStyleAndFramelessOnesLoseTheFrame)
{
    run_app("piece-tweaks", [](App& app) {
        NodeId danger = qel_pieces::button(text_fixed("Delete")).destructive(true).build(app.root());
        NodeId calm = qel_pieces::button(text_fixed("Keep")).destructive(false).build(app.root());
        NodeId flat = qel_pieces::button(text_fixed("More")).frameless().build(app.root());
        relayout();
        ASSERT_TRUE(GTK_IS_BUTTON(app.widget(danger)));
        EXPECT_TRUE(has_class(app.widget(danger), "destructive-action"));
        EXPECT_TRUE(has_frame(app.widget(danger)));
        EXPECT_FALSE(has_class(app.widget(calm), "destructive-action"));
        EXPECT_FALSE(has_frame(app.widget(flat)));
        EXPECT_FALSE(has_class(app.widget(flat), "destructive-action"));
    });
}
