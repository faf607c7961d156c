#pragma once

#include <cstddef>
#include <memory>

class QTimer;

namespace orvanta {

class SerialQueue;

// Gives the memory of a session that ended back to the system. A session's GStreamer, encoder
// and capture threads allocate through glibc's per-thread arenas, and glibc keeps what they freed
// there for good: a host running for weeks grew by a few tens of megabytes with every session.
// `bound` caps the arenas at start; the watch then hears when sessions begin and end, notes the
// process's thread count every few seconds, and once a session has ended and its threads are gone
// trims the heap on a thread of its own: a trim takes tens of milliseconds, which the main thread
// must not spend. Main thread; the program keeps the watch for its life.
class MemoryReturn {
public:
    // Arenas glibc may make. Each thread that allocates while all are taken shares one, so more
    // threads contend for fewer locks, which none of the host's threads notices.
    static constexpr int arenas = 2;
    static constexpr int pollMilliseconds = 5000;

    // Before anything can start a thread.
    static void bound();

    // Whether the heap is due a trim: a session ran since the last one, none runs now, and the
    // thread count has stopped falling (the same at two looks in a row), so the session's threads
    // are gone. Tells it once per session ended.
    class Fall {
    public:
        void session(bool live);
        bool note(std::size_t threads);

    private:
        bool live_ = false;
        bool owed_ = false;
        std::size_t last_ = 0;
    };

    // Starts the watch; it lasts as long as the object.
    MemoryReturn();
    ~MemoryReturn();
    MemoryReturn(const MemoryReturn&) = delete;
    MemoryReturn& operator=(const MemoryReturn&) = delete;

    // A session began (true) or ended (false).
    void session(bool live) { fall_.session(live); }

    // The threads this process runs now; none when /proc cannot tell.
    static std::size_t threads();

private:
    Fall fall_;
    std::unique_ptr<SerialQueue> trimmer_;
    std::unique_ptr<QTimer> timer_;
};

} // namespace orvanta
