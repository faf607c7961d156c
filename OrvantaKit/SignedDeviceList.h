#pragma once

#include "OrvantaKit/Bytes.h"

namespace orvanta {

// The Mac's device list as it travels and is stored: the JSON body bytes and the Mac's DER
// signature over them.
struct SignedDeviceList {
    Bytes body;
    Bytes signature;

    bool operator==(const SignedDeviceList&) const = default;
};

} // namespace orvanta
