#include "platform/x11/X11Capture.h"

#include "OrvantaKit/testing/Slowdown.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// Members start at 0, so a Sample with nothing set matches no colour used here: black itself is
// 16, 128, 128.
struct Sample {
    int y = 0, cb = 0, cr = 0;
};

// Chroma has half the rows, with Cb and Cr interleaved, so four pixels share a pair. At (321, 211)
// the pair is in chroma row 105 at bytes 320 and 321; x / 2 * 2 rounds down to the Cb byte. The
// strides are counted in bytes and may exceed the width.
Sample sampleAt(const CapturedPicture& picture, int x, int y) {
    const auto* chroma = picture.chroma + static_cast<std::ptrdiff_t>(y / 2) * picture.chromaStride;
    return Sample{picture.luma[static_cast<std::ptrdiff_t>(y) * picture.lumaStride + x],
                  chroma[x / 2 * 2], chroma[x / 2 * 2 + 1]};
}

// Returns a bool where expectNear records failures, so that a wait can try it on picture after
// picture without failing the test. The tolerance of 2 per component absorbs rounding in the
// colour conversion.
bool near(const Sample& got, const Sample& expected) {
    return std::abs(got.y - expected.y) <= 2 && std::abs(got.cb - expected.cb) <= 2 &&
           std::abs(got.cr - expected.cr) <= 2;
}

// What a stream delivered.
class Recorder : public CaptureOutput {
public:
    // Called on whichever thread the stream works on, hence the lock. A sample without a picture
    // adds nothing to the list but still wakes the waiters, whose conditions then simply fail
    // again.
    void screenSample(const ScreenSample& sample) override {
        std::lock_guard lock(mutex);
        if (sample.picture)
            pictures.push_back(sample.picture);
        changed.notify_all();
    }
    void soundSample(const SoundSample&) override {}
    void stoppedWithError(const std::string& text) override {
        std::lock_guard lock(mutex);
        error = text;
        changed.notify_all();
    }

    // Waits until `count` pictures came (or a few seconds passed); whether they did.
    bool waitForPictures(std::size_t count) {
        // The count is of pictures held now, not of those that arrive after the call. Once the
        // list was cleared, waiting for 1 again means a new picture.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, testing::scaledMs(5),
                                [&] { return pictures.size() >= count; });
    }
    bool waitForError() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, testing::scaledMs(5), [&] { return !error.empty(); });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return pictures.size();
    }
    // Waits until a picture shows `expected` at (x, y), letting every other picture go back to
    // the stream; that picture, or none after a few seconds.
    std::shared_ptr<const CapturedPicture> waitForShown(int x, int y, Sample expected);
    // The list must not be empty, so a successful waitForPictures comes first. The returned
    // pointer shares the picture, and holding it keeps the stream from reusing that buffer.
    std::shared_ptr<const CapturedPicture> last() {
        std::lock_guard lock(mutex);
        return pictures.back();
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Holding a pointer here keeps its buffer out of the stream. With a queue depth of 1, one
    // entry is enough to stop further pictures until the list is cleared.
    std::vector<std::shared_ptr<const CapturedPicture>> pictures;
    std::string error;
};

// Looks at the colour instead of counting, since a picture may still show what was there before
// the latest drawing. The limit is a plain 5 s, not scaled like the other waits.
std::shared_ptr<const CapturedPicture> Recorder::waitForShown(int x, int y, Sample expected) {
    std::unique_lock lock(mutex);
    std::shared_ptr<const CapturedPicture> shown;
    // The condition runs before the first sleep and after each wake, with the lock held, so
    // pictures that came before the call are examined too. If several match, the latest wins and
    // the earlier ones are let go.
    changed.wait_for(lock, 5s, [&] {
        for (const auto& picture : pictures)
            if (near(sampleAt(*picture, x, y), expected))
                shown = picture;
        // Without this a stream with two buffers would run dry while the wait goes on: the list
        // would hold both, and the picture waited for could never be drawn.
        pictures.clear();
        return shown != nullptr;
    });
    return shown;
}

// A window of one colour, drawn by the server from its background.
class Window {
public:
    // Returns once the window is on screen in its colour. Each Window has a connection of its own,
    // apart from the one the capture uses.
    Window(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
           std::uint32_t colour) {
        connection = xcb_connect(nullptr, nullptr);
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        // The values must stand in the order of their mask bits: background pixel, override
        // redirect, event mask. Override redirect keeps a window manager from moving or framing
        // the window, so its pixels stay at the coordinates given.
        const std::uint32_t values[] = {colour, 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, x, y, width,
                          height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection, window);
        xcb_flush(connection);
        // The server paints the background before it reports the exposure, so a capture begun
        // after this loop finds the colour. The mask 0x7f strips the flag of events sent by other
        // clients. A broken connection yields null and ends the loop.
        while (auto* event = xcb_wait_for_event(connection)) {
            const bool exposed = (event->response_type & 0x7f) == XCB_EXPOSE;
            std::free(event);
            if (exposed)
                break;
        }
    }
    // Closing the connection makes the server destroy the window, so it needs no call of its own.
    ~Window() { xcb_disconnect(connection); }

    // A new background pixel alone changes nothing on screen; the clear repaints with it, and a
    // width and height of 0 reach to the window's far edges. The focus request is there for its
    // reply: the server answers in order, so once it arrives the drawing is done.
    void recolour(std::uint32_t colour) {
        xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
        own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
};

// Checks the components one by one, so a failure names the one that is off and by how much.
void expectNear(const Sample& got, const Sample& expected) {
    EXPECT_NEAR(got.y, expected.y, 2);
    EXPECT_NEAR(got.cb, expected.cb, 2);
    EXPECT_NEAR(got.cr, expected.cr, 2);
}

class X11CaptureTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies can use
    // displays and capture without checking them.
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no X server: run under tools/x11-session";
        displays = X11DisplayServer::open("");
        ASSERT_NE(displays, nullptr);
        capture = X11Capture::make("", displays);
    }

    // A refused stream fails the expectation, and std::get then throws, which ends the test. The
    // depth is how many pictures may be out at once; the tests that need buffers to run short pass
    // 1 or 2.
    std::shared_ptr<CaptureStream> stream(DisplayID id, int width, int height, int depth = 6) {
        CaptureConfiguration config;
        config.width = width;
        config.height = height;
        config.queueDepth = depth;
        auto made = capture->makeStream(id, config, recorder, immediate, immediate);
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<CaptureStream>>(made));
        return std::get<std::shared_ptr<CaptureStream>>(made);
    }

    std::shared_ptr<X11DisplayServer> displays;
    std::shared_ptr<X11Capture> capture;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Runs the work at once on the thread that hands it over, so the Recorder is called from the
    // stream's own thread and no queue adds a delay.
    CaptureQueue immediate = [](std::function<void()> work) { work(); };
};

TEST_F(X11CaptureTest, PicturesComeWhenTheScreenChangesAndShowWhatIsDrawn) {
    const auto shareable = std::get<std::vector<ShareableDisplay>>(capture->shareableDisplays());
    ASSERT_EQ(shareable.size(), 1u);
    EXPECT_EQ(shareable.front().width * shareable.front().pointPixelScale, 1920);
    // Across the middle, where the picture's two halves meet.
    Window window(100, 500, 300, 100, 0x808080);
    auto running = stream(shareable.front().id, 1920, 1080);
    ASSERT_EQ(running->startCapture(), std::nullopt);
    ASSERT_TRUE(recorder->waitForPictures(1));
    const auto first = recorder->last();
    ASSERT_EQ(first->width, 1920);
    ASSERT_EQ(first->height, 1080);
    // Mid grey in limited range, no colour.
    expectNear(sampleAt(*first, 250, 520), {126, 128, 128});
    // The window covers rows 500 to 599 and the middle of 1080 rows is 540, so rows 520 and 580
    // sample one half each.
    expectNear(sampleAt(*first, 250, 580), {126, 128, 128});

    // Nothing drawn, nothing copied.
    std::this_thread::sleep_for(testing::scaledMs(0.3));
    // The wait before this must be long enough for a stray picture to show up; a count still at 1
    // then means an idle screen caused none.
    EXPECT_EQ(recorder->count(), 1u);

    window.recolour(0xff0000);
    ASSERT_TRUE(recorder->waitForPictures(2));
    // Pure red at BT.601 weights, and the picture says so; the earlier picture is left as it was.
    EXPECT_EQ(recorder->last()->matrix, ColourMatrix::bt601);
    // Full red gives 16 + 65.5 for luma, 128 - 37.8 for Cb and 128 + 112 for Cr, so about 82, 90
    // and 240.
    expectNear(sampleAt(*recorder->last(), 250, 520), {82, 90, 240});
    expectNear(sampleAt(*recorder->last(), 250, 580), {82, 90, 240});
    expectNear(sampleAt(*first, 250, 520), {126, 128, 128});
    running->stopCapture();
    // Read after the stop instead of taken to be 2, since one change may bring more than one
    // picture. What counts is that drawing green adds none.
    const auto stopped = recorder->count();
    window.recolour(0x00ff00);
    std::this_thread::sleep_for(testing::scaledMs(0.2));
    EXPECT_EQ(recorder->count(), stopped);
}

TEST_F(X11CaptureTest, APictureHeldKeepsItsBufferAndTheChangeComesOnceOneIsBack) {
    const auto id = displays->mainDisplay();
    Window window(0, 0, 64, 64, 0x000000);
    // Captured at half the size: the picture is scaled.
    auto running = stream(id, 960, 540, 1);
    ASSERT_EQ(running->startCapture(), std::nullopt);
    ASSERT_TRUE(recorder->waitForPictures(1));
    window.recolour(0xffffff);
    // The recolour has already reached the screen when this wait begins, so the held buffer is
    // what keeps the white from being delivered.
    std::this_thread::sleep_for(testing::scaledMs(0.3));
    // The only buffer is still out.
    ASSERT_EQ(recorder->count(), 1u);
    // At half size the window covers 32 by 32 picture pixels, so (10, 10) lies well inside it. The
    // test keeps no pointer of its own from here: one would keep the buffer out after the list is
    // cleared.
    expectNear(sampleAt(*recorder->last(), 10, 10), {16, 128, 128});
    {
        std::lock_guard lock(recorder->mutex);
        // Drops the last reference and so returns the buffer. Nothing is drawn afterwards, so the
        // next picture comes only if the stream remembered the change it could not deliver.
        recorder->pictures.clear();
    }
    ASSERT_TRUE(recorder->waitForPictures(1));
    EXPECT_EQ(recorder->last()->width, 960);
    expectNear(sampleAt(*recorder->last(), 10, 10), {235, 128, 128});
    running->stopCapture();
}

// An NV12 picture of its own.
struct Picture {
    // The planes lie back to back without padding: 1920 by 1080 takes 2,073,600 bytes of luma and
    // 1,036,800 of chroma. That lets two pictures be compared as plain byte runs. The size is
    // meant for even dimensions.
    Picture(int width, int height)
        : bytes(static_cast<std::size_t>(width) * height * 3 / 2),
          picture{width,
                  height,
                  bytes.data(),
                  width,
                  bytes.data() + static_cast<std::size_t>(width) * height,
                  width} {}
    // Must be declared before picture, whose pointers are taken from it during construction. A
    // copied Picture would still point into the original's bytes.
    std::vector<std::uint8_t> bytes;
    CapturedPicture picture;
};

// A whole capture of the display, made apart from any stream.
std::vector<std::uint8_t> wholeCapture(const X11DisplayServer::PixelArea& area) {
    const auto connected = connectX11("");
    std::string error;
    auto grab = X11Grab::open(connected->connection, connected->root, error);
    Picture whole(static_cast<int>(area.width), static_cast<int>(area.height));
    EXPECT_TRUE(grab->capture(area.x, area.y, area.width, area.height, whole.picture));
    // The grab was opened on this connection, so it goes before the connection closes.
    grab.reset();
    xcb_disconnect(connected->connection);
    return whole.bytes;
}

TEST_F(X11CaptureTest, AreasBroughtUpToDateMatchAWholeCapturePixelForPixel) {
    const auto area = displays->pixelArea(displays->mainDisplay());
    ASSERT_TRUE(area);
    // Odd edges: the chroma they share with their neighbours must come out as a whole
    // capture's. One of them reaches the screen's corner.
    Window inside(101, 51, 37, 23, 0x808080);
    Window corner(static_cast<std::int16_t>(area->width - 9),
                  static_cast<std::int16_t>(area->height - 7), 9, 7, 0x808080);
    const auto connected = connectX11("");
    ASSERT_TRUE(connected);
    std::string error;
    auto grab = X11Grab::open(connected->connection, connected->root, error);
    ASSERT_TRUE(grab) << error;
    Picture kept(static_cast<int>(area->width), static_cast<int>(area->height));
    ASSERT_TRUE(grab->capture(area->x, area->y, area->width, area->height, kept.picture));

    inside.recolour(0x3366cc);
    corner.recolour(0xffcc00);
    // Rewrites just these two areas in kept, which elsewhere still holds the first capture. The
    // second reaches past the screen: on one 1920 wide it would run from 1911 to 1931, so it has
    // to be clipped.
    ASSERT_TRUE(grab->captureAreas(
        area->x, area->y,
        {{101, 51, 37, 23},
         {static_cast<int>(area->width) - 9, static_cast<int>(area->height) - 7, 20, 20}},
        kept.picture));
    const auto whole = wholeCapture(*area);
    // Compares each byte without tolerance, so chroma averaged differently along an area's edge
    // would show.
    EXPECT_TRUE(kept.bytes == whole) << "the pictures differ";
    grab.reset();
    xcb_disconnect(connected->connection);
}

TEST_F(X11CaptureTest, AStreamsRotatingPicturesEachCatchUpWithWhatTheyMissed) {
    const auto id = displays->mainDisplay();
    const auto area = displays->pixelArea(id);
    ASSERT_TRUE(area);
    Window window(301, 201, 51, 31, 0x000000);
    // Two pictures: each misses the change drawn into the other.
    auto running = stream(id, static_cast<int>(area->width), static_cast<int>(area->height), 2);
    ASSERT_EQ(running->startCapture(), std::nullopt);
    std::shared_ptr<const CapturedPicture> shown;
    for (const auto& [colour, expected] :
         std::vector<std::pair<std::uint32_t, Sample>>{{0xff0000, {82, 90, 240}},
                                                       {0x00ff00, {145, 54, 34}},
                                                       {0x0000ff, {41, 240, 110}},
                                                       {0xffffff, {235, 128, 128}}}) {
        // Gives back the picture held from the round before. Kept, it would leave a single buffer
        // in use, and the two would never take turns.
        shown.reset();
        window.recolour(colour);
        shown = recorder->waitForShown(320, 210, expected);
        ASSERT_TRUE(shown) << std::hex << colour;
    }
    const auto whole = wholeCapture(*area);
    // One comparison covers both planes, which relies on the stream's chroma following its luma
    // directly with no padding in the rows. A change missed by this buffer in an earlier round
    // would show here.
    EXPECT_EQ(std::memcmp(shown->luma, whole.data(), whole.size()), 0)
        << "the last picture differs from a whole capture";
    running->stopCapture();
}

TEST_F(X11CaptureTest, AChangeWaitsUntilTheConsumerTookTheLastPicture) {
    // These stand before the stream because its callback captures them by reference: being
    // destroyed in reverse order, they outlive it even when an assertion leaves the test early.
    std::mutex mutex;
    std::condition_variable asked;
    int asks = 0;
    // Atomic because the test sets it without the mutex while the stream's thread may be reading
    // it.
    std::atomic<bool> wanted = true;
    CaptureConfiguration config;
    const auto area = displays->pixelArea(displays->mainDisplay());
    ASSERT_TRUE(area);
    config.width = static_cast<int>(area->width);
    config.height = static_cast<int>(area->height);
    config.pictureWanted = [&] {
        std::lock_guard lock(mutex);
        ++asks;
        asked.notify_all();
        return wanted.load();
    };
    Window window(0, 0, 64, 64, 0x000000);
    auto made =
        capture->makeStream(displays->mainDisplay(), config, recorder, immediate, immediate);
    auto running = std::get<std::shared_ptr<CaptureStream>>(made);
    ASSERT_EQ(running->startCapture(), std::nullopt);
    ASSERT_TRUE(recorder->waitForPictures(1));

    // The consumer took that picture but has another waiting: the stream sees the change,
    // asks, and holds it back.
    wanted = false;
    // Taken after wanted turned false, so any ask counted beyond this number was answered with no.
    const int before = [&] {
        std::lock_guard lock(mutex);
        return asks;
    }();
    running->pictureWanted();
    window.recolour(0xffffff);
    {
        std::unique_lock lock(mutex);
        // Waiting for the ask proves that the stream had a picture to offer and was refused; a
        // count of 1 alone could also mean it had not noticed the change yet.
        ASSERT_TRUE(asked.wait_for(lock, 5s, [&] { return asks > before; }));
    }
    EXPECT_EQ(recorder->count(), 1u);

    // Its word that it took the last one brings the change.
    wanted = true;
    // Nothing more is drawn, so this call has to release the change held back; turning wanted true
    // tells the stream nothing by itself.
    running->pictureWanted();
    ASSERT_TRUE(recorder->waitForShown(10, 10, {235, 128, 128}));
    running->stopCapture();
}

// Pictures are told apart by address, so two ints serve as pictures and their equal values don't
// matter. A missing value means capture the whole picture, an empty list means nothing is missed.
TEST(StaleAreas, APictureMissesWhatWasDrawnSinceItWasLastBroughtUpToDate) {
    StaleAreas stale(100, 50);
    const int first = 0;
    const int second = 0;
    using Areas = std::vector<X11Grab::Area>;
    // Never drawn: captured whole.
    EXPECT_EQ(stale.missing(&first), std::nullopt);
    stale.drawn(&first);
    stale.drawn(&second);
    EXPECT_EQ(stale.missing(&first), Areas{});

    // Clipped to the picture; an area inside one already missed adds nothing.
    stale.damaged({-5, 10, 10, 4});
    stale.damaged({1, 11, 2, 2});
    stale.damaged({200, 10, 10, 4});
    stale.drawn(&first);
    EXPECT_EQ(stale.missing(&first), Areas{});
    // The first area spans columns -5 to 4 and is cut to 0 to 4, a width of 5. The second lies
    // inside it, and the third starts at column 200 of a picture 100 wide. Drawing first left what
    // second misses untouched.
    EXPECT_EQ(stale.missing(&second), (Areas{{0, 10, 5, 4}}));

    // Many small areas become the one around them.
    for (int index = 0; index <= static_cast<int>(StaleAreas::mostAreas); ++index)
        stale.damaged({10 + 2 * index, 20, 1, 1});
    // The loop adds one area more than mostAreas. The width of 33 fits a limit of 16: 17 areas
    // start at columns 10, 12 and so on to 42, and 10 to 42 is 33 columns. Another limit needs
    // another width here.
    EXPECT_EQ(stale.missing(&first), (Areas{{10, 20, 33, 1}}));
    // Most of the picture: whole again.
    stale.damaged({0, 0, 100, 25});
    EXPECT_EQ(stale.missing(&first), std::nullopt);
    stale.drawn(&first);
    // Reaches first too, although it was drawn just before and missed nothing.
    stale.damagedAll();
    EXPECT_EQ(stale.missing(&first), std::nullopt);
    EXPECT_EQ(stale.missing(&second), std::nullopt);
}

// A sound capture that only says what was asked of it.
class SoundService : public CaptureService {
public:
    // Counts its starts and stops in the service, to which it keeps a plain reference, so the
    // service must outlive its streams.
    class Stream : public CaptureStream {
    public:
        explicit Stream(SoundService& service) : service_(service) {}
        std::optional<std::string> startCapture() override {
            ++service_.starts;
            return std::nullopt;
        }
        void stopCapture() override { ++service_.stops; }
        void pictureWanted() override {}

    private:
        SoundService& service_;
    };

    bool recordingAllowed() const override { return true; }
    std::variant<std::vector<ShareableDisplay>, std::string> shareableDisplays() override {
        return std::vector<ShareableDisplay>{};
    }
    std::variant<std::shared_ptr<CaptureStream>, std::string>
    makeStream(DisplayID, const CaptureConfiguration& configuration, std::weak_ptr<CaptureOutput>,
               CaptureQueue, CaptureQueue) override {
        asked.push_back(configuration.capturesAudio);
        return std::shared_ptr<CaptureStream>(std::make_shared<Stream>(*this));
    }

    // One entry for each stream made, telling whether sound was asked for; an empty list means the
    // service was never called.
    std::vector<bool> asked;
    int starts = 0;
    int stops = 0;
};

TEST_F(X11CaptureTest, AStreamThatAsksForSoundRunsOneOfTheSoundCapturesBesideIt) {
    const auto sound = std::make_shared<SoundService>();
    // Replaces the capture made in SetUp, which was given no sound service.
    capture = X11Capture::make("", displays, sound);
    CaptureConfiguration config;
    config.width = 1920;
    config.height = 1080;
    auto silent =
        capture->makeStream(displays->mainDisplay(), config, recorder, immediate, immediate);
    // A stream without sound must not reach the sound service at all, not even to make a stream
    // that stays unstarted.
    EXPECT_TRUE(sound->asked.empty());
    config.capturesAudio = true;
    auto made =
        capture->makeStream(displays->mainDisplay(), config, recorder, immediate, immediate);
    ASSERT_EQ(sound->asked, std::vector<bool>{true});
    auto& running = std::get<std::shared_ptr<CaptureStream>>(made);
    ASSERT_EQ(running->startCapture(), std::nullopt);
    // Starting the picture stream starts the sound stream with it, and the stop below ends it just
    // once.
    EXPECT_EQ(sound->starts, 1);
    ASSERT_TRUE(recorder->waitForPictures(1));
    running->stopCapture();
    EXPECT_EQ(sound->stops, 1);
}

TEST_F(X11CaptureTest, ADisplayThatGoesAwayStopsItsStream) {
    const char* server = std::getenv("ORVANTA_X11_SERVER");
    if (server == nullptr || std::string(server) != "xorg")
        GTEST_SKIP() << "Xvfb cannot add displays";
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Orvanta Virtual Display";
    descriptor.maxPixelsWide = 4096;
    descriptor.maxPixelsHigh = 4096;
    const auto id = displays->makeVirtualDisplay(descriptor);
    ASSERT_TRUE(id);
    ASSERT_TRUE(displays->applyVirtualSettings(*id, {true, {{400, 300, 60}}}));
    auto running = stream(*id, 800, 600);
    ASSERT_EQ(running->startCapture(), std::nullopt);
    ASSERT_TRUE(recorder->waitForPictures(1));
    displays->releaseVirtualDisplay(*id);
    // The first picture has come by now, so the error reports a running capture that lost its
    // display, not a failed start.
    ASSERT_TRUE(recorder->waitForError());
    EXPECT_EQ(recorder->error, "the display is no longer available");
    // A start now finds no display.
    EXPECT_EQ(running->startCapture(), "the display is no longer available");
}

} // namespace
} // namespace orvanta
