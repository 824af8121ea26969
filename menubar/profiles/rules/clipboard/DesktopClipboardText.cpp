/*
 * Reads the desktop clipboard's text, after checking for the QGuiApplication that Qt's clipboard
 * needs; otherwise the text is empty.
 */
#include "menubar/profiles/rules/clipboard/DesktopClipboardText.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tarnwick::profiles {

QString DesktopClipboardText::text() const {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    return QGuiApplication::clipboard()->text();
}

} // namespace tarnwick::profiles
