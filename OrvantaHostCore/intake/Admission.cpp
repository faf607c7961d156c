/*
 * Decides whether a new connection may join those already waiting, and gives the text by which
 * connections are counted together. The counts compare plain strings, so the way addressText
 * groups addresses decides who shares a limit.
 */
#include "OrvantaHostCore/intake/Admission.h"

#include "OrvantaKit/transport/SignalingConnection.h"
#include "OrvantaKit/wire/Hex.h"

#include <algorithm>
#include <map>

namespace orvanta {
namespace {

// The network part of an IPv6 address: a site is given a /64, and its hosts pick the rest.
constexpr std::size_t ipv6NetworkBytes = 8;

} // namespace

Admission::Decision Admission::decide(const std::vector<std::string>& waiting,
                                      const std::string& address) {
    const auto fromAddress =
        static_cast<std::size_t>(std::count(waiting.begin(), waiting.end(), address));
    // Comes before the check of the whole, so an address at its own limit is refused and pushes
    // nobody out.
    if (fromAddress >= perAddress)
        return {false, std::nullopt, refusedLine};
    if (waiting.size() < inAll)
        return {true, std::nullopt, std::nullopt};

    std::map<std::string, std::size_t> counts;
    for (const auto& text : waiting)
        ++counts[text];
    std::optional<std::size_t> oldestOfBusiest;
    std::size_t most = 0;
    // Walking oldest first, the first connection of each address is its oldest.
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const std::size_t count = counts[waiting[i]];
        // Strictly more, so a tie goes to the address seen first. With A, B, B waiting, index 0 is
        // taken at count 1 and then index 1 at count 2.
        if (count > most) {
            most = count;
            oldestOfBusiest = i;
        }
    }
    return {true, oldestOfBusiest, evictedLine};
}

std::string addressText(const QHostAddress& address) {
    // Tried first, because Qt also reads IPv4 out of an IPv6 address that wraps one, and both
    // forms then count as the same address.
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4).toString().toStdString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        return digestPrefixHex(ByteView(bytes.c, ipv6NetworkBytes)) + "/64";
    }
    return address.toString().toStdString();
}

std::string addressText(const SignalingConnection& connection) {
    const auto endpoint = connection.remoteEndpoint();
    if (!endpoint)
        return "";
    const QHostAddress address(QString::fromStdString(endpoint->host));
    if (address.isNull())
        return endpoint->host;
    return addressText(address);
}

} // namespace orvanta
