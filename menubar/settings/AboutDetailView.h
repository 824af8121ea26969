#pragma once
// The About page: the app, its links, the proxy core's release pages and the folder for a core
// of the user's own, acknowledgements, and the licence texts in sheets over the page.

#include "menubar/settings/SettingsServices.h"
#include "menubar/settings/SettingsWidgets.h"

#include <QDialog>
#include <QPlainTextEdit>

namespace tarnwick::settings {

struct AboutLink {
    QString icon;
    QColor iconColor;
    QString title; // localisation key
    QString subtitle;
    QString urlString;
};
// The links section, in order.
QList<AboutLink> aboutLinks();
// The acknowledgements section, in order.
QList<AboutLink> thirdPartyLinks();

// The core's name for its build for this machine: "linux-" plus the build's architecture in the
// core's words ("linux-amd64", "linux-arm64", …).
QString coreArchitectureName();

// The whole licence text of the resource from the first of `folders` that holds it, or "License
// file not found." followed by which file is missing, every place it was looked for, and how to
// get it (logged once per file).
QString readLicenseText(const QStringList& folders, const QString& fileName);
QString readLicenseText(const QString& resourcesDirectory, const QString& fileName);

class AboutLinkRow : public ClickableRow {
    Q_OBJECT
public:
    AboutLinkRow(AboutLink link, std::function<void(const QUrl&)> openUrl, QWidget* parent = nullptr);
    const AboutLink& link() const { return link_; }
    // Opens the address; an address that is not a valid URL does nothing.
    void open();

private:
    AboutLink link_;
    std::function<void(const QUrl&)> openUrl_;
};

// One licence sheet: a header with the title and a close button, the text below it.
class LicenseSheet : public QDialog {
    Q_OBJECT
public:
    LicenseSheet(const QString& titleKey, const QString& text, QSize size, QWidget* parent = nullptr);
    QString text() const { return text_->toPlainText(); }
    QString title() const { return title_->text(); }
    const QPlainTextEdit* textView() const { return text_; }

private:
    QLabel* title_;
    QPlainTextEdit* text_;
};

class AboutDetailView : public SettingsPage {
    Q_OBJECT
public:
    explicit AboutDetailView(SettingsServices services, QWidget* parent = nullptr);

    // "LICENSE.txt" in a 600 × 400 sheet.
    LicenseSheet* showAppLicense();
    // "THIRD_PARTY_LICENSES.txt" in a 600 × 500 sheet.
    LicenseSheet* showOpenSourceLicenses();
    // Creates the core folder when it is missing and opens it.
    void openCoreFolder();
    QString footerText() const;

private:
    LicenseSheet* showSheet(const QString& titleKey, const QString& fileName, QSize size);

    SettingsServices services_;
    SettingsSection* coreSection_ = nullptr;
};

} // namespace tarnwick::settings
