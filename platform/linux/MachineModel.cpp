/*
 * Tries a list of files in order, cuts each one's text down to a model name and asks MacKind about
 * it. A file that is unreadable or names no kind just passes the turn to the next.
 */
#include "platform/linux/MachineModel.h"

#include <fstream>
#include <string>

namespace orvanta::MachineModel {
namespace {

// A model name is a short line; anything longer is not one.
constexpr std::size_t longestModelName = 256;

std::optional<std::string> readModelName(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text(longestModelName, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short file ends the read early, and gcount tells how many bytes really came.
    text.resize(static_cast<std::size_t>(file.gcount()));
    // The explicit length 2 is needed: without it the view would end at the zero byte and be
    // empty.
    const auto end = text.find_first_of(std::string_view("\0\n", 2));
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

} // namespace

std::vector<std::filesystem::path> defaultSources() {
    return {"/sys/class/dmi/id/product_name", "/proc/device-tree/model"};
}

std::optional<MacKind> kindFrom(const std::vector<std::filesystem::path>& sources) {
    for (const auto& source : sources) {
        const auto name = readModelName(source);
        if (!name)
            continue;
        if (const auto kind = MacKind::fromModelName(*name))
            return kind;
    }
    return std::nullopt;
}

std::optional<MacKind> thisMacKind() {
    // Initialised once even when threads race here; a result of none is kept too.
    static const std::optional<MacKind> kind = kindFrom(defaultSources());
    return kind;
}

} // namespace orvanta::MachineModel
