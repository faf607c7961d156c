#pragma once

#include <string>

namespace orvanta {

// Which rendezvous addresses the host may be pointed at from its command line. Any thread.
namespace RendezvousAddress {

// Whether the address is one to sign in to: "https" anywhere, plain "http" only on this machine
// (a service for trying the host out), so the room's messages never cross a network in the
// clear.
bool acceptable(const std::string& text);

} // namespace RendezvousAddress

} // namespace orvanta
