#pragma once
// The configurations page: one card per configuration of the tray app's list in a grid of
// columns at least 250 points wide, the selected one marked; import, add a subscription and
// update all in the page's toolbar. Every change goes to the tray app as a command; the page shows
// the outcome when the tray app's next list arrives (the add sheet also hears a failed add).

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "dashboard/configs/ConfigSheets.h"
#include "dashboard/shell/state/ToolbarTypes.h"
#include "dashboard/shell/window/ModalQuestion.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>

class QFileDialog;
class QLabel;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

namespace tarnwick::dashboard {
class DashboardBridge;
class DashboardConfigManager;
class TrayMirror;
} // namespace tarnwick::dashboard

namespace tarnwick::dashboard::configs {

class ConfigCard;

// The file importer: one path, or empty when the user cancelled.
using ImportFileChooser = std::function<QString(QWidget* parent)>;
// The importer's dialog, not yet open: "YAML (*.yaml *.yml)", one existing file, starting in the
// home folder (the working folder is wherever the dashboard was started from).
std::unique_ptr<QFileDialog> makeImportDialog(QWidget* parent);
// That dialog, run modally.
QString chooseYamlFile(QWidget* parent);

struct ConfigsPageServices {
    TrayMirror& mirror;
    DashboardBridge& bridge;
    DashboardConfigManager& configManager;
    async::Clock& clock;
    QuestionAsker ask;
    ImportFileChooser chooseFile;
    std::function<QDateTime()> now;
    // Whether the tray app runs to take the import, add and update-all commands; none counts as
    // running.
    MainAppCheck isMainAppRunning;
    // Says over the window that an action needs the tray app (false: it said nothing, and the
    // page says it in an alert).
    std::function<bool(const QString& action)> explainNeedsTrayApp = {};
    AlertShower alert = {};
};

class ConfigsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardMinWidth = 250;
    static constexpr int kSpacing = 16;
    static constexpr int kMargin = 20;
    static constexpr std::chrono::milliseconds kUpdateAllFeedback{1000};

    explicit ConfigsPage(ConfigsPageServices services, QWidget* parent = nullptr);
    ~ConfigsPage() override;

    // The cards in list order; the grid's column count for the current width.
    QList<ConfigCard*> cards() const;
    int columnCount() const;
    bool isShowingEmptyState() const;
    bool isUpdatingAll() const { return isUpdatingAll_; }
    // How many cards were made since the page was, for tests of the reuse by file name.
    int cardsBuilt() const { return cardsBuilt_; }
    QToolButton* importButton() const { return import_; }
    QToolButton* addSubscriptionButton() const { return add_; }
    QToolButton* updateAllButton() const { return updateAll_; }
    // The sheet shown now, if any.
    ConfigSheet* currentSheet() const { return sheet_; }

    // The actions behind the cards and the toolbar.
    void requestSwitch(const ConfigItem& item);
    void requestDelete(const ConfigItem& item);
    void openFile(const ConfigItem& item);
    void requestSubscriptionUpdate(const ConfigItem& item);
    void requestSubscriptionEdit(const ConfigItem& item);
    void requestLocalConfigEdit(const ConfigItem& item);
    void showAddSubscription();
    void importConfig();
    void requestUpdateAll();

    // Follows the mirror's list and selection: cards are kept by file name.
    void syncCards();
    // The same for a given list (the mirror never holds an empty one).
    void showConfigs(const QList<ConfigItem>& items, const QString& selected);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The scroll area's viewport gets its final width after the page's own resize.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutCards();
    // True when the tray app runs to take a command; otherwise says that the action named by
    // `actionKey` needs it, and logs `logLine`.
    bool trayAppTakes(const char* actionKey, std::string_view logLine);
    void present(ConfigSheet* sheet);
    void setUpdatingAll(bool updating);
    static QCoro::Task<void> clearUpdatingAllLater(async::Clock* clock, std::chrono::milliseconds delay,
                                                   QPointer<ConfigsPage> self,
                                                   async::CancellationToken token);

    ConfigsPageServices services_;
    QScrollArea* scroll_ = nullptr;
    QWidget* grid_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QToolButton* import_ = nullptr;
    QToolButton* add_ = nullptr;
    QToolButton* updateAll_ = nullptr;
    QVariantAnimation* turn_ = nullptr;
    QList<ConfigCard*> order_;
    QHash<QString, ConfigCard*> byFileName_;
    QPointer<ConfigSheet> sheet_;
    QString pendingConfigSwitch_;
    bool isUpdatingAll_ = false;
    int cardsBuilt_ = 0;
    async::TaskSlot updateAllReset_;
};

} // namespace tarnwick::dashboard::configs
