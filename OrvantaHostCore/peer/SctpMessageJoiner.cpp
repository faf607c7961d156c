/*
 * Puts split messages back together with pad probes that share one `Joiner` for the element. The
 * sink probe shows each packet to `bounds` and lets it pass; the probe on a "src_" pad then asks
 * `bounds` which message a buffer belongs to. A piece that isn't the last is referenced and taken
 * out of the flow, and the last one is replaced by a buffer holding them all. Packets must reach
 * the sink probe first, as a piece is judged by what they told.
 */
#include "OrvantaHostCore/peer/SctpMessageJoiner.h"

#include "OrvantaKit/wire/SctpMessageBounds.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace orvanta::SctpMessageJoiner {
namespace {

// The pieces of messages not yet whole, with what tells them apart. Shared by the element's
// probes; any thread (packets come on the element's input thread, pieces on one thread per
// stream).
struct Joiner {
    struct Held {
        std::vector<GstBuffer*> pieces;
        // Goes on counting after dropping began, so the hook gets the message's full size.
        std::size_t bytes = 0;
        // Past the limit: the rest of the message is let go as it comes.
        bool dropping = false;
    };

    Joiner(std::size_t limit, Hooks hooks) : limit(limit), hooks(std::move(hooks)) {}
    // Messages that never got their last piece still hold references; they are given back when the
    // last probe or handler lets go of the joiner.
    ~Joiner() {
        for (auto& [id, held] : held)
            release(held);
    }
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;

    static void release(Held& held) {
        for (GstBuffer* piece : held.pieces)
            gst_buffer_unref(piece);
        held.pieces.clear();
    }

    const std::size_t limit;
    const Hooks hooks;
    SctpMessageBounds bounds;
    // Guards `held`; `bounds` is called without it.
    std::mutex mutex;
    std::map<std::uint64_t, Held> held;
};

struct StreamProbe {
    std::shared_ptr<Joiner> joiner;
    std::uint16_t stream = 0;
};

void readPacket(Joiner& joiner, GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    joiner.bounds.packet(ByteView(map.data, map.size));
    gst_buffer_unmap(buffer, &map);
}

GstPadProbeReturn onPacket(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // The packets are only read: each path returns OK, so the element gets them unchanged.
    auto& joiner = **static_cast<std::shared_ptr<Joiner>*>(data);
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            readPacket(joiner, gst_buffer_list_get(list, i));
        return GST_PAD_PROBE_OK;
    }
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        readPacket(joiner, buffer);
    return GST_PAD_PROBE_OK;
}

// The held pieces and `last` as one buffer, carrying `last`'s metadata (the payload protocol
// webrtcbin reads). Takes the held pieces.
GstBuffer* joined(Joiner::Held& held, GstBuffer* last) {
    GstBuffer* whole = gst_buffer_new();
    // Copies the metas but no memory: the loop below appends the bytes of `last` after the earlier
    // pieces, so they go in once and in order.
    gst_buffer_copy_into(whole, last, GST_BUFFER_COPY_META, 0, -1);
    // A reference of its own, so `release` can treat `last` like the others; the caller still has
    // its own to give back.
    held.pieces.push_back(gst_buffer_ref(last));
    for (GstBuffer* piece : held.pieces)
        for (guint i = 0; i < gst_buffer_n_memory(piece); ++i)
            gst_buffer_append_memory(whole, gst_memory_ref(gst_buffer_peek_memory(piece, i)));
    Joiner::release(held);
    return whole;
}

GstPadProbeReturn onPiece(GstPad*, GstPadProbeInfo* info, gpointer data) {
    const auto& probe = *static_cast<StreamProbe*>(data);
    Joiner& joiner = *probe.joiner;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == nullptr)
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const auto piece = joiner.bounds.piece(probe.stream, ByteView(map.data, map.size));
    // Taken before the unmap, after which `map` may not be read.
    const std::size_t size = map.size;
    gst_buffer_unmap(buffer, &map);

    using Kind = SctpMessageBounds::Piece::Kind;
    if (piece.kind == Kind::whole || piece.kind == Kind::unknown)
        return GST_PAD_PROBE_OK;
    std::size_t droppedSize = 0;
    bool kept = false;
    {
        const std::lock_guard lock(joiner.mutex);
        auto& held = joiner.held[piece.message];
        held.bytes += size;
        // With a limit of 100 and pieces of 60, 50 and 20, the second brings 110: the 60 is
        // released, and the last piece reports 130. A message of exactly the limit is kept.
        if (!held.dropping && held.bytes > joiner.limit) {
            held.dropping = true;
            Joiner::release(held);
        }
        if (piece.kind == Kind::part) {
            if (!held.dropping)
                held.pieces.push_back(gst_buffer_ref(buffer));
            // Also set while dropping, so an oversized message still shows that the peer is
            // sending.
            kept = true;
        } else if (!held.dropping) {
            GstBuffer* whole = joined(held, buffer);
            joiner.held.erase(piece.message);
            // The probe owns the reference in `info`, so the new buffer takes its place and the
            // old one is released here.
            GST_PAD_PROBE_INFO_DATA(info) = whole;
            gst_buffer_unref(buffer);
            return GST_PAD_PROBE_OK;
        } else {
            droppedSize = held.bytes;
            joiner.held.erase(piece.message);
        }
    }
    // The hooks run after the lock is released, so a slow one doesn't hold up other streams.
    if (kept) {
        if (joiner.hooks.pieceKept)
            joiner.hooks.pieceKept();
        return GST_PAD_PROBE_DROP;
    }
    if (joiner.hooks.dropped)
        joiner.hooks.dropped(droppedSize);
    return GST_PAD_PROBE_DROP;
}

void watchStream(GstPad* pad, const std::shared_ptr<Joiner>& joiner) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // The element names a stream's pad after its stream: "src_<id>".
    const std::string_view name = GST_OBJECT_NAME(pad);
    constexpr std::string_view prefix = "src_";
    if (name.substr(0, prefix.size()) != prefix)
        return;
    const unsigned long stream = std::strtoul(name.data() + prefix.size(), nullptr, 10);
    // SCTP stream numbers have 16 bits; a larger one would be cut to another stream's number by
    // the cast below.
    if (stream > 0xFFFF)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &onPiece,
                      new StreamProbe{joiner, static_cast<std::uint16_t>(stream)},
                      [](gpointer data) { delete static_cast<StreamProbe*>(data); });
}

void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    watchStream(pad, *static_cast<std::shared_ptr<Joiner>*>(data));
}

void freeJoiner(gpointer data) {
    delete static_cast<std::shared_ptr<Joiner>*>(data);
}

} // namespace

void watch(GstElement* sctpdec, std::size_t limit, Hooks hooks) {
    auto joiner = std::make_shared<Joiner>(limit, std::move(hooks));
    GstPad* sink = gst_element_get_static_pad(sctpdec, "sink");
    if (sink == nullptr)
        return;
    // The probe and the signal handler each own a `shared_ptr` on the heap, freed with them, so
    // the joiner outlives this call.
    gst_pad_add_probe(
        sink,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &onPacket, new std::shared_ptr<Joiner>(joiner), &freeJoiner);
    gst_object_unref(sink);
    g_signal_connect_data(
        sctpdec, "pad-added", G_CALLBACK(&onPadAdded), new std::shared_ptr<Joiner>(joiner),
        [](gpointer data, GClosure*) { freeJoiner(data); }, GConnectFlags{});
    // "pad-added" tells only of later pads, so those already there are walked here.
    GstIterator* pads = gst_element_iterate_src_pads(sctpdec);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        watchStream(GST_PAD(g_value_get_object(&item)), joiner);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
}

} // namespace orvanta::SctpMessageJoiner
