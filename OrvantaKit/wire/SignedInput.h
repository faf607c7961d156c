#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Builds the byte strings every signature covers: a label naming the kind and version, then the
// kind's parts, each as a 4-byte big-endian length and its bytes. Signer and checker call the same
// function with the same values, so a signature of one kind or connection never passes for
// another. Pure; any thread.
namespace SignedInput {

using Parts = std::vector<Bytes>;

// The product's name, the first word of every label.
inline constexpr std::string_view product = "Orvanta";

// Labels stored whole.
inline constexpr std::string_view offerLabel = "Orvanta offer v2";
inline constexpr std::string_view byeLabel = "Orvanta bye v1";
inline constexpr std::string_view askingLabel = "Orvanta asking v1";
inline constexpr std::string_view removedLabel = "Orvanta removed v1";
inline constexpr std::string_view deviceListLabel = "Orvanta device list v1";
inline constexpr std::string_view rendezvousMacLabel = "Orvanta rendezvous mac v1";
inline constexpr std::string_view rendezvousDeviceLabel = "Orvanta rendezvous device v1";
inline constexpr std::string_view presenceLabel = "Orvanta presence v1";
// The pairing word; the pairing label is assembled with a role word.
inline constexpr std::string_view pairingWord = "pairing";

Bytes lengthPrefixed(const Parts& parts);

// The first two parts of a version-2 input: the label assembled for `kind`, then the Mac's key.
Parts labelled(std::string_view kind, ByteView macKey);

Bytes hello(std::string_view challenge, ByteView deviceNonce, ByteView deviceKey,
            std::int64_t version, std::int64_t minimumVersion, std::string_view build,
            std::string_view deviceName, std::optional<bool> takeover, ByteView macKey);
Bytes offer(std::string_view challenge, ByteView deviceNonce, ByteView deviceKey,
            std::string_view sdp, std::int64_t version, std::int64_t minimumVersion);
Bytes answer(std::string_view challenge, ByteView deviceNonce, std::string_view sdp,
             ByteView macKey, const std::optional<Bytes>& screen);
Bytes removeDevice(std::string_view challenge, ByteView requesterNonce, ByteView requesterKey,
                   ByteView targetKey, ByteView macKey);
Bytes bye(std::string_view challenge, ByteView deviceNonce, ByteView deviceKey,
          std::string_view reason, const std::optional<std::string>& by);
Bytes asking(std::string_view challenge, ByteView nonce, ByteView key,
             const std::optional<std::string>& by);
Bytes removed(std::string_view challenge, ByteView nonce, ByteView removedKey);
Bytes deviceList(ByteView body);
Bytes pairing(std::string_view roleWord, ByteView transcript);
Bytes rendezvousMac(std::string_view challenge, std::string_view room);
Bytes rendezvousDevice(std::string_view first, std::string_view second, ByteView bytes);
Bytes presence(std::string_view room, ByteView key, std::int64_t minute);

} // namespace SignedInput

} // namespace orvanta
