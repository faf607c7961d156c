#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::json {

using Json = nlohmann::json;

// Field readers for message decoding. A missing or null optional field gives nothing; a missing
// required field or a value of the wrong JSON type throws `OrvantaError::malformedMessage`, which
// is what the codec reports for any reader failure anyway.

[[noreturn]] void fail();

// The object's "type" text; fails when the value is not an object or has no text "type".
std::string messageType(const Json& object);

std::optional<std::string> optionalString(const Json& object, const char* key);
std::string requiredString(const Json& object, const char* key);

std::optional<bool> optionalBool(const Json& object, const char* key);
bool requiredBool(const Json& object, const char* key);

// Integers: a JSON integer, or a number with no fraction, within [low, high].
std::optional<std::int64_t>
optionalInt(const Json& object, const char* key,
            std::int64_t low = std::numeric_limits<std::int64_t>::min(),
            std::int64_t high = std::numeric_limits<std::int64_t>::max());
std::int64_t requiredInt(const Json& object, const char* key,
                         std::int64_t low = std::numeric_limits<std::int64_t>::min(),
                         std::int64_t high = std::numeric_limits<std::int64_t>::max());
std::int32_t requiredInt32(const Json& object, const char* key);

// Floating point: any JSON number.
std::optional<double> optionalDouble(const Json& object, const char* key);
double requiredDouble(const Json& object, const char* key);

// Byte fields: strict base64 text.
std::optional<Bytes> optionalBytes(const Json& object, const char* key);
Bytes requiredBytes(const Json& object, const char* key);
Bytes bytesValue(const Json& value);

// Lists: a JSON array; its elements are read by the caller.
const Json* optionalArray(const Json& object, const char* key);
const Json& requiredArray(const Json& object, const char* key);
// A list of texts; an element that is not text fails.
std::vector<std::string> stringList(const Json& array);

// Writes a byte field as base64 text.
void putBytes(Json& object, const char* key, ByteView bytes);

} // namespace orvanta::json
