#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <string_view>

namespace orvanta::testing {

inline Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Two fixed key pairs whose public halves were computed apart from this code: private scalars of
// all 0x11 and all 0x22 bytes.
inline const Bytes macScalar(32, 0x11);
inline const Bytes deviceScalar(32, 0x22);
inline const Bytes macPublic =
    fromHex("040217e617f0b6443928278f96999e69a23a4f2c152bdf6d6cdf66e5b80282d4ed194a7debcb97712d2dd"
            "a3ca85aa8765a56f45fc758599652f2897c65306e5794");
inline const Bytes devicePublic =
    fromHex("04d65a93977caa3d1b081852ff57a79e465f1660577304baead505dd3a48589cf350185e895372df6221e"
            "a3a137557e473fddb6755f05bd507c3c533fce9c91285");

} // namespace orvanta::testing
