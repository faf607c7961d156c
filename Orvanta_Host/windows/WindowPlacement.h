#pragma once

#include <memory>
#include <string>

class QWidget;

namespace orvanta {

class Settings;

// How the application's windows come on screen: where the owner last left them (by a name in
// the settings), else centred, when first made; then shown in front with the keyboard focus.
// Main thread.
namespace WindowPlacement {

// Centres the window on the screen it is on, the primary one when it is on none yet.
void centre(QWidget& window);
// Puts a new window where the owner left the last one of this name, or centres it when there is
// none (or no settings); from then on its frame is kept under that name each time it is hidden
// and when the application quits.
void place(QWidget& window, const std::shared_ptr<Settings>& settings,
           const std::string& autosaveName);
// Shows the window (again), brings it to the front and makes it the active one.
void present(QWidget& window);

// Gives a window the frame of one that is only titled and closable: a title and a close button,
// nothing to minimise or maximise it with.
void titledAndClosable(QWidget& window);
// Sizes a window of fixed width to its content and holds it there, so it can't be resized;
// called again whenever the content changes.
void fitContent(QWidget& window);

// The settings key under which a name's frame is kept.
std::string frameKey(const std::string& autosaveName);

} // namespace WindowPlacement

} // namespace orvanta
