#include "Orvanta_Host/app/AppWorkspace.h"

#include "OrvantaKit/support/Log.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <map>

namespace orvanta {

std::vector<SettingsProgram> DesktopSettings::candidates(SettingsPage page) {
    switch (page) {
    case SettingsPage::users:
        // Automatic login lives with the users on GNOME (GDM), with the login screen on KDE
        // (SDDM), and in the login window's settings where LightDM has them.
        return {{"GNOME", "gnome-control-center", {"user-accounts"}},
                {"KDE", "systemsettings", {"kcm_sddm"}},
                {"KDE", "systemsettings5", {"kcm_sddm"}},
                {"X-Cinnamon", "lightdm-settings", {}},
                {"", "lightdm-settings", {}}};
    case SettingsPage::accessibility:
        return {{"GNOME", "gnome-control-center", {"universal-access"}},
                {"KDE", "systemsettings", {"kcm_access"}},
                {"KDE", "systemsettings5", {"kcm_access"}},
                {"X-Cinnamon", "cinnamon-settings", {"universal-access"}},
                {"MATE", "mate-at-properties", {}}};
    case SettingsPage::privacy:
        break;
    }
    return {{"GNOME", "gnome-control-center", {"privacy"}}};
}

std::optional<SettingsProgram>
DesktopSettings::find(SettingsPage page, const std::string& currentDesktop,
                      const std::function<std::optional<std::string>(const std::string&)>& which) {
    const QStringList desktops =
        QString::fromStdString(currentDesktop).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto candidates = DesktopSettings::candidates(page);
    std::vector<SettingsProgram> ordered;
    for (const auto& candidate : candidates)
        if (!candidate.desktop.empty() &&
            desktops.contains(QString::fromStdString(candidate.desktop), Qt::CaseInsensitive))
            ordered.push_back(candidate);
    for (const auto& candidate : candidates)
        if (std::find(ordered.begin(), ordered.end(), candidate) == ordered.end())
            ordered.push_back(candidate);
    for (auto& candidate : ordered) {
        const auto path = which(candidate.program);
        if (!path)
            continue;
        candidate.program = *path;
        return candidate;
    }
    return std::nullopt;
}

namespace {

QStringList arguments(const std::vector<std::string>& list) {
    QStringList out;
    for (const auto& argument : list)
        out << QString::fromStdString(argument);
    return out;
}

// The programs are looked for once each: the answer holds for the run.
class DesktopWorkspace final : public AppWorkspace {
public:
    bool opens(SettingsPage page) override { return program(page).has_value(); }

    bool openSettings(SettingsPage page) override {
        const auto found = program(page);
        if (!found)
            return false;
        QProcess settings;
        settings.setProgram(QString::fromStdString(found->program));
        settings.setArguments(arguments(found->arguments));
        silence(settings);
        if (settings.startDetached())
            return true;
        Log::line("host-app: couldn't start " + found->program);
        return false;
    }

    bool reveals() override { return xdgOpen().has_value(); }

    void reveal(const std::string& path, std::function<void(bool)> shown) override {
        const auto folder = std::filesystem::path(path).parent_path();
        const auto opener = xdgOpen();
        if (!opener) {
            nothingShowed(folder, shown);
            return;
        }
        // xdg-open ends with a failure when nothing here opens a folder; whatever it starts
        // instead (a browser, say) may keep it running long after. It deletes itself once it
        // ends, and one still running when the host quits is left to run, as a detached one.
        auto* process = new QProcess;
        process->setProgram(QString::fromStdString(*opener));
        process->setArguments({QString::fromStdString(folder.string())});
        silence(*process);
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, folder, shown](QProcess::ProcessError error) {
                             if (error != QProcess::FailedToStart)
                                 return;
                             nothingShowed(folder, shown);
                             process->deleteLater();
                         });
        QObject::connect(process, &QProcess::finished, process,
                         [process, folder, shown](int status, QProcess::ExitStatus how) {
                             const bool opened = how == QProcess::NormalExit && status == 0;
                             if (opened)
                                 shown(true);
                             else
                                 nothingShowed(folder, shown);
                             process->deleteLater();
                         });
        process->start();
    }

private:
    // Another program's words are not the host's: neither goes to the host's log.
    static void silence(QProcess& process) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }

    static void nothingShowed(const std::filesystem::path& folder,
                              const std::function<void(bool)>& shown) {
        Log::line("host-app: the file manager can't show " + folder.string());
        shown(false);
    }

    static std::optional<std::string> which(const std::string& name) {
        const QString found = QStandardPaths::findExecutable(QString::fromStdString(name));
        if (found.isEmpty())
            return std::nullopt;
        return found.toStdString();
    }

    const std::optional<SettingsProgram>& program(SettingsPage page) {
        const auto known = programs_.find(page);
        if (known != programs_.end())
            return known->second;
        const std::string desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString();
        return programs_[page] = DesktopSettings::find(page, desktop, which);
    }

    const std::optional<std::string>& xdgOpen() {
        if (!xdgOpen_)
            xdgOpen_ = which("xdg-open");
        return *xdgOpen_;
    }

    std::map<SettingsPage, std::optional<SettingsProgram>> programs_;
    std::optional<std::optional<std::string>> xdgOpen_;
};

} // namespace

std::shared_ptr<AppWorkspace> AppWorkspace::live() {
    return std::make_shared<DesktopWorkspace>();
}

} // namespace orvanta
