#include "OrvantaHostCore/peer/SctpMessageJoiner.h"

#include "OrvantaKit/testing/SctpPackets.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <vector>

namespace orvanta {
namespace {

using testing::SctpSender;

// A stand-in for webrtcbin's sctpdec, as the joiner sees one: packets go in at its "sink" pad, and
// a stream's pieces come out of its "src_1" pad, added once it is watched as the element adds a
// stream's pad when the stream's first message comes. Everything is pushed on the test's thread.
class StandIn {
public:
    explicit StandIn(std::size_t limit) {
        gst_init(nullptr, nullptr);
        bin_ = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
        GstElement* drain = gst_element_factory_make("fakesink", nullptr);
        GstElement* stream = gst_element_factory_make("identity", nullptr);
        g_object_set(drain, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(bin_), drain, stream, nullptr);
        ghost(drain, "sink", "sink");
        ghost(stream, "sink", "pieces");

        SctpMessageJoiner::Hooks hooks;
        hooks.dropped = [this](std::size_t size) { dropped.push_back(size); };
        hooks.pieceKept = [this] { ++kept; };
        SctpMessageJoiner::watch(bin_, limit, hooks);
        ghost(stream, "src", "src_1");

        gst_element_set_state(bin_, GST_STATE_PLAYING);
        packets_ = feeder("sink");
        pieces_ = feeder("pieces");
        collector_ = gst_pad_new("collector", GST_PAD_SINK);
        gst_pad_set_chain_function(collector_, &StandIn::collect);
        g_object_set_data(G_OBJECT(collector_), "stand-in", this);
        gst_pad_set_active(collector_, TRUE);
        GstPad* out = gst_element_get_static_pad(bin_, "src_1");
        gst_pad_link(out, collector_);
        gst_object_unref(out);
        start(packets_);
        start(pieces_);
    }
    ~StandIn() {
        gst_element_set_state(bin_, GST_STATE_NULL);
        for (GstPad* pad : {packets_, pieces_, collector_})
            gst_object_unref(pad);
        gst_object_unref(bin_);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    void packet(const std::vector<testing::SentChunk>& chunks) {
        push(packets_, SctpSender::packet(chunks));
    }
    void piece(const Bytes& bytes) { push(pieces_, bytes); }

    // What came out of the stream's pad, each buffer whole.
    std::vector<Bytes> out;
    std::vector<std::size_t> dropped;
    int kept = 0;

private:
    void ghost(GstElement* element, const char* pad, const char* name) {
        GstPad* target = gst_element_get_static_pad(element, pad);
        gst_element_add_pad(bin_, gst_ghost_pad_new(name, target));
        gst_object_unref(target);
    }

    GstPad* feeder(const char* into) {
        GstPad* pad = gst_pad_new(nullptr, GST_PAD_SRC);
        gst_pad_set_active(pad, TRUE);
        GstPad* sink = gst_element_get_static_pad(bin_, into);
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        return pad;
    }

    static void start(GstPad* pad) {
        gst_pad_push_event(pad, gst_event_new_stream_start("stand-in"));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_BYTES);
        gst_pad_push_event(pad, gst_event_new_segment(&segment));
    }

    static void push(GstPad* pad, const Bytes& bytes) {
        gst_pad_push(pad, gst_buffer_new_memdup(bytes.data(), bytes.size()));
    }

    static GstFlowReturn collect(GstPad* pad, GstObject*, GstBuffer* buffer) {
        auto* self = static_cast<StandIn*>(g_object_get_data(G_OBJECT(pad), "stand-in"));
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            self->out.emplace_back(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_buffer_unref(buffer);
        return GST_FLOW_OK;
    }

    GstElement* bin_ = nullptr;
    GstPad* packets_ = nullptr;
    GstPad* pieces_ = nullptr;
    GstPad* collector_ = nullptr;
};

Bytes text(char mark, std::size_t size) {
    return WireCodec::encodeChannel(ChannelMessage::Clipboard{std::string(size - 30, mark)});
}

Bytes ping(int t) {
    return WireCodec::encodeChannel(ChannelMessage::Ping{static_cast<double>(t)});
}

// The pieces of a long message leave the element as one buffer, after the ping handed up between
// them, and each piece kept tells that the peer is sending.
TEST(SctpMessageJoiner, PiecesLeaveTheElementAsOneMessage) {
    StandIn element(1'048'576);
    SctpSender sender;
    const Bytes whole = text('a', 200'000);
    const auto chunks = sender.send(1, whole);
    const auto pinged = sender.send(1, ping(1));
    for (const auto& chunk : chunks)
        element.packet({chunk});
    element.packet(pinged);

    element.piece(SctpSender::piece(chunks, 0, 60));
    element.piece(SctpSender::piece(chunks, 60, 60));
    element.piece(ping(1));
    element.piece(SctpSender::piece(chunks, 120, chunks.size() - 120));
    ASSERT_EQ(element.out.size(), 2u);
    EXPECT_TRUE(element.out[0] == ping(1));
    EXPECT_TRUE(element.out[1] == whole);
    EXPECT_EQ(element.kept, 2);
    EXPECT_TRUE(element.dropped.empty());
}

// A message that grows past the limit is let go whole, with its size told once; the next one
// comes through, and a piece no packet told of goes on as it came.
TEST(SctpMessageJoiner, AMessagePastTheLimitIsDroppedWhole) {
    StandIn element(100'000);
    SctpSender sender;
    const auto large = sender.send(1, text('l', 150'000));
    const auto next = sender.send(1, text('n', 90'000));
    for (const auto* chunks : {&large, &next})
        for (const auto& chunk : *chunks)
            element.packet({chunk});

    for (std::size_t at = 0; at < large.size(); at += 60)
        element.piece(SctpSender::piece(large, at, std::min<std::size_t>(60, large.size() - at)));
    for (std::size_t at = 0; at < next.size(); at += 60)
        element.piece(SctpSender::piece(next, at, std::min<std::size_t>(60, next.size() - at)));
    element.piece(ping(2));
    EXPECT_EQ(element.dropped, std::vector<std::size_t>{150'000});
    ASSERT_EQ(element.out.size(), 2u);
    EXPECT_TRUE(element.out[0] == text('n', 90'000));
    EXPECT_TRUE(element.out[1] == ping(2));
}

} // namespace
} // namespace orvanta
