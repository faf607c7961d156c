#pragma once

#include "OrvantaHostCore/environment/Settings.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The owner's choices for the covers over the Mac's monitors: a short message, and whether the
// covers rotate their highlight lines. Kept in the host's settings and announced after every write,
// so covers on show can be remade. Main thread; one per host, shared by the cover message window,
// the cover panels and the engine's covers.
class CoverSettings {
public:
    static constexpr const char* messageKey = "coverMessage";
    static constexpr const char* highlightsKey = "coverHighlights";

    // Where the two values are kept: the host's settings file in the application, memory in tests.
    // (Only what these settings need of a settings store.)
    class Store {
    public:
        virtual ~Store() = default;
        virtual std::optional<std::string> text(const std::string& key) const = 0;
        virtual void setText(const std::string& key, const std::string& value) = 0;
    };

    class MemoryStore final : public Store {
    public:
        std::optional<std::string> text(const std::string& key) const override;
        void setText(const std::string& key, const std::string& value) override;

    private:
        std::map<std::string, std::string> values_;
    };

    // The host's settings, as the application keeps them.
    class SettingsStore final : public Store {
    public:
        explicit SettingsStore(std::shared_ptr<Settings> settings)
            : settings_(std::move(settings)) {}
        std::optional<std::string> text(const std::string& key) const override {
            return settings_->text(key);
        }
        void setText(const std::string& key, const std::string& value) override {
            settings_->setText(key, value);
        }

    private:
        std::shared_ptr<Settings> settings_;
    };

    explicit CoverSettings(std::shared_ptr<Store> store);

    // Cleaned as a cover shows it; empty when nothing is stored: there is no default message.
    std::string message() const;
    // Stores the text cleaned.
    void setMessage(std::string_view text);
    // On unless "false" is stored: a value that is not a flag counts as on.
    bool highlights() const;
    void setHighlights(bool on);

    // Calls `changed` after every write of either value, also one that changes nothing, for as
    // long as the returned token is kept.
    using Observation = std::shared_ptr<std::function<void()>>;
    [[nodiscard]] Observation observe(std::function<void()> changed);

private:
    void announce();

    std::shared_ptr<Store> store_;
    std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

} // namespace orvanta
