#pragma once

#include "OrvantaKit/wire/SignalMessage.h"

namespace orvanta {

// The host's challenge to every new connection: a fresh nonce the device signs in its first
// message, and what this host speaks. Any thread.
namespace Challenge {

// 256 bits: never repeats, so a signature for one connection is useless on another.
inline constexpr std::size_t nonceBytes = 32;

// A fresh challenge; its `nonce` (44 characters of base64) is the text the device signs. Throws
// `CryptoError` when the random source fails.
SignalMessage::Challenge make();

} // namespace Challenge

} // namespace orvanta
