/*
 * Feeds frames to a compression session and hands the results on as start-coded images. A frame
 * takes a ticket under the lock, is scaled if needed and encoded outside it, and comes back
 * through a completion that frees the ticket and delivers the image. A failure either replaces the
 * session or ends H.265 for this encoder. Replaced sessions go to a background thread for
 * invalidation, and the session number carried by each frame lets late completions be recognised
 * and ignored.
 */
#include "OrvantaVideo/hevc/HEVCEncoder.h"

#include "OrvantaKit/media/PictureFormat.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/video/EncoderPace.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaVideo/frame/PixelConversion.h"
#include "OrvantaVideo/hevc/HEVCBitstream.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace orvanta {
namespace {

// The status of a frame whose picture could not be made in the encoder's size.
constexpr std::int32_t readyingFailed = -6662;

// The one serial queue of the run on which old sessions are invalidated: an invalidation waits
// for the session's encode in progress to return, and must hold up neither the encoder thread
// nor the encoder's lock.
class ClosingQueue {
public:
    // Created on first use and destroyed at process exit, when the destructor waits for the worker
    // to finish the queue.
    static ClosingQueue& shared() {
        static ClosingQueue queue;
        return queue;
    }

    // Takes over the reference and returns without waiting for the session, so a caller may hold
    // the encoder's lock.
    void invalidate(std::shared_ptr<HEVCSession> session) {
        {
            const std::lock_guard lock(mutex_);
            pending_.push_back(std::move(session));
        }
        wake_.notify_all();
    }

    void drain() {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: run() takes a session off before invalidating it, and
        // busy_ covers that time.
        idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
    }

    ~ClosingQueue() {
        {
            const std::lock_guard lock(mutex_);
            // Set under the mutex so the worker cannot miss the change between testing its
            // condition and going to sleep.
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

private:
    ClosingQueue() : worker_([this] { run(); }) {
        // Linux limits thread names to 15 characters, which the longer closingQueueLabel would
        // exceed.
        pthread_setname_np(worker_.native_handle(), "hevc-closing");
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // Empty here means stopping. Sessions still queued at shutdown are invalidated before
            // the thread ends.
            if (pending_.empty())
                return;
            auto session = std::move(pending_.front());
            pending_.pop_front();
            busy_ = true;
            lock.unlock();
            // Done unlocked so that new sessions can be queued meanwhile. The reference is dropped
            // before locking again, so a destructor run by it does not hold the mutex either.
            session->invalidate();
            session.reset();
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<HEVCSession>> pending_;
    bool busy_ = false;
    bool stopping_ = false;
    // Declared last so that the mutex, conditions, queue and flags exist before the thread starts
    // using them.
    std::thread worker_;
};

} // namespace

// The encoder must be owned by a shared pointer, since encode() gives its completion a
// weak_from_this().
std::shared_ptr<HEVCEncoder> HEVCEncoder::make(MakeSession makeSession, Now now) {
    return std::make_shared<HEVCEncoder>(PrivateTag{}, std::move(makeSession), std::move(now));
}

HEVCEncoder::HEVCEncoder(PrivateTag, MakeSession makeSession, Now now)
    : makeSession_(std::move(makeSession)), now_(std::move(now)) {}

void HEVCEncoder::drainClosingQueue() {
    ClosingQueue::shared().drain();
}

std::string HEVCEncoder::size() const {
    return std::to_string(width_) + "×" + std::to_string(height_);
}

void HEVCEncoder::setCallback(Callback callback) {
    const std::lock_guard lock(lock_);
    callback_ = std::move(callback);
}

int HEVCEncoder::startEncode(const VideoEncoderSettings& settings, int) {
    const std::lock_guard lock(lock_);
    // The old session is closed before the size changes, so that no late result of it is delivered
    // with the new dimensions.
    close();
    width_ = settings.width;
    height_ = settings.height;
    matrix_ = settings.matrix;
    mode_ = settings.mode;
    most_ = settings.maxFramerate != 0 ? settings.maxFramerate : 60;
    bitrateKbit_ = settings.startBitrate;
    framerate_ = most_;
    // failures_ is not reset here: once H.265 was given up, a new start on this encoder answers
    // codecFallback without opening a session.
    if (!failures_.gaveUp() && open())
        return codecOK;
    Log::line("video: " + OrvantaError::hevcEncoderFailed(codecFallback).printedForm() +
              " — the H.265 encoder can't start at " + size() + ": H.264 on this connection");
    return codecFallback;
}

// Called with lock_ held and after close(). A bad size or a null session is thrown so that it
// shares the logging with what makeSession_ throws. On false, session_ stays empty.
bool HEVCEncoder::open() {
    std::shared_ptr<HEVCSession> session;
    try {
        if (width_ <= 0 || height_ <= 0)
            throw std::invalid_argument("no picture of that size");
        session = makeSession_(width_, height_, matrix_);
        if (session == nullptr)
            throw std::runtime_error("no session");
    } catch (const std::exception& error) {
        Log::line("video: the H.265 encoder couldn't open at " + size() + ": " + error.what());
        return false;
    }
    // Applies the latest rates, so a session opened by a rebuild continues with what setRates last
    // asked for.
    session->setRates(bitrateKbit_, framerate_);
    session_ = std::move(session);
    ++number_;
    Log::line(PictureFormat::startLine(VideoCodecChoice::Format::h265, width_, height_, framerate_,
                                       session_->usesHardware()));
    return true;
}

// Called with lock_ held. Both close() and open() raise number_: a first start closes to 1 and
// opens as 2, a rebuild closes to 3 and opens as 4, and a completion still carrying 2 no longer
// matches. The tickets of the closed session are forgotten together, as its completions will not
// free them.
void HEVCEncoder::close() {
    if (session_ != nullptr)
        ClosingQueue::shared().invalidate(std::move(session_));
    session_.reset();
    ++number_;
    limit_.forgetAll();
}

int HEVCEncoder::setRates(std::uint32_t bitrateKbit, std::uint32_t framerate) {
    const std::lock_guard lock(lock_);
    // Remembered even without a session, so that the next open() can use it.
    bitrateKbit_ = bitrateKbit;
    framerate_ = EncoderPace::frameRate(framerate, most_);
    if (session_ != nullptr)
        session_->setRates(bitrateKbit_, framerate_);
    return codecOK;
}

int HEVCEncoder::release() {
    const std::lock_guard lock(lock_);
    close();
    return codecOK;
}

HEVCEncoder::Counts HEVCEncoder::counts() const {
    const std::lock_guard lock(lock_);
    return {limit_.inFlight(), limit_.skipped(), dropped_, encoded_, rebuilds_};
}

int HEVCEncoder::encode(const std::shared_ptr<const VideoFrame>& frame, std::uint32_t timeStamp,
                        const std::vector<VideoFrameType>& frameTypes) {
    const bool keyWanted =
        std::find(frameTypes.begin(), frameTypes.end(), VideoFrameType::key) != frameTypes.end();
    Pending pending;
    std::shared_ptr<HEVCSession> session;
    int width = 0;
    int height = 0;
    {
        const std::lock_guard lock(lock_);
        if (session_ == nullptr || failures_.gaveUp())
            return codecFallback;
        const auto ticket = limit_.take(keyWanted);
        // With no ticket the frame is skipped, which is no error, so the answer stays codecOK.
        if (!ticket)
            return codecOK;
        // Everything the completion needs is recorded now, since the members may describe another
        // session by then. The capture time goes from nanoseconds to whole milliseconds:
        // 1,234,567,890 becomes 1234.
        pending = {number_, *ticket, timeStamp,
                   frame != nullptr ? frame->timestampNs() / 1'000'000 : 0};
        // This copy keeps the session alive if close() runs while the frame is scaled and encoded
        // without the lock.
        session = session_;
        width = width_;
        height = height_;
    }

    const auto readied = ready(frame, width, height);
    if (readied == nullptr) {
        Log::line("video: a " +
                  (frame != nullptr
                       ? std::to_string(frame->width()) + "×" + std::to_string(frame->height())
                       : std::string("missing")) +
                  " frame couldn't be readied for the H.265 encoder");
        const std::lock_guard lock(lock_);
        limit_.finish(pending.ticket.id);
        return fail(readyingFailed, pending.number);
    }
    // The completion holds the encoder weakly, so a frame in flight does not prolong its life; a
    // result arriving after its destruction is discarded.
    const std::int32_t status =
        session->encode(readied, readied->timestampNs(), pending.ticket.keyFrame,
                        [weak = weak_from_this(),
                         pending](std::int32_t status, std::optional<std::vector<Bytes>> units) {
                            if (const auto self = weak.lock())
                                self->finished(pending, status, std::move(units));
                        });
    if (status == 0)
        return codecOK;
    // A failure told by the return value is settled here, one told by the completion in
    // finished(). Both end in fail().
    const std::lock_guard lock(lock_);
    limit_.finish(pending.ticket.id);
    return fail(status, pending.number);
}

std::shared_ptr<const VideoFrame> HEVCEncoder::ready(const std::shared_ptr<const VideoFrame>& frame,
                                                     int width, int height) const {
    if (frame == nullptr || width <= 0 || height <= 0)
        return nullptr;
    // A frame that already fits is passed on without a copy.
    if (frame->width() == width && frame->height() == height)
        return frame;
    try {
        // The scaled picture keeps the source's timestamp and matrix, so timing and colour
        // description carry through. Failed allocation and failed scaling both answer null.
        auto scaled = VideoFrame::allocate(width, height, frame->timestampNs(), frame->matrix());
        if (!PixelConversion::scale(*frame, *scaled))
            return nullptr;
        return scaled;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void HEVCEncoder::finished(const Pending& pending, std::int32_t status,
                           std::optional<std::vector<Bytes>> units) {
    const std::lock_guard lock(lock_);
    // Leaves before touching the limit: close() already forgot this ticket, and the tickets held
    // now belong to the newer session.
    if (pending.number != number_)
        return;
    limit_.finish(pending.ticket.id);
    if (status != 0) {
        fail(status, pending.number);
        return;
    }
    // Success without units means the session made no output for this frame; it is counted, not
    // treated as a failure.
    if (!units) {
        ++dropped_;
        return;
    }
    deliver(pending, std::move(*units));
}

// Called with lock_ held and after the number check, so width_ and height_ are still those of the
// session that made the units. The frame type follows what the units contain, not what was
// requested.
void HEVCEncoder::deliver(const Pending& pending, std::vector<Bytes> units) {
    EncodedImage image;
    image.frameType =
        HEVCBitstream::containsIDR(units) ? VideoFrameType::key : VideoFrameType::delta;
    image.buffer = HEVCBitstream::joinStartCoded(units);
    image.encodedWidth = width_;
    image.encodedHeight = height_;
    image.timeStamp = pending.timeStamp;
    image.captureTimeMs = pending.captureTimeMs;
    image.contentType = mode_ == VideoCodecMode::screensharing ? 1 : 0;
    ++encoded_;
    if (callback_)
        callback_(image);
}

// Called with lock_ held. The failed frame's number goes in beside the current one, and failures_
// chooses the action. The answer is codecOK after a successful rebuild, although that frame is
// lost, and codecFallback once given up.
int HEVCEncoder::fail(std::int32_t status, std::uint64_t number) {
    switch (failures_.note(number, number_, now_())) {
    case EncoderFailures::Action::ignore:
        break;
    case EncoderFailures::Action::rebuild:
        Log::line("video: the H.265 encoder failed at " + size() + " (OSStatus " +
                  std::to_string(status) + ") — rebuilt in place");
        close();
        if (open()) {
            ++rebuilds_;
            // The new session has none of the old one's pictures to refer to, so the stream must
            // resume with a key frame.
            limit_.oweKeyFrame();
            break;
        }
        // A rebuild that cannot open ends H.265 at once, without waiting for another failure.
        failures_.markGaveUp();
        giveUp(status);
        break;
    case EncoderFailures::Action::giveUp:
        giveUp(status);
        break;
    }
    return failures_.gaveUp() ? codecFallback : codecOK;
}

void HEVCEncoder::giveUp(std::int32_t status) {
    Log::line("video: " + OrvantaError::hevcEncoderFailed(status).printedForm() + " at " + size() +
              " — failed twice within 60 s: H.264 on this connection");
    // Leaves session_ empty, so later encode() calls answer codecFallback.
    close();
}

} // namespace orvanta
