/*
 * Draws one line of text through a colour gradient and fades in a line that replaces another.
 * showLine stores the line and its colours and starts the fade; each step of the animation asks
 * for a repaint, and paintEvent takes its opacity from the animation's current value. Outside a
 * fade the line is drawn at full strength.
 */
#include "Orvanta_Host/covers/GradientLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

namespace orvanta {
namespace {

// The line's font size, in points.
constexpr int fontSize = 30;
// Room for the letters' overhang at both ends of the measured line.
constexpr int lineSlack = 8;

QAccessibleInterface* staticText(const QString&, QObject* object) {
    // The class has no Q_OBJECT, so its meta-object carries QWidget's name and only the cast tells
    // it apart; null leaves the object to other factories.
    if (auto* label = dynamic_cast<GradientLabel*>(object))
        return new QAccessibleWidget(label, QAccessible::StaticText);
    return nullptr;
}

} // namespace

GradientLabel::GradientLabel(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = (QAccessible::installFactory(staticText), true);
    (void)factoryInstalled;

    QFont medium = font();
    medium.setPixelSize(fontSize);
    medium.setWeight(QFont::Medium);
    setFont(medium);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
    fade_.setDuration(fadeMilliseconds);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void GradientLabel::showLine(const QString& line, std::vector<QRgb> colours) {
    const bool hadLine = !line_.isEmpty();
    line_ = line;
    colours_ = std::move(colours);
    // start() does nothing on a running fade, so it is stopped first to begin again from 0. The
    // first line appears without a fade.
    fade_.stop();
    if (hadLine && !reduceMotion())
        fade_.start();
    setAccessibleName(line_);
    update();
}

bool GradientLabel::reduceMotion() {
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

void GradientLabel::paintEvent(QPaintEvent*) {
    if (line_.isEmpty() || colours_.empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (fading())
        painter.setOpacity(fade_.currentValue().toDouble());

    const int lineWidth = fontMetrics().horizontalAdvance(line_) + lineSlack;
    const QRectF place((width() - lineWidth) / 2.0, 0, lineWidth, height());
    QLinearGradient gradient(place.topLeft(), place.topRight());
    if (colours_.size() == 1) {
        gradient.setColorAt(0, QColor::fromRgb(colours_.front()));
        gradient.setColorAt(1, QColor::fromRgb(colours_.front()));
    }
    // The stops are spread evenly: three colours sit at 0, 0.5 and 1. A single colour would divide
    // by 0 here, hence its own case above.
    for (std::size_t i = 0; colours_.size() > 1 && i < colours_.size(); ++i)
        gradient.setColorAt(double(i) / double(colours_.size() - 1), QColor::fromRgb(colours_[i]));

    painter.setFont(font());
    painter.setPen(QPen(QBrush(gradient), 1));
    painter.drawText(place, Qt::AlignCenter, line_);
}

} // namespace orvanta
