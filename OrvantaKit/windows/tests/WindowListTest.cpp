#include "OrvantaKit/windows/WindowList.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

std::vector<WindowList::Entry> windows(std::size_t count, std::size_t nameBytes) {
    std::vector<WindowList::Entry> list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({static_cast<std::uint32_t>(i), 7, "App", std::string(nameBytes, 'w'),
                        WindowList::Entry::Place::monitor, false});
    return list;
}

std::size_t encodedSize(const std::vector<WindowList::Entry>& list) {
    return WireCodec::encodeChannel(ChannelMessage::Windows{list}).size();
}

TEST(WindowList, FittedCutsByQuartersUntilTheMessageFits) {
    struct Case {
        std::size_t count;
        std::size_t nameBytes;
        std::size_t kept;
    };
    // About 1,070 bytes an entry: some 60 fit in one message, so 100 go to 75, then 56.
    const Case cases[] = {{0, 10, 0}, {3, 10, 3}, {100, 1'000, 56}, {1, 70'000, 0}, {2, 40'000, 1}};
    for (const auto& c : cases) {
        const auto list = windows(c.count, c.nameBytes);
        const auto kept = WindowList::fitted(list);
        EXPECT_EQ(kept.size(), c.kept) << c.count << " × " << c.nameBytes;
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), list.begin()));
        EXPECT_LE(encodedSize(kept), WireLimits::windowListMessage);
    }
}

} // namespace
} // namespace orvanta
