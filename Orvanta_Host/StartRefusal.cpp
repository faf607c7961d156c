#include "Orvanta_Host/StartRefusal.h"

#include "OrvantaHostCore/app/LogPipe.h"
#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/Terminal.h"
#include "Orvanta_Host/TerminationSignals.h"
#include "Orvanta_Host/about/ThisBuild.h"

#include <QMessageBox>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orvanta {

bool StartRefusal::fromTerminal() {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (::isatty(stream) != 0)
            return true;
    const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return false;
    ::close(terminal);
    return true;
}

bool StartRefusal::tell(const PrivateFolder::Problem& refusal,
                        const std::optional<std::filesystem::path>& logFolder, bool onDesktop) {
    const std::string line = HostEnvironment::refusalLine(refusal);
    std::fprintf(stderr, "%s\n", Terminal::line(line).c_str());
    if (logFolder) {
        if (auto log = redirectOutputToLogFile(*logFolder, ThisBuild::description())) {
            Log::line(line);
            finishLogging(std::move(log));
        }
    }
    if (!onDesktop || fromTerminal())
        return false;
    std::string reason = refusal.text;
    if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z')
        reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
    QMessageBox dialog;
    dialog.setIcon(QMessageBox::Critical);
    dialog.setWindowTitle(QStringLiteral("Orvanta Host"));
    dialog.setText(QStringLiteral("Orvanta Host didn't start"));
    dialog.setInformativeText(QString::fromStdString(reason + ".\n\n" + refusal.change +
                                                     "\n\nThen start Orvanta Host again."));
    dialog.setTextFormat(Qt::PlainText);
    // The commands are there to be copied.
    dialog.setTextInteractionFlags(Qt::TextSelectableByMouse);
    dialog.setStandardButtons(QMessageBox::Ok);
    // The termination signals are kept blocked for the host's own watch, which never comes now:
    // a stop asked for (a logout, the service manager) closes the dialog instead.
    TerminationSignals stop([&dialog](int) { dialog.reject(); });
    dialog.exec();
    return true;
}

} // namespace orvanta
