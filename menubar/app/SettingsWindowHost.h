#pragma once
// Holds the one settings window: opening it again brings the same window to the front, centred
// on its screen; once it closes it is let go, and the next opening makes a new one. Main thread.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarnwick::app {

class SettingsWindowHost : public QObject {
    Q_OBJECT
public:
    // Makes a new settings window (the host owns it).
    using Factory = std::function<QWidget*()>;

    explicit SettingsWindowHost(Factory factory, QObject* parent = nullptr);
    ~SettingsWindowHost() override;

    void openSettingsWindow();
    // The window closed ("controlCenterWindowDidClose" or its own close event).
    void handleSettingsWindowClosed();

    QWidget* window() const { return window_.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Factory factory_;
    QPointer<QWidget> window_;
};

} // namespace tarnwick::app
