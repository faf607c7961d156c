#pragma once

#include <optional>
#include <string>

namespace orvanta {

// The login session this process runs in, as one text: the boot's identifier, a space, and the
// audit session's number. Audit session numbers come from one counter per boot and a login's
// processes inherit theirs, so two processes of one login in one boot make the same text, and
// any other pair does not. Any thread.
namespace LoginSession {

// The audit session number of a process that belongs to none.
inline constexpr const char* noAuditSession = "4294967295";

// The two parts as read; "?" stands for a part that is missing or unreadable, and for a process
// outside any audit session.
std::string compose(const std::optional<std::string>& bootID,
                    const std::optional<std::string>& auditSession);
// This process's, read from /proc.
std::string read();
// The text when both parts are known and the session is graphical; none otherwise.
std::optional<std::string> usable(const std::string& text, bool graphical);

} // namespace LoginSession

} // namespace orvanta
