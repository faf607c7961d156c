// The device list on the host: saving it signed after every change, adding, renaming and removing
// devices, sending the signed list, answering the rendezvous service's refusal, and a device's
// request to remove a device. A change that cannot be saved is undone, so the list the host
// trusts is always the one it will load at its next start.

#include "OrvantaHostCore/runtime/ErrorText.h"
#include "OrvantaHostCore/server/HandoverRequest.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/WireCodec.h"

namespace orvanta {
namespace {

// Owner read and write only: the list says which devices may control this Mac.
constexpr mode_t deviceListMode = 0600;

} // namespace

// Needs an identity, because the key is used without a check; both callers test for one first. It
// signs whatever `devices` holds at that moment and has no result, so a failure shows only as an
// exception: storeDeviceList catches it and undoes the change, saveDeviceList lets it through.
void HostSignalingServer::writeDeviceList() const {
    createPrivateFolders(environment.deviceListFile.parent_path());
    const auto signedList = SignedDeviceList::sign(devices, *identity->key());
    // Created with its final mode, so the list is never readable by others, not even briefly.
    writeFileAtomically(environment.deviceListFile, WireCodec::writeJson(signedList.toJson()),
                        deviceListMode);
}

// Runs only after a write that went through. The flags are cleared before the callback, so a
// listener that reads them sees the state that belongs to the stored list.
void HostSignalingServer::deviceListStored() {
    devicesUnverifiable = false;
    identityMovedHere = false;
    if (onDevicesChange)
        onDevicesChange();
    tellRendezvousDeviceList();
}

// For a list already in place in `devices`: nothing is rolled back here, and when the write
// throws, the steps after storing are skipped.
void HostSignalingServer::saveDeviceList() {
    if (!identity)
        return;
    writeDeviceList();
    deviceListStored();
}

// Puts `next` in place and returns nothing on success, or the error's text once the old list is
// back.
std::optional<std::string> HostSignalingServer::storeDeviceList(DeviceList next) {
    // Without an identity nothing can be signed, so the list changes in memory only. That counts
    // as success, but no file is written and no listener is called.
    if (!identity) {
        devices = std::move(next);
        return std::nullopt;
    }
    // writeDeviceList signs the member, so the new list has to be in place before the write. With
    // {A} stored and {A, B} coming in, `next` holds {A} after this swap, and the swap in the
    // handler puts {A} back if the write throws.
    std::swap(devices, next);
    try {
        writeDeviceList();
    } catch (const std::exception& error) {
        std::swap(devices, next);
        return errorText(error);
    }
    // Outside the try on purpose: an exception from here must not undo a list that is already on
    // disk.
    deviceListStored();
    return std::nullopt;
}

// The result says whether the key is listed at the end, not whether this call stored it: a key
// listed before still gives true when the save fails.
bool HostSignalingServer::addDevice(const P256::PublicKey& key, const std::string& name,
                                    std::optional<DeviceKind> kind) {
    std::optional<std::string> error;
    try {
        // The change is made on a copy, so if add throws, `devices` is untouched.
        DeviceList next = devices;
        next.add(key, name, kind, environment.clock->now());
        error = storeDeviceList(std::move(next));
    } catch (const std::exception& refused) {
        error = errorText(refused);
    }
    if (error)
        Log::line("host: couldn't add " + name + " (" + fingerprint(key) +
                  ") to the device list (" + *error + ")");
    if (machine.isLive() && connection)
        sendDeviceList(*connection);
    return devices.contains(key);
}

// False means either that the list did not take the new name or that saving failed; only the
// second is logged.
bool HostSignalingServer::renameDevice(const P256::PublicKey& key, const std::string& name) {
    DeviceList next = devices;
    if (!next.rename(key, name))
        return false;
    if (const auto error = storeDeviceList(std::move(next))) {
        Log::line("host: couldn't rename " + fingerprint(key) + " to " + name +
                  " — saving the device list failed (" + *error + ")");
        return false;
    }
    return true;
}

bool HostSignalingServer::removeDevice(const P256::PublicKey& key) {
    DeviceList next = devices;
    if (!next.remove(key))
        return false;
    // Stored first, acted on after: if the save fails, the device stays listed and its session is
    // left alone.
    if (const auto error = storeDeviceList(std::move(next))) {
        Log::line("host: couldn't remove " + fingerprint(key) +
                  " — saving the device list failed (" + *error + ")");
        return false;
    }
    Log::line("host: removed " + fingerprint(key) + " from the device list");
    refuseRemovedAsker(key);
    const auto& session = trust.sessionTrust();
    // The removed device holds the session itself, so it gets a signed notice and the session
    // ends. The return skips sending the new list, which is for another device still connected.
    if (session && session->clientKey == key) {
        disconnect("removed", trust.signSessionRemoved(key.x963Representation()));
        return true;
    }
    if (machine.isLive() && connection)
        sendDeviceList(*connection);
    return true;
}

void HostSignalingServer::sendDeviceList(SignalingConnection& to) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (!identity)
        return;
    // A failure is logged and not thrown, so the caller carries on without the list having been
    // sent.
    try {
        sendLine(to, SignalMessage::DeviceList{SignedDeviceList::sign(devices, *identity->key())});
    } catch (const std::exception& error) {
        Log::line("host: signing the device list failed (" + errorText(error) + ") — not sent");
    }
}

// Empty both without an identity and when signing fails; only the failure leaves a log line.
std::optional<SignedDeviceList> HostSignalingServer::signedDeviceListForRendezvous() const {
    if (!identity)
        return std::nullopt;
    try {
        return SignedDeviceList::sign(devices, *identity->key());
    } catch (const std::exception& error) {
        Log::line("host: signing the device list for the rendezvous failed (" + errorText(error) +
                  ") — not sent");
        return std::nullopt;
    }
}

void HostSignalingServer::handleListRefused(bool older, std::optional<std::int64_t> highWater) {
    if (!older)
        return;
    if (highWater && devicesStartedOver && identity) {
        // The list started over while the service still holds the versions of the earlier one:
        // carry on above them, once.
        devicesStartedOver = false;
        // The list must go on above this number, so the highest version itself is refused too: 0
        // and maxVersion - 1 pass, -1 and maxVersion don't. The flag is already spent here, so
        // after a bad number or a failed save the next refusal takes the path below.
        if (*highWater < 0 || *highWater >= DeviceList::maxVersion) {
            Log::line("host: rendezvous named an impossible list version (" +
                      std::to_string(*highWater) + ") — ignored");
            return;
        }
        const auto water = std::to_string(*highWater);
        DeviceList next = devices;
        next.carryOn(*highWater);
        if (const auto error = storeDeviceList(std::move(next))) {
            Log::line("host: carrying the restarted device list on above v" + water +
                      " failed for " + fingerprint(identity->key()->publicKey()) + " (" + *error +
                      ")");
            return;
        }
        Log::line("host: the device list started over — carried on above v" + water +
                  ", the version the room kept");
        return;
    }
    // Listeners hear of this once; further refusals change nothing while the flag is set.
    if (deviceListOlderThanSeen)
        return;
    deviceListOlderThanSeen = true;
    if (onDevicesChange)
        onDevicesChange();
}

void HostSignalingServer::handleRemoveDevice(const std::shared_ptr<SignalingConnection>& asking,
                                             const std::string& challenge, const Bytes& target,
                                             const Credentials& request) {
    // Nothing in the request is acted on before this proof; from here on the keys come from
    // `proven`.
    const auto proven = trust.verifyRemoveDevice(challenge, target, request);
    if (!proven) {
        logUnpaired("host: a remove-device request that doesn't prove a paired device — refused");
        signedRefusal(asking, "untrusted", std::nullopt);
        return;
    }
    Log::line("host: " + fingerprint(proven->requester) + " asks to remove " +
              fingerprint(proven->target));
    // A key that is not listed needs no storing: it is as removed as the requester asked.
    if (devices.contains(proven->target) && !removeDevice(proven->target)) {
        closeAfterSend(asking,
                       SignalMessage::Bye{std::string("failed"), std::nullopt, std::nullopt});
        return;
    }
    // The signature covers the challenge, the request's nonce and the target, which ties the
    // answer to this one request. The failure answer above carries none.
    closeAfterSend(asking, SignalMessage::Bye{std::string("removed"),
                                              trust.signRemoved(challenge, request.nonce, target),
                                              std::nullopt});
}

std::vector<DeviceList::Device> HostSignalingServer::pairedDevices() const {
    return devices.devices;
}

// Goes by whether session trust is held, not by the connection's state.
std::optional<Bytes> HostSignalingServer::liveDeviceKey() const {
    const auto& session = trust.sessionTrust();
    if (!session)
        return std::nullopt;
    return session->clientKey.x963Representation();
}

} // namespace orvanta
