// Queries, captures and exports under a real display: decoding into the image table, encoding, drawings rendered
// into images and PDF documents, fonts, paint reports, native state and list measurements.
#include "../src/services/service_backend.hpp"
#include "../src/shell/dialog_windows.hpp"
#include "display_fixture.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_core/app/image_results.hpp"
#include "qel_toolkit_gtk/export_records.hpp"
#include "qel_toolkit_gtk/list_measure.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::tree::ImageBytes;
using qel_core::tree::ImageResult;

bool starts_with(const ImageBytes& bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), bytes.begin(), [](char a, uint8_t b) { return uint8_t(a) == b; });
}

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

qel_core::tree::DrawingCommands red_square(double size)
{
    using namespace qel_spec;
    return { draw::Fill { geometry::Rect { { 0, 0, size, size } }, paint::Solid { { 1, 0, 0, 1 } } } };
}

ImageBytes rendered(const qel_core::tree::DrawingCommands& drawing, double width, double height)
{
    ImageResult image = with_tree([&](NativeTree& tree) { return tree.render_to_image(drawing, { width, height }); });
    EXPECT_TRUE(image) << image.error();
    return image.value_or(ImageBytes {});
}

// The decode results dispatched for a key, in order.
std::vector<qel_core::app::NativeImageResult> decode_results(const App& app, uint64_t key)
{
    std::vector<qel_core::app::NativeImageResult> out;
    for (auto& [target, payload] : app.events)
        if (auto* ready = std::get_if<event::CaptureReady>(&payload); ready && ready->request_id == key)
            out.push_back(*ready->image->downcast<qel_core::app::NativeImageResult>());
    return out;
}

// The pixel of a PNG as 0xAARRGGBB (premultiplied, as textures download), or 0 when the PNG does not decode.
uint32_t png_pixel(const ImageBytes& png, int x, int y)
{
    GBytes* bytes = g_bytes_new(png.data(), png.size());
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    if (!texture)
        return 0;
    int width = gdk_texture_get_width(texture);
    std::vector<uint32_t> pixels(size_t(width) * size_t(gdk_texture_get_height(texture)));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), size_t(width) * 4);
    g_object_unref(texture);
    return pixels.at(size_t(y) * size_t(width) + size_t(x));
}

// Runs a command line and answers its standard output, or none when it fails.
std::optional<std::string> run_tool(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char* out = nullptr;
    int status = 0;
    if (!g_spawn_sync(
            nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status, nullptr))
        return std::nullopt;
    std::string text = out ? out : "";
    g_free(out);
    if (!g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    return text;
}

size_t painted_reports(const App& app, uint32_t request)
{
    return size_t(std::count_if(app.events.begin(), app.events.end(), [&](auto& e) {
        auto* named = std::get_if<event::Named>(&e.second);
        return named && named->name == "qel:painted" && named->number == request;
    }));
}

TEST(GtkServicesDisplay, ImagesDecodeRenderAndExport)
{
    run_app("images", [](App& app) {
        ImageBytes png = rendered(red_square(6), 10, 6);
        ASSERT_TRUE(starts_with(png, png_signature));
        EXPECT_EQ(png_size(png), (std::pair<uint32_t, uint32_t> { 10, 6 }));
        // Sizes without area or beyond the drawing library's limits are errors, not crashes.
        for (qel_core::layout::Size size : { qel_core::layout::Size { 0, 5 }, { std::nan(""), 5 }, { 40000, 10 } })
            EXPECT_FALSE(with_tree([&](NativeTree& tree) { return tree.render_to_image({}, size); }));

        // Decoding keeps the image under its key and reports it once, as an image event for the key.
        with_tree([&](NativeTree& tree) { tree.decode_image(41, png); });
        auto results = decode_results(app, 41);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0]);
        EXPECT_EQ(results[0]->handle, 41u);
        EXPECT_EQ(results[0]->info.width, 10);
        EXPECT_EQ(results[0]->info.height, 6);
        EXPECT_EQ(results[0]->info.scale, 1.0);
        EXPECT_TRUE(results[0]->info.alpha);
        auto info = with_tree([](NativeTree& tree) { return tree.decoded_image_info(41); });
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, 10);

        // Bytes that are no image report a failure and leave the table alone.
        with_tree([&](NativeTree& tree) { tree.decode_image(41, ImageBytes { 1, 2, 3 }); });
        results = decode_results(app, 41);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_FALSE(results[1]);
        EXPECT_TRUE(with_tree([](NativeTree& tree) { return tree.decoded_image_info(41); }));

        // A decoded image is drawn, scaled, by drawings that name its key: the red square covers the left 12 of 20.
        using namespace qel_spec;
        ImageBytes composed = rendered({ draw::Image { std::nullopt, 41, { 0, 0, 20, 12 }, 1 } }, 20, 12);
        with_tree([&](NativeTree& tree) { tree.decode_image(42, composed); });
        EXPECT_EQ(decode_results(app, 42).at(0)->info.width, 20);
        GdkTexture* texture = services::decoded_texture(42);
        ASSERT_TRUE(texture);
        std::vector<uint32_t> pixels(20 * 12);
        gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), 20 * 4);
        g_object_unref(texture);
        EXPECT_EQ(pixels[5 * 20 + 2], 0xFFFF0000u); // opaque red, as cairo's native ARGB
        EXPECT_EQ(pixels[5 * 20 + 17], 0u); // transparent

        with_tree([](NativeTree& tree) { tree.release_decoded_image(41); });
        EXPECT_FALSE(with_tree([](NativeTree& tree) { return tree.decoded_image_info(41); }));

        auto exported = [&](uint8_t format, qel_core::layout::Size size, uint8_t quality) {
            return with_tree([&](NativeTree& tree) { return tree.export_image(png, format, size, quality); });
        };
        // The size is the most the image may take: it shrinks to fit, keeping its proportions, and never grows.
        ImageResult as_png = exported(0, { 3, 3 }, 0);
        ASSERT_TRUE(as_png);
        EXPECT_EQ(png_size(*as_png), (std::pair<uint32_t, uint32_t> { 3, 2 }));
        ImageResult unscaled = exported(0, { 2000, 2000 }, 0);
        ASSERT_TRUE(unscaled);
        EXPECT_EQ(png_size(*unscaled), (std::pair<uint32_t, uint32_t> { 10, 6 }));
        ImageResult as_tiff = exported(5, {}, 0);
        ASSERT_TRUE(as_tiff);
        EXPECT_TRUE(starts_with(*as_tiff, std::string_view("II*\0", 4)) || starts_with(*as_tiff, "MM\0*"));
        ImageResult as_bmp = exported(4, { 5, 3 }, 0);
        ASSERT_TRUE(as_bmp);
        EXPECT_TRUE(starts_with(*as_bmp, "BM"));
        ImageResult best = exported(1, { 5, 3 }, 100);
        ImageResult worst = exported(1, { 5, 3 }, 0);
        ASSERT_TRUE(best && worst);
        EXPECT_TRUE(starts_with(*best, "\xff\xd8\xff"));
        EXPECT_GT(best->size(), worst->size());
        // A 1000 × 500 image within 100 × 100 as JPEG is 100 × 50; within 2000 × 2000 it keeps its size.
        ImageBytes large = rendered(red_square(10), 1000, 500);
        for (auto [limit, expected] : { std::pair { 100.0, std::pair { 100, 50 } }, { 2000.0, { 1000, 500 } } }) {
            ImageResult jpeg = with_tree([&](NativeTree& tree) {
                return tree.export_image(large, 1, { limit, limit }, 90);
            });
            ASSERT_TRUE(jpeg);
            GBytes* bytes = g_bytes_new(jpeg->data(), jpeg->size());
            GdkTexture* decoded = gdk_texture_new_from_bytes(bytes, nullptr);
            g_bytes_unref(bytes);
            ASSERT_NE(decoded, nullptr);
            EXPECT_EQ(gdk_texture_get_width(decoded), expected.first);
            EXPECT_EQ(gdk_texture_get_height(decoded), expected.second);
            g_object_unref(decoded);
        }
        with_tree([&](NativeTree& tree) { tree.decode_image(43, *best); });
        auto jpeg = decode_results(app, 43).at(0);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->info.width, 5);
        EXPECT_EQ(jpeg->info.height, 3);
        EXPECT_FALSE(exported(3, {}, 0)); // GIF cannot be written
        EXPECT_FALSE(with_tree([](NativeTree& tree) { return tree.export_image({ 0, 1 }, 0, {}, 0); }));
        for (uint64_t key : { 42, 43 })
            with_tree([&](NativeTree& tree) { tree.release_decoded_image(key); });
    });
}

TEST(GtkServicesDisplay, PdfDocumentsAndFonts)
{
    run_app("pdf", [](App&) {
        using namespace qel_spec;
        qel_core::tree::PdfDocument document;
        document.title = "Quarterly";
        document.author = "Ada";
        document.pages.push_back({ red_square(50), 200, 100 });
        draw::Text text;
        text.text = "Hello";
        text.position = { 10, 10 };
        document.pages.push_back({ { text }, 300, 400 });
        auto output = std::make_shared<qel_core::tree::PdfOutput>();
        with_tree([&](NativeTree& tree) { tree.export_pdf(document, output); });
        ASSERT_FALSE(output->error) << *output->error;
        ASSERT_TRUE(starts_with(output->bytes, "%PDF-"));
        std::string pdf(output->bytes.begin(), output->bytes.end());
        EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
        EXPECT_NE(pdf.find("0 0 200 100"), std::string::npos);
        EXPECT_NE(pdf.find("0 0 300 400"), std::string::npos);
        EXPECT_NE(pdf.find("/Title"), std::string::npos);
        EXPECT_NE(pdf.find("/Author"), std::string::npos);

        // No pages still gives a finished document.
        with_tree([&](NativeTree& tree) { tree.export_pdf({}, output); });
        EXPECT_FALSE(output->error);
        EXPECT_TRUE(starts_with(output->bytes, "%PDF-"));

        auto families = with_tree([](NativeTree& tree) { return tree.font_families(); });
        ASSERT_FALSE(families.empty());
        EXPECT_TRUE(std::all_of(families.begin(), families.end(), [](auto& f) { return !f.name.empty(); }));
        EXPECT_TRUE(std::any_of(families.begin(), families.end(), [](auto& f) { return !f.faces.empty(); }));

        auto metrics = [](std::string_view t, double size) {
            qel_core::tree::FontDescription font;
            font.size = size;
            return with_tree([&](NativeTree& tree) { return tree.font_metrics(t, font); });
        };
        auto hello = metrics("Hello", 13);
        auto larger = metrics("Hello", 26);
        auto empty = metrics("", 13);
        ASSERT_TRUE(hello && larger && empty);
        EXPECT_GT(hello->logical_width, 0);
        EXPECT_GT(larger->logical_width, hello->logical_width * 1.5);
        EXPECT_GT(hello->baseline, 0);
        EXPECT_GT(hello->cap_height, 0);
        EXPECT_LT(hello->cap_height, hello->baseline + 0.01);
        EXPECT_EQ(empty->ink_width, 0);
        EXPECT_NEAR(empty->cap_height, hello->cap_height, 0.01);
    });
}

TEST(GtkServicesDisplay, PaintReportsArriveOnceAfterAFrame)
{
    run_app("paint", [](App& app) {
        LabelProps props = label_props_of("Painted");
        NodeId label = build("qel.label", qel::ErasedRef::of(props));
        attach(app.root(), label);
        relayout();
        spin_until([&] { return gtk_widget_get_mapped(app.widget(label)); });

        auto after = [](std::optional<NodeId> node, uint32_t request) {
            return with_tree([&](NativeTree& tree) { return tree.after_next_paint(node, request); });
        };
        ASSERT_TRUE(after(label, 5));
        EXPECT_TRUE(after(label, 5)); // the same request arms nothing more
        EXPECT_EQ(painted_reports(app, 5), 0u); // nothing before a frame
        EXPECT_TRUE(spin_until([&] { return painted_reports(app, 5) > 0; }));
        spin_for(100);
        EXPECT_EQ(painted_reports(app, 5), 1u);
        EXPECT_TRUE(after(label, 5)); // already painted: not again
        ASSERT_TRUE(after(std::nullopt, 6)); // the main window
        EXPECT_TRUE(spin_until([&] { return painted_reports(app, 6) > 0; }));
        spin_for(50);
        EXPECT_EQ(painted_reports(app, 5), 1u);
        EXPECT_EQ(painted_reports(app, 6), 1u);

        NodeId gone = build("qel.label", qel::ErasedRef::of(props));
        with_tree([&](NativeTree& tree) { tree.remove_node(gone); });
        EXPECT_EQ(after(gone, 7).error(), "window is gone");

        // Captures: the main root is the whole window, a node its own widget.
        auto window_png = with_tree([&](NativeTree& tree) { return tree.capture_node_image(app.root()); });
        auto label_png = with_tree([&](NativeTree& tree) { return tree.capture_node_image(label); });
        ASSERT_TRUE(window_png && label_png);
        EXPECT_EQ(png_size(*window_png).first, uint32_t(gtk_widget_get_width(GTK_WIDGET(app.window))));
        EXPECT_EQ(png_size(*label_png).first, uint32_t(gtk_widget_get_width(app.widget(label))));
    });
}

TEST(GtkServicesDisplay, NativeStateEdgeOvershootAndListMeasurements)
{
    run_app("state", [](App& app) {
        LabelProps props = label_props_of("Shown");
        NodeId label = build("qel.label", qel::ErasedRef::of(props));
        attach(app.root(), label);
        relayout();
        spin_until([&] { return gtk_widget_get_width(app.widget(label)) > 0; });
        auto shown = with_tree([&](NativeTree& tree) { return tree.native_state(label); });
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->visible && shown->drawable && shown->mapped && shown->sensitive);
        EXPECT_EQ(shown->label_text, "Shown");
        EXPECT_GT(shown->bounds.width, 0);
        with_tree([&](NativeTree& tree) { tree.set_visible(label, false); });
        auto hidden = with_tree([&](NativeTree& tree) { return tree.native_state(label); });
        EXPECT_FALSE(hidden->visible || hidden->drawable || hidden->mapped);
        EXPECT_EQ(hidden->bounds, qel_core::tree::Rect {});

        // Outside any window: visible but not drawable.
        GtkWidget* box = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        GtkWidget* password = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(password), "secret");
        gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
        gtk_box_append(GTK_BOX(box), password);
        auto entry_state = services::read_native_state(password);
        EXPECT_TRUE(entry_state.visible);
        EXPECT_FALSE(entry_state.drawable || entry_state.mapped);
        EXPECT_EQ(entry_state.entry_visible, false);
        EXPECT_EQ(entry_state.label_text, std::nullopt);
        gtk_entry_set_visibility(GTK_ENTRY(password), TRUE);
        EXPECT_EQ(services::read_native_state(password).label_text, "secret");
        GtkWidget* toggle = gtk_toggle_button_new_with_label("Bold");
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), TRUE);
        gtk_box_append(GTK_BOX(box), toggle);
        auto toggle_state = services::read_native_state(toggle);
        EXPECT_EQ(toggle_state.active, true);
        EXPECT_EQ(toggle_state.label_text, "Bold");
        gtk_widget_set_visible(box, FALSE);
        EXPECT_FALSE(services::read_native_state(toggle).visible);

        // Row counts of scrolled windows.
        GtkWidget* scrolled = g_object_ref_sink(gtk_scrolled_window_new());
        EXPECT_EQ(list_view_item_count(scrolled), 0u);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), box);
        EXPECT_EQ(list_view_item_count(scrolled), 0u); // a box is no list
        const char* rows[] = { "a", "b", "c", nullptr };
        auto* model = gtk_no_selection_new(G_LIST_MODEL(gtk_string_list_new(rows)));
        gtk_scrolled_window_set_child(
            GTK_SCROLLED_WINDOW(scrolled), gtk_list_view_new(GTK_SELECTION_MODEL(model), nullptr));
        EXPECT_EQ(list_view_item_count(scrolled), 3u);
        EXPECT_EQ(list_view_item_count(box), 0u);
        g_object_unref(box);

        // An item that is gone has no frame.
        WeakObject gone_item;
        EXPECT_FALSE(list_item_frame(scrolled, gone_item));
        g_object_unref(scrolled);

        // A bound item on screen: its row and content frames relative to the list; once its row is hidden, none.
        GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
        connect_signal<void(GtkSignalListItemFactory*, GtkListItem*)>(
            factory, "setup", [](GtkSignalListItemFactory*, GtkListItem* item) {
                GtkWidget* content = gtk_label_new("row");
                gtk_widget_set_size_request(content, -1, 30);
                gtk_list_item_set_child(item, content);
            });
        auto first_item = std::make_shared<WeakObject>();
        connect_signal<void(GtkSignalListItemFactory*, GtkListItem*)>(
            factory, "bind", [first_item](GtkSignalListItemFactory*, GtkListItem* item) {
                if (gtk_list_item_get_position(item) == 0)
                    first_item->set(item);
            });
        const char* more_rows[] = { "a", "b", "c", nullptr };
        GtkWidget* list = gtk_list_view_new(
            GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(gtk_string_list_new(more_rows)))), factory);
        gtk_widget_set_size_request(list, 200, 150);
        gtk_fixed_put(GTK_FIXED(app.widget(app.root())), list, 0, 0);
        ASSERT_TRUE(spin_until([&] {
            gpointer item = first_item->get();
            if (item)
                g_object_unref(item);
            return item && gtk_widget_get_height(list) > 0;
        }));
        spin_for(50);
        auto frame = list_item_frame(list, *first_item);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->position, 0u);
        EXPECT_FLOAT_EQ(frame->row[1], 0);
        EXPECT_GE(frame->row[3], 30);
        EXPECT_GE(frame->content[1], frame->row[1]);
        EXPECT_GT(frame->content[2], 0);
        auto* item = GTK_LIST_ITEM(first_item->get());
        gtk_widget_set_visible(gtk_widget_get_parent(gtk_list_item_get_child(item)), FALSE);
        g_object_unref(item);
        EXPECT_FALSE(list_item_frame(list, *first_item));
        gtk_fixed_remove(GTK_FIXED(app.widget(app.root())), list);

        // The scrolled window's edge overshoot reports the watched value to its node.
        qel_core::tree::ScrollProps scroll_props;
        NodeId scroll = build("qel.scroll", qel::ErasedRef::of(scroll_props));
        attach(app.root(), scroll);
        GtkWidget* scroll_widget = app.widget(scroll);
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scroll_widget));
        with_tree([&](NativeTree& tree) {
            tree.watch_edge_overshoot(scroll, 3);
            tree.watch_edge_overshoot(scroll, 4); // the later value replaces the earlier one, on one connection
            tree.watch_edge_overshoot(label, 5); // no scrolled window: nothing to watch
        });
        g_signal_emit_by_name(scroll_widget, "edge-overshot", GTK_POS_BOTTOM);
        std::vector<std::pair<uint64_t, uint64_t>> reported;
        for (auto& [target, payload] : app.events)
            if (auto* word = std::get_if<event::Word38>(&payload))
                reported.emplace_back(target, word->value);
        EXPECT_EQ(reported, (std::vector<std::pair<uint64_t, uint64_t>> { { scroll.word(), 4 } }));
    });
}

TEST(GtkServicesDisplay, PdfDocumentsReadBackInAViewer)
{
    run_app("pdf-viewer", [](App&) {
        qel_core::tree::PdfDocument document;
        document.title = "Quarterly";
        document.author = "Ada";
        document.pages.push_back({ red_square(50), 200, 100 });
        document.pages.push_back({ red_square(10), 300, 400 });
        auto output = std::make_shared<qel_core::tree::PdfOutput>();
        with_tree([&](NativeTree& tree) { tree.export_pdf(document, output); });
        ASSERT_FALSE(output->error);
        qel::testing::TempDir dir;
        std::string file = (dir.path() / "out.pdf").string();
        ASSERT_TRUE(g_file_set_contents(
            file.c_str(), reinterpret_cast<const char*>(output->bytes.data()), gssize(output->bytes.size()), nullptr));
        auto info = run_tool({ "pdfinfo", "-f", "1", "-l", "2", file });
        ASSERT_TRUE(info) << "pdfinfo (poppler-utils) could not read the document";
        // Runs of spaces are the tool's alignment: read as one.
        std::string text;
        for (char c : *info)
            if (c != ' ' || text.empty() || text.back() != ' ')
                text.push_back(c);
        for (const char* line : { "Title: Quarterly", "Author: Ada", "Pages: 2", "Page 1 size: 200 x 100 pts",
                 "Page 2 size: 300 x 400 pts" })
            EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

        // Page one drawn by a viewer at 72 dpi: the red square over the page's white.
        std::string prefix = (dir.path() / "page").string();
        ASSERT_TRUE(run_tool({ "pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", "-png", file, prefix }));
        GdkTexture* page = gdk_texture_new_from_filename((prefix + ".png").c_str(), nullptr);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(gdk_texture_get_width(page), 200);
        EXPECT_EQ(gdk_texture_get_height(page), 100);
        std::vector<uint32_t> pixels(200 * 100);
        gdk_texture_download(page, reinterpret_cast<guchar*>(pixels.data()), 200 * 4);
        g_object_unref(page);
        EXPECT_EQ(pixels[10 * 200 + 10], 0xFFFF0000u);
        EXPECT_EQ(pixels[50 * 200 + 150], 0xFFFFFFFFu);

        // No pages: a finished document of its own 1 × 1 page that a viewer still opens.
        with_tree([&](NativeTree& tree) { tree.export_pdf({}, output); });
        ASSERT_FALSE(output->error);
        ASSERT_TRUE(g_file_set_contents(
            file.c_str(), reinterpret_cast<const char*>(output->bytes.data()), gssize(output->bytes.size()), nullptr));
        EXPECT_TRUE(run_tool({ "pdfinfo", file }));
    });
}

TEST(GtkServicesDisplay, CapturesAndTheirScale)
{
    run_app("capture-scale", [](App& app) {
        GtkWidget* loose = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        EXPECT_EQ(capture_widget_png(loose).error(), "zero-size window");
        g_object_unref(loose);

        // Two small squares in opposite corners: the capture takes the drawing's bounds, and the middle, which nothing
        // covers, stays transparent unless a capture scale lays the window colour under it.
        GtkWidget* empty = gtk_drawing_area_new();
        gtk_widget_set_size_request(empty, 40, 30);
        gtk_drawing_area_set_draw_func(
            GTK_DRAWING_AREA(empty),
            [](GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
                cairo_set_source_rgb(cr, 1, 0, 0);
                cairo_rectangle(cr, 0, 0, 4, 4);
                cairo_rectangle(cr, 36, 26, 4, 4);
                cairo_fill(cr);
            },
            nullptr, nullptr);
        gtk_fixed_put(GTK_FIXED(app.widget(app.root())), empty, 10, 10);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(empty) == 40; }));
        struct Case {
            const char* scale; // null: unset
            std::pair<uint32_t, uint32_t> size;
            uint32_t middle;
        };
        const Case cases[] = {
            { nullptr, { 40, 30 }, 0 },
            { "2", { 80, 60 }, 0xFFFAFAFBu },
            { " 0.5 ", { 20, 15 }, 0xFFFAFAFBu },
            { "5", { 40, 30 }, 0 },
            { "abc", { 40, 30 }, 0 },
        };
        for (const Case& c : cases) {
            if (c.scale)
                setenv("QEL_CAPTURE_SCALE", c.scale, 1);
            else
                unsetenv("QEL_CAPTURE_SCALE");
            ImageResult png = capture_widget_png(empty);
            ASSERT_TRUE(png) << png.error();
            ASSERT_EQ(png_size(*png), c.size) << (c.scale ? c.scale : "unset");
            EXPECT_EQ(png_pixel(*png, int(c.size.first) / 2, int(c.size.second) / 2), c.middle)
                << (c.scale ? c.scale : "unset");
            EXPECT_EQ(png_pixel(*png, 1, 1), 0xFFFF0000u);
        }
        AdwStyleManager* style = adw_style_manager_get_default();
        adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_FORCE_DARK);
        setenv("QEL_CAPTURE_SCALE", "2", 1);
        ImageResult dark = capture_widget_png(empty);
        adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_DEFAULT);
        unsetenv("QEL_CAPTURE_SCALE");
        ASSERT_TRUE(dark);
        EXPECT_EQ(png_pixel(*dark, 40, 30), 0xFF222226u);

        // A dialog's root reports its paint only once the dialog has been on screen for 400 ms.
        GtkWidget* shown_content = g_object_ref_sink(gtk_fixed_new());
        auto shown = open_dialog_window(shown_content, app.window, 0, qel_core::tree::WindowOptions {}, 2, nullptr);
        ASSERT_TRUE(services::after_next_paint(shown_content, nullptr, 31));
        ASSERT_TRUE(spin_until([&] { return painted_reports(app, 31) > 0; }));
        ASSERT_TRUE(shown->presented_at);
        EXPECT_GE(std::chrono::steady_clock::now() - *shown->presented_at, std::chrono::milliseconds(400));
        auto sheet = capture_node_widget(shown_content);
        EXPECT_TRUE(sheet) << sheet.error();
        release_dialog_window(shown);
        g_object_unref(shown_content);

        // A dialog window's root before its dialog exists has nothing to capture.
        GtkWidget* content = g_object_ref_sink(gtk_fixed_new());
        auto dialog = open_dialog_window(content, app.window, 0, qel_core::tree::WindowOptions {}, 1, nullptr);
        EXPECT_EQ(capture_node_widget(content).error(), "dialog not presented");
        release_dialog_window(dialog);
        g_object_unref(content);
        gtk_fixed_remove(GTK_FIXED(app.widget(app.root())), empty);
    });
}

} // namespace
