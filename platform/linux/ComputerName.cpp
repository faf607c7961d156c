#include "platform/linux/ComputerName.h"

#include <fstream>

#include <climits>
#include <unistd.h>

namespace orvanta::ComputerName {
namespace {

// machine-info is a handful of short lines; a longer file is not one.
constexpr std::size_t longestFile = 65'536;

// A value as the shell reads it: single quotes keep everything, double quotes and bare words
// take a backslash as an escape.
std::string unquote(std::string_view value) {
    std::string text;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                text += c;
            continue;
        }
        if (c == '\\' && i + 1 < value.size()) {
            text += value[++i];
            continue;
        }
        if (c == '"' || (c == '\'' && quote == 0)) {
            quote = quote == c ? 0 : c;
            continue;
        }
        text += c;
    }
    return text;
}

} // namespace

std::optional<std::string> prettyFrom(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::string line;
    std::size_t read = 0;
    std::optional<std::string> found;
    while (read < longestFile && std::getline(in, line)) {
        read += line.size() + 1;
        if (line.rfind(key, 0) != 0)
            continue;
        // The last assignment wins, as when the shell sources the file.
        found = unquote(std::string_view(line).substr(key.size()));
    }
    if (!found || found->empty())
        return std::nullopt;
    return found;
}

std::optional<std::string> read() {
    if (auto pretty = prettyFrom(machineInfo))
        return pretty;
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return std::nullopt;
    return std::string(name);
}

} // namespace orvanta::ComputerName
