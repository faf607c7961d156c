#include "Orvanta_Host/about/AboutPanel.h"

#include "Orvanta_Host/about/ThisBuild.h"
#include "Orvanta_Host/windows/AppIdentity.h"
#include "Orvanta_Host/windows/AppResources.h"
#include "Orvanta_Host/windows/Labels.h"
#include "Orvanta_Host/windows/WindowPlacement.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace orvanta {
namespace {

// The panel's size, in points: the credits scroll within it.
constexpr QSize aboutSize{440, 580};
constexpr int aboutIconSide = 64;

QLabel* centredLabel(const QString& content, QWidget* parent) {
    auto* label = plainLabel(content, parent);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

AboutPanel::AboutPanel() : AboutPanel(ThisBuild::description(), AppResources::acknowledgements) {}

AboutPanel::AboutPanel(std::string buildDescription,
                       std::function<Acknowledgements()> acknowledgements)
    : buildDescription_(std::move(buildDescription)),
      acknowledgements_(std::move(acknowledgements)) {}

AboutPanel::~AboutPanel() {
    delete window_.data();
}

std::string AboutPanel::credits(const Acknowledgements& acknowledgements) {
    return "Acknowledgements\n\n" + acknowledgements.text(true);
}

void AboutPanel::show() {
    if (!window_) {
        auto* panel = new QDialog;
        window_ = panel;
        panel->setWindowTitle(title);
        WindowPlacement::titledAndClosable(*panel);
        auto* column = new QVBoxLayout(panel);
        column->setSpacing(6);

        auto* icon = new QLabel(panel);
        icon->setObjectName(QStringLiteral("icon"));
        icon->setPixmap(AppIdentity::icon().pixmap(QSize(aboutIconSide, aboutIconSide),
                                                   panel->devicePixelRatioF()));
        icon->setAlignment(Qt::AlignHCenter);
        column->addWidget(icon);

        auto* name = centredLabel(QStringLiteral("Orvanta Host"), panel);
        name->setObjectName(QStringLiteral("name"));
        QFont large = name->font();
        large.setPointSizeF(large.pointSizeF() * 1.3);
        large.setBold(true);
        name->setFont(large);
        column->addWidget(name);

        auto* version = centredLabel(
            QStringLiteral("Version ") + QString::fromStdString(buildDescription_), panel);
        version->setObjectName(QStringLiteral("version"));
        version->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(version);

        auto* credits = new QPlainTextEdit(panel);
        credits->setObjectName(QStringLiteral("credits"));
        credits->setReadOnly(true);
        credits->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        credits->setPlainText(QString::fromStdString(AboutPanel::credits(acknowledgements_())));
        QFont small = credits->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        credits->setFont(small);
        QPalette palette = credits->palette();
        palette.setColor(QPalette::Text, palette.color(QPalette::PlaceholderText));
        credits->setPalette(palette);
        column->addWidget(credits, 1);

        panel->setFixedSize(aboutSize);
        WindowPlacement::centre(*panel);
    }
    WindowPlacement::present(*window_);
}

} // namespace orvanta
