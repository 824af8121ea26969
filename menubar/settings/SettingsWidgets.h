#pragma once
// The building blocks every settings page shares: the icon tile in front of each row, the
// switch, the grouped section with dividers between its rows, the standard row (tile, title,
// flexible space, control), a row that acts as one button, and the scrolling page.

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwick::settings {

// The named colours of the pages.
namespace colors {
QColor blue();
QColor green();
QColor orange();
QColor red();
QColor purple();
QColor indigo();
QColor cyan();
QColor teal();
QColor mint();
QColor gray();
// The secondary text colour of the current palette.
QColor secondary();
} // namespace colors

// A rounded square of `color` with the symbol `systemName` in white, centred. An unknown symbol
// shows the first letter of its name.
class SettingsIconContainer : public QWidget {
    Q_OBJECT
public:
    SettingsIconContainer(QString systemName, QColor color, qreal containerSize = 28, qreal cornerRadius = 6,
                          QWidget* parent = nullptr);

    const QString& systemName() const { return systemName_; }
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal cornerRadius() const { return cornerRadius_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString systemName_;
    QColor color_;
    qreal size_;
    qreal cornerRadius_;
};

// An on/off switch.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label in the pages' text style.
QLabel* textLabel(const QString& text, int pixelSize, bool medium = false, QWidget* parent = nullptr);
void setTextColor(QLabel* label, const QColor& color);

// A horizontal row: tile, title (13, medium), flexible space, then `control` (may be null).
QWidget* settingsRow(SettingsIconContainer* tile, QLabel* title, QWidget* control);
QLabel* rowTitle(const QString& text);

// A section of a grouped form: a header text above a rounded box whose rows are separated by
// dividers.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString& header, QWidget* parent = nullptr);
    // Adds a row; a divider goes before every row but the first.
    void addRow(QWidget* row, int dividerInset = 0);
    // A text under the box.
    void setFooter(const QString& footer);
    QVBoxLayout* rows() const { return rows_; }
    QLabel* footerLabel() const { return footer_; }
    int rowCount() const { return count_; }

private:
    QVBoxLayout* rows_;
    QLabel* footer_ = nullptr;
    int count_ = 0;
};

QFrame* divider(int leadingInset = 0);

// A whole row that acts as one plain button; shows the pointing hand while hovered when
// `pointingHand` is set.
class ClickableRow : public QWidget {
    Q_OBJECT
public:
    explicit ClickableRow(bool pointingHand, QWidget* parent = nullptr);
    ~ClickableRow() override;

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool pointingHand_;
    bool hovered_ = false;
};

// A scrolling page with its title on top and the sections below it.
class SettingsPage : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsPage(const QString& title, QWidget* parent = nullptr);
    SettingsSection* addSection(const QString& header);
    // Ends the page: the sections stay at the top.
    void finish();
    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
};

} // namespace tarnwick::settings
