#include "platform/x11/X11Clipboard.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "platform/testing/ClipboardOwner.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Runs the event loop until `done` holds, at most `seconds` (scaled for the run).
bool spinUntil(const std::function<bool()>& done, double seconds = 5) {
    QDeadlineTimer deadline(testing::scaledMs(seconds).count());
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

using Owner = testing::ClipboardOwner;
const QStringList everyType = Owner::textAndEveryImage();
const std::string text = "public.utf8-plain-text";
const std::string concealed = "org.nspasteboard.ConcealedType";

// Under tools/x11-session, which names a private X server in DISPLAY; the clipboard's other
// clients are xclip, run in the foreground so each ends with its process, and owners of the
// test's own.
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
        startWatch();
    }

    // Copies are wanted from now on, as when a session starts. The clipboard's thread takes that
    // in order with the host's writes: once a write made after it is served, it has been taken.
    void startWatch() {
        clipboard->setCopiesWanted(true);
        clipboard->write({{text, bytesOf("watching")}});
        ASSERT_TRUE(pastes("UTF8_STRING", "watching"));
    }

    // Another client's copy made after the change count `after`, read: its snapshot, or none
    // when none came within `seconds`. (An owner that went away leaves an empty clipboard.)
    std::optional<Pasteboard::Snapshot> readAfter(std::int64_t after, double seconds = 5) {
        std::optional<Pasteboard::Snapshot> read;
        spinUntil(
            [&] {
                auto now = clipboard->snapshot();
                if (now.changeCount > after && now.representations && !now.representations->empty())
                    read = std::move(now);
                return read.has_value();
            },
            seconds);
        return read;
    }

    // Another client that owns the selection with this content until it loses it.
    QProcess& copy(const char* selection, const char* target, const QByteArray& content) {
        auto owner = std::make_unique<QProcess>();
        // It tells on standard error which request it waits for.
        owner->setProcessChannelMode(QProcess::MergedChannels);
        owner->start("xclip", {"-quiet", "-selection", selection, "-t", target, "-i"});
        EXPECT_TRUE(owner->waitForStarted());
        owner->write(content);
        owner->closeWriteChannel();
        owners.push_back(std::move(owner));
        return *owners.back();
    }

    // Whether xclip says it waits for its request numbered `number`: it served all before it.
    static bool xclipWaitsFor(QProcess& xclip, int number) {
        const QByteArray line =
            "Waiting for selection request number " + QByteArray::number(number) + "\n";
        return spinUntil([&] { return xclip.peek(1 << 16).contains(line); }, 20);
    }

    // What another client reads from the clipboard as this target; our own process answers it,
    // so the event loop runs meanwhile.
    static QByteArray paste(const char* target, double seconds = 10) {
        QProcess reader;
        reader.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
        spinUntil([&reader] { return reader.state() == QProcess::NotRunning; }, seconds);
        return reader.readAllStandardOutput();
    }

    // Whether another client pastes `expected` as this target once the host's latest write took
    // the clipboard: its thread does so a moment after the write, and until then another client
    // is asked, or none.
    static bool pastes(const char* target, const QByteArray& expected) {
        return spinUntil([&] { return paste(target) == expected; });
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
    const auto read = readAfter(start);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->changeCount, clipboard->changeCount());
    ASSERT_TRUE(read->offers(text));
    EXPECT_EQ(*read->data(text), bytesOf("héllo wörld"));

    // A password manager's hint marks the copy as concealed.
    copy("clipboard", "x-kde-passwordManagerHint", "secret");
    const auto marked = readAfter(read->changeCount);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->offers(concealed));
}

// Qt's own owner, in this process, answers as applications built on it do.
TEST_F(X11ClipboardTest, ACopyMadeInAQtApplicationIsRead) {
    const auto before = clipboard->changeCount();
    QGuiApplication::clipboard()->setText("copied in Qt");
    const auto read = readAfter(before);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->data(text), bytesOf("copied in Qt"));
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

    QByteArray targets;
    ASSERT_TRUE(spinUntil([&targets] {
        targets = paste("TARGETS");
        return targets.contains("image/png");
    })) << targets.toStdString();
    EXPECT_TRUE(targets.contains("image/png")) << targets.toStdString();
    EXPECT_TRUE(targets.contains("com.velmora.orvanta.synced")) << targets.toStdString();
    EXPECT_EQ(bytesOf(paste("image/png")), image);

    clipboard->write({{text, bytesOf("grüße")}});
    EXPECT_TRUE(pastes("UTF8_STRING", "grüße"));
}

TEST_F(X11ClipboardTest, LargeCopiesGoIncrementallyBothWays) {
    // Well above what one X request carries at once.
    QByteArray large(3 * 1024 * 1024, 'a');
    for (qsizetype i = 0; i < large.size(); i += 997)
        large[i] = static_cast<char>('b' + i % 23);
    copy("clipboard", "image/png", large);
    const auto read = readAfter(clipboard->changeCount(), 20);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->offers("public.png"));
    EXPECT_TRUE(*read->data("public.png") == bytesOf(large));

    clipboard->write({{text, bytesOf(large)}});
    EXPECT_TRUE(pastes("UTF8_STRING", large));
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
    ASSERT_TRUE(spinUntil([&] { return !clipboard->snapshot().representations; }));

    // What the host asks of its clipboard comes back at once while the owner keeps silent: the
    // old reading waited seconds for each answer.
    QElapsedTimer asked;
    asked.start();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(clipboard->snapshot().representations);
        EXPECT_GE(clipboard->changeCount(), start);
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
    EXPECT_FALSE(clipboard->snapshot().representations);

    // Once the owner is gone, the device's text lands and other clients read it.
    silent.kill();
    silent.waitForFinished();
    const auto written = clipboard->write({{text, bytesOf("from the device")}});
    EXPECT_GT(written, start);
    EXPECT_TRUE(pastes("UTF8_STRING", "from the device"));
}

// Copies made while no session is live, and the one there when a session starts, stay with
// their owners; their change still shows, so the device's text is written over them.
TEST_F(X11ClipboardTest, CopiesAreReadOnlyWhileWantedAndNeverThePresentOne) {
    clipboard->setCopiesWanted(false);
    clipboard->write({{text, bytesOf("the device's")}});
    const auto written = clipboard->changeCount();
    Owner idle(QStringList{"--size", "3000000"} + everyType);
    ASSERT_TRUE(idle.says("owner"));
    ASSERT_TRUE(spinUntil([&] { return clipboard->changeCount() > written; }));
    EXPECT_FALSE(clipboard->snapshot().representations);

    const auto present = clipboard->changeCount();
    Owner marked(Owner::passwordManager());
    ASSERT_TRUE(marked.says("owner"));
    ASSERT_TRUE(spinUntil([&] { return clipboard->changeCount() > present; }));

    startWatch();
    copy("clipboard", "UTF8_STRING", "copied during the session");
    const auto read = readAfter(clipboard->changeCount());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->data(text), bytesOf("copied during the session"));
    EXPECT_EQ(idle.asked(), std::vector<std::string>{});
    EXPECT_EQ(marked.asked(), std::vector<std::string>{});

    // Once the session ends, nothing is asked again.
    clipboard->setCopiesWanted(false);
    const auto ended = clipboard->changeCount();
    Owner after({"--offer", "UTF8_STRING"});
    ASSERT_TRUE(after.says("owner"));
    ASSERT_TRUE(spinUntil([&] { return clipboard->changeCount() > ended; }));
    EXPECT_EQ(after.asked(), std::vector<std::string>{});
}

// A slow owner answers the list of its targets only when a password manager has taken the
// clipboard: the reading of the password manager's copy must not take that answer for its own.
TEST_F(X11ClipboardTest, ALateAnswerOfAnEarlierOwnerIsNeverTakenForTheNewOnes) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Owner slow(
            {"--offer", "UTF8_STRING", "--text", "the slow owner's", "--answer-targets-when-lost"});
        ASSERT_TRUE(slow.says("asked TARGETS"));
        const auto before = clipboard->changeCount();
        Owner manager(Owner::passwordManager());
        ASSERT_TRUE(slow.says("answered TARGETS"));
        const auto read = readAfter(before);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->offers(concealed));
        EXPECT_TRUE(read->data(text) == nullptr || read->data(text)->empty());
        EXPECT_EQ(manager.asked(), std::vector<std::string>{"TARGETS"});
    }
}

struct Offered {
    QStringList offers;
    std::vector<std::string> asked;
};

// Of a copy's representations only the one that may go to the device is read: its text, else
// its best image; the image only when the text is empty.
TEST_F(X11ClipboardTest, OnlyTheRepresentationThatMayGoToTheDeviceIsRead) {
    const std::vector<Offered> cases = {
        {everyType, {"TARGETS", "UTF8_STRING"}},
        {{"--offer", "image/jpeg", "--offer", "text/plain", "--offer", "image/png"},
         {"TARGETS", "text/plain"}},
        {{"--offer", "image/jpeg", "--offer", "image/tiff", "--offer", "image/png"},
         {"TARGETS", "image/png"}},
        {{"--offer", "image/heic", "--offer", "image/jpeg"}, {"TARGETS", "image/jpeg"}},
        {{"--offer", "UTF8_STRING", "--offer", "image/tiff", "--text", ""},
         {"TARGETS", "UTF8_STRING", "image/tiff"}},
    };
    for (const auto& offered : cases) {
        SCOPED_TRACE(offered.offers.join(' ').toStdString());
        const auto before = clipboard->changeCount();
        Owner owner(offered.offers);
        ASSERT_TRUE(readAfter(before));
        EXPECT_EQ(owner.asked(), offered.asked);
    }
}

// Copies too long to send: an owner offering its text and every image type as 20 MB each in
// pieces, announcing their size or saying less, a text one byte over what one message to the
// device carries, and xclip's text of 1,200,000 bytes. None is kept, nor swapped for an image, and
// each transfer is taken to its end as its owner expects: an owner left waiting mid-transfer
// served no one else.
TEST_F(X11ClipboardTest, ACopyTooLongToSendIsTakenToItsEndAndKeptByNoOne) {
    const std::vector<std::pair<QStringList, std::size_t>> cases = {
        {QStringList{"--size", "20000000", "--announce", "20000000"} + everyType, 20'000'000},
        {QStringList{"--size", "20000000", "--announce", "1"} + everyType, 20'000'000},
        {{"--offer", "UTF8_STRING", "--size", QString::number(WireLimits::hostClipboardText + 1)},
         WireLimits::hostClipboardText + 1},
    };
    for (const auto& [options, size] : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const auto before = clipboard->changeCount();
        Owner owner(options);
        const std::string sent = "sent " + std::to_string(size) + " UTF8_STRING";
        ASSERT_TRUE(spinUntil([&] { return owner.said(sent); }, 20));
        EXPECT_EQ(owner.asked(), (std::vector<std::string>{"TARGETS", "UTF8_STRING"}));
        EXPECT_EQ(owner.errors(), std::vector<std::string>{});
        EXPECT_GT(clipboard->changeCount(), before);
        EXPECT_FALSE(clipboard->snapshot().representations);
    }

    const QByteArray text(1'200'000, 'x');
    QProcess& xclip = copy("clipboard", "UTF8_STRING", text);
    // The host's request was xclip's first: it waits for its second once that transfer ended.
    ASSERT_TRUE(xclipWaitsFor(xclip, 2));
    EXPECT_FALSE(clipboard->snapshot().representations);
    EXPECT_TRUE(paste("UTF8_STRING") == text);
}

// The watch ends while a copy's owner is answering the host: its answer still finds the window
// it was asked for, and a transfer in pieces is taken to its end, so the owner goes on serving.
TEST_F(X11ClipboardTest, AnOwnerIsServedToTheEndOfItsAnswerWhenTheWatchEnds) {
    struct Case {
        const char* name;
        QStringList options;
        // What the owner says once the host asked it, and once it answered the host whole.
        std::string asked;
        std::string answered;
        int size;
    };
    const std::vector<Case> cases = {
        {"an answer in one piece, late",
         {"--offer", "image/png", "--size", "50000", "--late", "500"},
         "asked image/png",
         "answered image/png",
         50'000},
        {"an answer in pieces, each late",
         {"--offer", "image/png", "--size", "3000000", "--late", "20"},
         "answered image/png",
         "sent 3000000 image/png",
         3'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startWatch();
        Owner owner(c.options);
        ASSERT_TRUE(spinUntil([&] { return owner.said(c.asked); }));
        clipboard->setCopiesWanted(false);
        ASSERT_TRUE(spinUntil([&] { return owner.said(c.answered); }, 10));
        // Serving another reader, it has heard of anything that went wrong before.
        EXPECT_EQ(paste("image/png").size(), c.size);
        EXPECT_EQ(owner.errors(), std::vector<std::string>{});
    }

    // xclip, held still while the host's first request waits on it: Xlib's programs die of
    // writing to a window that is gone.
    startWatch();
    const auto before = clipboard->changeCount();
    QByteArray image(20'000'000, 'i');
    for (qsizetype i = 0; i < image.size(); i += 4093)
        image[i] = static_cast<char>(i % 251);
    QProcess& xclip = copy("clipboard", "image/png", image);
    ASSERT_TRUE(xclipWaitsFor(xclip, 1));
    ::kill(static_cast<pid_t>(xclip.processId()), SIGSTOP);
    ASSERT_TRUE(spinUntil([&] { return clipboard->changeCount() > before; }));
    clipboard->setCopiesWanted(false);
    ::kill(static_cast<pid_t>(xclip.processId()), SIGCONT);
    // It drops whatever is asked while it sends the host its answer, and answers once done.
    ASSERT_TRUE(spinUntil([] { return paste("TARGETS", 1).contains("image/png"); }, 20));
    EXPECT_TRUE(paste("image/png") == image);
}

// A transfer in pieces that lost one (deleted before the host took it), or whose pieces came to
// more or less than it announced, is dropped with a line; one that adds up is read whole, up to
// the most text one message to the device carries. Its owner is served to its end either way.
TEST_F(X11ClipboardTest, ATransferWhosePiecesDontAddUpIsDroppedWithALine) {
    struct Case {
        QStringList options;
        bool whole;
    };
    const QString size = QString::number(WireLimits::hostClipboardText);
    const std::vector<Case> cases = {
        {{}, true},
        {{"--drop-piece", "2"}, false},
        {{"--announce", QString::number(WireLimits::hostClipboardText - 1)}, false},
        {{"--announce", "150000"}, false},
    };
    const std::string dropped =
        "host: a copy on the X clipboard was dropped — its pieces didn't add up";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        // A clipboard of its own each time, whose line no earlier case used up.
        clipboard = X11Clipboard::make();
        startWatch();
        Log::Capture log;
        const auto before = clipboard->changeCount();
        Owner owner(QStringList{"--offer", "UTF8_STRING", "--size", size} + c.options);
        ASSERT_TRUE(spinUntil(
            [&] { return owner.said("sent " + size.toStdString() + " UTF8_STRING"); }, 10));
        EXPECT_EQ(owner.errors(), std::vector<std::string>{});
        if (c.whole) {
            const auto read = readAfter(before);
            ASSERT_TRUE(read);
            ASSERT_TRUE(read->offers(text));
            EXPECT_EQ(read->data(text)->size(), WireLimits::hostClipboardText);
            EXPECT_FALSE(log.contains(dropped));
            continue;
        }
        ASSERT_TRUE(spinUntil([&] { return log.contains(dropped); }));
        EXPECT_FALSE(clipboard->snapshot().representations);
    }
}

// A list of a million targets: its head is read at once, and the clipboard serves the host's
// copy at once after it.
TEST_F(X11ClipboardTest, AHugeListOfTargetsIsReadAtItsHeadOnly) {
    Log::Capture log;
    const auto before = clipboard->changeCount();
    Owner owner({"--targets-count", "1000000", "--offer", "UTF8_STRING", "--text",
                 "at the head of a long list"});
    const auto read = readAfter(before, 3);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->data(text), bytesOf("at the head of a long list"));
    clipboard->write({{text, bytesOf("from the device")}});
    EXPECT_TRUE(pastes("UTF8_STRING", "from the device"));
    EXPECT_FALSE(log.contains("was skipped"));
}

// Text asked for as UTF8_STRING and answered as something else is no text.
TEST_F(X11ClipboardTest, AnAnswerOfAnotherTypeIsRefused) {
    for (const char* type : {"INTEGER:32", "STRING:8", "UTF8_STRING:32"}) {
        SCOPED_TRACE(type);
        const auto before = clipboard->changeCount();
        Owner owner({"--offer", "UTF8_STRING", "--text", "abcd", "--reply-type", type});
        const auto read = readAfter(before);
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->offers(text));
        EXPECT_TRUE(read->data(text)->empty());
    }
}

} // namespace
} // namespace orvanta
