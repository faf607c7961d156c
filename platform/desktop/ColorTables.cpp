/*
 * Builds whole colour tables by value, with the same levels in all three channels.
 */
#include "platform/desktop/ColorTables.h"

namespace orvanta {

ColorTable ColorTable::ramp(std::size_t entries) {
    ColorTable table;
    for (std::size_t i = 0; i < entries; ++i) {
        // Dividing by entries - 1 makes the last level exactly 1: 5 entries give 0, 0.25, 0.5,
        // 0.75, 1. A single entry would divide by zero, so it gets 1.
        const float level = entries > 1 ? float(i) / float(entries - 1) : 1.0f;
        table.red.push_back(level);
        table.green.push_back(level);
        table.blue.push_back(level);
    }
    return table;
}

ColorTable ColorTable::zeros(std::size_t entries) {
    return {std::vector<float>(entries, 0.0f), std::vector<float>(entries, 0.0f),
            std::vector<float>(entries, 0.0f)};
}

} // namespace orvanta
