#pragma once

class QWidget;

namespace orvanta {

// How the application's windows come on screen: centred when first made, then shown in front
// with the keyboard focus. Main thread.
namespace WindowPlacement {

// Centres the window on the screen it is on, the primary one when it is on none yet.
void centre(QWidget& window);
// Shows the window (again), brings it to the front and makes it the active one.
void present(QWidget& window);

} // namespace WindowPlacement

} // namespace orvanta
