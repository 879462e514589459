#pragma once

class QApplication;

// The application object's title: the taskbar name and the error box caption.
inline constexpr char ApplicationTitle[] = "QUORVANE";

// Names and versions the application object reports; main() and the tests
// both call this so they run the program as it ships.
void setUpApplication(QApplication& app);
