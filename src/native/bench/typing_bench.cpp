// Typing into the address bar: from a key press to the typed character on the screen, and to the suggestion list on
// the screen, in the browser as a user gets it, against the plain entry of the floor window (wayvane_startup_floor:
// a libadwaita window of the browser's default size with a header bar holding one entry, and one web view), both
// drawing with the renderer the browser's windows draw with (the line "renderer ..." names it; under Xvfb, cairo).
// The bench watches the program's window as another X client: it sees each key press (as a raw input event, which
// every client may select; the core event goes only to the toolkit, which takes the keys through XInput 2) and every
// change drawn into it (the DAMAGE extension), both stamped by the X server's clock, and reads the window's pixels at
// each change. The page is the documentation page (see bench_programs.hpp), whose banner is one solid colour at its
// middle, so where the window's bars end is found by reading; the entry's rows are
// those above the page that Ctrl+L changes (the focus ring, the selected address). The character is drawn at the first
// change of the entry's rows; the list at the first change below them, where the list lies over the bars and the page,
// for every key (each changes the list's first row, which shows the typed text). Each round starts the program on the
// page, waits for its paint and a second more, presses Ctrl+L and types the keys one by one, 400 ms apart; the browser
// goes first in odd rounds, the floor in even ones. Printed per
// round: the median and the slowest key of each figure, and what the frame that drew the slowest key's character waited
// for, from the browser's frame trace (QEL_FRAME_TRACE): when the key reached it, the main thread's work until that
// frame began and the frame's layout and paint; then min, median and max over rounds. Rounds: WAYVANE_BENCH_ROUNDS
// (default 7); WAYVANE_BENCH_EACH=1 gives that account for every key, WAYVANE_BENCH_FRAMES=1 adds each frame drawn
// from the key's arrival until its character and list were on the screen.
// Run it as `xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session wayvane_typing_bench`.
#include "bench_programs.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>

#include <cmath>
#include <sstream>

using namespace wayvane_bench;

namespace {

constexpr std::string_view s_keys = "wikipedia";
constexpr auto s_key_gap = std::chrono::milliseconds(400);
// How long a key's drawing is waited for: a loaded machine can take far longer than a frame.
constexpr auto s_key_wait = std::chrono::milliseconds(3000);
// The colour of the page's banner, which no part of either window's bar has.
constexpr unsigned long s_page_pixel = documentation_banner;

// One frame of the browser's window as its frame trace (QEL_FRAME_TRACE) tells it, in the X server's milliseconds.
struct TracedFrame {
    double start { 0 };
    double busy { 0 }, posted { 0 }, longest { 0 }, idle { 0 };
    int tasks { 0 };
    double layout { 0 }, paint { 0 }, end { 0 };
    // Keys received since the frame before: server time of the press, time received.
    std::vector<std::pair<double, double>> keys;
};

std::vector<TracedFrame> read_trace(const fs::path& path)
{
    std::vector<TracedFrame> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        TracedFrame f;
        int used = 0;
        if (std::sscanf(line.c_str(),
                "frame %lf busy %lf posted %lf tasks %d longest %lf idle %lf layout %lf paint %lf end %lf keys%n",
                &f.start, &f.busy, &f.posted, &f.tasks, &f.longest, &f.idle, &f.layout, &f.paint, &f.end, &used)
            != 9)
            continue;
        std::istringstream keys(line.substr(size_t(used)));
        std::string key;
        while (keys >> key) {
            size_t at = key.find('@');
            if (at != std::string::npos)
                f.keys.emplace_back(std::atof(key.c_str()), std::atof(key.c_str() + at + 1));
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

struct Key {
    char name { 0 };
    // Server time of the press, and milliseconds from it to the character and to the list drawn.
    double pressed { 0 };
    double character { 0 };
    std::optional<double> list;
};

struct KeyFigures {
    std::vector<double> character_ms;
    std::vector<double> list_ms;
    std::vector<Key> keys;
    std::vector<TracedFrame> frames;
};

// What the frame that drew a key's character waited for, from the browser's frame trace: when the key reached the
// program, what the main thread did until that frame began (its own posted tasks among it) and the frame's layout and
// paint.
std::string key_account(const Key& key, const std::vector<TracedFrame>& frames)
{
    std::string text = fmt::format("key '{}' character {:.0f} ms", key.name, key.character);
    if (key.list)
        text += fmt::format(", list {:.0f} ms", *key.list);
    std::optional<double> received;
    for (const auto& frame : frames)
        for (auto [pressed, at] : frame.keys)
            if (pressed == key.pressed)
                received = at;
    // The frame that ended nearest to the character reaching the screen (the server's clock ticks coarsely).
    const TracedFrame* drew = nullptr;
    double drawn = key.pressed + key.character;
    for (const auto& frame : frames)
        if (received && frame.end >= *received && (!drew || std::abs(frame.end - drawn) < std::abs(drew->end - drawn)))
            drew = &frame;
    if (!received || !drew)
        return text + " (not in the frame trace)";
    int between = 0;
    for (const auto& frame : frames)
        between += frame.start > *received && frame.start < drew->start;
    text += fmt::format(": received +{:.0f}; its frame began +{:.0f} after {} frame(s) between, having waited busy "
                        "{:.1f} (posted {:.1f} "
                        "in {} tasks, longest {:.1f}) idle {:.1f}; layout {:.1f} paint {:.1f}; ended +{:.0f}",
        *received - key.pressed, drew->start - key.pressed, between, drew->busy, drew->posted, drew->tasks,
        drew->longest, drew->idle, drew->layout, drew->paint, drew->end - key.pressed);
    if (key.list && std::abs(*key.list - key.character) < 1)
        text += "; the list came in the same frame";
    if (std::getenv("WAYVANE_BENCH_FRAMES"))
        for (const auto& frame : frames)
            if (frame.end >= *received
                && frame.start <= key.pressed + std::max(key.character, key.list.value_or(0)) + 4)
                text += fmt::format(
                    "\n    frame +{:.1f} busy {:.1f} posted {:.1f} in {} idle {:.1f} layout {:.1f} paint "
                    "{:.1f} end +{:.1f}",
                    frame.start - key.pressed, frame.busy, frame.posted, frame.tasks, frame.idle, frame.layout,
                    frame.paint, frame.end - key.pressed);
    return text;
}

class WindowWatch {
public:
    WindowWatch()
        : m_display(XOpenDisplay(nullptr))
    {
        // The watched window goes with its program; a request about it that arrives after is no reason to stop.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int error_base = 0;
        int input_event = 0, major = 2, minor = 0;
        if (m_display
            && (!XDamageQueryExtension(m_display, &m_damage_event, &error_base)
                || !XQueryExtension(m_display, "XInputExtension", &m_input_opcode, &input_event, &error_base)
                || XIQueryVersion(m_display, &major, &minor) != Success)) {
            XCloseDisplay(m_display);
            m_display = nullptr;
            return;
        }
        if (m_display) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawKeyPress);
            XIEventMask mask { XIAllMasterDevices, int(sizeof bits), bits };
            XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        }
    }
    ~WindowWatch()
    {
        forget();
        if (m_display)
            XCloseDisplay(m_display);
    }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool usable() const { return m_display != nullptr; }

    // The largest viewable top-level window of `pid`; watched from now on.
    bool watch(pid_t pid)
    {
        forget();
        Atom pid_atom = XInternAtom(m_display, "_NET_WM_PID", False);
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return false;
        long best_area = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(
                    m_display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
                    == Success
                && data && items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid) {
                long area = long(attributes.width) * attributes.height;
                if (area > best_area) {
                    best_area = area;
                    m_window = children[i];
                    m_width = attributes.width;
                    m_height = attributes.height;
                }
            }
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
        if (!m_window)
            return false;
        m_damage = XDamageCreate(m_display, m_window, XDamageReportRawRectangles);
        XSync(m_display, False);
        return true;
    }

    // The first row of the page below the bar: the first row whose middle pixel has the page's colour.
    std::optional<int> page_top()
    {
        for (int y = 0; y < m_height; ++y) {
            XImage* image = XGetImage(m_display, m_window, m_width / 2, y, 1, 1, AllPlanes, ZPixmap);
            if (!image)
                return std::nullopt;
            unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
            XDestroyImage(image);
            if (pixel == s_page_pixel)
                return y;
        }
        return std::nullopt;
    }

    // The pixels of the rows above the page, to find the entry's rows by what the focus changes there.
    std::string top_pixels(int page_top) { return band_pixels({ 0, page_top }); }

    // The entry's rows are those above the page that taking the focus changed (its ring, the selected text, the
    // buttons beside it); the list is drawn below them, over whatever lies there (a tab bar, the page).
    bool set_bands(int page_top, const std::string& unfocused)
    {
        std::string focused = top_pixels(page_top);
        if (focused.size() != unfocused.size() || focused.empty())
            return false;
        size_t row_bytes = focused.size() / size_t(page_top);
        std::optional<int> first, last;
        for (int y = 0; y < page_top; ++y) {
            if (focused.compare(size_t(y) * row_bytes, row_bytes, unfocused, size_t(y) * row_bytes, row_bytes) == 0)
                continue;
            first = first.value_or(y);
            last = y;
        }
        if (!first)
            return false;
        m_bar = { *first, *last + 1 - *first };
        m_list = { *last + 1, m_height - *last - 1 };
        return true;
    }

    void drain()
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    // Presses `key` and follows the window until the bar has changed and, when the list is awaited, the list's rows
    // too, or `wait` has passed. Server milliseconds from the press to each band's first change, none for a band that
    // did not change.
    struct Pressed {
        std::optional<double> pressed, character, list;
    };
    Pressed press(const std::string& key, std::chrono::milliseconds wait, bool list_awaited = true)
    {
        drain();
        std::string bar_before = band_pixels(m_bar), list_before = band_pixels(m_list);
        Spawned helper = spawn({ "/usr/bin/xdotool", "key", key }, {}, false);
        std::optional<Time> pressed;
        std::optional<double> character, list;
        auto start = Clock::now();
        while (Clock::now() - start < wait && !(character && (list || !list_awaited))) {
            if (!XPending(m_display)) {
                pollfd watched { ConnectionNumber(m_display), POLLIN, 0 };
                ::poll(&watched, 1, 5);
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == GenericEvent && event.xcookie.extension == m_input_opcode
                && XGetEventData(m_display, &event.xcookie)) {
                if (event.xcookie.evtype == XI_RawKeyPress && !pressed)
                    pressed = static_cast<XIRawEvent*>(event.xcookie.data)->time;
                XFreeEventData(m_display, &event.xcookie);
            } else if (event.type == m_damage_event + XDamageNotify && pressed) {
                const auto& notice = reinterpret_cast<const XDamageNotifyEvent&>(event);
                double after = double(notice.timestamp - *pressed);
                if (!character && touches(notice.area, m_bar) && band_pixels(m_bar) != bar_before)
                    character = after;
                if (!list && touches(notice.area, m_list) && band_pixels(m_list) != list_before)
                    list = after;
            }
        }
        int status = 0;
        if (helper.pid > 0)
            ::waitpid(helper.pid, &status, 0);
        return { pressed ? std::optional<double>(double(*pressed)) : std::nullopt, character, list };
    }

private:
    struct Band {
        int top { 0 };
        int height { 0 };
    };

    static bool touches(const XRectangle& area, Band band)
    {
        return area.y < band.top + band.height && area.y + area.height > band.top;
    }

    std::string band_pixels(Band band)
    {
        if (band.height <= 0)
            return {};
        XImage* image = XGetImage(m_display, m_window, 0, band.top, m_width, band.height, AllPlanes, ZPixmap);
        if (!image)
            return {};
        std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(band.height));
        XDestroyImage(image);
        return bytes;
    }

    void forget()
    {
        if (m_damage) {
            XDamageDestroy(m_display, m_damage);
            m_damage = 0;
        }
        m_window = 0;
    }

    Display* m_display { nullptr };
    int m_damage_event { 0 };
    int m_input_opcode { 0 };
    Window m_window { 0 };
    Damage m_damage { 0 };
    int m_width { 0 };
    int m_height { 0 };
    Band m_bar;
    Band m_list;
};

struct Bench : BenchBase {
    WindowWatch watch;

    std::optional<KeyFigures> measure(bool browser)
    {
        std::string name = "run-" + std::to_string(++run);
        std::string url = server->doc_page(name, "Typing Page");
        Spawned program;
        if (browser) {
            if (!user.save_session({ url }, 0))
                return std::nullopt;
            auto environment = user.environment();
            fs::remove(trace_path());
            environment.push_back("QEL_FRAME_TRACE=" + trace_path().string());
            program = spawn({ wayvane }, environment, false);
        } else {
            program = spawn({ floor, url }, floor_environment(), false);
        }
        std::optional<KeyFigures> result;
        if (program.pid > 0 && server->wait_painted(name, deadline, [&] { return alive(program.pid); })) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            result = type_keys(program, browser);
        }
        if (!result)
            std::fprintf(stderr, "run %d (%s): the page was not painted or its window not watched\n", run,
                browser ? "wayvane" : "floor");
        end(program);
        return result;
    }

    fs::path trace_path() const { return root / "frames.trace"; }

    // The floor's plain entry shows no list, so only the browser's is waited for.
    std::optional<KeyFigures> type_keys(const Spawned& program, bool browser)
    {
        if (!focus_window_of(program.pid) || !watch.watch(program.pid))
            return std::nullopt;
        // A loaded machine can take a while to put the painted page on the screen.
        auto top = watch.page_top();
        for (int attempt = 0; !top && attempt < 20; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            top = watch.page_top();
        }
        if (!top) {
            std::fprintf(stderr, "run %d: the page's colour is not in the window\n", run);
            return std::nullopt;
        }
        std::string unfocused = watch.top_pixels(*top);
        watch.press("ctrl+l", s_key_gap, false);
        std::this_thread::sleep_for(s_key_gap);
        if (!watch.set_bands(*top, unfocused)) {
            std::fprintf(stderr, "run %d: Ctrl+L changed nothing above the page\n", run);
            return std::nullopt;
        }
        KeyFigures figures;
        for (char key : s_keys) {
            auto [pressed, character, list] = watch.press(std::string(1, key), s_key_wait, browser);
            if (!character || !pressed) {
                std::fprintf(stderr, "run %d: the key %c was not drawn\n", run, key);
                return std::nullopt;
            }
            figures.character_ms.push_back(*character);
            if (list)
                figures.list_ms.push_back(*list);
            figures.keys.push_back(Key { key, *pressed, *character, list });
            std::this_thread::sleep_for(s_key_gap);
        }
        if (browser)
            figures.frames = read_trace(trace_path());
        return figures;
    }
};

double slowest(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main()
{
    Bench bench;
    if (!have_display("typing"))
        return 2;
    if (!bench.watch.usable()) {
        std::fputs("the X server has no DAMAGE or XInput 2 extension\n", stderr);
        return 2;
    }
    if (!bench.set_up("typing"))
        return 2;
    std::map<std::string, std::vector<double>> figures;
    bool done = alternate_rounds(
        bench, [&](bool browser) { return bench.measure(browser); },
        [&](const Round& round, const KeyFigures& w, const KeyFigures& f) {
            fmt::print(
                "round {} load {:.1f} ({}): character wayvane median {:.0f} slowest {:.0f} ms, floor median {:.0f} "
                "slowest {:.0f} ms; suggestion list wayvane median {:.0f} slowest {:.0f} ms ({} of {} keys)\n",
                round.number, round.load, round.order(), qel_bench::median(w.character_ms), slowest(w.character_ms),
                qel_bench::median(f.character_ms), slowest(f.character_ms), qel_bench::median(w.list_ms),
                slowest(w.list_ms), w.list_ms.size(), w.character_ms.size());
            auto slowest_key = std::max_element(
                w.keys.begin(), w.keys.end(), [](const Key& a, const Key& b) { return a.character < b.character; });
            if (slowest_key != w.keys.end())
                fmt::print("  slowest {}\n", key_account(*slowest_key, w.frames));
            if (std::getenv("WAYVANE_BENCH_EACH"))
                for (const Key& key : w.keys)
                    fmt::print("  {}\n", key_account(key, w.frames));
            figures["character wayvane median ms"].push_back(qel_bench::median(w.character_ms));
            figures["character wayvane slowest ms"].push_back(slowest(w.character_ms));
            figures["character floor median ms"].push_back(qel_bench::median(f.character_ms));
            figures["character floor slowest ms"].push_back(slowest(f.character_ms));
            figures["suggestion list wayvane median ms"].push_back(qel_bench::median(w.list_ms));
            figures["suggestion list wayvane slowest ms"].push_back(slowest(w.list_ms));
        });
    if (!done)
        return 1;
    for (const auto& [name, values] : figures)
        qel_bench::print_spread(name, values, 0);
    return 0;
}
