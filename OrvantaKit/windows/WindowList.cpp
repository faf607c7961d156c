#include "OrvantaKit/windows/WindowList.h"

#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <limits>

namespace orvanta::WindowList {
namespace {

const char* placeText(Entry::Place place) {
    switch (place) {
    case Entry::Place::device:
        return "device";
    case Entry::Place::monitor:
        return "monitor";
    case Entry::Place::space:
        return "space";
    }
    return "";
}

Entry::Place placeFromText(const std::string& text) {
    for (auto place : {Entry::Place::device, Entry::Place::monitor, Entry::Place::space})
        if (text == placeText(place))
            return place;
    json::fail();
}

} // namespace

json::Json Entry::toJson() const {
    return json::Json{{"id", id},
                      {"pid", pid},
                      {"app", app},
                      {"name", name},
                      {"place", placeText(place)},
                      {"fullScreen", fullScreen}};
}

Entry Entry::fromJson(const json::Json& in) {
    Entry entry;
    entry.id = static_cast<std::uint32_t>(
        json::requiredInt(in, "id", 0, std::numeric_limits<std::uint32_t>::max()));
    entry.pid = json::requiredInt(in, "pid");
    entry.app = json::requiredString(in, "app");
    entry.name = json::requiredString(in, "name");
    entry.place = placeFromText(json::requiredString(in, "place"));
    entry.fullScreen = json::requiredBool(in, "fullScreen");
    return entry;
}

} // namespace orvanta::WindowList

namespace orvanta::WindowList {

std::vector<Entry> fitted(const std::vector<Entry>& list) {
    for (std::size_t count = list.size(); count > 0; count = count * 3 / 4) {
        std::vector<Entry> front(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
        const Bytes encoded = WireCodec::encodeChannel(ChannelMessage::Windows{front});
        if (encoded.size() <= WireLimits::windowListMessage)
            return front;
    }
    return {};
}

} // namespace orvanta::WindowList
