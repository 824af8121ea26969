#pragma once
// A menu that tells weakly held delegates which item it is about to highlight (none once it has
// closed), and runs callbacks as it opens and after it closes.

#include <QList>
#include <QMenu>
#include <QPointer>

#include <functional>

namespace tarnwick::shell {

class ProxyGroupMenuHighlightDelegate {
public:
    virtual ~ProxyGroupMenuHighlightDelegate() = default;
    // `action` is the item about to be highlighted; null when the menu has closed.
    virtual void willHighlightItem(const QAction* action) = 0;
};

class ProxyGroupMenu : public QMenu {
    Q_OBJECT
public:
    explicit ProxyGroupMenu(const QString& title = {}, QWidget* parent = nullptr);

    // `owner` is the QObject that carries the delegate: once it is destroyed the entry is
    // skipped, and dropped on the next highlight. No duplicate check.
    void addHighlightDelegate(QObject* owner, ProxyGroupMenuHighlightDelegate* delegate);
    qsizetype highlightDelegateCount() const { return delegates_.size(); }

    std::function<void()> onMenuWillOpen;
    std::function<void()> onMenuDidClose;

    // What the menu does when it is about to highlight an item, and when it has closed.
    void willHighlight(const QAction* action);
    void didClose();

private:
    struct WeakDelegate {
        QPointer<QObject> owner;
        ProxyGroupMenuHighlightDelegate* delegate;
    };
    QList<WeakDelegate> delegates_;
};

} // namespace tarnwick::shell
