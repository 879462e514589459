#pragma once

class QApplication;

// The application object's title: the taskbar name and the error box caption.
inline constexpr char ApplicationTitle[] = "QUORVANE";

// Names and versions the application object reports; main() and the tests
// both call this so they run the program as it ships.
void setUpApplication(QApplication& app);

// Gives every window the program's icon. It is the program's first image
// read, and that makes Qt load every image-format plugin, a few milliseconds;
// so main() calls this once the first frame is on the screen. A window
// manager takes an icon that comes after the window as well.
void setProgramIcon(QApplication& app);
