#pragma once
// The rules page: the core's rules, loaded once each time the page is shown, joined to their
// all-time match counts from the statistics database by rule key; the usage reset empties the
// database's rule tables through the reader, only after the user confirms.

#include "common/async/Cancellation.h"
#include "dashboard/screens/rules/RulesTable.h"
#include "dashboard/shell/state/ActionNotices.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QSettings;
class QStackedWidget;

namespace tarnwick::api {
class ClashAPIClient;
} // namespace tarnwick::api

namespace tarnwick::dashboard {

class ErrorStateView;
struct ModalQuestion;

namespace traffic {
class TrafficStatsReader;
} // namespace traffic

struct RulesPageServices {
    std::function<std::shared_ptr<api::ClashAPIClient>()> client;
    traffic::TrafficStatsReader& reader;
    QSettings& settings;
    // True when the user confirms; a modal box in the program, a scripted answer in tests.
    std::function<bool(const ModalQuestion&)> ask;
    ProcessIconService* processIcons = nullptr;
    ProxyIconCache* groupIcons = nullptr;
};

class RulesPage final : public QWidget {
    Q_OBJECT
public:
    explicit RulesPage(RulesPageServices services, QWidget* parent = nullptr);
    ~RulesPage() override;

    RulesTable& table() { return *table_; }
    // The error state, shown while the last load failed and no rules are listed; null otherwise.
    ErrorStateView* shownErrorState() const;
    void setSearchText(const QString& text);
    // True until the first load has read the counts, or its rules request has failed; the reset
    // is offered only when it is false.
    bool isLoading() const { return isLoading_; }
    // The reset button: asks, then empties the counts through the reader.
    void requestResetUsage();
    // The question the reset asks.
    static ModalQuestion resetQuestion();

Q_SIGNALS:
    void loadingChanged(bool loading);
    void resetFinished(bool cleared);
    // An action the user started failed; the window shows it (ActionNotices).
    void actionFailed(const tarnwick::dashboard::ActionFailure& failure);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setLoading(bool loading);
    void startLoad();
    static QCoro::Task<void> load(QPointer<RulesPage> self, async::CancellationToken token);
    static QCoro::Task<void> reset(QPointer<RulesPage> self);

    RulesPageServices services_;
    QStackedWidget* stack_;
    RulesTable* table_;
    ErrorStateView* errorView_;
    bool isLoading_ = true;
    bool shown_ = false;
    async::TaskSlot loadTask_;
};

} // namespace tarnwick::dashboard
