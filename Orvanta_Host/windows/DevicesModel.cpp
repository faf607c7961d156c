/*
 * Holds the facts the devices window draws and words its texts. An update is compared with the
 * stored facts and announced just when something differs, after both parts are stored, so a
 * listener reading the model back sees the new state. The text functions work from their arguments
 * alone.
 */
#include "Orvanta_Host/windows/DevicesModel.h"

namespace orvanta {

std::string_view deviceKindSymbol(std::optional<DeviceKind> kind) {
    if (!kind)
        return "ipad.and.iphone";
    switch (*kind) {
    case DeviceKind::iPhone:
        return "iphone";
    case DeviceKind::iPad:
        return "ipad";
    case DeviceKind::vision:
        return "visionpro";
    case DeviceKind::mac:
        return "laptopcomputer";
    }
    // A value the switch doesn't handle gets the same symbol as an unknown kind.
    return "ipad.and.iphone";
}

void DevicesModel::update(std::vector<Row> rows, bool unverifiable) {
    if (rows == rows_ && unverifiable == unverifiable_)
        return;
    rows_ = std::move(rows);
    unverifiable_ = unverifiable;
    emit changed();
}

std::string DevicesModel::wordsText(const std::optional<SafetyWords::Words>& words) {
    if (!words)
        return std::string(noWords);
    std::string text;
    // The separator goes before a word once there is text, so "a" and "b" give "a · b" with none
    // at either end.
    for (const auto& word : *words)
        text += (text.empty() ? "" : " \u00B7 ") + word;
    return text;
}

std::string DevicesModel::emptyText(bool unverifiable) {
    if (unverifiable)
        return "This computer's device list can't be checked, so no device can connect. Add "
               "your devices again.";
    return "No devices can reach this computer yet";
}

std::string DevicesModel::removalTitle(const Row& row) {
    return "Remove " + row.name + "?";
}

std::string DevicesModel::removalMessage(const Row& row, std::size_t rowCount) {
    std::string message = "It can't see or control this computer until it's paired again.";
    // The additions are independent: a connected device that is also the only row gets all three
    // parts, in this order.
    if (row.isLive)
        message += " " + row.name + " is connected right now; removing it ends its session.";
    if (rowCount == 1)
        message += " " + row.name +
                   " is the only device with access. To add another afterwards, you'll need to be "
                   "at this computer.";
    return message;
}

} // namespace orvanta
