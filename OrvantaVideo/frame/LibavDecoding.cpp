#include "OrvantaVideo/frame/LibavDecoding.h"

#include "OrvantaVideo/frame/PixelConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <mutex>

namespace orvanta {

const int LibavDecoding::invalidData = AVERROR_INVALIDDATA;
const int LibavDecoding::noPicture = AVERROR(EAGAIN);
const int LibavDecoding::unsupportedPicture = AVERROR_PATCHWELCOME;

struct LibavDecoding::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

LibavDecoding::LibavDecoding(Codec codec, const Bytes& extradata)
    : state_(std::make_unique<State>()) {
    // Our own lines say what failed; libavcodec's would only repeat it on standard error.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const AVCodec* decoder =
        avcodec_find_decoder(codec == Codec::h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (decoder == nullptr)
        throw Fault{false, AVERROR_DECODER_NOT_FOUND};
    state_->context = avcodec_alloc_context3(decoder);
    state_->packet = av_packet_alloc();
    state_->frame = av_frame_alloc();
    if (state_->context == nullptr || state_->packet == nullptr || state_->frame == nullptr)
        throw Fault{false, AVERROR(ENOMEM)};
    // One thread and low delay: every access unit comes out as its picture before the next goes
    // in; frame threads would hold pictures back.
    state_->context->thread_count = 1;
    state_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Damaged data is refused, not concealed: a broken picture or parameter set fails, and the
    // sender is asked for a key frame instead of the device showing smears.
    state_->context->err_recognition |= AV_EF_EXPLODE;
    if (!extradata.empty()) {
        auto* copy =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (copy == nullptr)
            throw Fault{false, AVERROR(ENOMEM)};
        std::memcpy(copy, extradata.data(), extradata.size());
        state_->context->extradata = copy;
        state_->context->extradata_size = static_cast<int>(extradata.size());
    }
    if (const int status = avcodec_open2(state_->context, decoder, nullptr); status < 0)
        throw Fault{true, status};
}

LibavDecoding::~LibavDecoding() = default;

int LibavDecoding::send(ByteView accessUnit) {
    if (const int status = av_new_packet(state_->packet, static_cast<int>(accessUnit.size()));
        status < 0)
        return status;
    std::memcpy(state_->packet->data, accessUnit.data(), accessUnit.size());
    const int status = avcodec_send_packet(state_->context, state_->packet);
    av_packet_unref(state_->packet);
    return status;
}

int LibavDecoding::receive(std::shared_ptr<const VideoFrame>& picture, std::int64_t timestampNs) {
    AVFrame* frame = state_->frame;
    if (const int status = avcodec_receive_frame(state_->context, frame); status < 0)
        return status;
    const bool planar420 =
        frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    if (!planar420 || frame->width <= 0 || frame->height <= 0) {
        av_frame_unref(frame);
        return unsupportedPicture;
    }
    // A picture is BT.709 unless its stream names one of the BT.601 matrices.
    const bool bt601 =
        frame->colorspace == AVCOL_SPC_SMPTE170M || frame->colorspace == AVCOL_SPC_BT470BG;
    picture = PixelConversion::fromI420(frame->width, frame->height, frame->data[0],
                                        frame->linesize[0], frame->data[1], frame->linesize[1],
                                        frame->data[2], frame->linesize[2], timestampNs,
                                        bt601 ? ColourMatrix::bt601 : ColourMatrix::bt709);
    av_frame_unref(frame);
    return picture != nullptr ? 0 : unsupportedPicture;
}

} // namespace orvanta
