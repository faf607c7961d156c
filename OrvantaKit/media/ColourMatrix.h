#pragma once

namespace orvanta {

// The coefficients that turned a picture's RGB into its Y'CbCr (limited range either way). Screen
// pictures keep BT.709 primaries and transfer whatever the matrix; only the matrix differs.
enum class ColourMatrix {
    bt709,
    // SMPTE 170M: what a converter offers that has no BT.709 coefficients.
    bt601,
};

// The matrix's number in a stream's colour description.
constexpr int matrixCoefficients(ColourMatrix matrix) {
    return matrix == ColourMatrix::bt601 ? 6 : 1;
}

} // namespace orvanta
