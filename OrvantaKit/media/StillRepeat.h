#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace orvanta {

// Keeps the last frame sent and decides, for each scheduled repeat of it, whether to send it
// again, wait or stop: a still screen keeps reaching the device, and a newer frame ends the
// repeats of the old one. A value; the capture keeps it under its own state lock.
template <typename T> class StillRepeat {
public:
    // The repeats scheduled after each new still frame, in seconds.
    static constexpr std::array<double, 2> delays{0.15, 0.6};
    // Every further repeat, in seconds.
    static constexpr double every = 1.0;

    struct Send {
        T frame;
        bool operator==(const Send&) const = default;
    };
    struct Wait {
        bool operator==(const Wait&) const = default;
    };
    struct End {
        bool operator==(const End&) const = default;
    };
    using Each = std::variant<Send, Wait, End>;

    // Keeps the frame just sent and gives the token its repeats are scheduled with.
    std::int64_t remember(T frame) {
        newest_ = std::move(frame);
        return ++token_;
    }

    // The kept frame while `token` is current.
    std::optional<T> frameFor(std::int64_t token) const {
        if (token != token_)
            return std::nullopt;
        return newest_;
    }

    // `End` for a stale token or nothing kept; `Wait` while the picture is held; else `Send`.
    Each decide(std::int64_t token, bool held) const {
        if (token != token_ || !newest_)
            return End{};
        if (held)
            return Wait{};
        return Send{*newest_};
    }

    // Drops the kept frame; every scheduled repeat ends.
    void forget() {
        newest_.reset();
        ++token_;
    }

    std::int64_t token() const { return token_; }

private:
    std::optional<T> newest_;
    // Raised by every change of the frame, which makes repeats scheduled for an older one stale.
    std::int64_t token_ = 0;
};

} // namespace orvanta
