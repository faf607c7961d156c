#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/support/SecretText.h"
#include "OrvantaKit/trust/DeviceKind.h"
#include "OrvantaKit/wire/JsonFields.h"
#include "OrvantaKit/windows/WindowList.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

// The device's screen in points, and the display size it asks for. It also travels, as the bytes
// of a "client-screen" message, inside the device's signaling answer.
struct ClientScreen {
    double width = 0;
    double height = 0;
    std::optional<double> scale;
    std::optional<double> displayWidth;
    std::optional<double> displayHeight;
    std::optional<std::string> device;

    bool operator==(const ClientScreen&) const = default;
};

// One running app of the Mac offered to the device. An empty app list travels as one entry with
// index -1 and count 0.
struct AppEntry {
    std::optional<std::int64_t> pid;
    std::optional<std::string> name;
    std::int64_t index = -1;               // 0-based position in the whole list
    std::int64_t count = 0;                // entries in the whole list
    std::optional<std::string> iconBase64; // PNG as base64 text, sent under "icon"

    bool operator==(const AppEntry&) const = default;
};

// A trackpad scroll gesture's change of phase, with its running totals and its velocity.
struct ScrollPhase {
    enum class Phase { began, ended, cancelled };

    std::int64_t gesture = 0; // "id"
    Phase phase = Phase::began;
    double totalX = 0;
    double totalY = 0;
    double velocityX = 0;
    double velocityY = 0;

    bool operator==(const ScrollPhase&) const = default;
};

// The keyboard a focused text field asks for: ordinary text, a password, or a plain field such as
// a search field.
enum class TextFieldKind { text, secure, plain };

// How an "unlock" went: typed into the lock screen, not taken by it, or the Mac was not locked.
enum class UnlockOutcome { typed, notReady, notLocked };

// One JSON text message of a session's data channels. Each case is a nested type named after it;
// a case that carries one record (`ClientScreen`, `App`, `ScrollPhase`) holds the record itself.
// A value; any thread.
struct ChannelMessage {
    // "input": a pointer action at (x, y) on the device's display.
    struct Pointer {
        std::string kind = "move";
        double x = 0;
        double y = 0;
        bool operator==(const Pointer&) const = default;
    };
    // "key": typed text, or a named key with modifier names.
    struct Key {
        std::optional<std::string> text;
        std::optional<std::string> key;
        std::vector<std::string> modifiers;
        bool operator==(const Key&) const = default;
    };
    // "hidkey": a hardware key by its HID usage, pressed or released.
    struct PhysicalKey {
        std::int64_t usage = 0;
        bool down = false;
        bool operator==(const PhysicalKey&) const = default;
    };
    // "client-screen"
    using ClientScreen = orvanta::ClientScreen;
    // "app-activate"
    struct ActivateApp {
        std::int64_t pid = 0;
        bool operator==(const ActivateApp&) const = default;
    };
    // "clipboard": clipboard text, in either direction.
    struct Clipboard {
        std::string text;
        bool operator==(const Clipboard&) const = default;
    };
    // "app"
    using App = AppEntry;
    // "text-focus": the Mac's focused text field.
    struct TextFocus {
        // The field's frame: minimum x and y, width and height.
        struct Box {
            double x = 0;
            double y = 0;
            double width = 0;
            double height = 0;
            bool operator==(const Box&) const = default;
        };
        bool active = false;
        std::optional<TextFieldKind> kind;
        std::optional<bool> startsSentence; // "start"
        bool multiline = false;
        std::optional<Box> box;
        bool operator==(const TextFocus&) const = default;
    };
    // "return-result": whether the Return key just typed made a new line.
    struct ReturnResult {
        bool newLine = false; // "line"
        bool operator==(const ReturnResult&) const = default;
    };
    // "scroll-phase"
    using ScrollPhase = orvanta::ScrollPhase;
    // "scroll-motion": a scroll gesture's running totals.
    struct ScrollMotion {
        std::int64_t gesture = 0; // "id"
        std::int64_t seq = 0;
        double totalX = 0; // "x"
        double totalY = 0; // "y"
        bool operator==(const ScrollMotion&) const = default;
    };
    // "pointer-motion"
    struct PointerMotion {
        std::int64_t seq = 0;
        double x = 0;
        double y = 0;
        bool operator==(const PointerMotion&) const = default;
    };
    // "cursor": the Mac's cursor image and its hot spot.
    struct Cursor {
        Bytes png;
        double hotX = 0; // "hx"
        double hotY = 0; // "hy"
        bool operator==(const Cursor&) const = default;
    };
    // "ping": the device's keep-alive; answered at once with a pong of the same time.
    struct Ping {
        double time = 0; // "t"
        bool operator==(const Ping&) const = default;
    };
    // "pong"
    struct Pong {
        double time = 0; // "t"
        bool operator==(const Pong&) const = default;
    };
    // "mac-locked"
    struct MacLocked {
        bool locked = false;
        bool operator==(const MacLocked&) const = default;
    };
    // "arranging": the host moves windows (true) or has finished, naming the app concerned.
    struct Arranging {
        bool active = false;
        std::optional<std::string> app; // "name"
        bool operator==(const Arranging&) const = default;
    };
    // "unlock": the text to type into the Mac's lock screen; at most 256 Unicode scalars.
    // The text is a password: held once, shared by copies of the message, wiped when the last
    // one goes.
    struct Unlock {
        std::shared_ptr<const SecretText> text; // "text"

        static Unlock of(std::string text) {
            return {std::make_shared<const SecretText>(std::move(text))};
        }
        bool operator==(const Unlock& other) const {
            return (text ? text->view() : "") == (other.text ? other.text->view() : "");
        }
    };
    // "unlock-result"
    struct UnlockResult {
        UnlockOutcome outcome = UnlockOutcome::typed;
        bool operator==(const UnlockResult&) const = default;
    };
    // "handover": asks the device in use whether the waiting device may take over.
    struct Handover {
        std::optional<std::string> asking; // "by": the waiting device's name
        std::optional<std::int64_t> id;
        std::optional<DeviceKind> kind;
        // When the waiting device was paired; travels as whole seconds since 1970.
        std::optional<std::chrono::system_clock::time_point> paired;
        bool operator==(const Handover&) const = default;
    };
    // "handover-answer": the device in use's answer to the handover with this id.
    struct HandoverAnswer {
        bool allow = false;
        std::int64_t id = 0;
        bool operator==(const HandoverAnswer&) const = default;
    };
    // "bye": a goodbye over the data channel.
    struct Bye {
        std::optional<std::string> reason;
        std::optional<Bytes> signature; // "sig"
        std::optional<std::string> by;
        bool operator==(const Bye&) const = default;
    };
    // "windows": the Mac's window list; reading keeps at most its first 256 entries.
    struct Windows {
        std::vector<WindowList::Entry> list;
        bool operator==(const Windows&) const = default;
    };
    // "window-show": the window the device wants on its display.
    struct ShowWindow {
        std::uint32_t id = 0;
        bool operator==(const ShowWindow&) const = default;
    };
    // "apps-request"
    struct AppsRequest {
        bool operator==(const AppsRequest&) const = default;
    };
    // "bye-ack"
    struct ByeAck {
        bool operator==(const ByeAck&) const = default;
    };
    // "windows-request"
    struct WindowsRequest {
        bool operator==(const WindowsRequest&) const = default;
    };

    using Value =
        std::variant<Pointer, Key, PhysicalKey, ClientScreen, ActivateApp, Clipboard, App,
                     TextFocus, ReturnResult, ScrollPhase, ScrollMotion, PointerMotion, Cursor,
                     Ping, Pong, MacLocked, Arranging, Unlock, UnlockResult, Handover,
                     HandoverAnswer, Bye, Windows, ShowWindow, AppsRequest, ByeAck, WindowsRequest>;
    Value value;

    ChannelMessage(Value v) : value(std::move(v)) {}
    template <class Case> ChannelMessage(Case c) : value(std::move(c)) {}

    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    // The wire name of the case ("input", "client-screen", ...).
    const char* type() const;

    json::Json toJson() const;
    // Fails with `unknownMessage` for a "type" of no case and for a scroll phase of no kind
    // ("scroll-phase " and the phase); everything else it refuses is `malformedMessage`.
    static ChannelMessage fromJson(const json::Json& object);

    bool operator==(const ChannelMessage&) const = default;
};

} // namespace orvanta
