/*
 * Turns the build's rendezvous settings, the service's ICE server lists and the presence records
 * into values the rest of the program can use. A server list passes through a shape check per URL,
 * then a choice among TURN URLs per server, and falls back to the default STUN server when nothing
 * is left. The address, the default server and the preferred TURN URLs are each built once, on
 * first use, and shared afterwards. The records' JSON readers throw on a missing required field.
 */
#include "OrvantaKit/rendezvous/Rendezvous.h"

#include "OrvantaKit/trust/Crypto.h"
#include "OrvantaKit/wire/Hex.h"

#include <algorithm>
#include <cctype>
#include <cmath>

// Both come from the build (CMake cache variables of the same names).
#ifndef ORVANTA_RENDEZVOUS_URL
#error "ORVANTA_RENDEZVOUS_URL must be defined by the build"
#endif
#ifndef ORVANTA_RELAY_DOMAIN
#error "ORVANTA_RELAY_DOMAIN must be defined by the build"
#endif

namespace orvanta::Rendezvous {

using json::Json;

namespace {

// One SHA-256 block: the token the service compares.
constexpr std::size_t pairingTokenBytes = 32;

// The service hands out a few servers with a few URLs each; more is a broken or hostile list,
// and every URL costs the peer connection gathering work.
constexpr std::size_t serversLooked = 8;
constexpr std::size_t urlsLookedPerServer = 16;

// Drops `prefix` from the front of `text`, or leaves `text` untouched when it does not match, so
// calls can be chained with && to try alternatives at the same position.
bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// scheme ":" ("stun" | "turn") "." domain [":" digits] ["?transport=udp" | "?transport=tcp"],
// whole and case-sensitive.
bool hasProviderShape(std::string_view url) {
    if (!consume(url, "stun:") && !consume(url, "turns:") && !consume(url, "turn:"))
        return false;
    if (!consume(url, "stun.") && !consume(url, "turn."))
        return false;
    // The domain must follow the host label directly. What comes after it is checked below, so a
    // longer host that merely begins with the domain leaves a rest and is refused.
    if (!consume(url, relayDomain()))
        return false;
    if (consume(url, ":")) {
        // Counts the leading digits. For ":34a8" this is 2, and the "a8" left over fails the final
        // check; a bare ":" gives 0 and is refused at once.
        const auto digits =
            std::find_if(url.begin(), url.end(), [](char c) { return c < '0' || c > '9'; }) -
            url.begin();
        if (digits == 0)
            return false;
        url.remove_prefix(static_cast<std::size_t>(digits));
    }
    // The query is optional, so the result of the second attempt is not needed: an unknown
    // transport stays in `url` and makes it non-empty.
    if (!consume(url, "?transport=udp"))
        consume(url, "?transport=tcp");
    return url.empty();
}

// Covers both "turn:" and "turns:". It looks at the scheme only, so "stun:turn." followed by the
// domain counts as STUN.
bool isTurn(std::string_view url) {
    return url.starts_with("turn");
}

// Compares the whole string, so the same host with another port or transport is not preferred.
bool isPreferredTurn(const std::string& url) {
    const auto& preferred = preferredTurnURLs();
    return std::find(preferred.begin(), preferred.end(), url) != preferred.end();
}

// The characters a URL may hold as written; anything else (spaces, controls, quotes) means the
// setting is not a URL.
bool isUrlCharacter(char c) {
    // The cast matters: a negative char passed to std::isalnum is undefined behaviour.
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

std::optional<std::string> parseBaseURL(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), isUrlCharacter))
        return std::nullopt;
    // Each '%' needs two hex digits after it. In "a%4" the '%' is at 1 and the size is 3, so 1 + 2
    // >= 3 refuses it before anything past the end is read.
    for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1))
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
    return std::string(text);
}

} // namespace

// An absent user name or credential leaves its key out instead of writing null.
Json IceServer::toJson() const {
    Json out{{"urls", urls}};
    if (username)
        out["username"] = *username;
    if (credential)
        out["credential"] = *credential;
    return out;
}

IceServer IceServer::fromJson(const Json& in) {
    return IceServer{json::stringList(json::requiredArray(in, "urls")),
                     json::optionalString(in, "username"), json::optionalString(in, "credential")};
}

Json PresenceRequest::toJson() const {
    Json out{{"room", room}, {"minute", minute}};
    json::putBytes(out, "key", key);
    json::putBytes(out, "sig", sig);
    return out;
}

PresenceRequest PresenceRequest::fromJson(const Json& in) {
    // The values follow the member order of the struct, room, key, minute, sig; reordering the
    // members means reordering these. The signature is only read here, not verified.
    return PresenceRequest{json::requiredString(in, "room"), json::requiredBytes(in, "key"),
                           json::requiredInt(in, "minute"), json::requiredBytes(in, "sig")};
}

Json Presence::toJson() const {
    Json out{{"online", online}, {"inUse", inUse}};
    // JSON has no way to write infinity or NaN, so such a value is treated like an absent one.
    if (coveredUntil && std::isfinite(*coveredUntil))
        out["coveredUntil"] = *coveredUntil;
    return out;
}

Presence Presence::fromJson(const Json& in) {
    return Presence{json::requiredBool(in, "online"), json::requiredBool(in, "inUse"),
                    json::optionalDouble(in, "coveredUntil")};
}

std::string room(ByteView key) {
    return digestPrefixHex(sha256(key));
}

Bytes pairingToken(ByteView secret) {
    return Crypto::hkdfSha256(secret, {}, viewOf(pairingLabel), pairingTokenBytes);
}

std::optional<std::string> baseURL() {
    // Parsed on the first call only; later calls return a copy of the stored result, also when
    // that is none.
    static const std::optional<std::string> url = parseBaseURL(ORVANTA_RENDEZVOUS_URL);
    return url;
}

std::string_view relayDomain() {
    return ORVANTA_RELAY_DOMAIN;
}

const std::vector<IceServer>& defaultIceServers() {
    static const std::vector<IceServer> servers{
        IceServer{{"stun:stun." + std::string(relayDomain()) + ":3478"}, {}, {}}};
    return servers;
}

const std::array<std::string, 2>& preferredTurnURLs() {
    static const std::array<std::string, 2> urls{
        "turn:turn." + std::string(relayDomain()) + ":3478?transport=udp",
        "turns:turn." + std::string(relayDomain()) + ":443?transport=tcp"};
    return urls;
}

// The limits count what is looked at, not what is kept: a refused server or URL still uses up its
// place. Servers keep their order and their own credentials.
std::vector<IceServer> cleanIceServers(const std::vector<IceServer>& servers) {
    std::vector<IceServer> kept;
    const std::size_t serverCount = std::min(servers.size(), serversLooked);
    for (std::size_t s = 0; s < serverCount; ++s) {
        const IceServer& server = servers[s];
        std::vector<std::string> shaped;
        const std::size_t urlCount = std::min(server.urls.size(), urlsLookedPerServer);
        for (std::size_t u = 0; u < urlCount; ++u)
            if (hasProviderShape(server.urls[u]))
                shaped.push_back(server.urls[u]);

        // `trimmed` holds the STUN URLs and the preferred TURN URLs, so a TURN URL found in it is
        // a preferred one. The choice is made for each server on its own; with STUN, UDP on 3478
        // and TCP on 80 offered, the first two stay.
        std::vector<std::string> trimmed;
        std::copy_if(shaped.begin(), shaped.end(), std::back_inserter(trimmed),
                     [](const std::string& url) { return !isTurn(url) || isPreferredTurn(url); });
        // Other TURN URLs of the provider stay only when it offered none of the preferred ones:
        // a relay on an odd port beats no relay.
        const bool preferredOffered = std::any_of(
            trimmed.begin(), trimmed.end(), [](const std::string& url) { return isTurn(url); });
        auto urls = preferredOffered ? std::move(trimmed) : std::move(shaped);
        // A server without a usable URL is dropped together with its credentials.
        if (urls.empty())
            continue;
        kept.push_back(IceServer{std::move(urls), server.username, server.credential});
    }
    if (kept.empty())
        return defaultIceServers();
    return kept;
}

} // namespace orvanta::Rendezvous
