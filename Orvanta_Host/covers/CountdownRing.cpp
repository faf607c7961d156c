/*
 * Draws a countdown as a ring that fills clockwise around the seconds left, with a check mark in
 * their place at zero, and offers it to screen readers as a progress bar. New figures come in
 * through showCountdown, which keeps the target in progress_ and brings drawn_ there, at once or
 * through the stroke_ animation. The painted arc follows drawn_ alone, so a step of the animation
 * just sets it and asks for a repaint.
 */
#include "Orvanta_Host/covers/CountdownRing.h"

#include "Orvanta_Host/covers/CoverPanel.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvanta {
namespace {

// Figures and texts in points; colours as on a dark cover.
constexpr int numberSize = 48;
constexpr int unitSize = 13;
constexpr int checkSide = 44;
const QColor trackColour(255, 255, 255, 36); // white at 14 %
const QColor labelColour(255, 255, 255, 217);
const QColor secondaryColour(255, 255, 255, 140);

// A check mark drawn in the label colour. Main thread; a child of the ring.
class CheckMark final : public QWidget {
public:
    explicit CheckMark(QWidget* parent) : QWidget(parent) { setFixedSize(checkSide, checkSide); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(labelColour, checkSide / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath mark;
        mark.moveTo(checkSide * 0.18, checkSide * 0.54);
        mark.lineTo(checkSide * 0.40, checkSide * 0.76);
        mark.lineTo(checkSide * 0.82, checkSide * 0.26);
        painter.drawPath(mark);
    }
};

// The ring to a screen reader: a progress indicator whose value is the share done.
class RingAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit RingAccessible(CountdownRing* ring)
        : QAccessibleWidget(ring, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The value interface is a second base with its own address inside the object, so the cast
        // has to come before the pointer turns into void*.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override {
        return static_cast<const CountdownRing*>(widget())->progress();
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface* ringInterface(const QString&, QObject* object) {
    if (auto* ring = dynamic_cast<CountdownRing*>(object))
        return new RingAccessible(ring);
    return nullptr;
}

QLabel* figureLabel(const QString& text, int size, QFont::Weight weight, const QColor& colour,
                    QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(size);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

CountdownRing::CountdownRing(QWidget* parent) : QWidget(parent) {
    // A static is initialised once, so the factory is installed with the first ring and not again
    // for later ones. installFactory returns nothing; the comma gives the static its value.
    static const bool factoryInstalled = (QAccessible::installFactory(ringInterface), true);
    (void)factoryInstalled;

    number_ = figureLabel(QString(), numberSize, QFont::DemiBold, labelColour, this);
    unit_ = figureLabel(QStringLiteral("seconds"), unitSize, QFont::Medium, secondaryColour, this);
    check_ = new CheckMark(this);
    check_->hide();

    auto* figures = new QVBoxLayout;
    figures->setSpacing(0);
    figures->addWidget(number_);
    figures->addWidget(unit_);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addLayout(figures, 0, 0, Qt::AlignCenter);
    // Same cell as the figures, so the mark lies in the middle too; showCountdown shows one or the
    // other.
    grid->addWidget(check_, 0, 0, Qt::AlignCenter);

    stroke_.setDuration(animationMilliseconds);
    stroke_.setEasingCurve(QEasingCurve::Linear);
    connect(&stroke_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drawn_ = value.toDouble();
        update();
    });
}

void CountdownRing::showCountdown(int seconds, bool animated, double progress) {
    progress_ = std::clamp(progress, 0.0, 1.0);
    // Stopped first so that an older stroke cannot go on changing drawn_. The new one starts where
    // that left off: halted at 0.4 on its way to 0.6, with a new progress of 0.8, it runs from 0.4
    // to 0.8.
    stroke_.stop();
    if (animated && drawn_ != progress_) {
        stroke_.setStartValue(drawn_);
        stroke_.setEndValue(progress_);
        stroke_.start();
    } else {
        drawn_ = progress_;
    }

    const QString unit = seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds");
    number_->setText(QString::number(seconds));
    unit_->setText(unit);
    number_->setVisible(seconds != 0);
    unit_->setVisible(seconds != 0);
    check_->setVisible(seconds == 0);
    setAccessibleName(
        seconds != 0
            ? QStringLiteral("Putting your windows back, about %1 %2 left").arg(seconds).arg(unit)
            : QStringLiteral("Your windows are back"));
    // Needed for the unanimated case, where drawn_ changes without a valueChanged.
    update();
}

void CountdownRing::paintEvent(QPaintEvent*) {
    const double side = std::min(width(), height());
    // Half the line lies outside the circle it follows, so the radius is shortened to keep the
    // stroke within the widget.
    const double radius = (side - lineWidth) / 2;
    // QRect::center() is a whole pixel, 50 for a width of 101, and the added half brings it to the
    // true middle, 50.5.
    const QRectF circle(rect().center() - QPointF(radius, radius) + QPointF(0.5, 0.5),
                        QSizeF(2 * radius, 2 * radius));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(trackColour, lineWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(circle);
    if (drawn_ <= 0)
        return;

    // From the top, clockwise, in the first palette's colours running corner to corner.
    QLinearGradient colours(rect().topLeft(), rect().bottomRight());
    const auto& palette = CoverPanel::palettes.front();
    // Stops are spread evenly from 0 to 1: three colours would sit at 0, 0.5 and 1. The palette
    // needs at least two, or the division is by zero.
    for (std::size_t i = 0; i < palette.size(); ++i)
        colours.setColorAt(double(i) / double(palette.size() - 1), QColor::fromRgb(palette[i]));
    painter.setPen(QPen(QBrush(colours), lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock, so 90 * 16 is
    // the top and the minus sign turns clockwise. At drawn_ 0.25 the span is -1440, a quarter turn
    // ending at three o'clock.
    painter.drawArc(circle, 90 * 16, -int(std::lround(drawn_ * 360 * 16)));
}

} // namespace orvanta
