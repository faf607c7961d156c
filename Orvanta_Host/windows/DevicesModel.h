#pragma once

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaKit/pairing/SafetyWords.h"
#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/trust/DeviceKind.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The symbol shown for a kind of device: "iphone", "ipad", "visionpro", "laptopcomputer", and
// "ipad.and.iphone" for a kind not known.
std::string_view deviceKindSymbol(std::optional<DeviceKind> kind);

// What the Devices with Access window shows: one row per device on the signed device list, in
// the list's order, and whether the stored list could be verified at start; with the window's two
// actions. The texts it shows are its pure functions. Main thread; owned by DevicesWindow.
class DevicesModel : public QObject {
    Q_OBJECT

public:
    struct Row {
        // The device's P-256 public key, 65-byte X9.63.
        Bytes id;
        std::string name;
        std::optional<DeviceKind> kind;
        Date added;
        // The four safety words joined by " · ", or "—" when they cannot be worked out.
        std::string words;
        // The device in the current session.
        bool isLive = false;

        bool operator==(const Row&) const = default;
    };

    static constexpr std::string_view connectedNow = "Connected now";
    static constexpr std::string_view footnote =
        "Only these devices can see and control this computer.";
    static constexpr std::string_view noWords = "—";

    const std::vector<Row>& rows() const { return rows_; }
    bool unverifiable() const { return unverifiable_; }
    // Replaces the facts; `changed` follows when they differ.
    void update(std::vector<Row> rows, bool unverifiable);

    // Opens Add a Device; given by the application.
    std::function<void()> addDevice;
    // Removes the device with that id through the engine.
    std::function<void(const Bytes& id)> remove;

    // The safety words as a row shows them.
    static std::string wordsText(const std::optional<SafetyWords::Words>& words);
    // What the empty table says.
    static std::string emptyText(bool unverifiable);
    // The removal alert's title and message for a row of a table of `rowCount` rows.
    static std::string removalTitle(const Row& row);
    static std::string removalMessage(const Row& row, std::size_t rowCount);

signals:
    void changed();

private:
    std::vector<Row> rows_;
    bool unverifiable_ = false;
};

} // namespace orvanta
