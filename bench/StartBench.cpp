// The "start" suite: cold start of the program against a bare Qt Widgets
// window (quorvane-bare-window: a QMainWindow holding a QPlainTextEdit),
// both whole processes on a real X server, in turns.
//
//   quorvane-bench start [--rounds N]     (25 by default, after one warm-up:
//   a start varies by a tenth from one to the next on a busy machine, and a
//   median of 9 by as much from one invocation to the next)
//
// Uses the X server of DISPLAY, or starts Xvfb of its own when there is none.
// Three times per start, from the spawn:
//   mapped   the first top-level window of the child mapped (MapNotify on
//            the root window);
//   painted  the window shows what it shows once settled, but for a text
//            caret: for the program, the log with its start banner. The
//            caret comes with the keyboard focus, which an X server hands
//            over only after the window's first frame, so it is left out;
//   settled  every pixel, the caret included (printed, not bounded).
// The window is read back (GetImage) over and over after it is mapped, for a
// second; each time is that of the first read that matches the last read
// (but for a caret, or wholly). The child is then ended. The bounds hold for
// the medians.

#include "BenchSupport.h"

#include <QProcess>
#include <QStringList>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>

using bench::Clock;
using bench::median;
using bench::msBetween;

namespace {

// The program links what it needs, Qt Network for the cookie jar among it
// (nine libraries more than the bare window loads), rather than loading
// any library of its own at run time.
constexpr double StartBound = 1.3;
constexpr int SettleMs = 1000;

struct StartTimes {
    double mappedMs = 0;
    double paintedMs = 0;
    double settledMs = 0;
};

// A text caret: a bar at most this wide and this high, in pixels.
constexpr int CaretMaxWidth = 3;
constexpr int CaretMaxHeight = 32;

struct Image {
    int width = 0;
    std::string bytes; // 32-bit pixels, row by row
};

// Whether two reads of one window differ at most in one caret-sized bar.
bool differOnlyByCaret(const Image& a, const Image& b) {
    if (a.width != b.width || a.bytes.size() != b.bytes.size() || a.width <= 0)
        return false;
    int left = a.width, right = -1, top = -1, bottom = -1;
    for (size_t i = 0; i + 4 <= a.bytes.size(); i += 4) {
        if (std::memcmp(a.bytes.data() + i, b.bytes.data() + i, 4) == 0)
            continue;
        const int x = int(i / 4) % a.width, y = int(i / 4) / a.width;
        left = std::min(left, x);
        right = std::max(right, x);
        if (top < 0)
            top = y;
        bottom = y;
    }
    return right < 0 || (right - left < CaretMaxWidth && bottom - top < CaretMaxHeight);
}

// An X connection that watches the root window for new mapped windows.
class Display {
public:
    explicit Display(const QByteArray& name) {
        connection_ = xcb_connect(name.constData(), nullptr);
        if (xcb_connection_has_error(connection_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        ok_ = true;
    }
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool ok() const { return ok_; }

    // The next top-level window mapped, waiting at most `ms`.
    std::optional<xcb_window_t> waitForMap(int ms) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool map = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const auto* notify = reinterpret_cast<xcb_map_notify_event_t*>(event);
                const xcb_window_t window = notify->window;
                const bool topLevel = map && notify->event == root_ && !notify->override_redirect;
                std::free(event);
                if (topLevel)
                    return window;
            }
            const int left = int(msBetween(Clock::now(), deadline));
            if (left <= 0)
                return std::nullopt;
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&fd, 1, left);
        }
    }

    // Reads the window's pixels into `into`, reusing its room (a fresh block
    // for each read would make the suite fault in pages alongside the child);
    // false when they cannot be read.
    bool read(xcb_window_t window, Image& into) {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry)
            return false;
        const uint16_t width = geometry->width, height = geometry->height;
        std::free(geometry);
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
            nullptr);
        if (!image)
            return false;
        into.width = width;
        into.bytes.assign(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                          size_t(xcb_get_image_data_length(image)));
        std::free(image);
        return true;
    }

    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

// One cold start of `program`; nullopt when it showed no window.
std::optional<StartTimes> startOnce(Display& display, const QString& program,
                                    const QStringList& arguments, const QByteArray& displayName) {
    display.drain();
    const Clock::time_point start = Clock::now();
    const int pid =
        bench::spawnProcess(program, arguments,
                            {QStringLiteral("DISPLAY=") + QString::fromLatin1(displayName),
                             QStringLiteral("QT_QPA_PLATFORM=xcb")});
    if (pid < 0)
        return std::nullopt;
    std::optional<StartTimes> times;
    if (const std::optional<xcb_window_t> window = display.waitForMap(10000)) {
        StartTimes t;
        t.mappedMs = msBetween(start, Clock::now());
        // Each new picture with the time it was first read.
        std::vector<std::pair<double, Image>> frames;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(SettleMs);
        Image current;
        while (Clock::now() < end) {
            if (display.read(*window, current) &&
                (frames.empty() || frames.back().second.bytes != current.bytes))
                frames.emplace_back(msBetween(start, Clock::now()), current);
            // A pause between reads: back to back, they keep the X server
            // busy copying pixels while the child waits on it to draw.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!frames.empty()) {
            const Image& last = frames.back().second;
            t.settledMs = t.paintedMs = frames.back().first;
            for (auto it = frames.rbegin() + 1;
                 it != frames.rend() && differOnlyByCaret(it->second, last); ++it)
                t.paintedMs = it->first;
            times = t;
        }
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return times;
}

} // namespace

int runStartSuite(const QStringList& args) {
    int rounds = 25;
    qsizetype at = 0;
    if (!args.isEmpty() &&
        !(args.size() == 2 && bench::takeCountOption(args, at, {{"--rounds", &rounds}}))) {
        std::fprintf(stderr, "usage: quorvane-bench start [--rounds N]\n");
        return 2;
    }
    // An X server: the one of DISPLAY, or an Xvfb of our own.
    QByteArray displayName = qgetenv("DISPLAY");
    QProcess xvfb;
    if (displayName.isEmpty()) {
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted(5000) || !xvfb.waitForReadyRead(10000)) {
            std::printf("start: no DISPLAY and no Xvfb to start: the suite is skipped "
                        "(apt-get install xvfb)\n");
            return 0;
        }
        displayName = ':' + xvfb.readAllStandardOutput().trimmed();
    }
    Display display(displayName);
    if (!display.ok()) {
        std::fprintf(stderr, "start: cannot open display %s\n", displayName.constData());
        return 1;
    }
    // Ours, the bare window, and the bare window writing its text at its
    // first activation (printed, not bounded: the floor for a window whose
    // text waits for the focus, as the program's banner once did).
    struct Contestant {
        const char* name;
        QString program;
        QStringList arguments;
        std::vector<double> mapped;
        std::vector<double> painted;
        std::vector<double> settled;
    };
    std::vector<Contestant> contestants{
        {"ours", bench::siblingProgram("quorvane"), {}, {}, {}, {}},
        {"bare", bench::siblingProgram("quorvane-bare-window"), {}, {}, {}, {}},
        {"bare_on_activation",
         bench::siblingProgram("quorvane-bare-window"),
         {QStringLiteral("--text-on-activation")},
         {},
         {},
         {}}};
    std::printf("start: cold start on display %s, exec to the first window mapped, to its text "
                "painted and to its pixels settled\n",
                displayName.constData());
    bool ok = true;
    const int count = int(contestants.size());
    for (int round = 0; round <= rounds && ok; ++round) {
        for (int turn = 0; turn < count; ++turn) {
            Contestant& c = contestants[size_t((round + turn) % count)];
            const std::optional<StartTimes> t =
                startOnce(display, c.program, c.arguments, displayName);
            if (!t) {
                std::fprintf(stderr, "start: round %d: %s showed no window\n", round, c.name);
                ok = false;
                break;
            }
            std::printf("start.round %d %s mapped %.1f ms, painted %.1f ms, settled %.1f ms\n",
                        round, c.name, t->mappedMs, t->paintedMs, t->settledMs);
            if (round > 0) {
                c.mapped.push_back(t->mappedMs);
                c.painted.push_back(t->paintedMs);
                c.settled.push_back(t->settledMs);
            }
        }
        if (round == 0)
            std::printf("start.round 0 is a warm-up and not counted\n");
        std::fflush(stdout);
    }
    const std::vector<double>& ourMapped = contestants[0].mapped;
    const std::vector<double>& ourPainted = contestants[0].painted;
    const std::vector<double>& bareMapped = contestants[1].mapped;
    const std::vector<double>& barePainted = contestants[1].painted;
    if (!ok || ourMapped.empty())
        return 1;
    auto bounded = [&](const char* name, const std::vector<double>& mine,
                       const std::vector<double>& theirs) {
        const double ratio = median(mine) / median(theirs);
        const bool holds = ratio <= StartBound;
        std::printf("start.%s %.2f x: ours %.1f ms against the bare window %.1f ms (bound %.2f "
                    "x: %s)\n",
                    name, ratio, median(mine), median(theirs), StartBound, bench::verdict(holds));
        return holds;
    };
    ok = bounded("mapped", ourMapped, bareMapped) && ok;
    ok = bounded("painted", ourPainted, barePainted) && ok;
    auto printed = [](const char* name, const std::vector<double>& mine, const char* what,
                      const std::vector<double>& theirs) {
        std::printf("start.%s %.2f x: ours %.1f ms against %s %.1f ms (printed)\n", name,
                    median(mine) / median(theirs), median(mine), what, median(theirs));
    };
    printed("painted_to_bare_on_activation", ourPainted,
            "the bare window writing its text at activation", contestants[2].painted);
    printed("settled", contestants[0].settled, "the bare window", contestants[1].settled);
    printed("settled_to_bare_on_activation", contestants[0].settled,
            "the bare window writing its text at activation", contestants[2].settled);
    std::fflush(stdout);
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    return ok ? 0 : 1;
}
