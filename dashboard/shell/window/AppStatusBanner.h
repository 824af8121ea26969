#pragma once
// The strip above the pages that says what the dashboard cannot do right now, with the one
// button that mends it: the tray app is not running ("Start Tarnwick"), or the tray app reports
// the core stopped, with its reason ("Start Core"). Hidden while all is well.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tarnwick::dashboard {

class DashboardBridge;
class TrayMirror;

// What the strip shows for a state; `kind` none hides it.
struct BannerContent {
    // profileMissing has no button: the cure is choosing a profile.
    enum class Kind { none, trayAppNotRunning, coreStopped, profileMissing };
    Kind kind = Kind::none;
    QString text;
    QString buttonText;
    bool operator==(const BannerContent&) const = default;
};

// The tray app's absence comes first: without it nothing can start the core. `coreStatus` and
// `coreMessage` are the tray app's report (bus::dashboard::coreStatus), none when it gave none;
// `missingProfile` the selected profile whose file is gone while the core runs without it;
// `missingCorePath` where the core program belongs while it is not there.
BannerContent bannerContent(bool trayAppRunning, const std::optional<QString>& coreStatus,
                            const QString& coreMessage, const QString& missingProfile = QString(),
                            const QString& missingCorePath = QString());

class AppStatusBanner final : public QWidget {
    Q_OBJECT
public:
    // Starts the tray app without waiting for it; an error text when it cannot be started.
    using TrayAppStarter = std::function<std::optional<QString>()>;
    // A start button stays disabled until the tray app says the start has ended, and this long at
    // most.
    static constexpr std::chrono::seconds kStartWait{15};

    // `mirror` and `bridge` outlive the banner.
    AppStatusBanner(TrayMirror& mirror, DashboardBridge& bridge, TrayAppStarter startTrayApp,
                    QWidget* parent = nullptr);

    void setTrayAppRunning(bool running);
    bool isTrayAppRunning() const { return trayAppRunning_; }
    // While the tray app is not running: says that `action` (its title) needs it, beside "Start
    // Tarnwick", and answers true. False, and nothing shown, while it runs.
    bool explainNeedsTrayApp(const QString& action);
    const BannerContent& content() const { return content_; }
    QLabel* textLabel() const { return text_; }
    QPushButton* button() const { return button_; }

private:
    void refresh();
    void act();

    TrayMirror& mirror_;
    DashboardBridge& bridge_;
    TrayAppStarter startTrayApp_;
    bool trayAppRunning_ = true;
    BannerContent content_;
    // The action last refused for the tray app's absence; empty: none.
    QString needsTrayFor_;
    // A start was asked for and has not shown yet.
    bool starting_ = false;
    QTimer startWait_;
    QLabel* text_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace tarnwick::dashboard
