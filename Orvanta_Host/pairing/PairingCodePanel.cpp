/*
 * Lays out the view of one pairing code in a single column, from the scannable image down to
 * Cancel. The constructor builds everything and keeps the code's text, so the image and the
 * clipboard carry the same string. The clock and scheduler are handed on to the countdown, and
 * closing is left to the caller's function. The image is painted by a small child widget, which is
 * simply not added when the text cannot be a QR code.
 */
#include "Orvanta_Host/pairing/PairingCodePanel.h"

#include "Orvanta_Host/pairing/ExpiryCountdown.h"
#include "Orvanta_Host/pairing/PairingCodeImage.h"
#include "Orvanta_Host/windows/AppIdentity.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace orvanta {
namespace {

// The white plate the code sits on: room around the code, rounded corners, a hairline edge.
constexpr double platePadding = 12;
constexpr double plateCorner = 12;

// Shows the code on its plate. Main thread; a child of the panel.
class CodeView final : public QWidget {
public:
    CodeView(PairingCodeImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
        // 220 points of image and 12 of padding on both sides make 244. The size is fixed because
        // the code is painted at a fixed offset and would sit off centre in a stretched plate.
        const int side = int(PairingCodePanel::imageSide + 2 * platePadding);
        setFixedSize(side, side);
        setAccessibleName(
            QStringLiteral("Pairing code. With a screen reader, use Send Pairing Code instead."));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one point wide is centred on its path. Moved in by half a point, from 0.5 to
        // 243.5, the edge stays whole inside the widget instead of losing its outer half.
        const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath outline;
        outline.addRoundedRect(plate, plateCorner, plateCorner);
        painter.fillPath(outline, Qt::white);
        image_.draw(painter, QRectF(platePadding, platePadding, PairingCodePanel::imageSide,
                                    PairingCodePanel::imageSide));
        // The image draws with this same painter and without smoothing, so smoothing is asked for
        // again before the rounded edge.
        painter.setRenderHint(QPainter::Antialiasing);
        // The edge comes last so that neither the white fill nor the code covers it.
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.drawPath(outline);
    }

private:
    PairingCodeImage image_;
};

} // namespace

PairingCodePanel::PairingCodePanel(const PairingOffer& offer, Date expires,
                                   std::shared_ptr<Clock> clock,
                                   std::shared_ptr<Scheduler> scheduler,
                                   std::function<void()> close, QWidget* parent)
    : QWidget(parent), code_(offer.code()) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(16);
    stack->setAlignment(Qt::AlignHCenter);

    if (auto image = PairingCodeImage::make(code_, imageSide, AppIdentity::icon()))
        stack->addWidget(new CodeView(std::move(*image), this), 0, Qt::AlignHCenter);

    auto* headline = new QLabel(QStringLiteral("Scan with Orvanta on your phone or tablet"), this);
    headline->setTextFormat(Qt::PlainText);
    headline->setAlignment(Qt::AlignCenter);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    stack->addWidget(headline);

    stack->addWidget(new ExpiryCountdown(expires, std::move(clock), std::move(scheduler), this));

    auto* send = new QPushButton(QIcon::fromTheme(QStringLiteral("edit-copy")),
                                 QStringLiteral("Send Pairing Code…"), this);
    stack->addWidget(send, 0, Qt::AlignHCenter);
    // Copying shows nothing by itself: the panel says where the code went.
    auto* copied = new QLabel(QString::fromUtf8(copiedNotice), this);
    copied->setObjectName(QStringLiteral("copied"));
    copied->setTextFormat(Qt::PlainText);
    copied->setAlignment(Qt::AlignCenter);
    copied->setWordWrap(true);
    copied->setForegroundRole(QPalette::PlaceholderText);
    // Its room is kept while hidden, so the window does not grow when it shows.
    QSizePolicy keep = copied->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    copied->setSizePolicy(keep);
    copied->hide();
    stack->addWidget(copied);
    // The handler reads the panel's own copy of the code, since the offer was only lent to the
    // constructor. With the panel as context, the connection ends when the panel does.
    connect(send, &QPushButton::clicked, this, [this, copied] {
        QApplication::clipboard()->setText(QString::fromStdString(code_));
        copied->show();
        copied->setAccessibleName(copied->text());
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // The shortcut clicks the button, so Escape and the mouse run the same handler.
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel->setAutoDefault(false);
    // The function may be empty; the click then does nothing.
    connect(cancel, &QPushButton::clicked, this, [close = std::move(close)] {
        if (close)
            close();
    });
    buttons->addWidget(cancel);
    stack->addLayout(buttons);
}

} // namespace orvanta
