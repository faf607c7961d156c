#include "platform/x11/X11Clipboard.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/Slowdown.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <memory>

namespace orvanta {
namespace {

Bytes bytesOf(const QByteArray& data) {
    return Bytes(data.begin(), data.end());
}

// A small picture as PNG.
Bytes png() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 90));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytesOf(data);
}

// Under tools/x11-session, which names a private X server in DISPLAY; the clipboard's other
// clients are xclip, run in the foreground so each ends with its process.
class X11ClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0' || QGuiApplication::instance() != nullptr)
            return;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "X11ClipboardTest";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }

    void SetUp() override {
        if (QGuiApplication::instance() == nullptr)
            GTEST_SKIP() << "no X server: run under tools/x11-session";
        if (QStandardPaths::findExecutable("xclip").isEmpty())
            GTEST_SKIP() << "xclip is missing (scripts/setup installs it)";
        clipboard = X11Clipboard::make();
        ASSERT_NE(clipboard, nullptr);
    }

    // Runs the event loop until `done` holds, at most `seconds`.
    static bool spinUntil(const std::function<bool()>& done, double seconds = 5) {
        QDeadlineTimer deadline(testing::scaledMs(seconds).count());
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }

    // Another client that owns the selection with this content until it loses it.
    void copy(const char* selection, const char* target, const QByteArray& content) {
        auto owner = std::make_unique<QProcess>();
        owner->start("xclip", {"-quiet", "-selection", selection, "-t", target, "-i"});
        ASSERT_TRUE(owner->waitForStarted());
        owner->write(content);
        owner->closeWriteChannel();
        owners.push_back(std::move(owner));
    }

    // What another client reads from the clipboard as this target; our own process answers it,
    // so the event loop runs meanwhile.
    static QByteArray paste(const char* target) {
        QProcess reader;
        reader.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
        spinUntil([&reader] { return reader.state() == QProcess::NotRunning; }, 10);
        return reader.readAllStandardOutput();
    }

    void TearDown() override {
        for (auto& owner : owners) {
            owner->kill();
            owner->waitForFinished();
        }
    }

    std::shared_ptr<X11Clipboard> clipboard;
    std::vector<std::unique_ptr<QProcess>> owners;
};

TEST_F(X11ClipboardTest, ACopyByAnotherClientIsSeenWithItsTextAndMarkers) {
    const auto start = clipboard->changeCount();
    // The primary selection is never the clipboard.
    copy("primary", "UTF8_STRING", "not this");
    spinUntil([] { return false; }, 0.3);
    EXPECT_EQ(clipboard->changeCount(), start);

    copy("clipboard", "UTF8_STRING", "héllo wörld");
    ASSERT_TRUE(spinUntil([&] { return clipboard->changeCount() > start; }));
    const auto text = clipboard->snapshot();
    EXPECT_EQ(text.changeCount, clipboard->changeCount());
    ASSERT_TRUE(text.representations.has_value());
    ASSERT_TRUE(text.offers("public.utf8-plain-text"));
    EXPECT_EQ(*text.data("public.utf8-plain-text"), bytesOf("héllo wörld"));

    // A password manager's hint marks the copy as concealed.
    const auto before = clipboard->changeCount();
    copy("clipboard", "x-kde-passwordManagerHint", "secret");
    ASSERT_TRUE(spinUntil([&] { return clipboard->changeCount() > before; }));
    EXPECT_TRUE(clipboard->snapshot().offers("org.nspasteboard.ConcealedType"));
}

TEST_F(X11ClipboardTest, WhatTheHostWritesOtherClientsReadBack) {
    const auto image = png();
    const auto start = clipboard->changeCount();
    const auto written =
        clipboard->write({{"public.png", image}, {"com.velmora.orvanta.synced", {}}});
    EXPECT_GT(written, start);
    EXPECT_EQ(clipboard->changeCount(), written);
    const auto own = clipboard->snapshot();
    EXPECT_TRUE(own.offers("com.velmora.orvanta.synced"));
    EXPECT_EQ(*own.data("public.png"), image);

    const auto targets = paste("TARGETS");
    EXPECT_TRUE(targets.contains("image/png")) << targets.toStdString();
    EXPECT_TRUE(targets.contains("com.velmora.orvanta.synced")) << targets.toStdString();
    EXPECT_EQ(bytesOf(paste("image/png")), image);

    clipboard->write({{"public.utf8-plain-text", bytesOf("grüße")}});
    EXPECT_EQ(paste("UTF8_STRING"), QByteArray("grüße"));
}

TEST_F(X11ClipboardTest, LargeCopiesGoIncrementallyBothWays) {
    // Well above what one X request carries at once.
    QByteArray large(3 * 1024 * 1024, 'a');
    for (qsizetype i = 0; i < large.size(); i += 997)
        large[i] = static_cast<char>('b' + i % 23);
    const auto start = clipboard->changeCount();
    copy("clipboard", "image/png", large);
    ASSERT_TRUE(spinUntil([&] { return clipboard->changeCount() > start; }, 20));
    const auto read = clipboard->snapshot();
    ASSERT_TRUE(read.offers("public.png"));
    EXPECT_TRUE(*read.data("public.png") == bytesOf(large));

    clipboard->write({{"public.utf8-plain-text", bytesOf(large)}});
    EXPECT_TRUE(paste("UTF8_STRING") == large);
}

// A client that owns the clipboard and never answers: for as long as it likes, and taking the
// clipboard again and again.
TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersCostsItsCopyAndOneLineButHoldsNothingUp) {
    Log::Capture log;
    const auto start = clipboard->changeCount();
    QProcess silent;
    silent.start(QStringLiteral(ORVANTA_X11_SILENT_OWNER),
                 {QStringLiteral("--retake"), QStringLiteral("3")});
    ASSERT_TRUE(silent.waitForStarted());
    const auto owns = [&silent](int times) {
        return spinUntil(
            [&] {
                silent.waitForReadyRead(10);
                return silent.peek(1 << 16).count("owner\n") >= times;
            },
            20);
    };
    ASSERT_TRUE(owns(1));

    // What the host asks of its clipboard comes back at once while the owner keeps silent: the
    // old reading waited seconds for each answer.
    QElapsedTimer asked;
    asked.start();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(clipboard->snapshot().changeCount, start);
        EXPECT_EQ(clipboard->changeCount(), start);
    }
    EXPECT_LT(asked.elapsed(), 1000);

    const std::string skipped = "host: a copy on the X clipboard was skipped — its owner didn't "
                                "answer within 2 s";
    ASSERT_TRUE(spinUntil([&] { return log.contains(skipped); }, 20));
    // Taken again, skipped again, said no more.
    ASSERT_TRUE(owns(3));
    // Past the third copy's time limit.
    spinUntil([] { return false; }, 2.5);
    EXPECT_EQ(log.count(skipped), 1u);
    EXPECT_EQ(clipboard->changeCount(), start);

    // Once the owner is gone, the device's text lands and other clients read it.
    silent.kill();
    silent.waitForFinished();
    const auto written = clipboard->write({{"public.utf8-plain-text", bytesOf("from the device")}});
    EXPECT_GT(written, start);
    EXPECT_EQ(paste("UTF8_STRING"), QByteArray("from the device"));
}

} // namespace
} // namespace orvanta
