/*
 * Builds the session text from two /proc files and decides whether it can be used. A part that
 * can't be read reaches compose as none or empty and becomes "?", and usable looks for that mark,
 * so no separate error is passed along.
 */
#include "platform/linux/LoginSession.h"

#include <fstream>
#include <iterator>

namespace orvanta::LoginSession {
namespace {

std::optional<std::string> firstLine(const char* path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::string compose(const std::optional<std::string>& bootID,
                    const std::optional<std::string>& auditSession) {
    const bool bootKnown = bootID && !bootID->empty();
    // With boot "ab", session "3" gives "ab 3", while "4294967295" or "3x" gives "ab ?", which
    // usable turns down.
    const bool auditKnown = auditSession && !auditSession->empty() &&
                            auditSession->find_first_not_of("0123456789") == std::string::npos &&
                            *auditSession != noAuditSession;
    return (bootKnown ? *bootID : "?") + " " + (auditKnown ? *auditSession : "?");
}

std::string read() {
    return compose(firstLine("/proc/sys/kernel/random/boot_id"), firstLine("/proc/self/sessionid"));
}

std::optional<std::string> usable(const std::string& text, bool graphical) {
    if (!graphical || text.find('?') != std::string::npos)
        return std::nullopt;
    return text;
}

} // namespace orvanta::LoginSession
