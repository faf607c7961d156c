#pragma once

#include <QRgb>
#include <QVariantAnimation>
#include <QWidget>

#include <vector>

namespace orvanta {

// A cover's rotating highlight line: its letters filled with a left-to-right colour gradient
// that spans the line, fading in when the line changes unless motion is reduced. Main thread; a
// child of its cover panel.
class GradientLabel final : public QWidget {
public:
    // How long a new line takes to fade in, in milliseconds.
    static constexpr int fadeMilliseconds = 1200;

    explicit GradientLabel(QWidget* parent = nullptr);

    // Shows the line in the colours (0xRRGGBB, drawn left to right). Named apart from
    // QWidget::show, which it must not hide.
    void showLine(const QString& line, std::vector<QRgb> colours);
    const QString& line() const { return line_; }
    const std::vector<QRgb>& colours() const { return colours_; }
    // Whether a fade is under way.
    bool fading() const { return fade_.state() == QAbstractAnimation::Running; }

    // What this system says about reducing motion: its desktop's choice to turn off animations.
    static bool reduceMotion();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString line_;
    std::vector<QRgb> colours_;
    QVariantAnimation fade_;
};

} // namespace orvanta
