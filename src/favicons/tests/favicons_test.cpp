/*
 * Takes a favicon from raw downloaded bytes to the cached file and the tab's signal, checking what
 * is accepted, refused, remembered and forgotten on the way. The image tests build small pictures,
 * or bytes that declare a huge size, and pass them to the normalizing and decoding functions; two
 * of them also watch the process's peak memory to see that a refusal comes before the allocation.
 * The fetching tests point QEL_CACHE_DIR at a folder of their own, install the queue posters and
 * then drive the main queue by hand until a fetch has ended. Most of them get their answers from a
 * simulated HTTP transport, while the time limit is checked against a real loopback socket.
 */
#include "favicons/favicons.hpp"
#include "favicons/image.hpp"
#include "qel_base/file_io.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_part_http/client/selection.hpp"
#include "qel_part_http/simulation/simulation.hpp"
#include "qel_reactive/effect.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <webp/encode.h>

namespace qelapp::favicons {
namespace {

using namespace qel_core::testing;

// Fills a picture with one opaque colour and saves it in the gdk-pixbuf format `type`. The saved
// buffer belongs to the caller, so it is copied into the string before g_free, and the pixbuf is
// released separately.
std::string encoded(int width, int height, const char* type)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x2a7f62ff);
    gchar* buffer = nullptr;
    gsize length = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, type, nullptr, nullptr));
    std::string bytes(buffer, length);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// Decodes the PNG and reports its pixel size, or 0 × 0 when the loader produced no picture. The
// loader's errors are not collected, so a failure shows only in that zero size.
std::pair<int, int> png_size(const std::string& png)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The pixbuf belongs to the loader, so its size has to be read before the loader is released.
    std::pair<int, int> size { pixbuf ? gdk_pixbuf_get_width(pixbuf) : 0, pixbuf ? gdk_pixbuf_get_height(pixbuf) : 0 };
    g_object_unref(loader);
    return size;
}

TEST(FaviconImages, EveryRasterFormatBecomesA64PixelPng)
{
    // The sizes cover shrinking, growing, an icon already at 64 × 64, a single pixel and a picture
    // that is not square: 180 × 120 must still come out as 64 × 64.
    for (auto [width, height, type] : { std::tuple { 16, 16, "ico" }, std::tuple { 64, 64, "png" },
             std::tuple { 180, 120, "jpeg" }, std::tuple { 32, 32, "bmp" }, std::tuple { 1, 1, "png" } }) {
        auto png = normalize_favicon(encoded(width, height, type));
        ASSERT_TRUE(png) << type;
        EXPECT_TRUE(png->starts_with("\x89PNG"));
        EXPECT_EQ(png_size(*png), (std::pair { 64, 64 })) << type << " " << width;
    }
    // The length is given because the data holds zero bytes; built from the literal alone, the
    // string would end at the first of them.
    std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00"
                    "\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
        43);
    EXPECT_TRUE(normalize_favicon(gif));
    // A vector image is no raster format, a PNG signature with no valid chunks behind it is no
    // picture, and empty input is refused like any other bytes that do not decode.
    EXPECT_FALSE(normalize_favicon("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
    EXPECT_FALSE(normalize_favicon("\x89PNG\r\n\x1a\nbroken"));
    EXPECT_FALSE(normalize_favicon(""));
}

// Reads a fixture whole, in binary. A missing file marks the test as failed here, since the empty
// string returned for it would be refused as an icon too and make a refusal check look passed.
std::string fixture_bytes(const std::string& name)
{
    std::ifstream file(std::string(WAYVANE_FAVICONS_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Encodes a uniform picture as lossless WebP with libwebp. Each row is width * 4 bytes because a
// pixel has four channels, and the output has to go back through WebPFree.
std::string encoded_webp(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0x80);
    uint8_t* output = nullptr;
    size_t length = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &output);
    std::string bytes(reinterpret_cast<const char*>(output), length);
    WebPFree(output);
    return bytes;
}

TEST(FaviconImages, ImagesDeclaringMoreThanTheBoundAreRefusedUndecoded)
{
    // 2 KB of PNG that declare 4096 × 4096 pixels: decoded and scaled, 570 MiB and five seconds of work.
    EXPECT_FALSE(normalize_favicon(fixture_bytes("declared_4096.png")));

    const int bound = int(max_icon_dimension);
    // The bound itself is still accepted and one pixel more is refused, for the width and the
    // height separately. The other side stays at 2 pixels, so it is the long side that is refused
    // and not the area.
    for (const char* type : { "png", "jpeg", "bmp" }) {
        EXPECT_TRUE(normalize_favicon(encoded(bound, 2, type))) << type;
        EXPECT_FALSE(normalize_favicon(encoded(bound + 1, 2, type))) << type;
        EXPECT_FALSE(normalize_favicon(encoded(2, bound + 1, type))) << type;
    }
    EXPECT_TRUE(normalize_favicon(encoded_webp(bound, 2)));
    EXPECT_FALSE(normalize_favicon(encoded_webp(bound + 1, 2)));

    // A GIF's logical screen, and a frame reaching past it.
    std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00"
                    "\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
        43);
    std::string wide_screen = gif;
    // The width of a GIF's screen is stored low byte first at offset 6, so the second byte takes
    // the value shifted down by eight bits.
    wide_screen[6] = char(bound + 1);
    wide_screen[7] = char((bound + 1) >> 8);
    EXPECT_FALSE(normalize_favicon(wide_screen));
    std::string far_frame = gif;
    // Here the screen stays 1 × 1 and only the frame's left edge moves. A frame one pixel wide
    // that starts at `bound` ends at bound + 1, which is one past the limit, so a check of the
    // screen size alone would let it through.
    far_frame[28] = char(bound);
    far_frame[29] = char(bound >> 8);
    EXPECT_FALSE(normalize_favicon(far_frame));

    // An ICO whose directory says 16 × 16 while its bitmap says 2000 × 2000 (its height counting the mask rows too).
    std::string ico("\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00\x01\x00\x20\x00\x28\x00\x00\x00\x16\x00\x00\x00", 22);
    std::string header(40, '\0');
    // Writes a 32-bit value low byte first, as bitmap headers store it. 2000 is 0x7D0 and becomes
    // D0 07 00 00. The caller keeps `at` + 3 inside the 40 bytes.
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            header[at + size_t(i)] = char(value >> (8 * i));
    };
    put32(0, 40);
    put32(4, 2000);
    // Twice the picture's 2000 rows, since an icon's bitmap counts the rows of its mask as well.
    put32(8, 4000);
    header[12] = 1;
    header[14] = 32;
    // The directory part is 22 bytes long and gives 22 as the offset of its image, so the bitmap
    // header has to follow it directly.
    EXPECT_FALSE(normalize_favicon(ico + header));
}

// The most memory this process has held so far, in KiB.
long peak_memory_kib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux this is a high-water mark in KiB that does not fall when memory is freed. The
    // difference between two readings is therefore growth beyond the highest point reached before
    // the first one.
    return usage.ru_maxrss;
}

// 350 bytes of JPEG. After the start of image come FF 00, stuffing to the decoder, which skips it and the stray bytes
// after it, and a comment whose text is a 16 × 16 frame header; a reader that takes FF 00 for a segment skips onto
// that frame header instead. The decoder's own frame, behind it, is 16384 × 16384 of one grey with a scan of zero
// bits: decoded, 768 MiB and more than nine seconds.
TEST(FaviconImages, AJpegHidingItsFrameBehindStuffingIsRefusedUndecoded)
{
    std::string jpeg = fixture_bytes("hidden_frame_16384.jpg");
    // Stops the test unless the fixture was read whole; the refusals below would mean nothing on a
    // shortened file.
    ASSERT_EQ(jpeg.size(), 350u);
    long before = peak_memory_kib();
    EXPECT_EQ(image::jpeg_frame_size(jpeg), (image::Size { 16384, 16384 }));
    // The same bytes go through the full path here and straight to the decoder below, so the
    // header check and the decoder's own stop are each shown to refuse them.
    EXPECT_FALSE(normalize_favicon(jpeg));
    // The decoder alone, with no header read first, stops where it announces the size.
    EXPECT_FALSE(image::decoded_size(jpeg, "jpeg"));
    // All three calls together may add at most 32 MiB, while 16384 × 16384 pixels of 3 bytes would
    // take 768 MiB.
    EXPECT_LT(peak_memory_kib() - before, 32 * 1024);

    // Fill bytes before a marker and stray bytes between segments are skipped as the decoder skips them.
    std::string plain = encoded(40, 30, "jpeg");
    EXPECT_EQ(image::jpeg_frame_size(plain), (image::Size { 40, 30 }));
    // The bytes go in right after the two-byte start of image: 00 17 are stray, FF 00 is stuffing,
    // and FF FF are fill bytes in front of the next marker's own FF.
    std::string padded = plain.substr(0, 2) + std::string("\x00\x17\xff\x00\xff\xff", 6) + plain.substr(2);
    EXPECT_EQ(image::jpeg_frame_size(padded), (image::Size { 40, 30 }));
    // The real decoder must find the same size in the padded bytes, which ties the header reader
    // to the decoder it imitates.
    EXPECT_EQ(image::decoded_size(padded, "jpeg"), (image::Size { 40, 30 }));
    // A start of image followed at once by a start of scan has no frame header before the scan, so
    // there is no size to report.
    EXPECT_FALSE(image::jpeg_frame_size(std::string("\xff\xd8\xff\xda\x00\x02", 6)));
}

// Whatever the headers let through, each decoder is stopped where it announces a size past the bound, before it
// allocates the image.
TEST(FaviconImages, EveryDecoderIsStoppedWhereItAnnouncesTooLargeASize)
{
    const int bound = int(max_icon_dimension);
    std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00"
                    "\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
        43);
    std::string wide_gif = gif;
    // Offsets 6 and 8 hold the screen's width and height, 28 and 30 the frame's left and top edge.
    // With all four at 4000, the 1 × 1 frame lies outside even the enlarged screen.
    for (size_t at : { 6, 8, 28, 30 }) {
        // 4000 is 0x0FA0, so A0 is stored first and 0F after it, the same byte pair the bitmap
        // header below carries.
        wide_gif[at] = char(4000 & 0xff);
        wide_gif[at + 1] = char(4000 >> 8);
    }
    // A bitmap header of 4000 × 4000 and 24 bits a pixel, its rows cut short.
    std::string bmp("BM\x76\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\xa0\x0f\x00\x00\xa0\x0f\x00\x00"
                    "\x01\x00\x18\x00",
        30);
    // The 24 zero bytes fill the 30 above up to 54, which is the offset (0x36) the file gives for
    // its pixels. The 64 bytes after them are a small part of one row, as a row of 4000 pixels
    // takes 12000 bytes.
    bmp += std::string(24, '\0') + std::string(64, '\x80');
    struct Case {
        std::string bytes;
        const char* type;
    };
    long before = peak_memory_kib();
    // The last two cases are only one pixel past the bound, so the stop is checked at its edge as
    // well as far beyond it.
    for (const Case& hostile : { Case { fixture_bytes("declared_4096.png"), "png" },
             Case { fixture_bytes("hidden_frame_16384.jpg"), "jpeg" }, Case { wide_gif, "gif" }, Case { bmp, "bmp" },
             Case { encoded(bound + 1, 2, "png"), "png" }, Case { encoded(2, bound + 1, "bmp"), "bmp" } })
        EXPECT_FALSE(image::decoded_size(hostile.bytes, hostile.type)) << hostile.type;
    // The limit covers the six decodes together. One 4000 × 4000 picture at 3 bytes a pixel is
    // about 46 MiB, so allocating and filling even one of them would exceed it.
    EXPECT_LT(peak_memory_kib() - before, 32 * 1024);

    // The stop must not reach too far: a picture exactly at the bound decodes and reports its true
    // size.
    for (const char* type : { "png", "jpeg", "bmp" })
        EXPECT_EQ(image::decoded_size(encoded(bound, 2, type), type), (image::Size { uint32_t(bound), 2 })) << type;
    EXPECT_EQ(image::decoded_size(encoded(16, 16, "ico"), "ico"), (image::Size { 16, 16 }));
    EXPECT_EQ(image::decoded_size(gif, "gif"), (image::Size { 1, 1 }));
}

TEST(FaviconCandidates, ScoredSortedDedupedWithTheOriginFallback)
{
    auto reply = [](std::string icons) { return "{\"icons\":[" + icons + "]}"; };
    // With no icon offered, the site's own /favicon.ico is the one candidate, built from the
    // origin without the page's path. A file: page has no such fallback.
    EXPECT_EQ(favicon_candidates("https://a.example/p", reply("")),
        std::vector<std::string> { "https://a.example/favicon.ico" });
    EXPECT_TRUE(favicon_candidates("file:///tmp/x.html", reply("")).empty());
    // A reply that is not JSON counts as a page offering no icons, and the fallback keeps the port
    // of the origin.
    EXPECT_EQ(favicon_candidates("http://a.example:8080/", "not json"),
        std::vector<std::string> { "http://a.example:8080/favicon.ico" });
    // The expected order follows the score and not the page's order, with the fallback behind
    // everything the page offers.
    EXPECT_EQ(favicon_candidates("https://a.example/",
                  reply(R"({"href":"/16.png","sizes":"16x16"},{"href":"/32.png","sizes":"32x32"},)"
                        R"({"href":"/192.png","sizes":"192x192"})")),
        (std::vector<std::string> { "/192.png", "/32.png", "/16.png", "https://a.example/favicon.ico" }));
    // Bigger is not always better: /64.png goes ahead of /512.png. The capital X in its sizes is
    // accepted, its second entry is dropped as a duplicate, and the SVG entries are left out
    // whether the suffix or the declared type gives them away.
    EXPECT_EQ(
        favicon_candidates("https://a.example/",
            reply(R"({"href":"/512.png","sizes":"512x512"},{"href":"/64.png","sizes":"64X64 16x16"},)"
                  R"({"href":"/v.svg"},{"href":"/t","type":"image/svg+xml"},{"href":"/64.png","sizes":"64x64"})")),
        (std::vector<std::string> { "/64.png", "/512.png", "https://a.example/favicon.ico" }));

    // The entry is dereferenced straight after parsing, so each one passed in has to be valid
    // JSON. An entry that is no usable icon link gives no score at all, which is different from a
    // low one.
    auto score = [](std::string entry) { return icon_link_score(*qel::parse_strict_json(entry)); };
    // With sizes of "any" the link's rel decides: 820 for a touch icon, but only 32 for a plain
    // icon.
    EXPECT_EQ(score(R"({"href":"a","sizes":"any","rel":"apple-touch-icon"})")->score, 820);
    EXPECT_EQ(score(R"({"href":"a","sizes":"any","rel":"icon"})")->score, 32);
    EXPECT_EQ(score(R"({"href":"a","sizes":"+48x48 junk"})")->score, 48);
    // A very large icon may score below zero and still remains a candidate, since a score is
    // returned.
    EXPECT_EQ(score(R"({"href":"a","sizes":"1200x1200"})")->score, -200);
    EXPECT_FALSE(score(R"({"href":1})"));
    // The .svg suffix rules the link out even though its declared type says PNG.
    EXPECT_FALSE(score(R"({"href":"a.svg","type":"image/png"})"));
}

TEST(FaviconFiles, HostKeysBecomeSafeFileNames)
{
    // Brackets and colons each become an underscore, so the five characters of [::1] turn into
    // ___1_ before the suffix is added. Dots and hyphens stay.
    EXPECT_EQ(favicon_file_name("[::1]"), "___1_.png");
    EXPECT_EQ(favicon_file_name("a-b.example"), "a-b.example.png");
    EXPECT_EQ(favicon_host_key("https://WWW.Example.org/x"), "example.org");
    EXPECT_FALSE(favicon_host_key("about:blank"));
}

// Names a folder in the temporary directory without creating it, and removes whatever is there at
// the end. The process id and a random number keep concurrent runs apart.
struct CacheFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("wayvane-favicons-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device {}()));
    ~CacheFolder() { std::filesystem::remove_all(path); }
};

// Runs the main queue on the calling thread until the condition holds; true if it did, false after
// about 20 seconds. The clock is looked at only when a pass found nothing to run, and the short
// sleep then gives background work time to post its result.
template<typename F> bool pump_until(F&& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (drain_main_queue() == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

namespace sim = qel_part_http::simulation;

// A cache folder of the test's own, and the HTTP client answered by `answer` for each address asked, the addresses
// noted in the order asked.
struct IconServer {
    explicit IconServer(std::function<void(std::string_view url, sim::SimulatedResponse& response)> answer)
    {
        // The variable is set before the test calls any favicon code, so that what it stores lands
        // in the test's folder.
        env.set("QEL_CACHE_DIR", cache.path.string());
        auto transport = sim::Simulation::create();
        // The route accepts any address, so each request reaches `answer`. The lambda holds its
        // own reference to the address list, which keeps the list alive for as long as the
        // transport keeps the route.
        transport->add_http_route({ [](std::string_view, std::string_view) { return true; },
            [requested = requested, answer = std::move(answer)](qel_part_http::client::PreparedRequest request)
                -> std::expected<sim::SimulatedResponse, qel_part_http::client::HttpError> {
                requested->push_back(request.url);
                sim::SimulatedResponse response;
                answer(request.url, response);
                return response;
            } });
        sim::set_simulation(*qel_part_http::client::shared_client_state(), transport);
        install_queue_posters();
        clear_queues();
    }
    ~IconServer()
    {
        // Queued tasks are dropped first, while the simulated transport is still in place; only
        // then is the transport taken away.
        clear_queues();
        sim::set_simulation(*qel_part_http::client::shared_client_state(), nullptr);
    }
    // A copy would share the folder, and the first of the two to go would delete it under the
    // other.
    IconServer(const IconServer&) = delete;
    IconServer& operator=(const IconServer&) = delete;

    // Members are destroyed in reverse order, so the folder declared first is removed last, after
    // the environment guard is gone.
    CacheFolder cache;
    qel::testing::EnvGuard env;
    std::shared_ptr<std::vector<std::string>> requested = std::make_shared<std::vector<std::string>>();
};

TEST(FaviconFetching, TheFirstDecodableCandidateIsStoredAndClearingForgetsIt)
{
    std::string icon = encoded(16, 16, "ico");
    // The broken address answers with two bytes that are no image, and only the fallback address
    // delivers an icon. Everything else is a 404.
    IconServer server([icon](std::string_view url, sim::SimulatedResponse& response) {
        if (url.ends_with("/broken.png"))
            response.body.push_back({ 'n', 'o' });
        else if (url.ends_with("/favicon.ico"))
            response.body.push_back(qel_part_http::client::Bytes(icon.begin(), icon.end()));
        else
            response.status = 404;
    });
    auto& requested = server.requested;
    CacheFolder& cache = server.cache;
    run_fresh([&] {
        qel_core::present::install_executor_spawner();
        auto tab = qel_reactive::create_signal<std::optional<IconBytes>>(std::nullopt);
        std::string reply = R"({"icons":[{"href":"https://icons.example/broken.png","sizes":"64x64"},)"
                            R"({"href":"data:image/png;base64,AAAA","sizes":"32x32"}]})";
        // A private tab never fetches.
        favicon_from_page(tab, "https://icons.example/page", reply, true);
        // Read before the queue is pumped: the private tab must not even have started a fetch.
        EXPECT_EQ(favicon_fetches_running(), 0u);
        uint64_t revision = favicon_revision().get_untracked();
        favicon_from_page(tab, "https://icons.example/page", reply, false);
        ASSERT_TRUE(pump_until([&] { return tab.get_untracked().has_value(); }));
        // Candidates are tried in order until one decodes. The data: entry between the two is
        // never asked of the HTTP client.
        EXPECT_EQ(*requested,
            (std::vector<std::string> { "https://icons.example/broken.png", "https://icons.example/favicon.ico" }));
        EXPECT_EQ(png_size(**tab.get_untracked()), (std::pair { 64, 64 }));
        // Only the stored icon raises the revision; the candidate that failed before it leaves the
        // number alone.
        EXPECT_EQ(favicon_revision().get_untracked(), revision + 1);
        auto path = favicon_path("icons.example");
        ASSERT_TRUE(path);
        EXPECT_TRUE(std::filesystem::exists(*path));
        EXPECT_TRUE(page_favicon("https://www.icons.example/other"));

        // A download under way when the cache is cleared stores nothing.
        favicon_from_page(tab, "https://late.example/", "{}", false);
        // The queue has not been pumped since the fetch began, so the clearing comes before its
        // result could be delivered on this thread.
        clear_favicons();
        EXPECT_EQ(favicon_fetches_running(), 0u);
        EXPECT_FALSE(std::filesystem::exists(cache.path / "favicons"));
        EXPECT_FALSE(page_favicon("https://icons.example/"));
        // One step for the stored icon and one for the clearing; the abandoned fetch must add
        // none.
        EXPECT_EQ(favicon_revision().get_untracked(), revision + 2);
        // Runs everything still queued, so that a late store among it would have happened before
        // the next check.
        while (drain_main_queue() > 0) { }
        EXPECT_FALSE(page_favicon("https://late.example/"));
    });
}

// A site's candidate that answered with no icon (refused, empty or not an image) is not asked again on its other
// pages, while one that had a server error is; a candidate the page newly offers is asked, and clearing the cache
// forgets what was missing.
TEST(FaviconFetching, ACandidateWithNoIconIsNotAskedAgainUntilTheCacheIsCleared)
{
    std::string icon = encoded(16, 16, "png");
    // An address ending in /empty.png matches no branch and keeps the untouched response, which
    // has an empty body.
    IconServer server([icon](std::string_view url, sim::SimulatedResponse& response) {
        if (url.ends_with("/icon.png"))
            response.body.push_back(qel_part_http::client::Bytes(icon.begin(), icon.end()));
        else if (url.ends_with("/broken.png"))
            response.body.push_back({ 'n', 'o' });
        else if (url.starts_with("https://busy.example/"))
            response.status = 503;
        else if (!url.ends_with("/empty.png"))
            response.status = 404;
    });
    auto& requested = server.requested;
    run_fresh([&] {
        qel_core::present::install_executor_spawner();
        auto tab = qel_reactive::create_signal<std::optional<IconBytes>>(std::nullopt);
        // Forgets earlier requests, lets the visit's fetches end and returns only what this visit
        // asked for. It waits on the number of running fetches because a visit that finds nothing
        // never sets the tab.
        auto visit = [&](std::string page, std::string reply) {
            requested->clear();
            favicon_from_page(tab, page, reply, false);
            EXPECT_TRUE(pump_until([] { return favicon_fetches_running() == 0; })) << page;
            return *requested;
        };
        using Urls = std::vector<std::string>;
        std::string offered = R"({"icons":[{"href":"https://none.example/broken.png"},)"
                              R"({"href":"https://none.example/empty.png"}]})";
        EXPECT_EQ(visit("https://none.example/a", offered),
            (Urls { "https://none.example/broken.png", "https://none.example/empty.png",
                "https://none.example/favicon.ico" }));
        EXPECT_EQ(visit("https://none.example/b", offered), Urls {});
        // The fallback address is remembered as missing too, so a page that offers nothing causes
        // no request at all.
        EXPECT_EQ(visit("https://none.example/c", "{}"), Urls {});
        EXPECT_EQ(visit("https://busy.example/a", "{}"), Urls { "https://busy.example/favicon.ico" });
        // A 503 may pass, so the second visit asks the same address again, unlike the 404 above.
        EXPECT_EQ(visit("https://busy.example/b", "{}"), Urls { "https://busy.example/favicon.ico" });
        EXPECT_FALSE(tab.get_untracked().has_value());

        clear_favicons();
        EXPECT_EQ(visit("https://none.example/d", "{}"), Urls { "https://none.example/favicon.ico" });
        // The fallback has just been noted as missing again, but that does not hold back an
        // address not tried before. Its icon decodes, so nothing further is asked.
        EXPECT_EQ(visit("https://none.example/e", R"({"icons":[{"href":"https://none.example/icon.png"}]})"),
            Urls { "https://none.example/icon.png" });
        ASSERT_TRUE(tab.get_untracked().has_value());
        EXPECT_EQ(png_size(**tab.get_untracked()), (std::pair { 64, 64 }));
    });
}

// An icon file that cannot be read as the cache writes it (garbage, emptied, cut short, of another size, or a folder
// in its place) counts as no icon: the next visit fetches the icon and puts a good file in its place.
TEST(FaviconFetching, ADamagedCachedIconIsReplacedOnTheNextVisit)
{
    std::string icon = encoded(16, 16, "png");
    IconServer server([icon](std::string_view url, sim::SimulatedResponse& response) {
        if (url.ends_with("/favicon.ico"))
            response.body.push_back(qel_part_http::client::Bytes(icon.begin(), icon.end()));
        else
            response.status = 404;
    });
    std::string good = *normalize_favicon(icon);
    // Shows that an undamaged file passes the check, without which the damaged ones below would
    // prove little.
    ASSERT_TRUE(image::is_stored_icon(good));
    struct Damage {
        std::string host;
        std::function<void(const std::filesystem::path&)> make;
    };
    // Returns a function that writes the given bytes to a path. It captures them by value because
    // it runs only after this call has returned.
    auto write = [](std::string bytes) {
        return [bytes](const std::filesystem::path& path) { std::ofstream(path, std::ios::binary) << bytes; };
    };
    // The 16 × 16 icon is a perfectly valid PNG and counts as damaged only because the cache
    // stores 64 × 64.
    std::vector<Damage> damages {
        { "garbage.example", write("<html>not an icon</html>") },
        { "empty.example", write("") },
        { "cut.example", write(good.substr(0, good.size() / 2)) },
        { "small.example", write(icon) },
        { "folder.example",
            [](const std::filesystem::path& path) {
                std::filesystem::create_directories(path);
                // With a file inside, the folder is not empty, so putting an icon in its place
                // takes more than removing an empty directory.
                std::ofstream(path / "inside") << "x";
            } },
    };
    for (const auto& damage : damages) {
        auto path = favicon_path(damage.host);
        ASSERT_TRUE(path);
        // Nothing has been cached yet, so the folder for the icons has to be made before a damaged
        // file can be planted in it.
        std::filesystem::create_directories(path->parent_path());
        damage.make(*path);
    }
    run_fresh([&] {
        qel_core::present::install_executor_spawner();
        for (const auto& damage : damages) {
            SCOPED_TRACE(damage.host);
            // A new signal each round, so that a value in it can only come from this host's fetch.
            auto tab = qel_reactive::create_signal<std::optional<IconBytes>>(std::nullopt);
            EXPECT_FALSE(page_favicon("https://" + damage.host + "/"));
            favicon_from_page(tab, "https://" + damage.host + "/", "{}", false);
            ASSERT_TRUE(pump_until([&] { return tab.get_untracked().has_value(); }));
            EXPECT_EQ(png_size(**tab.get_untracked()), (std::pair { 64, 64 }));
            // The file is read back from disk as well, since the tab could show the downloaded
            // icon while the bad file stayed where it was.
            auto stored = qel::files::read_whole(*favicon_path(damage.host));
            ASSERT_TRUE(stored);
            EXPECT_TRUE(image::is_stored_icon(*stored));
        }
    });
}

// A loopback server whose every answer trickles, as a hostile site's icon may: the head of a 64 KiB PNG at once,
// then a byte a second for as long as the client keeps the connection. It notes each path asked and each connection
// the client let go.
class TricklingServer {
public:
    // Binds to port 0, so the system picks a free port, and asks for the number afterwards. If any
    // step fails, the port stays 0, no thread is started and listening() is false. The accept
    // thread starts last, once the socket is ready.
    TricklingServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this] { accept_loop(); });
    }
    // The accept thread is joined first because it is the one that adds to m_connections; after
    // that the list can be walked without a lock. The listening socket is closed once no thread
    // polls it.
    ~TricklingServer()
    {
        m_stop = true;
        if (m_accepting.joinable())
            m_accepting.join();
        for (auto& connection : m_connections)
            connection.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    TricklingServer(const TricklingServer&) = delete;
    TricklingServer& operator=(const TricklingServer&) = delete;

    std::string url(std::string_view path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    bool listening() const { return m_port != 0; }
    // Hands out a copy made under the lock, as connection threads may add paths while the test
    // reads.
    std::vector<std::string> asked()
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    size_t let_go()
    {
        std::lock_guard lock(m_mutex);
        return m_let_go;
    }

private:
    void accept_loop()
    {
        while (!m_stop) {
            pollfd ready { m_listener, POLLIN, 0 };
            // The wait ends after 100 ms at the latest, so the loop sees m_stop soon even when no
            // client connects.
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                m_connections.emplace_back([this, fd] { trickle(fd); });
        }
    }
    // Serves one connection on its own thread: reads up to the blank line that ends the request,
    // notes the path, sends the head and then single bytes until the client closes or the server
    // stops.
    void trickle(int fd)
    {
        std::string request;
        char buffer[4096];
        while (!m_stop && request.find("\r\n\r\n") == std::string::npos) {
            pollfd ready { fd, POLLIN, 0 };
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        {
            std::lock_guard lock(m_mutex);
            // Takes the text between the first two spaces. In "GET /first.png HTTP/1.1" the path
            // starts at 4 and the next space is at 14, which gives ten characters. If nothing
            // arrived, npos + 1 wraps to 0 and an empty path is noted.
            size_t start = request.find(' ') + 1;
            m_asked.push_back(request.substr(start, request.find(' ', start) - start));
        }
        // Only the 8 bytes of the PNG signature follow the headers, though 65536 are promised. At
        // a byte a second the rest would take over 18 hours, so the client has to end it.
        std::string head
            = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 65536\r\n\r\n\x89PNG\r\n\x1a\n";
        // Without MSG_NOSIGNAL, sending to a connection the client has closed would raise SIGPIPE
        // and could end the whole test process.
        bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
        while (open && !m_stop) {
            // A second between bytes, or the client's close, whichever comes first.
            pollfd ready { fd, POLLIN, 0 };
            if (::poll(&ready, 1, 1000) > 0) {
                // A result of 0 means the client closed and a negative one that the connection
                // failed; both end the loop. Anything the client still sends is read and ignored.
                open = ::recv(fd, buffer, sizeof buffer, 0) > 0;
                continue;
            }
            open = ::send(fd, "\0", 1, MSG_NOSIGNAL) == 1;
        }
        // Counts only connections that ended from the client's side or failed, not those cut off
        // because the server is stopping.
        if (!open) {
            std::lock_guard lock(m_mutex);
            ++m_let_go;
        }
        ::close(fd);
    }

    int m_listener { -1 };
    uint16_t m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_accepting;
    std::vector<std::thread> m_connections;
    // Guards m_asked and m_let_go, which the connection threads write and the test thread reads.
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
    size_t m_let_go { 0 };
};

// Icons that trickle a byte a second are given up, all the page's candidates within the one time limit, and their
// connections let go; the tab keeps no icon.
TEST(FaviconFetching, IconsThatTrickleAreGivenUpWithinTheTimeLimit)
{
    // Declared first and so destroyed last, after the cache folder and the environment guard.
    TricklingServer server;
    ASSERT_TRUE(server.listening());
    CacheFolder cache;
    qel::testing::EnvGuard env;
    env.set("QEL_CACHE_DIR", cache.path.string());
    install_queue_posters();
    clear_queues();
    run_fresh([&] {
        qel_core::present::install_executor_spawner();
        auto tab = qel_reactive::create_signal<std::optional<IconBytes>>(std::nullopt);
        // Neither link gives a size, and the page's order puts /first.png in front.
        std::string reply = R"({"icons":[{"href":")" + server.url("/first.png") + R"("},{"href":")"
            + server.url("/second.png") + R"("}]})";
        auto started = std::chrono::steady_clock::now();
        favicon_from_page(tab, server.url("/page"), reply, false);
        EXPECT_TRUE(pump_until([] { return favicon_fetches_running() == 0; })) << "still reading";
        auto took = std::chrono::steady_clock::now() - started;
        // One limit for the whole page plus three seconds of slack, not one limit for each
        // candidate.
        EXPECT_LT(took, icon_time_limit + std::chrono::seconds(3));
        EXPECT_FALSE(tab.get_untracked().has_value());
    });
    clear_queues();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The server notices a closed connection on its own thread, possibly after the fetch has ended
    // here, so the count gets up to five seconds to catch up.
    while (server.let_go() < server.asked().size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The first icon used up the page's time, so neither the second nor the origin's fallback may
    // be requested.
    EXPECT_EQ(server.asked(), std::vector<std::string> { "/first.png" }) << "the time was up for the others";
    EXPECT_EQ(server.let_go(), server.asked().size()) << "a connection is still held";
}

} // namespace
} // namespace qelapp::favicons
