// PDF documents drawn page by page through cairo's PDF surface into memory.
#include "cairo_painter.hpp"
#include "service_backend.hpp"

#include "qel_toolkit_gtk/dispatch.hpp"

#include <cairo-pdf.h>

namespace qel_toolkit_gtk::services {

using namespace qel_core::tree;

namespace {

// Gives the finished bytes, or cairo's own text for the failure that stopped the work. The buffer
// is handed to cairo by address, so it has to outlive the surface, which is destroyed before the
// return.
[[nodiscard]] PdfExportResult write_pdf(const PdfDocument& document)
{
    std::optional<std::string> error;
    std::vector<uint8_t> buffer;
    // Cairo wants a size before any page exists. An empty document gets 1 by 1, and pages set
    // their own size later.
    double first_width = document.pages.empty() ? 1 : document.pages.front().width;
    double first_height = document.pages.empty() ? 1 : document.pages.front().height;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<std::vector<uint8_t>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &buffer, first_width, first_height);
    auto failed = [&](cairo_status_t status) {
        if (status == CAIRO_STATUS_SUCCESS)
            return false;
        error = cairo_status_to_string(status);
        return true;
    };
    if (document.title)
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, document.title->c_str());
    if (document.author)
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, document.author->c_str());
    // Asked after the metadata, so a failure in creating the surface or in setting the title or
    // author skips the pages.
    bool ok = !failed(cairo_surface_status(surface));
    for (size_t i = 0; ok && i < document.pages.size(); ++i) {
        const PdfPage& page = document.pages[i];
        // The size has to be set before anything is drawn on the page.
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        cairo_t* cr = cairo_create(surface);
        paint_drawing(cr, page.drawing);
        cairo_show_page(cr);
        // A cairo context keeps its first error, so one check here covers the drawing and the
        // page's end.
        ok = !failed(cairo_status(cr));
        cairo_destroy(cr);
    }
    // Finishing writes out the rest of the file through the stream callback. The buffer is
    // complete only now, and the status is asked once more.
    cairo_surface_finish(surface);
    if (ok)
        ok = !failed(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    if (!ok)
        return std::unexpected(std::move(*error));
    return buffer;
}

} // namespace

// Runs to the end before it returns; success and failure travel in the same event, told apart by
// the boxed result.
void export_pdf(uint64_t request_id, const PdfDocument& document)
{
    toolkit_dispatch_event(no_target,
        event::PdfExported { std::make_shared<qel::ErasedBox>(qel::ErasedBox::of(write_pdf(document))), request_id });
}

} // namespace qel_toolkit_gtk::services
