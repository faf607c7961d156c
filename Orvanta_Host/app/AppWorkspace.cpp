#include "Orvanta_Host/app/AppWorkspace.h"

#include "OrvantaKit/support/Log.h"

#include <QDesktopServices>
#include <QUrl>

#include <filesystem>

namespace orvanta {

namespace {

class DesktopWorkspace final : public AppWorkspace {
public:
    bool open(const std::string& url) override {
        const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
        if (address.isValid() && QDesktopServices::openUrl(address))
            return true;
        Log::line("host-app: nothing here opens " + url);
        return false;
    }
    bool reveal(const std::string& path) override {
        const auto folder = std::filesystem::path(path).parent_path();
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
            return true;
        Log::line("host-app: the file manager can't show " + folder.string());
        return false;
    }
};

} // namespace

std::shared_ptr<AppWorkspace> AppWorkspace::live() {
    return std::make_shared<DesktopWorkspace>();
}

} // namespace orvanta
