#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {

// The system's general pasteboard as the host reads and writes it, in uniform type identifiers
// ("public.utf8-plain-text", "public.png", ...). A back end whose system names formats otherwise
// translates at its edge (`PasteboardTypes`). Main thread.
class Pasteboard {
public:
    // One representation of the pasteboard's content: its type identifier and its bytes.
    using Representation = std::pair<std::string, Bytes>;
    // One copy's representations, in order. Shared and never changed once made: a copied image may
    // run to hundreds of megabytes, which the main thread must not copy.
    using Content = std::shared_ptr<const std::vector<Representation>>;

    // What the pasteboard held at one change count, read in one go so types and data belong to
    // the same copy.
    struct Snapshot {
        std::int64_t changeCount = 0;
        // Null when the types could not be read.
        Content representations;

        // The bytes of the first representation of this type; none when it is not offered.
        const Bytes* data(const std::string& type) const;
        bool offers(const std::string& type) const { return data(type) != nullptr; }
    };

    virtual ~Pasteboard() = default;

    // Rises with every change of the content, by anyone.
    virtual std::int64_t changeCount() const = 0;
    // Where reading a copy means asking the program that made it, that program's image is handed
    // out once: later snapshots of the same copy hold its types and text, and its image's type
    // with no bytes.
    virtual Snapshot snapshot() const = 0;
    // Clears the pasteboard and writes one item of these representations, in order. Answers the
    // change count the write produced.
    virtual std::int64_t write(std::vector<Representation> item) = 0;
    // Whether the owner's copies are wanted: from the start of a session's clipboard watch to its
    // end. Where reading a copy means asking the program that made it, nothing is asked while they
    // are not, and the copy present when they become wanted stays unread, as seen; each call with
    // true marks the present copy so again.
    virtual void setCopiesWanted(bool wanted) = 0;
    // Called on the main thread as soon as another program's copy may be read, where the system
    // tells of it (otherwise the change count is all there is); an empty function ends the calls.
    virtual void onCopied(std::function<void()> copied) = 0;
};

} // namespace orvanta
