#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace orvanta {

// The user's settings of the host, by key ("virtualDisplaySerial", "coverMessage", …): texts
// that typed readers interpret. Main thread.
class Settings {
public:
    virtual ~Settings() = default;

    virtual std::optional<std::string> text(const std::string& key) const = 0;
    virtual void setText(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;

    // The value when it is a whole 64-bit integer written plainly ("-12", "4294967296"); none
    // for anything else, such as "12.0", " 12" or a number out of range.
    std::optional<std::int64_t> integer(const std::string& key) const;
    void setInteger(const std::string& key, std::int64_t value);
    // "true" or "false"; none for anything else.
    std::optional<bool> boolean(const std::string& key) const;
    void setBoolean(const std::string& key, bool value);
};

// Settings in memory, for tests and for a host that keeps none.
class MemorySettings final : public Settings {
public:
    std::optional<std::string> text(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::map<std::string, std::string> values_;
};

// Settings in an INI file ("settings.ini"), written at once. The file's folder is made private
// (0700) when the settings are opened.
class IniSettings final : public Settings {
public:
    explicit IniSettings(const std::filesystem::path& file);
    ~IniSettings() override;

    // ${XDG_CONFIG_HOME:-~/.config}/Orvanta Host/settings.ini
    static std::filesystem::path defaultFile();

    std::optional<std::string> text(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace orvanta
