#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QLabel;

namespace orvanta {

// The put-back covers' countdown: a ring that fills as windows arrive home, the seconds left in
// large figures over "second" or "seconds", and a check mark when all are back. To a screen reader
// it is one progress indicator from 0 to 1. Main thread; a child of a put-back cover panel.
class CountdownRing final : public QWidget {
public:
    static constexpr double lineWidth = 10;
    // The ring's stroke moves to each new value over the refresh interval of its covers.
    static constexpr int animationMilliseconds = 100;

    explicit CountdownRing(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {136, 136}; }

    // Named apart from QWidget::update, which it must not hide.
    void showCountdown(int seconds, bool animated, double progress);

    double progress() const { return progress_; }
    // The filled share of the ring drawn now: behind `progress` while it animates.
    double drawnProgress() const { return drawn_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* number_;
    QLabel* unit_;
    QWidget* check_;
    double progress_ = 0;
    double drawn_ = 0;
    QVariantAnimation stroke_;
};

} // namespace orvanta
