/*
 * Reads typed fields out of parsed JSON objects and turns a mismatch into one kind of exception.
 * The optional readers go through lookUp and the required ones through require, which adds a
 * failure for an absent value; a type check then comes before the value is taken out. Integers and
 * base64 text each share one further step, integerValue and bytesValue, so the optional and
 * required forms accept the same values. Nothing is kept between calls.
 */
#include "OrvantaKit/wire/JsonFields.h"

#include "OrvantaKit/wire/Base64.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <cmath>

namespace orvanta::json {
namespace {

// Treats a missing key and an explicit null alike, both giving a null pointer, while a value that
// is not an object throws. The pointer leads into the object itself, so it holds only while that
// object lives and the field stays in place.
const Json* lookUp(const Json& object, const char* key) {
    if (!object.is_object())
        fail();
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json& require(const Json& object, const char* key) {
    const Json* value = lookUp(object, key);
    if (value == nullptr)
        fail();
    return *value;
}

// Goes by how the number is stored. The library counts unsigned values as integers too, so that
// branch sits inside the integer one. Both bounds are inclusive, and text such as "5" fails.
std::int64_t integerValue(const Json& value, std::int64_t low, std::int64_t high) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            // A value above the signed maximum must fail before the cast: 9223372036854775808
            // would otherwise wrap to the lowest 64-bit value and pass the default bounds.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail();
            const auto v = static_cast<std::int64_t>(u);
            if (v < low || v > high)
                fail();
            return v;
        }
        const auto v = value.get<std::int64_t>();
        if (v < low || v > high)
            fail();
        return v;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Only whole numbers well inside the 64-bit range: a fraction is not an integer.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15)
            fail();
        // The cast is exact here: 3.0 gives 3, while 3.5 and 1e16 have already failed, the latter
        // although it would fit in 64 bits.
        const auto v = static_cast<std::int64_t>(d);
        if (v < low || v > high)
            fail();
        return v;
    }
    fail();
}

} // namespace

void fail() {
    throw OrvantaError::malformedMessage();
}

std::string messageType(const Json& object) {
    return requiredString(object, "type");
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = lookUp(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_string())
        fail();
    return value->get<std::string>();
}

std::string requiredString(const Json& object, const char* key) {
    const Json& value = require(object, key);
    if (!value.is_string())
        fail();
    return value.get<std::string>();
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
    const Json* value = lookUp(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_boolean())
        fail();
    return value->get<bool>();
}

bool requiredBool(const Json& object, const char* key) {
    const Json& value = require(object, key);
    if (!value.is_boolean())
        fail();
    return value.get<bool>();
}

std::optional<std::int64_t> optionalInt(const Json& object, const char* key, std::int64_t low,
                                        std::int64_t high) {
    const Json* value = lookUp(object, key);
    if (value == nullptr)
        return std::nullopt;
    return integerValue(*value, low, high);
}

std::int64_t requiredInt(const Json& object, const char* key, std::int64_t low, std::int64_t high) {
    return integerValue(require(object, key), low, high);
}

std::int32_t requiredInt32(const Json& object, const char* key) {
    // The range check has already run in 64 bits, so the narrowing cast can't change the value:
    // 2147483648 throws rather than turning negative.
    return static_cast<std::int32_t>(requiredInt(object, key,
                                                 std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

std::optional<double> optionalDouble(const Json& object, const char* key) {
    const Json* value = lookUp(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_number())
        fail();
    return value->get<double>();
}

double requiredDouble(const Json& object, const char* key) {
    const Json& value = require(object, key);
    if (!value.is_number())
        fail();
    return value.get<double>();
}

Bytes bytesValue(const Json& value) {
    if (!value.is_string())
        fail();
    // Borrows the text without copying it. The type check must come first, since get_ref throws
    // the library's own exception on another type.
    auto decoded = base64Decode(value.get_ref<const std::string&>());
    if (!decoded)
        fail();
    return std::move(*decoded);
}

std::optional<Bytes> optionalBytes(const Json& object, const char* key) {
    const Json* value = lookUp(object, key);
    if (value == nullptr)
        return std::nullopt;
    return bytesValue(*value);
}

Bytes requiredBytes(const Json& object, const char* key) {
    return bytesValue(require(object, key));
}

// An absent field gives a null pointer and an empty array a valid one, so a caller can tell them
// apart.
const Json* optionalArray(const Json& object, const char* key) {
    const Json* value = lookUp(object, key);
    if (value != nullptr && !value->is_array())
        fail();
    return value;
}

const Json& requiredArray(const Json& object, const char* key) {
    const Json& value = require(object, key);
    if (!value.is_array())
        fail();
    return value;
}

std::vector<std::string> stringList(const Json& array) {
    if (!array.is_array())
        fail();
    std::vector<std::string> out;
    out.reserve(array.size());
    for (const auto& element : array) {
        if (!element.is_string())
            fail();
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Replaces an existing value under the key; a null value becomes an object on its first write.
void putBytes(Json& object, const char* key, ByteView bytes) {
    object[key] = base64Encode(bytes);
}

} // namespace orvanta::json
