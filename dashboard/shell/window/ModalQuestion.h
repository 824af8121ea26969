#pragma once
// The window's confirmation questions: one modal message box per question, with a confirm button
// of the given role and a cancel button; and its alerts, one box with an "OK" button. Tests give
// an answerer instead of a person.

#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick::dashboard {

struct ModalQuestion {
    QString objectName;
    QString title;
    QString message;
    QString confirmText;
    // Destructive for changes that restart the core; accept (no special role) otherwise.
    QMessageBox::ButtonRole confirmRole = QMessageBox::AcceptRole;
};

// The box as it is shown, not yet open (also for pictures of it).
std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const ModalQuestion& question);

// True when the confirm button was chosen.
using QuestionAsker = std::function<bool(const ModalQuestion&)>;

// Asks in a modal box over `parent`.
bool askModally(QWidget* parent, const ModalQuestion& question);

// An alert: title and message, one "OK" button.
using AlertShower = std::function<void(QWidget* parent, const QString& title, const QString& message)>;
// Opens the alert over `parent` and returns at once.
void showAlertBox(QWidget* parent, const QString& title, const QString& message);

} // namespace tarnwick::dashboard
