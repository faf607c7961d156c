/*
 * Edits a parsed session description in place: each "application" media section loses the copies
 * of one attribute it already has and gains a single new one with the given number in decimal,
 * while other sections are left untouched.
 */
#include "OrvantaHostCore/peer/MessageSizeOffer.h"

#include <gst/sdp/sdp.h>

#include <string>

namespace orvanta::MessageSizeOffer {

namespace {

constexpr const char* attribute = "max-message-size";

} // namespace

void advertise(GstSDPMessage* sdp, std::uint64_t bytes) {
    const std::string value = std::to_string(bytes);
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
        if (std::string(gst_sdp_media_get_media(media) ? gst_sdp_media_get_media(media) : "") !=
            "application")
            continue;
        // Goes from the last attribute to the first, as a removal shifts those after it; with `a`
        // above 0, `a - 1` can't wrap.
        for (guint a = gst_sdp_media_attributes_len(media); a > 0; --a) {
            const GstSDPAttribute* present = gst_sdp_media_get_attribute(media, a - 1);
            if (present->key != nullptr && std::string(present->key) == attribute)
                gst_sdp_media_remove_attribute(media, a - 1);
        }
        gst_sdp_media_add_attribute(media, attribute, value.c_str());
    }
}

} // namespace orvanta::MessageSizeOffer
