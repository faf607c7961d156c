#pragma once

#include <cstdlib>
#include <memory>

namespace orvanta {

// An xcb reply (or anything else xcb hands over to be freed with free()), freed when it goes.
template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> Owned<Reply> own(Reply* reply) {
    return {reply, &std::free};
}

} // namespace orvanta
