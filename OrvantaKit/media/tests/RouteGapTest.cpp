#include "OrvantaKit/media/RouteGap.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using E = RouteGap::Event;
using A = RouteGap::Action;

TEST(RouteGap, MapsIceStatesToEvents) {
    const std::optional<E> expected[] = {std::nullopt,          std::nullopt,
                                         RouteGap::Connected{}, RouteGap::Connected{},
                                         RouteGap::Lost{},      RouteGap::Disconnected{},
                                         RouteGap::Lost{},      std::nullopt};
    for (int state = 0; state < 8; ++state)
        EXPECT_EQ(RouteGap::event(state), expected[state]) << state;
}

TEST(RouteGap, ADeadlineReleasesOnlyTheGapItWasSetFor) {
    struct Step {
        E event;
        A action;
    };
    const std::vector<std::vector<Step>> runs = {
        {{RouteGap::Disconnected{}, RouteGap::Wait{1}},
         {RouteGap::Disconnected{}, RouteGap::None{}}},
        {{RouteGap::Disconnected{}, RouteGap::Wait{1}},
         {RouteGap::Connected{}, RouteGap::None{}},
         {RouteGap::Disconnected{}, RouteGap::Wait{2}},
         {RouteGap::Deadline{1}, RouteGap::None{}},
         {RouteGap::Deadline{2}, RouteGap::Release{}},
         {RouteGap::Deadline{2}, RouteGap::None{}}},
        {{RouteGap::Lost{}, RouteGap::Release{}}, {RouteGap::Deadline{0}, RouteGap::None{}}},
        {{RouteGap::Disconnected{}, RouteGap::Wait{1}},
         {RouteGap::Lost{}, RouteGap::Release{}},
         {RouteGap::Deadline{1}, RouteGap::None{}}},
    };
    for (std::size_t run = 0; run < runs.size(); ++run) {
        RouteGap gap;
        for (std::size_t step = 0; step < runs[run].size(); ++step)
            EXPECT_EQ(gap.handle(runs[run][step].event), runs[run][step].action)
                << "run " << run << " step " << step;
    }
}

} // namespace
} // namespace orvanta
