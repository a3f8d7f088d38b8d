#pragma once

namespace hush {

class clientGui;

// Gives every control of the interface's open windows an accessible name and description (what a
// screen reader says) and puts the main window's tab order in layout order. Safe to call
// again after a window has been built: it only touches the controls that exist.
void describeControls(clientGui& gui);

}  // namespace hush
