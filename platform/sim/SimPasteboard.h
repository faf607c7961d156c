#pragma once

#include "platform/desktop/Pasteboard.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace orvanta {

// The simulated desktop's general pasteboard: a change counter and one item of typed bytes. Tests
// and the test handle copy onto it as the owner would and read back what the host wrote. Any
// thread: one lock guards it.
class SimPasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() const override;
    Snapshot snapshot() const override;
    std::int64_t write(std::vector<Representation> item) override;
    // Its copies cost nothing to read: it only remembers what it was told.
    void setCopiesWanted(bool wanted) override;
    bool copiesWanted() const;
    // As a pasteboard that only counts its changes, it tells of no copy: it is read when looked
    // at.
    void onCopied(std::function<void()>) override {}

    // A copy made on the desktop: replaces the content and raises the change count.
    void copy(std::vector<Representation> item) { write(std::move(item)); }
    // A copy whose types cannot be read (as when the app that made it went away).
    void copyUnreadable();
    // What the pasteboard holds now, in order; none when unreadable.
    std::optional<std::vector<Representation>> content() const;

private:
    mutable std::mutex mutex_;
    std::int64_t changeCount_ = 0;
    bool copiesWanted_ = false;
    // Null when unreadable.
    Content item_ = std::make_shared<const std::vector<Representation>>();
};

} // namespace orvanta
