#pragma once

#include <cstddef>
#include <memory>

class QTimer;

namespace orvanta {

// Gives the memory of a session that ended back to the system. A session's GStreamer, encoder
// and capture threads allocate through glibc's per-thread arenas, and glibc keeps what they freed
// there for good: a host running for weeks grew by a few tens of megabytes with every session.
// `bound` caps the arenas at start; the watch then notes the process's thread count every few
// seconds, and once it has fallen (a session's threads are gone) trims the heap. Main thread;
// the program keeps the watch for its life.
class MemoryReturn {
public:
    // Arenas glibc may make. Each thread that allocates while all are taken shares one, so more
    // threads contend for fewer locks, which none of the host's threads notices.
    static constexpr int arenas = 2;
    static constexpr int pollMilliseconds = 5000;

    // Before anything can start a thread.
    static void bound();

    // Whether the heap is due a trim now that `threads` run: fewer than at the most since the
    // last trim. Tells it once per fall.
    class Fall {
    public:
        bool note(std::size_t threads);

    private:
        std::size_t most_ = 0;
    };

    // Starts the watch; it lasts as long as the object.
    MemoryReturn();
    ~MemoryReturn();
    MemoryReturn(const MemoryReturn&) = delete;
    MemoryReturn& operator=(const MemoryReturn&) = delete;

    // The threads this process runs now; none when /proc cannot tell.
    static std::size_t threads();

private:
    Fall fall_;
    std::unique_ptr<QTimer> timer_;
};

} // namespace orvanta
