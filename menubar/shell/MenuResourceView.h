#pragma once
// The menu's statistics row: the traffic card (speed chart, connections, memory, each
// direction's speed and total), following the controller while the menu is open; and the three
// formatters its figures use. A click on the card asks for the dashboard.

#include "menubar/shell/ControllerFacade.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick::settings {
class TrafficChartCard;
struct TrafficCardFigures;
} // namespace tarnwick::settings

namespace tarnwick::shell {

class MenuResourceView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 330;
    static constexpr int kHorizontalInset = 16;
    static constexpr int kVerticalInset = 8;

    explicit MenuResourceView(ControllerFacade* controller, QWidget* parent = nullptr);

    // "0 MB" without a figure; "%.0f MB" below 1024 MiB, else "%.1f GB".
    static QString formatMemory(std::optional<qint64> bytes);
    // KiB per second: "1023 KB/s"; "%.2f MB/s" below 10 MiB/s, "%.1f MB/s" below 100, else "%.0f MB/s".
    static QString formatSpeed(qint64 kibPerSecond);
    // "%.1f KB" below 1024 KiB, "%.1f MB" below 1024 MiB, else "%.1f GB".
    static QString formatBytes(qint64 bytes);

    // The figures as plain lines (for menus that cannot show the card): memory, upload, download.
    QStringList lines() const { return linesFor(controller_.data()); }
    static QStringList linesFor(const ControllerFacade* controller);
    static settings::TrafficCardFigures figuresOf(const ControllerFacade* controller);
    settings::TrafficChartCard* card() const { return card_; }

    // A small window with the card, for trays whose menus are plain: it closes when it loses
    // focus, and a click on the card runs `onClick` and closes it.
    static QWidget* showPopup(ControllerFacade* controller, QPoint near, std::function<void()> onClick);

Q_SIGNALS:
    void clicked();

private:
    void refresh();

    QPointer<ControllerFacade> controller_;
    settings::TrafficChartCard* card_ = nullptr;
};

} // namespace tarnwick::shell
