#pragma once
// One rule provider on the providers page: behavior icon, name and rule count, behavior, type
// and update time, and an update button that shows while the pointer is over the row (a spinner
// while an update runs). Painted in one widget; it keeps only its hover state.

#include "dashboard/api/PageRecords.h"

#include <QTimer>
#include <QWidget>

#include <functional>

namespace tarnwick::dashboard::proxies {

class RuleProviderRow : public QWidget {
    Q_OBJECT
public:
    explicit RuleProviderRow(QWidget* parent = nullptr);

    // The texts are worded against `now`.
    void setValues(RuleProviderInfo provider, bool isUpdating,
                   const QDateTime& now = QDateTime::currentDateTime());
    const RuleProviderInfo& provider() const { return provider_; }
    bool isUpdating() const { return isUpdating_; }
    void setOnUpdate(std::function<void()> onUpdate) { onUpdate_ = std::move(onUpdate); }

    bool isHovered() const { return isHovered_; }
    // What the update control shows now.
    enum class Control { none, button, spinner };
    Control control() const;
    QRectF controlRect() const;
    // The texts drawn: the name, and the fields under it.
    QString nameText() const;
    QString detailsText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QStringList detailItems() const;

    RuleProviderInfo provider_;
    bool isUpdating_ = false;
    bool isHovered_ = false;
    QString updatedText_;
    std::function<void()> onUpdate_;
    QTimer spinnerTimer_;
};

} // namespace tarnwick::dashboard::proxies
