#pragma once

#include "OrvantaKit/DeviceList.h"
#include "OrvantaKit/IdentityKey.h"
#include "OrvantaKit/SignedDeviceList.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// The host's stored device list: loaded and verified from "devices.json" at start, changed only
// here, and saved signed after every change. A change that cannot be saved is undone, so the list
// the host trusts now is the one it will load at its next start, and no change is reported as
// stored when it was not. Main thread; owned by the signaling server.
class HostDeviceList {
public:
    // A list of fifty devices is a few tens of kilobytes; a file far larger is not one.
    static constexpr std::size_t largestFile = 1'048'576;

    explicit HostDeviceList(std::filesystem::path file) : file_(std::move(file)) {}

    // The key that signs and verifies the list; none leaves the list unsigned, unsaved and
    // unloaded.
    void setIdentity(std::shared_ptr<const IdentityKey> key) { key_ = std::move(key); }
    // The identity key was made anew at this start: the file belongs to the old key.
    void setIdentityMovedHere(bool moved) { identityMovedHere_ = moved; }

    const DeviceList& devices() const { return devices_; }
    // The file existed but could not be read or verified: no device is trusted until it pairs.
    bool unverifiable() const { return unverifiable_; }
    // The list began empty at this start although devices may have been paired before.
    bool startedOver() const { return startedOver_; }
    bool identityMovedHere() const { return identityMovedHere_; }
    // The rendezvous service has seen a newer list than this one.
    bool olderThanSeen() const { return olderThanSeen_; }

    // The list or its standing changed (the application's devices window follows it).
    std::function<void()> onChange;
    // A save succeeded; the rendezvous link sends the new list.
    std::function<void()> onSaved;

    void load();
    // Signs the list and replaces the file atomically with owner-only access. Throws the
    // signing or file error; does nothing without an identity.
    void save();

    // Adds a device that has just paired; whether the key is listed afterwards.
    bool add(const P256::PublicKey& key, const std::string& name, std::optional<DeviceKind> kind,
             ReferenceDate::TimePoint added);
    // Gives a paired device the name from its hello; whether the stored name changed.
    bool rename(const P256::PublicKey& key, const std::string& name);
    // Whether the key was listed and its removal stored.
    bool remove(const P256::PublicKey& key);

    // The list signed with the identity key; none without an identity. Throws the signing error.
    std::optional<SignedDeviceList> signedList() const;

    // The rendezvous service refused the list: `older` when it holds a newer version,
    // `highWater` the highest version it has seen.
    void handleListRefused(bool older, std::optional<std::int64_t> highWater);

private:
    // Makes `next` the list and saves it; on a failed save the list stays as it was and the
    // error is the answer.
    std::optional<std::string> store(DeviceList next);
    void write() const;
    void stored();
    void changed() const;

    std::filesystem::path file_;
    std::shared_ptr<const IdentityKey> key_;
    DeviceList devices_;
    bool unverifiable_ = false;
    bool startedOver_ = false;
    bool identityMovedHere_ = false;
    bool olderThanSeen_ = false;
};

// What a log line shows of an error: an OrvantaError's text form, any other error's message.
std::string errorText(const std::exception& error);
std::string errorText(std::exception_ptr error);

} // namespace orvanta
