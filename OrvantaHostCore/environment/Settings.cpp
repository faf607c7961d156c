/*
 * Keeps settings as text under string keys, in a map or in an INI file, and reads integers and
 * booleans out of that text. The typed readers and writers go through the virtual text and
 * setText, so both stores share one format. A missing key and a text that doesn't parse both come
 * back as nullopt, so a caller can't tell them apart here.
 */
#include "OrvantaHostCore/environment/Settings.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"

#include <QSettings>

#include <charconv>
#include <cstdlib>

namespace orvanta {

std::optional<std::int64_t> Settings::integer(const std::string& key) const {
    const auto value = text(key);
    if (!value || value->empty())
        return std::nullopt;
    std::int64_t number = 0;
    const char* end = value->data() + value->size();
    // from_chars takes no leading space or plus sign. It stops at the first character it can't
    // use: "12.0" gives 12 with stop at the dot, and only the stop != end test turns it down.
    const auto [stop, error] = std::from_chars(value->data(), end, number);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

void Settings::setInteger(const std::string& key, std::int64_t value) {
    setText(key, std::to_string(value));
}

std::optional<bool> Settings::boolean(const std::string& key) const {
    const auto value = text(key);
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    return std::nullopt;
}

void Settings::setBoolean(const std::string& key, bool value) {
    setText(key, value ? "true" : "false");
}

std::optional<std::string> MemorySettings::text(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

void MemorySettings::setText(const std::string& key, const std::string& value) {
    values_[key] = value;
}

void MemorySettings::remove(const std::string& key) {
    values_.erase(key);
}

IniSettings::IniSettings(const std::filesystem::path& file) {
    try {
        createPrivateFolders(file.parent_path());
    } catch (const std::exception& error) {
        // The settings still work for this run; they are lost at its end.
        Log::line("host: couldn't make the settings folder " + file.parent_path().string() + " (" +
                  error.what() + ")");
    }
    settings_ =
        std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

// Defaulted here because the header only declares QSettings, and unique_ptr needs the whole type
// to delete it.
IniSettings::~IniSettings() = default;

std::filesystem::path IniSettings::defaultFile() {
    std::filesystem::path folder;
    // An empty or relative XDG_CONFIG_HOME is passed over for HOME.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        folder = config;
    else if (const char* home = std::getenv("HOME"))
        folder = std::filesystem::path(home) / ".config";
    return folder / "Orvanta Host" / "settings.ini";
}

std::optional<std::string> IniSettings::text(const std::string& key) const {
    const QVariant value = settings_->value(QString::fromStdString(key));
    // A value the file holds as a list (unquoted commas) is not a text.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

void IniSettings::setText(const std::string& key, const std::string& value) {
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(value));
    // Without sync the change would sit in memory until Qt next writes, and a crash before then
    // would lose it.
    settings_->sync();
}

void IniSettings::remove(const std::string& key) {
    settings_->remove(QString::fromStdString(key));
    settings_->sync();
}

} // namespace orvanta
