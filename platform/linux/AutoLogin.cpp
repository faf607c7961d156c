/*
 * Works out which account the machine logs in by itself, by reading the display manager's settings
 * as plain text. The unit link or unit file under the root gives a program name, and that name
 * picks one of three readers. Each reader merges its files into one section-to-key map, lowest
 * priority first, so the order of the reads decides which value wins. A missing file or an unset
 * key ends as no user rather than an error.
 */
#include "platform/linux/AutoLogin.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>

namespace orvanta::AutoLogin {
namespace {

namespace fs = std::filesystem;

// Settings files are a few kilobytes; a larger one is read no further.
constexpr std::streamsize largestSettingsFile = 256 * 1024;

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Carriage returns are stripped too, so a file with Windows line ends gives the same keys and
// values.
std::string trimmed(std::string text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads "[section]" and "key=value" lines into `into`, later files overriding earlier ones as the
// display managers read them.
void readSettings(const fs::path& file, Sections& into) {
    // A file that can't be opened leaves what earlier files set untouched, so callers may name
    // files that need not exist.
    std::ifstream in(file);
    if (!in)
        return;
    std::string section;
    std::string line;
    std::streamsize read = 0;
    while (read < largestSettingsFile && std::getline(in, line)) {
        read += static_cast<std::streamsize>(line.size()) + 1;
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trimmed(line.substr(1, line.size() - 2));
            continue;
        }
        // Splits at the first equals sign, so "ExecStart=/bin/x --a=b" keeps "/bin/x --a=b" as its
        // value. Keys ahead of any section header land in the section named "".
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        into[section][trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
    }
}

// The ".conf" files of a folder, in name order.
std::vector<fs::path> confFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".conf")
            files.push_back(entry.path());
    // Directory iteration has no set order; sorting makes "50-a.conf" load before "60-b.conf",
    // whose values then win.
    std::sort(files.begin(), files.end());
    return files;
}

// An empty value counts as unset, so "autologin-user=" in a later file cancels a name from an
// earlier one.
std::optional<std::string> value(const Sections& sections, const std::string& section,
                                 const std::string& key) {
    const auto s = sections.find(section);
    if (s == sections.end())
        return std::nullopt;
    const auto k = s->second.find(key);
    if (k == s->second.end() || k->second.empty())
        return std::nullopt;
    return k->second;
}

// The display manager's program name, from the unit "display-manager.service" links to, or from
// its ExecStart line when it is a file of its own.
std::string displayManager(const fs::path& root) {
    const fs::path unit = root / "etc/systemd/system/display-manager.service";
    std::error_code error;
    // The link's own text is enough, so the target need not exist under root:
    // "/lib/systemd/system/gdm3.service" gives "gdm3".
    if (fs::is_symlink(unit, error)) {
        const auto target = fs::read_symlink(unit, error);
        return error ? "" : target.stem().string();
    }
    Sections sections;
    readSettings(unit, sections);
    const auto exec = value(sections, "Service", "ExecStart");
    if (!exec)
        return "";
    // "/usr/sbin/lightdm --debug" is cut at the space and gives "lightdm"; without a space, find
    // returns npos and the whole line is kept.
    return fs::path(exec->substr(0, exec->find(' '))).filename().string();
}

std::optional<std::string> gdm(const fs::path& root) {
    Sections sections;
    readSettings(root / "etc/gdm3/daemon.conf", sections);
    readSettings(root / "etc/gdm/custom.conf", sections);
    const auto enabled = value(sections, "daemon", "AutomaticLoginEnable");
    // A user name alone is not enough here: the switch must also read "true", in any letter case,
    // or "1".
    if (!enabled || (lower(*enabled) != "true" && *enabled != "1"))
        return std::nullopt;
    return value(sections, "daemon", "AutomaticLogin");
}

std::optional<std::string> lightdm(const fs::path& root) {
    Sections sections;
    for (const auto& folder : {"usr/share/lightdm/lightdm.conf.d", "etc/xdg/lightdm/lightdm.conf.d",
                               "etc/lightdm/lightdm.conf.d"})
        for (const auto& file : confFiles(root / folder))
            readSettings(file, sections);
    readSettings(root / "etc/lightdm/lightdm.conf", sections);
    // The first section with a non-empty user wins, so "Seat:*" is preferred to "Seat:seat0"
    // whichever file set it.
    for (const auto* seat : {"Seat:*", "Seat:seat0", "SeatDefaults"})
        if (const auto user = value(sections, seat, "autologin-user"))
            return user;
    return std::nullopt;
}

std::optional<std::string> sddm(const fs::path& root) {
    Sections sections;
    for (const auto& folder : {"usr/lib/sddm/sddm.conf.d", "etc/sddm.conf.d"})
        for (const auto& file : confFiles(root / folder))
            readSettings(file, sections);
    readSettings(root / "etc/sddm.conf", sections);
    return value(sections, "Autologin", "User");
}

} // namespace

std::optional<std::string> user(const std::filesystem::path& root) {
    const std::string manager = displayManager(root);
    if (manager == "gdm" || manager == "gdm3")
        return gdm(root);
    if (manager == "lightdm")
        return lightdm(root);
    if (manager == "sddm")
        return sddm(root);
    return std::nullopt;
}

} // namespace orvanta::AutoLogin
