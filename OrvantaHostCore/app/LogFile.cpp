#include "OrvantaHostCore/app/LogFile.h"

#include "OrvantaKit/support/AtomicFile.h"

#include <fcntl.h>
#include <system_error>

namespace orvanta::LogFile {

void rotate(const std::filesystem::path& folder) {
    std::error_code error;
    const auto log = folder / name;
    const auto size = std::filesystem::file_size(log, error);
    if (error || size < rotationSize)
        return;
    const auto previous = folder / previousName;
    std::filesystem::remove(previous, error);
    std::filesystem::rename(log, previous, error);
}

int open(const std::filesystem::path& folder) {
    try {
        createPrivateFolders(folder);
    } catch (const std::system_error&) {
        return -1;
    }
    rotate(folder);
    return ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

} // namespace orvanta::LogFile
