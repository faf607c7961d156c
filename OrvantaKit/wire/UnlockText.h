#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/support/SecretMemory.h"

#include <optional>

namespace orvanta {

// Takes the password out of an "unlock" message before the JSON library reads it: the library
// copies every string it reads into buffers of its own, grown as it reads and freed unwiped, so it
// never sees the text. A scan finds the members of the message's object; where its "type" is
// "unlock", the last "text" string (the one the library would keep) is unescaped into secret
// memory, and the message comes back with every "text" string emptied. Any thread.
namespace UnlockText {

struct Taken {
    // The message with each "text" string made "" and padded with spaces to its length.
    SecretBytes message;
    // The text, UTF-8; none when its string is no proper JSON string of UTF-8, or the last
    // "text" member is no string.
    std::optional<SecretVector<char>> text;
};

// None when the bytes are no object whose "type" is "unlock", or when the scan can't make them
// out: the JSON library then reads them as they are, and refuses what is no JSON.
std::optional<Taken> take(ByteView message);

} // namespace UnlockText

} // namespace orvanta
