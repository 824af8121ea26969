#pragma once
// The sheet in which the user enters one address prefix ("192.168.1.0/24") that skips proxy
// authentication. It checks the text and hands a valid one to the page; it stores nothing itself.

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick::dashboard::configs {

class AddIPPrefixDialog : public QDialog {
    Q_OBJECT
public:
    // `text` is the page's field: the dialog starts with it and writes every edit back, so a
    // cancelled entry is there again next time. `onAdd` runs once for a valid entry.
    AddIPPrefixDialog(QString& text, std::function<void()> onAdd, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Empty while no message is shown.
    QString errorMessage() const;

    // The add button and Return in the field.
    void submit();

private:
    QString& text_;
    std::function<void()> onAdd_;
    QLineEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace tarnwick::dashboard::configs
