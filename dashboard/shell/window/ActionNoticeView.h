#pragma once
// The window's notice of a failed action: a rounded strip over the foot of the pages with the
// warning symbol and "<action> failed: <reason>", shown for kShownFor after each notice. A new
// notice replaces the one shown and starts the time again; it never takes the focus or a click
// meant for the page beside it. Time runs on the injected clock.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"

#include <QFrame>
#include <QPointer>

class QLabel;

namespace tarnwick::dashboard {

class ActionNotices;

class ActionNoticeView final : public QFrame {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kShownFor{6};
    // Space kept to the edges of the pages.
    static constexpr int kMargin = 16;
    static constexpr int kNarrowest = 240;
    static constexpr int kWidest = 720;

    // `notices` and `clock` outlive the view.
    ActionNoticeView(ActionNotices& notices, async::Clock& clock, QWidget* parent = nullptr);

    // Over `pages`, placed at its foot and kept there as it resizes.
    void attachTo(QWidget* pages);
    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void present(const QString& text);
    void place();
    static QCoro::Task<void> hideLater(QPointer<ActionNoticeView> self, async::Clock* clock,
                                       async::CancellationToken token);

    async::Clock& clock_;
    QLabel* text_ = nullptr;
    async::TaskSlot hiding_;
};

} // namespace tarnwick::dashboard
