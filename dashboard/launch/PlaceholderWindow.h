#pragma once
// The dashboard's window until its pages exist: the title and a line saying so, at the
// dashboard's size.

#include <QMainWindow>

namespace tarnwick::dashboard {

class PlaceholderWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit PlaceholderWindow(QWidget* parent = nullptr);

    // Shows the window, or brings it back to the front.
    void present();
};

} // namespace tarnwick::dashboard
