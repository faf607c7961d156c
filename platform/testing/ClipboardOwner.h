#pragma once

#include "OrvantaKit/testing/Slowdown.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#ifndef ORVANTA_X11_CLIPBOARD_OWNER
#error "ORVANTA_X11_CLIPBOARD_OWNER names tools/x11-clipboard-owner"
#endif

namespace orvanta::testing {

// A clipboard owner of the tests' own (tools/x11-clipboard-owner) on the X server DISPLAY names,
// for as long as this lives, and the lines it said so far. Main thread.
class ClipboardOwner {
public:
    explicit ClipboardOwner(const QStringList& arguments) {
        process_.start(QStringLiteral(ORVANTA_X11_CLIPBOARD_OWNER), arguments);
        process_.waitForStarted();
    }
    ~ClipboardOwner() {
        process_.kill();
        process_.waitForFinished();
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    std::vector<std::string> lines() {
        said_ += process_.readAllStandardOutput().toStdString();
        std::vector<std::string> out;
        std::size_t at = 0;
        for (std::size_t end; (end = said_.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(said_.substr(at, end - at));
        return out;
    }
    bool said(const std::string& line) {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Waits on its output alone, at most `seconds` (scaled for the run): the caller's event loop
    // does not run meanwhile.
    bool says(const std::string& line, double seconds = 5) {
        QElapsedTimer waited;
        waited.start();
        while (!said(line)) {
            if (waited.elapsed() > scaledMs(seconds).count())
                return false;
            process_.waitForReadyRead(50);
        }
        return true;
    }
    // The targets it was asked for, in order.
    std::vector<std::string> asked() {
        std::vector<std::string> targets;
        for (const auto& line : lines())
            if (line.starts_with("asked "))
                targets.push_back(line.substr(6));
        return targets;
    }
    // The codes of the errors the server answered its requests with.
    std::vector<std::string> errors() {
        std::vector<std::string> codes;
        for (const auto& line : lines())
            if (line.starts_with("error "))
                codes.push_back(line.substr(6));
        return codes;
    }
    // The bytes a transfer in pieces carried before it stopped or ended; none before then.
    std::optional<std::size_t> transferred() {
        for (const auto& line : lines())
            if (line.starts_with("stopped ") || line.starts_with("sent "))
                return std::stoull(line.substr(line.find(' ') + 1));
        return std::nullopt;
    }

    // Its text and every image type a copy is read as.
    static QStringList textAndEveryImage() {
        return {"--offer", "UTF8_STRING", "--offer", "text/plain", "--offer", "image/png",
                "--offer", "image/tiff",  "--offer", "image/jpeg", "--offer", "image/heic"};
    }
    // A password manager's copy: its text and its hint.
    static QStringList passwordManager() {
        return {"--offer", "UTF8_STRING", "--offer", "x-kde-passwordManagerHint",
                "--text",  "hunter2"};
    }

private:
    QProcess process_;
    std::string said_;
};

} // namespace orvanta::testing
