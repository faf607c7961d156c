/*
 * Reads only the first line of the file and checks its length, then its characters; later lines
 * are ignored.
 */
#include "platform/linux/MachineIdentifier.h"

#include <fstream>

namespace orvanta::MachineIdentifier {
namespace {

constexpr std::size_t identifierLength = 32;

} // namespace

std::optional<std::string> read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    if (line.size() != identifierLength)
        return std::nullopt;
    // Upper-case digits are refused, not folded, so an identifier has one spelling.
    for (char c : line)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return line;
}

} // namespace orvanta::MachineIdentifier
