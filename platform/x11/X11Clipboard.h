#pragma once

#include "platform/desktop/Pasteboard.h"

#include <QObject>

#include <memory>

namespace orvanta {

// The X server's clipboard (the CLIPBOARD selection; the primary selection is never read or
// written) through the application's Qt clipboard on the xcb platform. Its formats are MIME types
// and X targets, named as type identifiers by `PasteboardTypes`. The change count rises whenever
// the clipboard changes hands or content, the host's own writes included. Main thread.
class X11Clipboard final : public QObject, public Pasteboard {
public:
    // None unless the application runs on the xcb platform.
    static std::shared_ptr<X11Clipboard> make();

    std::int64_t changeCount() const override { return changeCount_; }
    Snapshot snapshot() const override;
    std::int64_t write(std::vector<Representation> item) override;

private:
    X11Clipboard();

    std::int64_t changeCount_ = 0;
};

} // namespace orvanta
