/*
 * Takes ICE server URLs apart and puts them together again in the form webrtcbin expects. `read`
 * splits one URL into scheme, host, port and transport, or gives none when a part is malformed;
 * `forWebrtcbin` then picks by scheme and writes the new URL, escaping the credentials. A URL that
 * can't be used is skipped without failing the rest, so the result may be empty.
 */
#include "OrvantaHostCore/peer/IceServerUrls.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace orvanta::IceServerUrls {
namespace {

// The standard ports of STUN and TURN over UDP or TCP, and of TURN over TLS.
constexpr int plainPort = 3478;
constexpr int tlsPort = 5349;

struct Url {
    std::string scheme;
    std::string host; // brackets kept around an IPv6 address
    // Between 1 and 65535 once `read` has succeeded, with the standard port filled in when the URL
    // names none.
    int port = 0;
    std::optional<std::string> transport;
};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<int> portNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters and values out of range are refused, so "3478x" and "65536" give none.
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// For names and IPv4 addresses only. Characters such as "@" and "/" are refused, as they would
// shift the parts of the URL built from this host.
bool plainHost(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

std::optional<Url> read(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    Url url;
    url.scheme = lowered(std::string(text.substr(0, colon)));
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) == "//")
        rest.remove_prefix(2);

    std::string_view query;
    // The query is cut off first, so that it doesn't end up in the port.
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    std::string_view port;
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket: "[::1]:3479" gives the host "[::1]" and the port 3479.
    if (rest.substr(0, 1) == "[") {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        url.host = std::string(rest.substr(0, close + 1));
        const auto after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return std::nullopt;
        port = after.empty() ? after : after.substr(1);
    } else {
        const auto split = rest.find(':');
        url.host = std::string(rest.substr(0, split));
        if (split != std::string_view::npos)
            port = rest.substr(split + 1);
        if (!plainHost(url.host))
            return std::nullopt;
    }
    if (url.host.empty() || url.host == "[]")
        return std::nullopt;
    // Used when the port is left out or empty: "turns:relay" gets 5349 and "turn:relay:" gets
    // 3478.
    const int standard = url.scheme == "turns" ? tlsPort : plainPort;
    const auto number = port.empty() ? std::optional(standard) : portNumber(port);
    if (!number)
        return std::nullopt;
    url.port = *number;

    if (query.empty())
        return url;
    // The query must be this one parameter and nothing more: "transport=udp&x=1" is refused,
    // because the value is then neither "udp" nor "tcp".
    if (lowered(std::string(query.substr(0, 10))) != "transport=")
        return std::nullopt;
    const auto transport = lowered(std::string(query.substr(10)));
    if (transport != "udp" && transport != "tcp")
        return std::nullopt;
    url.transport = transport;
    return url;
}

// Works byte by byte and keeps only the characters a URL never needs escaped. "a:b@c" becomes
// "a%3Ab%40c", so a colon or an at sign in a credential can't be taken for a separator.
std::string escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    return out;
}

} // namespace

ForWebrtcbin forWebrtcbin(const std::vector<Rendezvous::IceServer>& servers) {
    ForWebrtcbin result;
    for (const auto& server : servers) {
        for (const auto& text : server.urls) {
            const auto url = read(text);
            if (!url)
                continue;
            const std::string hostPort = url->host + ":" + std::to_string(url->port);
            if (url->scheme == "stun") {
                // A STUN URL that names a transport is passed over, and a later one without it can
                // still be chosen.
                if (!result.stun && !url->transport)
                    result.stun = "stun://" + hostPort;
                continue;
            }
            if (url->scheme != "turn" && url->scheme != "turns")
                continue;
            // Tested only after the STUN branch, since STUN URLs are used without credentials.
            if (!server.username || !server.credential)
                continue;
            std::string mapped = url->scheme + "://" + escaped(*server.username) + ":" +
                                 escaped(*server.credential) + "@" + hostPort;
            if (url->transport)
                mapped += "?transport=" + *url->transport;
            // Every usable TURN URL is kept, in the order given and with repeats.
            result.turn.push_back(std::move(mapped));
        }
    }
    return result;
}

} // namespace orvanta::IceServerUrls
