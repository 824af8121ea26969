/*
 * Builds the message boxes and runs them in two ways: a question blocks its caller in exec() and
 * comes back as a bool, while an alert is opened and left to delete itself. makeQuestionBox()
 * names the buttons, and askModally() reads the answer back through the confirm button's object
 * name, so both must keep the same name.
 */
#include "dashboard/shell/window/ModalQuestion.h"

#include "common/boxes/WindowTitleRoom.h"
#include "common/i18n/Localization.h"

#include <QLabel>
#include <QPushButton>

namespace tarnwick::dashboard {

std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const ModalQuestion& question) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(question.objectName);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(question.title);
    // The title shows in the box too: window managers may hide a dialog's title bar.
    box->setText(question.title);
    box->setInformativeText(question.message);
    // The message may carry names from the tray app's list: never read as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* confirm = box->addButton(question.confirmText, question.confirmRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    QPushButton* cancel =
        box->addButton(i18n::localized(QStringLiteral("common.cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Cancel answers both Enter and Escape, so the confirm button has to be chosen on purpose.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    boxes::fitWindowTitle(box.get());
    return box;
}

void showAlertBox(QWidget* parent, const QString& title, const QString& message) {
    auto* box = new QMessageBox(parent);
    // open() returns at once and nothing here keeps the pointer, so the box has to free itself
    // when it closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->addButton(i18n::localized(QStringLiteral("common.ok")), QMessageBox::RejectRole);
    boxes::fitWindowTitle(box);
    box->open();
}

bool askModally(QWidget* parent, const ModalQuestion& question) {
    std::unique_ptr<QMessageBox> box = makeQuestionBox(parent, question);
    box->exec();
    // A box that ends with no clicked button counts as a refusal, just as Cancel does.
    return box->clickedButton() != nullptr &&
           box->clickedButton()->objectName() == QLatin1String("confirmButton");
}

} // namespace tarnwick::dashboard
