#include "dashboard/shell/window/ActionNoticeView.h"

#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/state/ActionNotices.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>

#include <algorithm>

namespace tarnwick::dashboard {

ActionNoticeView::ActionNoticeView(ActionNotices& notices, async::Clock& clock, QWidget* parent)
    : QFrame(parent)
    , clock_(clock) {
    setObjectName(QStringLiteral("actionNotice"));
    setFocusPolicy(Qt::NoFocus);
    text_ = makeNoticeStrip(this, QStringLiteral("actionNoticeText"));
    hide();
    connect(&notices, &ActionNotices::posted, this, &ActionNoticeView::present);
}

void ActionNoticeView::attachTo(QWidget* pages) {
    if (!pages)
        return;
    setParent(pages);
    pages->installEventFilter(this);
    hide();
}

QString ActionNoticeView::text() const {
    return text_->text();
}

bool ActionNoticeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

void ActionNoticeView::present(const QString& text) {
    text_->setText(text);
    show();
    place();
    raise();
    QPointer<ActionNoticeView> self(this);
    async::Clock* clock = &clock_;
    hiding_.replace([self, clock](async::CancellationToken token) { return hideLater(self, clock, token); });
}

void ActionNoticeView::place() {
    const QWidget* pages = parentWidget();
    if (!pages)
        return;
    // One line while it fits the widest notice; longer reasons wrap. The strip's own size hint with
    // the text unwrapped is what one line takes, frame and margins included: a width reckoned from
    // the text's advance alone came out a few pixels short, and a short reason broke in two.
    text_->setWordWrap(false);
    const int oneLine = sizeHint().width();
    const int available = std::max(0, pages->width() - 2 * kMargin);
    const int widest = std::min(available, kWidest);
    text_->setWordWrap(oneLine > widest);
    const int width = std::min(widest, std::max(oneLine, kNarrowest));
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((pages->width() - width) / 2, pages->height() - height - kMargin, width, height);
}

QCoro::Task<void> ActionNoticeView::hideLater(QPointer<ActionNoticeView> self, async::Clock* clock,
                                              async::CancellationToken token) {
    auto waiting = clock->sleepFor(kShownFor, token);
    co_await std::move(waiting);
    if (!self || token.isCancelled())
        co_return;
    self->hide();
}

} // namespace tarnwick::dashboard

#include "moc_ActionNoticeView.cpp"
