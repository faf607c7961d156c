#include "platform/x11/X11Capture.h"

#include "OrvantaKit/testing/Slowdown.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

template <typename Reply> std::unique_ptr<Reply, decltype(&std::free)> own(Reply* reply) {
    return {reply, &std::free};
}

// What a stream delivered.
class Recorder : public CaptureOutput {
public:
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
    std::shared_ptr<const CapturedPicture> last() {
        std::lock_guard lock(mutex);
        return pictures.back();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<const CapturedPicture>> pictures;
    std::string error;
};

// A window of one colour, drawn by the server from its background.
class Window {
public:
    Window(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
           std::uint32_t colour) {
        connection = xcb_connect(nullptr, nullptr);
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        const std::uint32_t values[] = {colour, 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, x, y, width,
                          height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(connection, window);
        xcb_flush(connection);
        while (auto* event = xcb_wait_for_event(connection)) {
            const bool exposed = (event->response_type & 0x7f) == XCB_EXPOSE;
            std::free(event);
            if (exposed)
                break;
        }
    }
    ~Window() { xcb_disconnect(connection); }

    void recolour(std::uint32_t colour) {
        xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
        own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
};

struct Sample {
    int y = 0, cb = 0, cr = 0;
};

Sample sampleAt(const CapturedPicture& picture, int x, int y) {
    const auto* chroma = picture.chroma + static_cast<std::ptrdiff_t>(y / 2) * picture.chromaStride;
    return Sample{picture.luma[static_cast<std::ptrdiff_t>(y) * picture.lumaStride + x],
                  chroma[x / 2 * 2], chroma[x / 2 * 2 + 1]};
}

void expectNear(const Sample& got, const Sample& expected) {
    EXPECT_NEAR(got.y, expected.y, 2);
    EXPECT_NEAR(got.cb, expected.cb, 2);
    EXPECT_NEAR(got.cr, expected.cr, 2);
}

class X11CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no X server: run under tools/x11-session";
        displays = X11DisplayServer::open("");
        ASSERT_NE(displays, nullptr);
        capture = X11Capture::make("", displays);
    }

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
    expectNear(sampleAt(*first, 250, 580), {126, 128, 128});

    // Nothing drawn, nothing copied.
    std::this_thread::sleep_for(testing::scaledMs(0.3));
    EXPECT_EQ(recorder->count(), 1u);

    window.recolour(0xff0000);
    ASSERT_TRUE(recorder->waitForPictures(2));
    // Pure red at BT.601 weights, and the picture says so; the earlier picture is left as it was.
    EXPECT_EQ(recorder->last()->matrix, ColourMatrix::bt601);
    expectNear(sampleAt(*recorder->last(), 250, 520), {82, 90, 240});
    expectNear(sampleAt(*recorder->last(), 250, 580), {82, 90, 240});
    expectNear(sampleAt(*first, 250, 520), {126, 128, 128});
    running->stopCapture();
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
    std::this_thread::sleep_for(testing::scaledMs(0.3));
    // The only buffer is still out.
    ASSERT_EQ(recorder->count(), 1u);
    expectNear(sampleAt(*recorder->last(), 10, 10), {16, 128, 128});
    {
        std::lock_guard lock(recorder->mutex);
        recorder->pictures.clear();
    }
    ASSERT_TRUE(recorder->waitForPictures(1));
    EXPECT_EQ(recorder->last()->width, 960);
    expectNear(sampleAt(*recorder->last(), 10, 10), {235, 128, 128});
    running->stopCapture();
}

// A sound capture that only says what was asked of it.
class SoundService : public CaptureService {
public:
    class Stream : public CaptureStream {
    public:
        explicit Stream(SoundService& service) : service_(service) {}
        std::optional<std::string> startCapture() override {
            ++service_.starts;
            return std::nullopt;
        }
        void stopCapture() override { ++service_.stops; }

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

    std::vector<bool> asked;
    int starts = 0;
    int stops = 0;
};

TEST_F(X11CaptureTest, AStreamThatAsksForSoundRunsOneOfTheSoundCapturesBesideIt) {
    const auto sound = std::make_shared<SoundService>();
    capture = X11Capture::make("", displays, sound);
    CaptureConfiguration config;
    config.width = 1920;
    config.height = 1080;
    auto silent = capture->makeStream(displays->mainDisplay(), config, recorder, immediate,
                                      immediate);
    EXPECT_TRUE(sound->asked.empty());
    config.capturesAudio = true;
    auto made = capture->makeStream(displays->mainDisplay(), config, recorder, immediate,
                                    immediate);
    ASSERT_EQ(sound->asked, std::vector<bool>{true});
    auto& running = std::get<std::shared_ptr<CaptureStream>>(made);
    ASSERT_EQ(running->startCapture(), std::nullopt);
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
    ASSERT_TRUE(recorder->waitForError());
    EXPECT_EQ(recorder->error, "the display is no longer available");
    // A start now finds no display.
    EXPECT_EQ(running->startCapture(), "the display is no longer available");
}

} // namespace
} // namespace orvanta
