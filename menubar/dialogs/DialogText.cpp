/*
 * Looks up localised texts and shows alerts as message boxes that don't block the caller.
 */
#include "common/i18n/Localization.h"
#include "menubar/dialogs/DialogHost.h"

#include <QMessageBox>

namespace tarnwick::dialogs {

QString localizedText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

AlertPresenter desktopAlertPresenter() {
    return [](const MessageAlert& alert) {
        // open() returns at once, so the box lives on the heap and deletes itself on closing. The
        // title doubles as main text, since some desktops hide window titles.
        auto* box =
            new QMessageBox(alert.style == MessageAlert::Style::informational ? QMessageBox::Information
                                                                              : QMessageBox::Warning,
                            alert.title, alert.title);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setInformativeText(alert.text);
        box->addButton(localizedText("common.ok"), QMessageBox::AcceptRole);
        fitWindowTitle(box);
        box->open();
    };
}

} // namespace tarnwick::dialogs
