/*
 * Keeps the session log in memory: begin() puts an open entry at the front and hands back its
 * random id, and finish() needs that id to close the entry.
 */
#include "OrvantaHostCore/server/SessionHistory.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>

namespace orvanta {
namespace {

// A random (version 4) UUID in its usual text form.
std::string newIdentifier() {
    std::array<unsigned char, 16> bytes{};
    // Going on after a failure would leave the bytes zero and give different sessions the same id.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for a session id");
    // The top four bits become the version, so 0xFF turns into 0x4F.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // The top two bits become the variant, so 0xFF turns into 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    // 32 digits, 4 hyphens and the closing null.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

} // namespace

SessionHistory SessionHistory::load(const std::filesystem::path&, Date) {
    return {};
}

std::string SessionHistory::begin(std::string peer, std::optional<std::string> address,
                                  Date started) {
    Entry entry{newIdentifier(), std::move(peer), std::move(address), started, {}, {}, {}};
    // Copied first, because the entry is moved from on the next line.
    const std::string id = entry.id;
    entries.insert(entries.begin(), std::move(entry));
    return id;
}

void SessionHistory::finish(const std::string& id, End end, const std::optional<std::string>& by,
                            Date ended) {
    for (auto& entry : entries) {
        // The first end wins; an unknown id changes nothing.
        if (entry.id != id || entry.ended)
            continue;
        entry.ended = ended;
        entry.end = end;
        if (end == End::replaced)
            entry.by = by;
        return;
    }
}

// Writing the file comes with the application's history window.
void SessionHistory::save(const std::filesystem::path&) const {}

} // namespace orvanta
