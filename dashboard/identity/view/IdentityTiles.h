#pragma once
// The sheet's statistic tile (symbol, title, value) and badge tile (circle with the badge's
// symbol, title, unlock date or "locked").

#include "dashboard/identity/Badge.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <optional>

namespace tarnwick::dashboard::identity {

// The value font of a tile whose text has `width` to fit in: the tile's own, made smaller (down to
// seven tenths) so that a longer value, a full name for one, is shown whole before it is cut.
QFont fittedValueFont(const QString& value, double width);

class StatCell : public QWidget {
    Q_OBJECT
public:
    StatCell(QString title, QString icon, QColor iconColor, QWidget* parent = nullptr);
    void setValue(const QString& value);
    const QString& title() const { return title_; }
    const QString& value() const { return value_; }
    const QString& icon() const { return icon_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString value_;
    QString icon_;
    QColor iconColor_;
};

// "bird.fill" for earlyBird …, the sheet's symbol of each badge.
QString badgeSymbol(Badge badge);
// The badges in the order the sheet shows them.
const QList<Badge>& badgeDisplayOrder();
// The caption: the unlock date as "yyyy/M/d", else the localised "locked" text.
QString badgeUnlockText(std::optional<double> unlockTime);

class BadgeCell : public QWidget {
    Q_OBJECT
public:
    BadgeCell(Badge badge, QColor accentColor, QWidget* parent = nullptr);
    void setState(bool isUnlocked, std::optional<double> unlockTime);
    Badge badge() const { return badge_; }
    bool isUnlocked() const { return unlocked_; }
    QString unlockText() const { return badgeUnlockText(unlockTime_); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Badge badge_;
    QColor accent_;
    bool unlocked_ = false;
    std::optional<double> unlockTime_;
};

} // namespace tarnwick::dashboard::identity
