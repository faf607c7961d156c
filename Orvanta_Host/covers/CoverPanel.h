#pragma once

#include "OrvantaHostCore/covers/CoverPanels.h"
#include "OrvantaHostCore/covers/CoverSettings.h"
#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaKit/covers/CoverMessage.h"

#include <QLabel>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

namespace orvanta {

class CountdownRing;
class GradientLabel;

// The black panel over one of the computer's monitors while a device uses it: the product's icon
// and name, the owner's cover message (wrapped, never cut), a line saying who uses the computer, a
// Disconnect button (or, while windows go home, a countdown ring in its place), a rotating
// highlight line, and the product's web address where the build has one. Frameless, above all
// other windows and on every workspace (on X11 a window the window manager keeps so), shown
// without taking focus, and the first click on it presses the button. Main thread; made for one
// monitor and dropped when the covers come off, never reused.
class CoverPanel final : public QWidget {
public:
    // One colour list for each highlight line, drawn left to right.
    static const std::array<std::vector<QRgb>, 6> palettes;
    // Empty for a build without one.
    static const QString webAddress;

    // Builds the panel over `request.screen`, with the owner's message as `settings` hold it now.
    // `highlights` are the positions of the highlight lines this desktop keeps.
    CoverPanel(CoverPanelRequest request, const CoverSettings& settings,
               std::vector<std::size_t> highlights = CoverMessage::shownHighlights(true, true));

    // The line at `index` modulo the lines shown, in the palette of its place among all six.
    void showHighlight(int index);
    // Runs the disconnect action, when there is one.
    void disconnectTapped();

    GradientLabel* highlight() const { return highlight_; }
    // None on a panel with a button.
    CountdownRing* countdown() const { return countdown_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();

    std::function<void()> disconnect_;
    std::vector<std::size_t> highlights_;
    GradientLabel* highlight_ = nullptr;
    QLabel* message_ = nullptr;
    CountdownRing* countdown_ = nullptr;
    QWidget* brand_ = nullptr;
    QWidget* texts_ = nullptr;
    QWidget* footer_ = nullptr;
};

// Makes cover panels as windows of this application for the engine's covers; the panels read
// the owner's message from `settings`, and which highlights hold from `lock`, when they are made.
CoverPanelMaker coverPanelMaker(std::shared_ptr<const CoverSettings> settings,
                                HostEnvironment::LockScreen lock = {});

} // namespace orvanta
