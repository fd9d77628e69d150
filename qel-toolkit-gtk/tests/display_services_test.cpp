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

// The length check comes first so that std::equal never reads past the end of short or empty
// input. The prefix characters are cast because char may be signed: byte 0x89 would otherwise
// compare as -119 against 137.
bool starts_with(const ImageBytes& bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), bytes.begin(), [](char a, uint8_t b) { return uint8_t(a) == b; });
}

// Holds no zero byte, so the length taken from the literal covers the whole signature.
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

// One opaque red fill from the origin, in drawing units rather than pixels: size 6 at scale 2
// covers 12 × 12 pixels. What it leaves uncovered stays transparent in a bitmap, which the pixel
// checks below rely on.
qel_core::tree::DrawingCommands red_square(double size)
{
    using namespace qel_spec;
    return { draw::Fill { geometry::Rect { { 0, 0, size, size } }, paint::Solid { { 1, 0, 0, 1 } } } };
}

using qel_core::app::NativeImageResult;
using qel_core::tree::ImageExportError;
using qel_core::tree::ImageExportOptions;
using qel_core::tree::ImageExportResult;
using qel_core::tree::ImageFormat;
using qel_core::tree::PdfExportResult;

// Raised before each request, so the first id sent is 1001. Ids must not repeat within a run:
// services_answer searches all events since the start and returns the first match, so a reused id
// would find an old answer. The small ids that the paint tests pick by hand stay clear of this
// range.
uint64_t g_services_request = 1000;

// The answer of kind E dispatched for the request; each answers before its call returns.
template<typename E> const E* services_answer(const App& app, uint64_t request)
{
    // Kind, request id and the absence of a target node must all match. The pointer returned
    // refers into app.events, so the callers copy the result out before they make another request.
    for (auto& [target, payload] : app.events)
        if (auto* answer = std::get_if<E>(&payload);
            answer && answer->request_id == request && target == qel_core::tree::no_target)
            return answer;
    // The helpers below turn null into a test failure plus an error result, so the calling test
    // goes on without dereferencing it.
    return nullptr;
}

// Has the tree draw into a bitmap kept under `handle` and copies the result out of the answering
// event. Width and height are in drawing units and are multiplied by the scale: 10 × 6 at scale 2
// gives 20 × 12 pixels.
[[nodiscard]] NativeImageResult drawn(const App& app, uint64_t handle, const qel_core::tree::DrawingCommands& drawing,
    double width, double height, double scale = 1)
{
    uint64_t request = ++g_services_request;
    with_tree([&](NativeTree& tree) { tree.render_to_image(request, handle, drawing, { width, height }, scale); });
    auto* answer = services_answer<event::CaptureDrawn>(app, request);
    EXPECT_TRUE(answer);
    // The event carries its result type-erased, and the downcast is dereferenced unchecked, so the
    // type named here has to be the one the service stored.
    return answer ? *answer->drawing->downcast<NativeImageResult>() : std::unexpected(std::string("no answer"));
}

// Same path as drawn, but the image comes from encoded bytes and the answer is a CaptureReady
// event. A failed decode is an ordinary error result here; only a missing answer fails the test by
// itself.
[[nodiscard]] NativeImageResult decoded(const App& app, uint64_t handle, const ImageBytes& bytes)
{
    uint64_t request = ++g_services_request;
    with_tree([&](NativeTree& tree) { tree.decode_image(request, handle, bytes); });
    auto* answer = services_answer<event::CaptureReady>(app, request);
    EXPECT_TRUE(answer);
    return answer ? *answer->image->downcast<NativeImageResult>() : std::unexpected(std::string("no answer"));
}

// Encodes the image kept under `handle`. A missing answer is returned as CannotEncode, which some
// tests expect as a proper result, so the EXPECT_TRUE below is what tells the two apart.
[[nodiscard]] ImageExportResult exported(const App& app, uint64_t handle, const ImageExportOptions& options)
{
    uint64_t request = ++g_services_request;
    with_tree([&](NativeTree& tree) { tree.export_image(request, handle, options); });
    auto* answer = services_answer<event::ImageExported>(app, request);
    EXPECT_TRUE(answer);
    return answer ? *answer->data->downcast<ImageExportResult>() : std::unexpected(ImageExportError::CannotEncode);
}

// Takes the maximum size before the quality, as more tests need it, while the options record lists
// quality first; the order is swapped in the return.
ImageExportOptions as(ImageFormat format, std::optional<std::pair<double, double>> max_size = std::nullopt,
    std::optional<double> quality = std::nullopt)
{
    return ImageExportOptions { format, quality, max_size };
}

// Needs no handle: the document holds its pages' drawings itself, and the finished bytes come back
// in the event.
[[nodiscard]] PdfExportResult pdf_of(const App& app, const qel_core::tree::PdfDocument& document)
{
    uint64_t request = ++g_services_request;
    with_tree([&](NativeTree& tree) { tree.export_pdf(request, document); });
    auto* answer = services_answer<event::PdfExported>(app, request);
    EXPECT_TRUE(answer);
    return answer ? *answer->data->downcast<PdfExportResult>() : std::unexpected(std::string("no answer"));
}

// PNG bytes of a drawing, through a bitmap kept under a passing handle.
ImageBytes rendered(
    const App& app, const qel_core::tree::DrawingCommands& drawing, double width, double height, double scale = 1)
{
    // Must differ from the handles the tests keep images under (40 to 53), since drawing under a
    // handle replaces what it held.
    constexpr uint64_t passing = 999;
    NativeImageResult bitmap = drawn(app, passing, drawing, width, height, scale);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one. The error text is read only when the check fails.
    EXPECT_TRUE(bitmap) << bitmap.error();
    ImageExportResult png = exported(app, passing, as(ImageFormat::Png));
    // Released only after the export, which finds the bitmap through its handle.
    with_tree([](NativeTree& tree) { tree.release_decoded_image(passing); });
    EXPECT_TRUE(png);
    // Empty bytes after a failure are harmless to the checks that follow: starts_with answers
    // false and png_pixel answers 0.
    return png.value_or(ImageBytes {});
}

// The pixel of a PNG as 0xAARRGGBB (premultiplied, as textures download), or 0 when the PNG does not decode.
uint32_t png_pixel(const ImageBytes& png, int x, int y)
{
    // g_bytes_new copies the data and the texture keeps what it needs, so this function's
    // reference can be dropped before the texture is used.
    GBytes* bytes = g_bytes_new(png.data(), png.size());
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    if (!texture)
        return 0;
    // The buffer has one 32-bit value per pixel and no padding between rows, so the row stride
    // passed to the download is width × 4 bytes. The download writes each pixel in the machine's
    // own byte order, which lets it be read as a single 0xAARRGGBB number.
    int width = gdk_texture_get_width(texture);
    std::vector<uint32_t> pixels(size_t(width) * size_t(gdk_texture_get_height(texture)));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), size_t(width) * 4);
    g_object_unref(texture);
    // Rows follow one another: pixel (11, 11) of an image 20 wide is at index 11 × 20 + 11 = 231.
    // An index past the end throws instead of reading foreign memory.
    return pixels.at(size_t(y) * size_t(width) + size_t(x));
}

// Runs a command line and answers its standard output, or none when it fails.
std::optional<std::string> run_tool(const std::vector<std::string>& argv)
{
    // GLib wants a null-terminated array of mutable pointers. They borrow the strings of `argv`,
    // which outlives the call because the spawn is synchronous.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char* out = nullptr;
    int status = 0;
    // Looks the program up in PATH and fails here when it cannot be started, for instance because
    // it is not installed. Its standard error is not captured and goes to the test's own.
    if (!g_spawn_sync(
            nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status, nullptr))
        return std::nullopt;
    // Copied before the buffer GLib allocated is freed. The exit status is checked afterwards, so
    // output from a tool that ended with an error is dropped.
    std::string text = out ? out : "";
    g_free(out);
    if (!g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    return text;
}

// Counts the reports instead of only finding one, so a test can tell a single report from a
// repeated one. It looks at all events since the app started.
size_t painted_reports(const App& app, uint32_t request)
{
    return size_t(std::count_if(app.events.begin(), app.events.end(), [&](auto& e) {
        auto* named = std::get_if<event::Named>(&e.second);
        return named && named->name == "qel:painted" && named->number == request;
    }));
}

// Follows one handle through drawing, replacement at another scale, refused drawings and release.
TEST(GtkServicesDisplay, BitmapsAreDrawnUnderTheirHandles)
{
    run_app("bitmaps", [](App& app) {
        NativeImageResult bitmap = drawn(app, 40, red_square(6), 10, 6);
        ASSERT_TRUE(bitmap) << bitmap.error();
        EXPECT_EQ(bitmap->handle, 40u);
        // Width and height are in pixels, and the format is Unknown because the bitmap was drawn
        // and not read from encoded data.
        EXPECT_EQ(bitmap->info, (qel_core::tree::ImageInfo { 10, 6, 1.0, ImageFormat::Unknown, true }));
        // The tree's table must hold the same record that the answer reported.
        EXPECT_EQ(with_tree([](NativeTree& tree) { return tree.decoded_image_info(40); }), bitmap->info);
        ImageExportResult png = exported(app, 40, as(ImageFormat::Png));
        ASSERT_TRUE(png);
        ASSERT_TRUE(starts_with(*png, png_signature));
        EXPECT_EQ(png_size(*png), (std::pair<uint32_t, uint32_t> { 10, 6 }));

        // At scale 2 the bitmap has twice the pixels and the drawing covers twice as many: 12 of 20 across.
        bitmap = drawn(app, 40, red_square(6), 10, 6, 2);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->info, (qel_core::tree::ImageInfo { 20, 12, 2.0, ImageFormat::Unknown, true }));
        png = exported(app, 40, as(ImageFormat::Png));
        ASSERT_TRUE(png);
        // These two pixels sit on either side of the edge: the square ends at 6 × 2 = 12, so
        // column 11 is the last red one and column 12 the first transparent one.
        EXPECT_EQ(png_pixel(*png, 11, 11), 0xFFFF0000u);
        EXPECT_EQ(png_pixel(*png, 12, 5), 0u);

        // Sizes without area, beyond the drawing library's limits or over the pixel bound are answered with a text
        // and keep nothing; the handle's earlier bitmap stays.
        struct BadSize {
            double width, height, scale;
        };
        // NaN is in the list because it compares false with everything, so a plain test for "zero
        // or less" lets it through. 3e9 does not fit a signed 32-bit integer, and 10 × 10 only
        // becomes too large once multiplied by its scale, to 10,000,000 pixels a side.
        for (BadSize size :
            { BadSize { 0, 5, 1 }, { std::nan(""), 5, 1 }, { 40000, 10, 1 }, { 3e9, 1, 1 }, { 10, 10, 1e6 } }) {
            // Handle 41 has held nothing so far, so the lookup after the loop can show that none
            // of the refused drawings left an entry.
            NativeImageResult refused = drawn(app, 41, {}, size.width, size.height, size.scale);
            ASSERT_FALSE(refused) << size.width << " " << size.height << " " << size.scale;
            EXPECT_FALSE(refused.error().empty());
        }
        // Aimed at the occupied handle 40, so that the width of 20 read below proves a refusal
        // leaves the earlier bitmap in place. The text writes the size in full digits, not as
        // 3e+09.
        EXPECT_EQ(drawn(app, 40, {}, 3e9, 1).error(), "the image is too large: 3000000000 × 1 pixels");
        EXPECT_FALSE(with_tree([](NativeTree& tree) { return tree.decoded_image_info(41); }));
        EXPECT_EQ(with_tree([](NativeTree& tree) { return tree.decoded_image_info(40); })->width, 20u);
        with_tree([](NativeTree& tree) { tree.release_decoded_image(40); });
    });
}

// Makes its own PNG with rendered, so decoding is tested without an image file.
TEST(GtkServicesDisplay, ImagesDecodeUnderTheirHandles)
{
    run_app("images", [](App& app) {
        ImageBytes png = rendered(app, red_square(6), 10, 6);
        ASSERT_TRUE(starts_with(png, png_signature));

        // The request id tags the answer; the handle names the image.
        NativeImageResult result = decoded(app, 41, png);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->handle, 41u);
        // Unlike a drawn bitmap, a decoded image knows its format.
        EXPECT_EQ(result->info, (qel_core::tree::ImageInfo { 10, 6, 1.0, ImageFormat::Png, true }));
        EXPECT_EQ(with_tree([](NativeTree& tree) { return tree.decoded_image_info(41); }), result->info);

        // Bytes that are no image answer a failure and leave the table alone.
        EXPECT_FALSE(decoded(app, 41, ImageBytes { 1, 2, 3 }));
        // The failed decode named the same handle 41, so the entry found here is the image from
        // before.
        EXPECT_TRUE(with_tree([](NativeTree& tree) { return tree.decoded_image_info(41); }));

        // A GIF keeps its format; it cannot be written back as GIF, but can as PNG.
        const uint8_t gif[] = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0, 0, 0, '!', 0xf9, 4,
            0, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';' };
        NativeImageResult as_gif = decoded(app, 45, ImageBytes(std::begin(gif), std::end(gif)));
        ASSERT_TRUE(as_gif) << as_gif.error();
        // decode_image is given bytes alone, with no file name or type, so the format has to come
        // from the data itself.
        EXPECT_EQ(as_gif->info.format, ImageFormat::Gif);
        // The image came from a GIF, yet asking for GIF still fails: the bytes it was decoded from
        // are not handed back.
        EXPECT_EQ(exported(app, 45, as(ImageFormat::Gif)), std::unexpected(ImageExportError::CannotEncode));
        ImageExportResult gif_as_png = exported(app, 45, as(ImageFormat::Png));
        ASSERT_TRUE(gif_as_png);
        EXPECT_TRUE(starts_with(*gif_as_png, png_signature));

        // A kept image is drawn, scaled, by drawings that name its handle: the red square covers the left 12 of 20.
        using namespace qel_spec;
        // Drawing the 10 × 6 image into 20 × 12 doubles it, so its red columns 0 to 5 become 0 to
        // 11. The pixels checked, in columns 2 and 17, keep away from the edge at 12, where
        // scaling may blend the colours.
        ImageBytes composed = rendered(app, { draw::Image { std::nullopt, 41, { 0, 0, 20, 12 }, 1 } }, 20, 12);
        EXPECT_EQ(png_pixel(composed, 2, 5), 0xFFFF0000u);
        EXPECT_EQ(png_pixel(composed, 17, 5), 0u);

        // A released handle is gone: no info, and exporting it answers that there is no image.
        with_tree([](NativeTree& tree) { tree.release_decoded_image(41); });
        with_tree([](NativeTree& tree) { tree.release_decoded_image(41); }); // releasing twice does nothing
        EXPECT_FALSE(with_tree([](NativeTree& tree) { return tree.decoded_image_info(41); }));
        // PNG can be written, so the error can only come from the missing handle. This keeps
        // NoImage distinct from CannotEncode.
        EXPECT_EQ(exported(app, 41, as(ImageFormat::Png)), std::unexpected(ImageExportError::NoImage));
        with_tree([](NativeTree& tree) { tree.release_decoded_image(45); });
    });
}

// Exports one small image in each format, with and without a size limit, then checks JPEG quality
// and the scaling of a larger image.
TEST(GtkServicesDisplay, ImagesExportInTheirFormats)
{
    run_app("exports", [](App& app) {
        ImageBytes png = rendered(app, red_square(6), 10, 6);
        ASSERT_TRUE(decoded(app, 50, png));
        using Size = std::pair<uint32_t, uint32_t>;
        // The maximum size shrinks the image to fit, keeping its proportions, and never grows it.
        ImageExportResult small = exported(app, 50, as(ImageFormat::Png, std::pair { 3.0, 3.0 }));
        ASSERT_TRUE(small);
        // The factor is the smaller of 3/10 and 3/6, so 0.3, which gives 3 × 1.8; the height comes
        // out as 2 whole pixels.
        EXPECT_EQ(png_size(*small), (Size { 3, 2 }));
        // The factor would be 200 here, and enlarging is ruled out, so the size stays 10 × 6.
        ImageExportResult unscaled = exported(app, 50, as(ImageFormat::Png, std::pair { 2000.0, 2000.0 }));
        ASSERT_TRUE(unscaled);
        EXPECT_EQ(png_size(*unscaled), (Size { 10, 6 }));
        // Each format is written once at full size and once scaled by 0.5 to 5 × 3, since a limit
        // must not change which formats work.
        for (auto max_size : { std::optional<std::pair<double, double>>(), std::optional(std::pair { 5.0, 3.0 }) }) {
            ImageExportResult tiff = exported(app, 50, as(ImageFormat::Tiff, max_size));
            ASSERT_TRUE(tiff);
            EXPECT_TRUE(starts_with(*tiff, std::string_view("II*\0", 4)) || starts_with(*tiff, "MM\0*"));
            ImageExportResult bmp = exported(app, 50, as(ImageFormat::Bmp, max_size));
            ASSERT_TRUE(bmp);
            EXPECT_TRUE(starts_with(*bmp, "BM"));
        }
        // WebP, GIF and HEIF cannot be written, with or without a maximum size.
        for (ImageFormat format : { ImageFormat::WebP, ImageFormat::Gif, ImageFormat::Heif, ImageFormat::Unknown }) {
            // Unknown is refused as well, so exporting a bitmap made by drawn requires naming a
            // real format.
            EXPECT_EQ(exported(app, 50, as(format)), std::unexpected(ImageExportError::CannotEncode));
            EXPECT_EQ(
                exported(app, 50, as(format, std::pair { 5.0, 5.0 })), std::unexpected(ImageExportError::CannotEncode));
        }

        // JPEG quality is clamped to 0..1 and written as a whole percentage: 1.7 writes what 1 does, -0.3 what 0
        // does.
        auto jpeg
            = [&](std::optional<double> quality) { return exported(app, 50, as(ImageFormat::Jpeg, {}, quality)); };
        ImageExportResult best = jpeg(1.0), worst = jpeg(0.0);
        ASSERT_TRUE(best && worst);
        EXPECT_TRUE(starts_with(*best, "\xff\xd8\xff"));
        // File size stands in for quality: the same pixels at the highest setting must take more
        // bytes than at the lowest.
        EXPECT_GT(best->size(), worst->size());
        // Compares the complete files byte for byte, which works because the same pixels at the
        // same quality encode identically.
        EXPECT_EQ(jpeg(1.7), best);
        EXPECT_EQ(jpeg(-0.3), worst);
        // Without a quality the encoder's default applies; only success is checked, as the value
        // is not fixed by this test.
        EXPECT_TRUE(jpeg(std::nullopt));
        ASSERT_TRUE(decoded(app, 51, *best));
        EXPECT_EQ(with_tree([](NativeTree& tree) { return tree.decoded_image_info(51); })->format, ImageFormat::Jpeg);

        // A 1000 × 500 image within 100 × 100 as JPEG is 100 × 50; within 2000 × 2000 it keeps its size.
        ASSERT_TRUE(drawn(app, 52, red_square(10), 1000, 500));
        for (auto [limit, expected] : { std::pair { 100.0, Size { 100, 50 } }, { 2000.0, Size { 1000, 500 } } }) {
            ImageExportResult large = exported(app, 52, as(ImageFormat::Jpeg, std::pair { limit, limit }, 0.9));
            ASSERT_TRUE(large);
            // The size is read by decoding the JPEG again. Handle 53 is reused in the second
            // round, which replaces the first round's image.
            NativeImageResult read_back = decoded(app, 53, *large);
            ASSERT_TRUE(read_back);
            EXPECT_EQ(Size(read_back->info.width, read_back->info.height), expected);
        }
        for (uint64_t handle : { 50, 51, 52, 53 })
            with_tree([&](NativeTree& tree) { tree.release_decoded_image(handle); });
    });
}

// Looks at the PDF's raw bytes, then at the font list and text measurements.
// PdfDocumentsReadBackInAViewer reads a document back with separate tools.
TEST(GtkServicesDisplay, PdfDocumentsAndFonts)
{
    run_app("pdf", [](App& app) {
        using namespace qel_spec;
        qel_core::tree::PdfDocument document;
        document.title = "Quarterly";
        document.author = "Ada";
        document.pages.push_back({ red_square(50), 200, 100 });
        draw::Text text;
        text.text = "Hello";
        text.position = { 10, 10 };
        document.pages.push_back({ { text }, 300, 400 });
        PdfExportResult output = pdf_of(app, document);
        ASSERT_TRUE(output) << output.error();
        ASSERT_TRUE(starts_with(*output, "%PDF-"));
        std::string pdf(output->begin(), output->end());
        // The page count and page boxes are searched for as plain text, so this holds only while
        // the writer leaves those objects uncompressed.
        EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
        EXPECT_NE(pdf.find("0 0 200 100"), std::string::npos);
        EXPECT_NE(pdf.find("0 0 300 400"), std::string::npos);
        // Only the keys are looked for, because a PDF may encode the values in several ways; the
        // values themselves are checked through pdfinfo in the viewer test.
        EXPECT_NE(pdf.find("/Title"), std::string::npos);
        EXPECT_NE(pdf.find("/Author"), std::string::npos);

        // No pages still gives a finished document.
        output = pdf_of(app, {});
        ASSERT_TRUE(output);
        EXPECT_TRUE(starts_with(*output, "%PDF-"));

        auto families = with_tree([](NativeTree& tree) { return tree.font_families(); });
        // Needed before the all_of below, which would be true for an empty list.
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
        // Twice the font size should give about twice the width; 1.5 leaves room for hinting and
        // rounding to whole pixels.
        EXPECT_GT(larger->logical_width, hello->logical_width * 1.5);
        EXPECT_GT(hello->baseline, 0);
        EXPECT_GT(hello->cap_height, 0);
        // The baseline is measured down from the top of the line, so capitals standing on it must
        // not reach above that top. The 0.01 absorbs floating-point error.
        EXPECT_LT(hello->cap_height, hello->baseline + 0.01);
        EXPECT_EQ(empty->ink_width, 0);
        // Cap height belongs to the font and not to the text, so the empty string must report the
        // same value as "Hello", although it has no ink.
        EXPECT_NEAR(empty->cap_height, hello->cap_height, 0.01);
    });
}

// Arms reports by request id and counts how often each arrives; the node form and the main window
// form are both used.
TEST(GtkServicesDisplay, PaintReportsArriveOnceAfterAFrame)
{
    run_app("paint", [](App& app) {
        LabelProps props = label_props_of("Painted");
        NodeId label = build("qel.label", qel::ErasedRef::of(props));
        attach(app.root(), label);
        relayout();
        // A widget that is not mapped takes part in no frame, so a report armed before this would
        // depend on when the window shows.
        spin_until([&] { return gtk_widget_get_mapped(app.widget(label)); });

        auto after = [](std::optional<NodeId> node, uint32_t request) {
            return with_tree([&](NativeTree& tree) { return tree.after_next_paint(node, request); });
        };
        ASSERT_TRUE(after(label, 5));
        EXPECT_TRUE(after(label, 5)); // the same request arms nothing more
        // The main loop has not run since the request was armed, so no frame can have been painted
        // in between.
        EXPECT_EQ(painted_reports(app, 5), 0u); // nothing before a frame
        EXPECT_TRUE(spin_until([&] { return painted_reports(app, 5) > 0; }));
        // Waits past the first report so that a second one, if it were sent, would have time to
        // arrive before the count.
        spin_for(100);
        EXPECT_EQ(painted_reports(app, 5), 1u);
        // Asking again for a request already reported succeeds but arms nothing. The count of 5 is
        // checked again below, after the window has painted for request 6.
        EXPECT_TRUE(after(label, 5)); // already painted: not again
        ASSERT_TRUE(after(std::nullopt, 6)); // the main window
        EXPECT_TRUE(spin_until([&] { return painted_reports(app, 6) > 0; }));
        spin_for(50);
        EXPECT_EQ(painted_reports(app, 5), 1u);
        EXPECT_EQ(painted_reports(app, 6), 1u);

        // Built and then removed, so the id is one that used to be valid; asking for its paint
        // must give an error instead of a report that cannot come.
        NodeId gone = build("qel.label", qel::ErasedRef::of(props));
        with_tree([&](NativeTree& tree) { tree.remove_node(gone); });
        EXPECT_EQ(after(gone, 7).error(), "window is gone");

        // Captures: the main root is the whole window, a node its own widget.
        auto window_png = with_tree([&](NativeTree& tree) { return tree.capture_node_image(app.root()); });
        auto label_png = with_tree([&](NativeTree& tree) { return tree.capture_node_image(label); });
        ASSERT_TRUE(window_png && label_png);
        // Without a capture scale a widget's width in layout units equals the PNG's width in
        // pixels; the CapturesAndTheirScale test shows how QEL_CAPTURE_SCALE changes that.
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
        // The bounds are checked below and exist only after layout, so the label must have been
        // given a size first.
        spin_until([&] { return gtk_widget_get_width(app.widget(label)) > 0; });
        auto shown = with_tree([&](NativeTree& tree) { return tree.native_state(label); });
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->visible && shown->drawable && shown->mapped && shown->sensitive);
        EXPECT_EQ(shown->label_text, "Shown");
        ASSERT_TRUE(shown->bounds);
        EXPECT_GT(shown->bounds->width, 0);
        with_tree([&](NativeTree& tree) { tree.set_visible(label, false); });
        auto hidden = with_tree([&](NativeTree& tree) { return tree.native_state(label); });
        EXPECT_FALSE(hidden->visible || hidden->drawable || hidden->mapped);
        // A hidden widget has no bounds at all, rather than a rectangle of size zero.
        EXPECT_FALSE(hidden->bounds);

        // Outside any window: visible but not drawable.
        GtkWidget* box = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        GtkWidget* password = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(password), "secret");
        gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
        // The box takes over the new entry's floating reference, so dropping the box at the end
        // frees its children too.
        gtk_box_append(GTK_BOX(box), password);
        auto entry_state = services::read_native_state(password);
        EXPECT_TRUE(entry_state.visible);
        EXPECT_FALSE(entry_state.drawable || entry_state.mapped);
        EXPECT_EQ(entry_state.entry_visible, false);
        // While the entry hides its characters the state leaves the text out entirely; the same
        // entry with visibility switched on reports it below.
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
        // The toggle's own flag is still set, so the state reports effective visibility, which a
        // hidden parent takes away.
        EXPECT_FALSE(services::read_native_state(toggle).visible);

        // Row counts of scrolled windows.
        GtkWidget* scrolled = g_object_ref_sink(gtk_scrolled_window_new());
        EXPECT_EQ(list_view_item_count(scrolled), 0u);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), box);
        // GtkBox cannot scroll by itself, so GTK puts a viewport between it and the scrolled
        // window; the count must be 0 through that as well.
        EXPECT_EQ(list_view_item_count(scrolled), 0u); // a box is no list
        const char* rows[] = { "a", "b", "c", nullptr };
        auto* model = gtk_no_selection_new(G_LIST_MODEL(gtk_string_list_new(rows)));
        // Replacing the child drops the scrolled window's hold on the box, which lives on through
        // the test's own reference. The list has no factory and so builds no row content: the 3
        // comes from its model.
        gtk_scrolled_window_set_child(
            GTK_SCROLLED_WINDOW(scrolled), gtk_list_view_new(GTK_SELECTION_MODEL(model), nullptr));
        EXPECT_EQ(list_view_item_count(scrolled), 3u);
        EXPECT_EQ(list_view_item_count(box), 0u);
        g_object_unref(box);

        // An item that is gone has no frame.
        WeakObject gone_item;
        // A default-constructed weak reference points to nothing, the same as one whose item has
        // been destroyed.
        EXPECT_FALSE(list_item_frame(scrolled, gone_item));
        g_object_unref(scrolled);

        // A bound item on screen: its row and content frames relative to the list; once its row is hidden, none.
        GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
        connect_signal<void(GtkSignalListItemFactory*, GtkListItem*)>(
            factory, "setup", [](GtkSignalListItemFactory*, GtkListItem* item) {
                GtkWidget* content = gtk_label_new("row");
                // A minimum height of 30, with the width left natural, gives the row check below a
                // known lower bound.
                gtk_widget_set_size_request(content, -1, 30);
                gtk_list_item_set_child(item, content);
            });
        // Shared with the bind handler, which the factory keeps for as long as the list may bind
        // rows. The reference inside is weak, so the test does not keep the list item alive.
        auto first_item = std::make_shared<WeakObject>();
        connect_signal<void(GtkSignalListItemFactory*, GtkListItem*)>(
            factory, "bind", [first_item](GtkSignalListItemFactory*, GtkListItem* item) {
                // Rows are bound in no promised order, so the first one is recognised by its
                // position.
                if (gtk_list_item_get_position(item) == 0)
                    first_item->set(item);
            });
        const char* more_rows[] = { "a", "b", "c", nullptr };
        // The list view takes ownership of the selection model, which owns the string list, and of
        // the factory, so none of them is released here.
        GtkWidget* list = gtk_list_view_new(
            GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(gtk_string_list_new(more_rows)))), factory);
        gtk_widget_set_size_request(list, 200, 150);
        qel_fixed_put(app.widget(app.root()), list, 0, 0);
        // Both conditions are needed: binding hands over the item, while the frames can only be
        // measured once the list has a height. The short wait after it lets the layout settle.
        ASSERT_TRUE(spin_until([&] { return first_item->get() && gtk_widget_get_height(list) > 0; }));
        spin_for(50);
        auto frame = list_item_frame(list, *first_item);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->position, 0u);
        // Index 1 is the top edge, 2 the width and 3 the height, so the first row starts at 0 and
        // is at least as tall as its content's 30.
        EXPECT_FLOAT_EQ(frame->row[1], 0);
        EXPECT_GE(frame->row[3], 30);
        EXPECT_GE(frame->content[1], frame->row[1]);
        EXPECT_GT(frame->content[2], 0);
        GObjectPtr<GObject> item = first_item->get();
        // The content's parent is the row widget GTK made around it. `item` holds a strong
        // reference meanwhile, so the missing frame is due to the hidden row and not to an item
        // that has gone.
        gtk_widget_set_visible(gtk_widget_get_parent(gtk_list_item_get_child(GTK_LIST_ITEM(item.get()))), FALSE);
        EXPECT_FALSE(list_item_frame(list, *first_item));
        qel_fixed_remove(app.widget(app.root()), list);

        // A scrolled window pulled past its top edge begins a refresh for its node, once per overshoot and after the
        // pull; other edges report nothing.
        qel_core::tree::ScrollProps scroll_props;
        NodeId scroll = build("qel.scroll", qel::ErasedRef::of(scroll_props));
        attach(app.root(), scroll);
        GtkWidget* scroll_widget = app.widget(scroll);
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scroll_widget));
        // Only scrolled windows have the edge-overshot signal, so the watch on the label has to be
        // ignored without an error.
        with_tree([&](NativeTree& tree) {
            tree.watch_edge_overshoot(scroll, 3);
            tree.watch_edge_overshoot(scroll, 4); // the later value replaces the earlier one, on one connection
            tree.watch_edge_overshoot(label, 5); // no scrolled window: nothing to watch
        });
        // Collects the target node and number of every refresh report so far, in order, so that
        // one comparison covers count, target and value.
        auto pulls = [&] {
            std::vector<std::pair<uint64_t, double>> reported;
            for (auto& [target, payload] : app.events)
                if (auto* named = std::get_if<event::Named>(&payload); named && named->name == "pullrefresh:begin")
                    reported.emplace_back(target, named->number);
            return reported;
        };
        // The signal is emitted by hand in place of a real pull. The edges that must stay silent
        // go first; a report from any of them would show up in the final comparison.
        for (GtkPositionType edge : { GTK_POS_BOTTOM, GTK_POS_LEFT, GTK_POS_RIGHT })
            g_signal_emit_by_name(scroll_widget, "edge-overshot", edge);
        g_signal_emit_by_name(scroll_widget, "edge-overshot", GTK_POS_TOP);
        g_signal_emit_by_name(scroll_widget, "edge-overshot", GTK_POS_TOP);
        // Signal handlers run before the emit call returns, so an empty list here means the report
        // was put off until the main loop runs, which drain_idle then does.
        EXPECT_TRUE(pulls().empty()); // not from inside the emission
        drain_idle();
        // Two pulls at the top give two reports. The value 3 would mean the first watch was still
        // in force, and four entries would mean that each watch had its own connection.
        EXPECT_EQ(pulls(), (std::vector<std::pair<uint64_t, double>> { { scroll.word(), 4 }, { scroll.word(), 4 } }));
    });
}

// Has poppler's command line tools read the exported file, so the document is judged by a reader
// independent of the code that wrote it. Both tools must be installed.
TEST(GtkServicesDisplay, PdfDocumentsReadBackInAViewer)
{
    run_app("pdf-viewer", [](App& app) {
        qel_core::tree::PdfDocument document;
        document.title = "Quarterly";
        document.author = "Ada";
        document.pages.push_back({ red_square(50), 200, 100 });
        document.pages.push_back({ red_square(10), 300, 400 });
        PdfExportResult output = pdf_of(app, document);
        ASSERT_TRUE(output);
        qel::testing::TempDir dir;
        std::string file = (dir.path() / "out.pdf").string();
        // The length is passed explicitly because a PDF is binary and may hold zero bytes, at
        // which a length of -1 would cut it.
        ASSERT_TRUE(g_file_set_contents(
            file.c_str(), reinterpret_cast<const char*>(output->data()), gssize(output->size()), nullptr));
        // Given a page range, pdfinfo prints a size line for each page, which the "Page 1 size"
        // and "Page 2 size" checks need.
        auto info = run_tool({ "pdfinfo", "-f", "1", "-l", "2", file });
        ASSERT_TRUE(info) << "pdfinfo (poppler-utils) could not read the document";
        // Runs of spaces are the tool's alignment: read as one.
        std::string text;
        // Drops a space that follows another space and keeps everything else, so "Pages:
        // 2" becomes "Pages: 2".
        for (char c : *info)
            if (c != ' ' || text.empty() || text.back() != ' ')
                text.push_back(c);
        for (const char* line : { "Title: Quarterly", "Author: Ada", "Pages: 2", "Page 1 size: 200 x 100 pts",
                 "Page 2 size: 300 x 400 pts" })
            EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

        // Page one drawn by a viewer at 72 dpi: the red square over the page's white.
        std::string prefix = (dir.path() / "page").string();
        // At 72 dpi one PDF point is one pixel, so the 200 × 100 page gives an image of that size.
        // With -singlefile the output is named exactly prefix.png, without a page number.
        ASSERT_TRUE(run_tool({ "pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", "-png", file, prefix }));
        GdkTexture* page = gdk_texture_new_from_filename((prefix + ".png").c_str(), nullptr);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(gdk_texture_get_width(page), 200);
        EXPECT_EQ(gdk_texture_get_height(page), 100);
        std::vector<uint32_t> pixels(200 * 100);
        gdk_texture_download(page, reinterpret_cast<guchar*>(pixels.data()), 200 * 4);
        g_object_unref(page);
        // The index is y × 200 + x: (10, 10) lies inside the square of 50, and (150, 50) outside
        // it. Uncovered parts are opaque white here, because the viewer paints paper, while a
        // bitmap leaves them transparent.
        EXPECT_EQ(pixels[10 * 200 + 10], 0xFFFF0000u);
        EXPECT_EQ(pixels[50 * 200 + 150], 0xFFFFFFFFu);

        // No pages: a finished document of its own 1 × 1 page that a viewer still opens.
        output = pdf_of(app, {});
        ASSERT_TRUE(output);
        ASSERT_TRUE(g_file_set_contents(
            file.c_str(), reinterpret_cast<const char*>(output->data()), gssize(output->size()), nullptr));
        // The exit status is the whole check: run_tool answers nothing when pdfinfo cannot open
        // the file.
        EXPECT_TRUE(run_tool({ "pdfinfo", file }));
    });
}

TEST(GtkServicesDisplay, CapturesAndTheirScale)
{
    run_app("capture-scale", [](App& app) {
        GtkWidget* loose = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        // The box was never placed in a window and has no size, so the capture must answer an
        // error instead of an empty image.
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
                // The squares touch opposite corners: 36 + 4 = 40 and 26 + 4 = 30. Together they
                // span the full 40 × 30, so the capture keeps the widget's size although the
                // middle is empty.
                cairo_rectangle(cr, 0, 0, 4, 4);
                cairo_rectangle(cr, 36, 26, 4, 4);
                cairo_fill(cr);
            },
            nullptr, nullptr);
        qel_fixed_put(app.widget(app.root()), empty, 10, 10);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(empty) == 40; }));
        struct Case {
            const char* scale; // null: unset
            std::pair<uint32_t, uint32_t> size;
            uint32_t middle;
        };
        // The accepted scales multiply the size: 2 gives 80 × 60, and 0.5 gives 20 × 15 despite
        // the spaces around it. "5" and "abc" behave as if nothing were set, in both size and
        // transparency.
        const Case cases[] = {
            { nullptr, { 40, 30 }, 0 },
            { "2", { 80, 60 }, 0xFFFAFAFBu },
            { " 0.5 ", { 20, 15 }, 0xFFFAFAFBu },
            { "5", { 40, 30 }, 0 },
            { "abc", { 40, 30 }, 0 },
        };
        for (const Case& c : cases) {
            // Set anew for each case within one process, which works only because the variable is
            // read at every capture and not once at startup.
            if (c.scale)
                setenv("QEL_CAPTURE_SCALE", c.scale, 1);
            else
                unsetenv("QEL_CAPTURE_SCALE");
            ImageResult png = capture_widget_png(empty);
            ASSERT_TRUE(png) << png.error();
            ASSERT_EQ(png_size(*png), c.size) << (c.scale ? c.scale : "unset");
            EXPECT_EQ(png_pixel(*png, int(c.size.first) / 2, int(c.size.second) / 2), c.middle)
                << (c.scale ? c.scale : "unset");
            // At scale 0.5 the corner square is 2 × 2 pixels, so (1, 1) is the last pixel still
            // inside it at every scale used here.
            EXPECT_EQ(png_pixel(*png, 1, 1), 0xFFFF0000u);
        }
        AdwStyleManager* style = adw_style_manager_get_default();
        adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_FORCE_DARK);
        setenv("QEL_CAPTURE_SCALE", "2", 1);
        ImageResult dark = capture_widget_png(empty);
        // The colour scheme and the variable are restored before the result is asserted, so a
        // failed capture does not leave them changed for later captures.
        adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_DEFAULT);
        unsetenv("QEL_CAPTURE_SCALE");
        ASSERT_TRUE(dark);
        // The middle of the 80 × 60 capture. It differs from the light value above, so the colour
        // laid underneath follows the current style.
        EXPECT_EQ(png_pixel(*dark, 40, 30), 0xFF222226u);

        // A dialog's root reports its paint only once the dialog has been on screen for 400 ms.
        GtkWidget* shown_content = g_object_ref_sink(qel_fixed_new());
        auto shown = open_dialog_window(shown_content, app.window, 0, qel_core::tree::WindowOptions {},
            qel_core::tree::WindowStyle::DialogBuiltAtOnce, nullptr);
        // Passes the dialog's content widget straight to the service, without a node, under a
        // request id not used elsewhere in this test.
        ASSERT_TRUE(services::after_next_paint(shown_content, nullptr, 31));
        ASSERT_TRUE(spin_until([&] { return painted_reports(app, 31) > 0; }));
        ASSERT_TRUE(shown->presented_at);
        // The clock is read after the report has been seen, so a report sent as soon as the dialog
        // first painted would leave too little time here.
        EXPECT_GE(std::chrono::steady_clock::now() - *shown->presented_at, std::chrono::milliseconds(400));
        auto sheet = capture_node_widget(shown_content);
        EXPECT_TRUE(sheet) << sheet.error();
        // The dialog is released before the test's own reference to the content, which keeps the
        // content alive while the dialog is taken down.
        release_dialog_window(shown);
        g_object_unref(shown_content);

        // A dialog window's root before its dialog exists has nothing to capture.
        GtkWidget* content = g_object_ref_sink(qel_fixed_new());
        auto dialog = open_dialog_window(
            content, app.window, 0, qel_core::tree::WindowOptions {}, qel_core::tree::WindowStyle::Dialog, nullptr);
        // Asked right after opening, before the main loop has run. With this style the dialog is
        // not there yet, unlike DialogBuiltAtOnce above, so the capture reports that instead of an
        // image.
        EXPECT_EQ(capture_node_widget(content).error(), "dialog not presented");
        release_dialog_window(dialog);
        g_object_unref(content);
        qel_fixed_remove(app.widget(app.root()), empty);
    });
}

} // namespace
