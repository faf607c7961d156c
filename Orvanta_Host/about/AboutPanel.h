#pragma once

#include "OrvantaKit/app/Acknowledgements.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <string>

class QDialog;

namespace orvanta {

// The About panel of the status menu's "About Orvanta Host": the product's name, this build in
// one line, and the acknowledgements as credits. The panel and its credits are made on the first
// `show`, centred, and kept. Main thread; the application makes one and keeps it.
class AboutPanel {
public:
    static inline const QString title = QStringLiteral("About Orvanta Host");

    // This build, with the acknowledgements the program carries.
    AboutPanel();
    AboutPanel(std::string buildDescription, std::function<Acknowledgements()> acknowledgements);
    ~AboutPanel();
    AboutPanel(const AboutPanel&) = delete;
    AboutPanel& operator=(const AboutPanel&) = delete;

    // Makes the panel on first use and brings it to the front.
    void show();
    // None until the first `show`.
    QDialog* window() const { return window_; }

    // "Acknowledgements", a blank line, and every entry, the host's own included.
    static std::string credits(const Acknowledgements& acknowledgements);

private:
    std::string buildDescription_;
    std::function<Acknowledgements()> acknowledgements_;
    QPointer<QDialog> window_;
};

} // namespace orvanta
