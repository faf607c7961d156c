#pragma once

#include "platform/desktop/Pasteboard.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvanta {

// The X server's clipboard (the CLIPBOARD selection; the primary selection is never read or
// written). Its formats are MIME types and X targets, named as type identifiers by
// `PasteboardTypes`. Every conversation with another X client — reading a copy another client
// owns, serving what the host wrote to those who paste it — runs on a connection and a thread of
// this object's own, each request with its time limit, so a client that never answers delays
// nothing but its own copy. A copy is read only while copies are wanted, and then only what may
// go to the device: its list of targets, and the bytes of its text, else of its best image. A
// transfer the host stops reading is still taken to its end, its pieces let go unread, as its
// owner expects: an owner left waiting serves no one else. The window it went to stays until its
// owner is done with it (or gone): an owner that writes to, or stops watching, a window that is
// gone dies of it, and its copy with it. The change count rises when another client takes the
// clipboard (its content unread until then), when the copy's reading reaches the main thread, and
// with every write of the host's. Main thread (its worker thread is its own); made by the X11
// desktop, owned by the pasteboard's users.
class X11Clipboard final : public QObject, public Pasteboard {
public:
    // How long the clipboard's owner may take over one request (and a reader of the host's copy
    // over one chunk of a large one): answering clients take milliseconds; a hung or hostile one
    // costs its copy, nothing else.
    static constexpr std::chrono::milliseconds requestLimit{2000};
    // A copy's owner that does not answer, a copy whose pieces don't add up, and one replaced
    // while it was read are each said in the log at most this often.
    static constexpr std::chrono::seconds skipLineInterval{60};

    // None when the X server `displayName` names (DISPLAY when empty) does not answer, or lacks
    // the XFixes extension that tells of a new copy.
    static std::shared_ptr<X11Clipboard> make(const std::string& displayName = "");
    ~X11Clipboard() override;

    std::int64_t changeCount() const override { return changeCount_; }
    Snapshot snapshot() const override;
    std::int64_t write(std::vector<Representation> item) override;
    void setCopiesWanted(bool wanted) override;
    void onCopied(std::function<void()> copied) override { copied_ = std::move(copied); }

    struct Worker;

private:
    // Why a copy was not read, each said in its own rationed line.
    enum class Skip { silentOwner, brokenTransfer, replacedCopy };
    // One kind of line, said at most once each `skipLineInterval`, with the count of those unsaid.
    struct Ration {
        std::chrono::steady_clock::time_point last{};
        std::uint64_t unsaid = 0;
    };

    explicit X11Clipboard(std::unique_ptr<Worker> worker);
    // From the worker: another client took the clipboard, or no client holds it (an empty
    // `content`; null while unread); `writes` is how many writes of the host's the worker had
    // seen then.
    void replaced(std::uint64_t writes, Content content);
    // From the worker: the copy another client made, read during the watch numbered `watch`.
    void copied(std::uint64_t writes, std::uint64_t watch, Content representations);
    // From the worker: a copy was not read, for this reason.
    void skipped(Skip why);

    std::unique_ptr<Worker> worker_;
    std::int64_t changeCount_ = 0;
    std::uint64_t writes_ = 0;
    // Raised by every change of whether copies are wanted: a reading from before is stale.
    std::uint64_t watches_ = 0;
    // Null while the present copy is unread. Another client's image in it goes with the first
    // snapshot that hands it out.
    mutable Content content_;
    mutable bool imageHeld_ = false;
    std::function<void()> copied_;
    Ration silentLines_;
    Ration brokenLines_;
    Ration replacedLines_;
};

} // namespace orvanta
