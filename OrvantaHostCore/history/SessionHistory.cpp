/*
 * Keeps a list of past sessions, newest first, and stores it as a JSON file. load reads and checks
 * the file, closes entries that were left open and prunes old ones; save writes the list back
 * unless load found the file locked. During a session, begin adds an entry and returns its id, and
 * noteNetwork and finish use that id to change the entry until it has an end. The remaining
 * functions turn an entry into text for display and decide whether a connection's route counts as
 * local or remote.
 */
#include "OrvantaHostCore/history/SessionHistory.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/PrivateFolder.h"
#include "OrvantaKit/support/ReferenceDate.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

using Json = nlohmann::json;

// A duration rather than a plain number, so that a count of days times this can be taken straight
// from a Date.
constexpr auto secondsPerDay = std::chrono::seconds(86'400);

// A random (version 4) UUID in its usual text form.
std::string newIdentifier() {
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes returns 1 on success only. Throwing here keeps a half-filled or all-zero id from
    // entering the history.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for a session id");
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant. A byte 0xFF turns into 0x4F in the first place and 0xBF in the second.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 dashes and the closing zero. The digits are upper case as in uuidText, so
    // an id stays the same after a save and a load.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Why the file's contents could not be taken as a history; its text is the log line's reason.
class Undecodable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values decode accepts. One left out here could still be written by encode, and the next load
// would then reject the whole file.
constexpr std::array allEnds{SessionHistory::End::deviceDisconnected,
                             SessionHistory::End::macDisconnected,
                             SessionHistory::End::replaced,
                             SessionHistory::End::lost,
                             SessionHistory::End::failed,
                             SessionHistory::End::unexpected};
constexpr std::array allNetworks{SessionHistory::Network::local, SessionHistory::Network::remote};

// Reverses rawValue by trying the listed values in turn, so the texts are spelled in one place and
// reading can't drift from writing.
template <class Value, std::size_t count>
Value fromRaw(const std::array<Value, count>& all, const std::string& raw, const char* what) {
    for (const Value value : all) {
        if (SessionHistory::rawValue(value) == raw)
            return value;
    }
    throw Undecodable(std::string("unknown ") + what + " \"" + raw + "\"");
}

// The canonical 8-4-4-4-12 form in either case, written back in upper case.
std::string uuidText(const std::string& text) {
    constexpr std::size_t length = 36;
    if (text.size() != length)
        throw Undecodable("an id that is not a UUID");
    std::string upper = text;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The dashes must stand at 8, 13, 18 and 23 and hex digits everywhere else. The cast
        // matters: a negative char passed to isxdigit or toupper is undefined behaviour.
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            throw Undecodable("an id that is not a UUID");
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// Treats a missing key and an explicit null alike. The pointer leads into the object, so it is
// valid only as long as the document is.
const Json* field(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

const Json& required(const Json& object, const char* key) {
    const Json* value = field(object, key);
    if (value == nullptr)
        throw Undecodable(std::string("an entry without \"") + key + "\"");
    return *value;
}

std::string text(const Json& value, const char* key) {
    if (!value.is_string())
        throw Undecodable(std::string("\"") + key + "\" is not text");
    return value.get<std::string>();
}

// The file holds seconds in the ReferenceDate scale. A number it can't turn into a Date is an
// error here, not clamped.
Date date(const Json& value, const char* key) {
    if (!value.is_number())
        throw Undecodable(std::string("\"") + key + "\" is not a number");
    const auto converted = ReferenceDate::fromSeconds(value.get<double>());
    if (!converted)
        throw Undecodable(std::string("\"") + key + "\" is out of range");
    return *converted;
}

// Strict about the fields it knows: one of the wrong type throws, and the exception gives up the
// whole list, not just this entry. Unknown keys are ignored, and since encode does not write them,
// they are gone after the next save.
SessionHistory::Entry decodeEntry(const Json& object) {
    if (!object.is_object())
        throw Undecodable("an entry that is not an object");
    SessionHistory::Entry entry;
    entry.id = uuidText(text(required(object, "id"), "id"));
    entry.peer = text(required(object, "peer"), "peer");
    entry.started = date(required(object, "started"), "started");
    if (const Json* value = field(object, "address"))
        entry.address = text(*value, "address");
    if (const Json* value = field(object, "ended"))
        entry.ended = date(*value, "ended");
    if (const Json* value = field(object, "end"))
        entry.end = fromRaw(allEnds, text(*value, "end"), "end");
    if (const Json* value = field(object, "by"))
        entry.by = text(*value, "by");
    if (const Json* value = field(object, "networks")) {
        if (!value->is_array())
            throw Undecodable("\"networks\" is not a list");
        // Set before the loop, so an empty list stays an empty list and differs from an absent
        // one. encode keeps the same difference.
        entry.networks.emplace();
        for (const auto& network : *value)
            entry.networks->push_back(fromRaw(allNetworks, text(network, "networks"), "network"));
    }
    return entry;
}

std::vector<SessionHistory::Entry> decode(const Bytes& bytes) {
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, which is
    // turned into an Undecodable with a short reason.
    const Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded())
        throw Undecodable("not JSON");
    if (!document.is_object())
        throw Undecodable("not a JSON object");
    const Json* list = field(document, "entries");
    if (list == nullptr || !list->is_array())
        throw Undecodable("no \"entries\" list");
    std::vector<SessionHistory::Entry> entries;
    entries.reserve(list->size());
    for (const auto& object : *list)
        entries.push_back(decodeEntry(object));
    return entries;
}

// Mirrors decodeEntry, so a field added to one needs adding to the other. Optional fields without
// a value are left out rather than written as null.
Bytes encode(const std::vector<SessionHistory::Entry>& entries) {
    Json list = Json::array();
    for (const auto& entry : entries) {
        Json object = {{"id", entry.id},
                       {"peer", entry.peer},
                       {"started", ReferenceDate::seconds(entry.started)}};
        if (entry.address)
            object["address"] = *entry.address;
        if (entry.ended)
            object["ended"] = ReferenceDate::seconds(*entry.ended);
        if (entry.end)
            object["end"] = SessionHistory::rawValue(*entry.end);
        if (entry.by)
            object["by"] = *entry.by;
        if (entry.networks) {
            Json networks = Json::array();
            for (const auto network : *entry.networks)
                networks.push_back(SessionHistory::rawValue(network));
            object["networks"] = std::move(networks);
        }
        list.push_back(std::move(object));
    }
    // A name that is not UTF-8 gets replacement characters rather than costing the whole file.
    return bytesOf(
        Json{{"entries", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Reads an optional-sign decimal from 0 to 255; nothing for any other piece.
std::optional<int> octet(std::string_view piece) {
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-'))
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    int value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The range is checked after each digit, so the value never exceeds 2559 and a long row of
        // digits can't overflow. "256" is refused at its last digit; "010" is read as ten.
        value = value * 10 + (c - '0');
        if (value > 255)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::string_view SessionHistory::rawValue(End end) {
    return sessionEndText(end);
}

std::string_view SessionHistory::rawValue(Network network) {
    return network == Network::local ? "local" : "remote";
}

Bytes SessionHistory::readFile(const std::filesystem::path& file) {
    return PrivateFolder::readOwnFile(file);
}

// Does not throw for an ordinary failure; the result shows what happened. A missing file gives an
// empty history without a log line, as on a first run. A refused permission gives an empty history
// that save won't write. Other errors, including contents that can't be decoded, are logged and
// give an empty history that save will write over the file. The reader must report failures as
// std::system_error with an errno code for these cases to be told apart.
SessionHistory SessionHistory::load(const std::filesystem::path& file, Date now,
                                    const Reader& read) {
    const std::string name = file.filename().string();
    SessionHistory history;
    try {
        // Assigned only once the whole file is decoded, so a failure halfway leaves the history
        // empty, not partly filled.
        history.entries = decode(read(file));
    } catch (const std::system_error& error) {
        // This handler has to come before the general one, because std::system_error is itself a
        // std::exception and would lose its code there.
        const int number = error.code().value();
        if (number == ENOENT)
            return history;
        if (number == EACCES || number == EPERM) {
            Log::line("session history: " + name +
                      " can't be read yet (locked) — not saving over it");
            history.unreadable = true;
            return history;
        }
        Log::line("session history: couldn't read " + name + " (" +
                  std::generic_category().message(number) + ") — starting empty");
        return history;
    } catch (const std::exception& error) {
        Log::line("session history: couldn't read " + name + " (" + error.what() +
                  ") — starting empty");
        return history;
    }
    // No end was stored, so the session was still open at the last save. Its end time is not made
    // up: without ended, duration gives nothing.
    for (auto& entry : history.entries) {
        if (!entry.end)
            entry.end = End::unexpected;
    }
    history.prune(now);
    return history;
}

// Failures are logged and not thrown, so a full disk costs the stored history but does not
// interrupt the caller.
void SessionHistory::save(const std::filesystem::path& file) const {
    if (unreadable)
        return;
    try {
        // The folder must exist before the write. The file is written readable and writable by its
        // owner only.
        createPrivateFolders(file.parent_path());
        writeFileAtomically(file, encode(entries), 0600);
    } catch (const std::system_error& error) {
        Log::line("session history: couldn't save " + std::to_string(entries.size()) +
                  " entries to " + file.filename().string() + " (" +
                  std::generic_category().message(error.code().value()) + ")");
    } catch (const std::exception& error) {
        Log::line("session history: couldn't save " + std::to_string(entries.size()) +
                  " entries to " + file.filename().string() + " (" + error.what() + ")");
    }
}

std::string SessionHistory::begin(std::string peer, std::optional<std::string> address,
                                  Date started) {
    // The last four fields start empty: a new session has no end time, end, replacing peer or
    // networks yet.
    Entry entry{newIdentifier(), std::move(peer), std::move(address), started, {}, {}, {}, {}};
    const std::string id = entry.id;
    // New entries go to the front; prune relies on that when it cuts from the back. The id was
    // copied first because the entry is moved from here.
    entries.insert(entries.begin(), std::move(entry));
    prune(started);
    return id;
}

// The first end wins: a second call for the same session changes nothing, and neither does an
// unknown id, such as one already pruned.
void SessionHistory::finish(const std::string& id, End end, const std::optional<std::string>& by,
                            Date ended) {
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    if (found == entries.end() || found->end)
        return;
    found->ended = ended;
    found->end = end;
    // Who took over is kept only for a replaced session; for other ends a given name is dropped.
    found->by = end == End::replaced ? by : std::nullopt;
}

// Records changes of network, not reports of it: local, local, remote, local is stored as local,
// remote, local. An ended or unknown session is left alone.
void SessionHistory::noteNetwork(Network network, const std::string& id) {
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    if (found == entries.end() || found->end)
        return;
    auto& networks = found->networks;
    if (networks && !networks->empty() && networks->back() == network)
        return;
    if (!networks)
        networks.emplace();
    networks->push_back(network);
}

// Drops entries by age first, then by number. An entry exactly keepDays old stays, and the cut
// keeps the front of the list, which holds the newest as begin adds them.
void SessionHistory::prune(Date now) {
    const Date limit = now - keepDays * secondsPerDay;
    std::erase_if(entries, [&](const Entry& entry) { return entry.started < limit; });
    if (entries.size() > maxEntries)
        entries.resize(maxEntries);
}

// In seconds, and negative if the clock was set back during the session; durationText raises that
// to zero.
std::optional<double> SessionHistory::Entry::duration() const {
    if (!ended)
        return std::nullopt;
    return std::chrono::duration<double>(*ended - started).count();
}

// Shows at most the two largest units that are not zero, and cuts the rest off without rounding.
// 3725 seconds give "1 h 2 min", and 3605 give "1 h 5 s" because the zero minutes are skipped.
std::optional<std::string> SessionHistory::Entry::durationText() const {
    const auto seconds = duration();
    if (!seconds)
        return std::nullopt;
    // Rounded before it is split, so 59.6 seconds become "1 min" and never "60 s".
    const long long whole = std::llround(std::max(*seconds, 0.0));
    const std::array<std::pair<long long, const char*>, 3> units{
        {{whole / 3600, "h"}, {whole / 60 % 60, "min"}, {whole % 60, "s"}}};
    constexpr int shownUnits = 2;
    std::string text;
    int shown = 0;
    for (const auto& [value, unit] : units) {
        if (value == 0 || shown == shownUnits)
            continue;
        if (!text.empty())
            text += ' ';
        text += std::to_string(value) + " " + unit;
        ++shown;
    }
    // Reached with no unit when the length rounds to zero, such as 0.4 seconds.
    if (text.empty())
        return "0 s";
    return text;
}

// Each kind once, in the order first used: local, remote, local gives local, remote. No record
// gives an empty list.
std::vector<SessionHistory::Network> SessionHistory::Entry::networkKinds() const {
    std::vector<Network> kinds;
    if (!networks)
        return kinds;
    for (const auto network : *networks) {
        if (std::find(kinds.begin(), kinds.end(), network) == kinds.end())
            kinds.push_back(network);
    }
    return kinds;
}

// Works on the text alone, without a lookup. IPv6 is judged by its prefix in lower case; IPv4 is
// split into four numbers and compared with the loopback, link-local and private ranges.
bool SessionHistory::isPrivateAddress(std::string_view address) {
    std::string lower(address);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view rest = lower;
    if (rest.starts_with("fe80:") || rest.starts_with("fc") || rest.starts_with("fd") ||
        rest == "::1")
        return true;
    if (rest.starts_with("::ffff:"))
        rest.remove_prefix(7);

    std::vector<int> numbers;
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        const auto piece = rest.substr(0, dot);
        if (const auto number = octet(piece))
            numbers.push_back(*number);
        // The last piece has no dot after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    if (numbers.size() != 4)
        return false;
    const int first = numbers[0];
    const int second = numbers[1];
    return first == 10 || first == 127 || (first == 169 && second == 254) ||
           (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

// Can only turn a remote verdict into a local one, never the reverse. That takes host candidates
// on both sides and a known private address; if one of these is lacking, the caller's verdict
// stands.
bool SessionHistory::isRemoteRoute(bool remote, std::string_view localType,
                                   std::string_view remoteType,
                                   const std::optional<std::string>& address) {
    if (localType == "host" && remoteType == "host" && address && isPrivateAddress(*address))
        return false;
    return remote;
}

} // namespace orvanta
