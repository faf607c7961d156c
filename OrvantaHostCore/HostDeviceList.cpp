/*
 * Keeps the paired devices in memory and in one signed file, so that both say the same. A change
 * is made on a copy, which store() swaps in, signs and writes; if that throws, the old list is
 * swapped back and the error text is returned. After a successful write, onChange runs first and
 * then onSaved. Loading takes only a list that verifies with the identity key, and otherwise sets
 * flags that tell why there is none. The identity and the moved flag must be set before load(),
 * which goes by both.
 */
#include "OrvantaHostCore/HostDeviceList.h"

#include "OrvantaKit/AtomicFile.h"
#include "OrvantaKit/Log.h"
#include "OrvantaKit/OrvantaError.h"
#include "OrvantaKit/WireCodec.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

constexpr mode_t ownerOnly = 0600;

// The whole file; none when it does not exist. Throws std::system_error for any other failure,
// and messageTooLarge for a file no list can fill.
std::optional<Bytes> readWhole(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open");
    Bytes bytes;
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before it took anything, so it is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept first, because close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "read");
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Checked after each block: with a limit of 1,048,576 a file of exactly that size passes,
        // and a larger one is given up at most 16,384 bytes past it, however long it is.
        if (bytes.size() > limit) {
            ::close(fd);
            throw OrvantaError::messageTooLarge(static_cast<std::int64_t>(bytes.size()));
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::string errorText(const std::exception& error) {
    if (const auto* orvanta = dynamic_cast<const OrvantaError*>(&error))
        return orvanta->textForm();
    return error.what();
}

std::string errorText(std::exception_ptr error) {
    // An exception_ptr doesn't show what it holds, so it is thrown again and caught by type. It
    // must not be null: rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return "unknown error";
    }
}

void HostDeviceList::changed() const {
    if (onChange)
        onChange();
}

void HostDeviceList::load() {
    // The file was signed by the key this Mac no longer has; it cannot be verified.
    if (identityMovedHere_) {
        changed();
        return;
    }
    if (!key_)
        return;
    std::optional<Bytes> bytes;
    try {
        bytes = readWhole(file_, largestFile);
    } catch (const std::system_error& error) {
        Log::line("host: the device list couldn't be read (" + errorText(error) +
                  ") — no device is trusted until it pairs again");
        // The first flag tells that a file was there but is of no use; the second lets
        // handleListRefused() lift the new list above the versions of the lost one.
        unverifiable_ = startedOver_ = true;
        changed();
        return;
    } catch (const std::exception& error) {
        Log::line("host: device list unreadable (" + errorText(error) +
                  ") — no device is trusted until it pairs again");
        unverifiable_ = startedOver_ = true;
        changed();
        return;
    }
    if (!bytes) {
        // A first start and a deleted file look the same here, so the list counts as started over
        // but not as unverifiable.
        startedOver_ = true;
        return;
    }
    try {
        const auto stored = SignedDeviceList::fromJson(WireCodec::readJson(*bytes, largestFile));
        // Assigned only when verify() returns; if it throws, the devices in memory stay as they
        // were.
        devices_ = SignedDeviceList::verify(stored, key_->publicKey(), 0);
        Log::line("host: " + std::to_string(devices_.devices.size()) + " paired device(s)");
    } catch (const std::exception& error) {
        Log::line("host: device list unreadable (" + errorText(error) +
                  ") — no device is trusted until it pairs again");
        unverifiable_ = startedOver_ = true;
        changed();
    }
}

void HostDeviceList::save() {
    if (!key_)
        return;
    write();
    stored();
}

void HostDeviceList::write() const {
    createPrivateFolders(file_.parent_path());
    const auto signedList = SignedDeviceList::sign(devices_, *key_);
    // Created with its final mode, so the list is never readable by others, not even briefly.
    writeFileAtomically(file_, WireCodec::writeJson(signedList.toJson()), ownerOnly);
}

void HostDeviceList::stored() {
    // The file is now signed with the current key, so both reasons for distrusting it are gone.
    // startedOver_ stays set: a device may pair and be saved before the service refuses the list,
    // and the version must still be carried on then.
    unverifiable_ = false;
    identityMovedHere_ = false;
    changed();
    if (onSaved)
        onSaved();
}

std::optional<std::string> HostDeviceList::store(DeviceList next) {
    // Without a key the change holds in memory only. It counts as a success, but neither callback
    // runs.
    if (!key_) {
        devices_ = std::move(next);
        return std::nullopt;
    }
    // write() signs devices_, so the new list has to be in place first; `next` holds the old one
    // until the write has succeeded.
    std::swap(devices_, next);
    try {
        write();
    } catch (const std::exception& error) {
        std::swap(devices_, next);
        return errorText(error);
    }
    // Outside the try, so that an exception from a callback isn't taken for a failed save and
    // doesn't undo a list already on disk.
    stored();
    return std::nullopt;
}

bool HostDeviceList::add(const P256::PublicKey& key, const std::string& name,
                         std::optional<DeviceKind> kind, ReferenceDate::TimePoint added) {
    std::optional<std::string> error;
    try {
        DeviceList next = devices_;
        next.add(key, name, kind, added);
        error = store(std::move(next));
    } catch (const std::exception& refused) {
        error = errorText(refused);
    }
    if (error)
        Log::line("host: couldn't add " + name + " (" + fingerprint(key) +
                  ") to the device list (" + *error + ")");
    // Asked of the list, not of the error: a device that was listed before stays listed when
    // saving its new entry fails, and the answer is then still true.
    return devices_.contains(key);
}

bool HostDeviceList::rename(const P256::PublicKey& key, const std::string& name) {
    DeviceList next = devices_;
    if (!next.rename(key, name))
        return false;
    // False stands for a failed save as well as for nothing to rename; only the failed save leaves
    // a log line.
    if (const auto error = store(std::move(next))) {
        Log::line("host: couldn't rename " + fingerprint(key) + " to " + name +
                  " — saving the device list failed (" + *error + ")");
        return false;
    }
    return true;
}

bool HostDeviceList::remove(const P256::PublicKey& key) {
    DeviceList next = devices_;
    if (!next.remove(key))
        return false;
    if (const auto error = store(std::move(next))) {
        Log::line("host: couldn't remove " + fingerprint(key) +
                  " — saving the device list failed (" + *error + ")");
        return false;
    }
    Log::line("host: removed " + fingerprint(key) + " from the device list");
    return true;
}

std::optional<SignedDeviceList> HostDeviceList::signedList() const {
    if (!key_)
        return std::nullopt;
    return SignedDeviceList::sign(devices_, *key_);
}

void HostDeviceList::handleListRefused(bool older, std::optional<std::int64_t> highWater) {
    if (!older)
        return;
    if (highWater && startedOver_ && key_) {
        // The list started over while the service still holds the versions of the earlier one:
        // carry on above them, once.
        startedOver_ = false;
        // The new version must lie above this number, so maxVersion itself is refused as well:
        // nothing valid would be left above it.
        if (*highWater < 0 || *highWater >= DeviceList::maxVersion) {
            Log::line("host: rendezvous named an impossible list version (" +
                      std::to_string(*highWater) + ") — ignored");
            return;
        }
        const auto water = std::to_string(*highWater);
        DeviceList next = devices_;
        next.carryOn(*highWater);
        // A successful store runs onSaved, which gets the raised list sent without a further step
        // here.
        if (const auto error = store(std::move(next))) {
            Log::line("host: carrying the restarted device list on above v" + water +
                      " failed for " + fingerprint(key_->publicKey()) + " (" + *error + ")");
            return;
        }
        Log::line("host: the device list started over — carried on above v" + water +
                  ", the version the room kept");
        return;
    }
    if (olderThanSeen_)
        return;
    // Set once and not cleared here, so repeated refusals notify the window a single time.
    olderThanSeen_ = true;
    changed();
}

} // namespace orvanta
