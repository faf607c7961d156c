/*
 * Checks the sentences and symbols that DevicesModel works out for the devices list, and when it
 * reports a change. The texts are static functions of their arguments; only update() keeps state,
 * and it compares the new rows and flag with the old before it signals.
 */
#include "Orvanta_Host/windows/DevicesModel.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Row = DevicesModel::Row;

// Every row gets the same 65-byte id and an empty date, so two rows differ only by name and
// session, and two calls with equal arguments give equal rows.
Row row(std::string name, bool live) {
    return Row{Bytes(65, 4), std::move(name), DeviceKind::iPad, Date{}, "a · b · c · d", live};
}

TEST(DevicesModel, RemovalMessageSaysWhatRemovalMeans) {
    const std::string always = "It can't see or control this computer until it's paired again.";
    const std::string live = " Pad is connected right now; removing it ends its session.";
    const std::string only = " Pad is the only device with access. To add another afterwards, "
                             "you'll need to be at this computer.";
    struct Case {
        bool isLive;
        std::size_t rows;
        std::string message;
    };
    // The parts keep a fixed order: what removal means, then the live session, then the last
    // device. The row count includes the device to be removed, so 1 means that none would be left.
    const Case cases[] = {
        {false, 2, always},
        {true, 2, always + live},
        {false, 1, always + only},
        {true, 1, always + live + only},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DevicesModel::removalMessage(row("Pad", c.isLive), c.rows), c.message)
            << c.isLive << " " << c.rows;
    EXPECT_EQ(DevicesModel::removalTitle(row("<b>x</b>", false)), "Remove <b>x</b>?");
}

TEST(DevicesModel, Texts) {
    EXPECT_EQ(DevicesModel::wordsText(SafetyWords::Words{"apple", "brave", "cloud", "delta"}),
              "apple · brave · cloud · delta");
    // A dash stands in where no words could be worked out.
    EXPECT_EQ(DevicesModel::wordsText(std::nullopt), "—");
    EXPECT_EQ(DevicesModel::emptyText(false), "No devices can reach this computer yet");
    EXPECT_EQ(DevicesModel::emptyText(true), "This computer's device list can't be checked, so no "
                                             "device can connect. Add your devices again.");
    const std::pair<std::optional<DeviceKind>, std::string_view> symbols[] = {
        {DeviceKind::iPhone, "iphone"},    {DeviceKind::iPad, "ipad"},
        {DeviceKind::vision, "visionpro"}, {DeviceKind::mac, "laptopcomputer"},
        {std::nullopt, "ipad.and.iphone"},
    };
    for (const auto& [kind, symbol] : symbols)
        EXPECT_EQ(deviceKindSymbol(kind), symbol);
}

TEST(DevicesModel, ReportsOnlyChanges) {
    DevicesModel model;
    int changes = 0;
    QObject::connect(&model, &DevicesModel::changed, [&] { ++changes; });
    // A new model is already empty and verifiable, so this changes nothing.
    model.update({}, false);
    EXPECT_EQ(changes, 0);
    model.update({row("Pad", false)}, false);
    // Built anew but equal in value, so the count stays at 1.
    model.update({row("Pad", false)}, false);
    EXPECT_EQ(changes, 1);
    model.update({row("Pad", true)}, false);
    // The rows are the same as before and only the flag differs, which counts as a change of its
    // own: 1 for the row, 2 for the session, 3 for the flag.
    model.update({row("Pad", true)}, true);
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(model.unverifiable());
    EXPECT_EQ(model.rows(), std::vector<Row>{row("Pad", true)});
}

} // namespace
} // namespace orvanta
