/*
 * Drives both directions of an image transfer without a real channel. On the sending side the
 * tests pass in how many bytes are still buffered and look at the frames cut in answer; on the
 * receiving side they feed frames in order and compare each answer. Small helpers build
 * recognisable image bytes and text or binary frames. The global allocation functions are replaced
 * for the whole test program, so that one test can measure the largest allocation made while
 * frames are received.
 */
#include "OrvantaKit/clipboard/ImageTransfer.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

// Records the largest single allocation while a test asks for it, so a test can show what taking
// a frame costs.
namespace {
// Off except around the calls being measured, so allocations by other tests and by the test
// framework are not recorded.
std::atomic<bool> tracking{false};
std::atomic<std::size_t> largestAllocation{0};
} // namespace

// Replaces the global operator new, so allocations made through it inside the transfer are seen as
// well. A size of zero asks malloc for one byte, because malloc(0) may return null and that would
// be taken for a failure.
void* operator new(std::size_t size) {
    if (tracking && size > largestAllocation)
        largestAllocation = size;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    // The memory came from malloc, so it has to go back through free.
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace orvanta {
namespace {

using Format = ImageTransfer::Format;
using Frame = ImageTransfer::Frame;

constexpr std::size_t hostLimit = WireLimits::imageBytes;

// The i / 251 term keeps chunks apart: i * 7 alone repeats every 256 bytes, so all chunks of
// 16,384 would look alike. With it, byte 0 is 0 and byte 16,384 is 65, and swapped or repeated
// chunks show up in a comparison.
Bytes image(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

Frame text(std::string_view json) {
    return Frame::text(bytesOf(json));
}

// The frame gets shared ownership of the bytes together with a view into them. The view must be
// made before the pointer is moved from, since `source` is null afterwards.
Frame chunk(Bytes bytes) {
    auto source = std::make_shared<const Bytes>(std::move(bytes));
    const ByteView data(*source);
    return Frame(std::move(source), data, true);
}

// Text frames are left out, so headers and cancels don't disturb the expected sizes.
std::vector<std::size_t> chunkSizes(const std::vector<Frame>& frames) {
    std::vector<std::size_t> sizes;
    for (const auto& frame : frames)
        if (frame.isBinary())
            sizes.push_back(frame.data().size());
    return sizes;
}

std::string textOfFrame(const Frame& frame) {
    return textOf(frame.data());
}

// With nothing buffered, 40,000 bytes go out in one call: a text header, two full chunks of 16,384
// and the remaining 7,232.
TEST(ImageTransfer, CutsAnImageIntoAHeaderAndChunksThatViewItsBytes) {
    const Bytes bytes = image(40'000);
    ImageTransfer transfer;
    const auto frames = transfer.startSending(Format::png, bytes, 0);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_FALSE(frames[0].isBinary());
    EXPECT_EQ(WireCodec::decodeImage(frames[0].data()),
              ImageMessage(ImageMessage::Start{Format::png, 40'000}));
    EXPECT_EQ(chunkSizes(frames), (std::vector<std::size_t>{16'384, 16'384, 7'232}));
    // Sending is over once the last chunk is cut, though the channel may still hold all of it.
    EXPECT_FALSE(transfer.isSending());

    // Frame 0 is the header, so the image's bytes begin at frame 1.
    Bytes joined;
    for (std::size_t i = 1; i < frames.size(); ++i)
        joined.insert(joined.end(), frames[i].data().begin(), frames[i].data().end());
    EXPECT_EQ(joined, bytes);
    // One held copy: each chunk starts where the one before ended.
    EXPECT_EQ(frames[2].data().data(), frames[1].data().data() + 16'384);
    EXPECT_EQ(frames[3].data().data(), frames[2].data().data() + 16'384);
}

// A chunk is cut while the buffered count, including the chunks just cut, is below 262,144. The
// last chunk may therefore carry the count past that ceiling.
TEST(ImageTransfer, CutsChunksOnlyBelowTheBufferCeiling) {
    struct Case {
        std::size_t size;
        std::size_t bufferedAtStart;
        std::vector<std::size_t> first;
        std::size_t bufferedNext;
        std::vector<std::size_t> next;
    };
    const std::vector<std::size_t> sixteen(16, 16'384);
    // From 262,143 one chunk is still cut, and the count of 278,527 then stops the next. From
    // 245,759 the first chunk brings it to 262,143, one below the ceiling, so the last 7,232 bytes
    // go too. From zero, sixteen chunks make exactly 262,144, which leaves 37,856 of the 300,000
    // bytes for later.
    const Case cases[] = {
        {40'000, 262'144, {}, 262'143, {16'384}},
        {40'000, 262'144, {}, 0, {16'384, 16'384, 7'232}},
        {40'000, 250'000, {16'384}, 245'759, {16'384, 7'232}},
        {300'000, 0, sixteen, 300'000, {}},
        {300'000, 0, sixteen, 0, {16'384, 16'384, 5'088}},
    };
    for (const auto& c : cases) {
        ImageTransfer transfer;
        EXPECT_EQ(chunkSizes(transfer.startSending(Format::jpeg, image(c.size), c.bufferedAtStart)),
                  c.first)
            << c.size << " at " << c.bufferedAtStart;
        EXPECT_EQ(chunkSizes(transfer.nextFrames(c.bufferedNext)), c.next)
            << c.size << " then at " << c.bufferedNext;
    }
}

// The fraction is the bytes cut less those still buffered, over the image's size; it is absent
// when no image is being sent.
TEST(ImageTransfer, SentFractionCountsWhatLeftTheChannel) {
    ImageTransfer transfer;
    EXPECT_EQ(transfer.sentFraction(0), std::nullopt);
    transfer.startSending(Format::png, image(300'000), 0); // 262,144 cut
    EXPECT_EQ(transfer.sentFraction(262'144), 0.0);
    EXPECT_DOUBLE_EQ(*transfer.sentFraction(100'000), 162'144.0 / 300'000.0);
    // More may be buffered than this image has cut, and the fraction then stays at zero instead of
    // going negative.
    EXPECT_EQ(transfer.sentFraction(300'000), 0.0);
    // An empty buffer lets the remaining 37,856 bytes be cut, which ends the sending and the
    // fraction with it.
    transfer.nextFrames(0);
    EXPECT_EQ(transfer.sentFraction(0), std::nullopt);
}

// Starting a second image while the first still has bytes to cut puts a cancel ahead of the new
// header. The receiver then discards the partial first image without reporting it as dropped, so
// the second image is its sole answer.
TEST(ImageTransfer, ASecondImageCancelsTheFirstOnBothSides) {
    ImageTransfer sender;
    ImageTransfer receiver;
    const Bytes first = image(300'000);
    const Bytes second = image(20'000);
    std::vector<Frame> frames = sender.startSending(Format::png, first, 0);
    EXPECT_TRUE(sender.isSending());
    for (const auto& frame : sender.startSending(Format::jpeg, second, 0))
        frames.push_back(frame);

    std::vector<ImageTransfer::Received> received;
    for (const auto& frame : frames)
        if (auto result = receiver.receive(frame.data(), frame.isBinary(), hostLimit))
            received.push_back(std::move(*result));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], ImageTransfer::Received(ImageTransfer::Image{Format::jpeg, second}));
    // The first image took frames 0 to 16, a header and sixteen chunks, so the cancel is frame 17.
    EXPECT_EQ(textOfFrame(frames[17]), R"({"type":"image-cancel"})");

    // The 20,000 bytes of the second image were cut in one go, so there is nothing to cancel. The
    // larger image started next still has bytes waiting, and cancelling it does give a frame.
    EXPECT_EQ(sender.cancelSending(), std::nullopt);
    sender.startSending(Format::png, first, 0);
    EXPECT_EQ(sender.cancelSending(), text(R"({"type":"image-cancel"})"));
    EXPECT_FALSE(sender.isSending());
}

// After a refusal the chunks that follow are skipped in silence, so one bad image gives one report
// and not one for each chunk. A good header starts afresh, and a cancel clears the state so that a
// later stray chunk is reported again.
TEST(ImageTransfer, ReceivingReportsEachRefusalOnce) {
    const auto header = [](std::string bytes, std::string format = "png") {
        return text(R"({"type":"image","format":")" + format + R"(","bytes":)" + bytes + "}");
    };
    // Valid JSON of a known type, so it is the length that makes it unreadable.
    const std::string tooLong = R"({"type":"image-cancel","x":")" + std::string(4'100, 'x') + "\"}";
    using R = std::optional<ImageTransfer::Received>;
    const auto dropped = [](std::string_view reason) {
        return R(ImageTransfer::Dropped{std::string(reason)});
    };
    const auto got = [](Format format, Bytes bytes) {
        return R(ImageTransfer::Image{format, std::move(bytes)});
    };
    // An empty answer means the frame was taken, or skipped, with nothing to report.
    struct Step {
        Frame frame;
        R answer;
    };
    // An image is handed over with the chunk that reaches the declared size, and an empty chunk on
    // the way does no harm. The limit of 26,214,400 itself is accepted; one byte more is not. Each
    // unreadable header is reported, even straight after another. Two bytes on top of two overrun
    // a declared 3. A new header in mid-image reports the old image as dropped but still begins
    // the new one, which the next two bytes complete.
    const std::vector<std::pair<const char*, std::vector<Step>>> runs = {
        {"a whole image in pieces",
         {{header("5", "jpeg"), {}},
          {chunk({1, 2}), {}},
          {chunk({}), {}},
          {chunk({3, 4, 5}), got(Format::jpeg, {1, 2, 3, 4, 5})},
          {chunk({6}), dropped(ImageTransfer::noImageBegun)}}},
        {"over the size limit, its chunks skipped",
         {{header("26214401"), dropped(ImageTransfer::impossibleSize)},
          {chunk({1}), {}},
          {chunk({2}), {}},
          {header("1"), {}},
          {chunk({9}), got(Format::png, {9})}}},
        {"sizes it can't be",
         {{header("0"), dropped(ImageTransfer::impossibleSize)},
          {header("-3"), dropped(ImageTransfer::impossibleSize)},
          {header("26214400"), {}}}},
        {"unreadable headers",
         {{header("1.5"), dropped(ImageTransfer::unreadable)},
          {chunk({1}), {}},
          {header("2", "gif"), dropped(ImageTransfer::unreadable)},
          {text(R"({"type":"video"})"), dropped(ImageTransfer::unreadable)},
          {text("not json"), dropped(ImageTransfer::unreadable)},
          {text(tooLong), dropped(ImageTransfer::unreadable)},
          {chunk({1}), {}}}},
        {"stray chunks reported once",
         {{chunk({1}), dropped(ImageTransfer::noImageBegun)},
          {chunk({2}), {}},
          {text(R"({"type":"image-cancel"})"), {}},
          {chunk({3}), dropped(ImageTransfer::noImageBegun)}}},
        {"a chunk past the declared size",
         {{header("3"), {}},
          {chunk({1, 2}), {}},
          {chunk({3, 4}), dropped(ImageTransfer::overrun)},
          {chunk({5}), {}}}},
        {"a new header mid-image",
         {{header("4"), {}},
          {chunk({1, 2}), {}},
          {header("2", "jpeg"), dropped(ImageTransfer::newBeforeComplete)},
          {chunk({3, 4}), got(Format::jpeg, {3, 4})}}},
        {"a cancel mid-image",
         {{header("4"), {}},
          {chunk({1}), {}},
          {text(R"({"type":"image-cancel"})"), {}},
          {chunk({2}), dropped(ImageTransfer::noImageBegun)}}},
    };
    for (const auto& [what, steps] : runs) {
        // One transfer lives through a whole run, because each answer depends on the frames before
        // it.
        ImageTransfer transfer;
        for (std::size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(transfer.receive(steps[i].frame.data(), steps[i].frame.isBinary(), hostLimit),
                      steps[i].answer)
                << what << ", frame " << i;
    }
}

// A header can declare the full 26,214,400 bytes with none of them sent yet, so memory must follow
// what arrives. Reserving the declared size up front would break the 64 KiB bound below.
TEST(ImageTransfer, AHeaderCostsNothingLikeTheSizeItDeclares) {
    ImageTransfer transfer;
    const Frame header = text(R"({"type":"image","format":"png","bytes":26214400})");
    const Bytes piece(100, 7);
    largestAllocation = 0;
    // The frame and the piece are built before tracking starts, and the expectations run after it
    // stops, so the two receive calls alone are measured.
    tracking = true;
    const auto first = transfer.receive(header.data(), false, hostLimit);
    const auto second = transfer.receive(piece, true, hostLimit);
    tracking = false;
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(second, std::nullopt);
    EXPECT_LT(largestAllocation.load(), 64u * 1024);
}

// A check is known by its number, and ending it tells whether its result still counts. Check 0 was
// begun before the reset, so ending it answers false but still makes room for check 1.
TEST(ImageTransfer, ChecksAndResets) {
    ImageTransfer transfer;
    EXPECT_EQ(transfer.beginCheck(), 0u);
    EXPECT_EQ(transfer.beginCheck(), std::nullopt); // one at a time
    transfer.reset();
    EXPECT_EQ(transfer.beginCheck(), std::nullopt); // a reset doesn't end the running check
    EXPECT_FALSE(transfer.endCheck(0));             // stale
    EXPECT_EQ(transfer.beginCheck(), 1u);
    EXPECT_TRUE(transfer.endCheck(1));

    // A reset forgets both directions.
    transfer.startSending(Format::png, image(300'000), 0);
    // Two bytes are declared and one is delivered, which leaves an image half received when the
    // reset comes.
    const Frame header = text(R"({"type":"image","format":"png","bytes":2})");
    const Bytes one{1};
    transfer.receive(header.data(), false, hostLimit);
    transfer.receive(one, true, hostLimit);
    transfer.reset();
    EXPECT_FALSE(transfer.isSending());
    // Had the reset kept the half-received image, this byte would have completed it.
    EXPECT_EQ(
        transfer.receive(one, true, hostLimit),
        ImageTransfer::Received(ImageTransfer::Dropped{std::string(ImageTransfer::noImageBegun)}));
}

} // namespace
} // namespace orvanta
