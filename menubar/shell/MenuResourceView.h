#pragma once
// The menu's statistics row: memory in use, and each direction's speed and total, following
// the controller while the menu is open; and the three formatters its figures use.

#include "menubar/shell/ControllerFacade.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace tarnwick::shell {

class MenuResourceView : public QWidget {
    Q_OBJECT
public:
    explicit MenuResourceView(ControllerFacade* controller, QWidget* parent = nullptr);

    // "0 MB" without a figure; "%.0f MB" below 1024 MiB, else "%.1f GB".
    static QString formatMemory(std::optional<qint64> bytes);
    // KiB per second: "1023 KB/s"; "%.2f MB/s" below 10 MiB/s, "%.1f MB/s" below 100, else "%.0f MB/s".
    static QString formatSpeed(qint64 kibPerSecond);
    // "%.1f KB" below 1024 KiB, "%.1f MB" below 1024 MiB, else "%.1f GB".
    static QString formatBytes(qint64 bytes);

    // The three lines as shown: memory, upload, download.
    QStringList lines() const { return linesFor(controller_.data()); }
    static QStringList linesFor(const ControllerFacade* controller);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<ControllerFacade> controller_;
};

} // namespace tarnwick::shell
