/*
 * Fills the About page once, in the constructor, from two link tables and a few rows built by
 * hand, then opens what the user clicks. Link rows hand their address to an opener made from the
 * services, while the two licence rows read a text file and show it in a modal sheet. When no
 * folder holds the file, or it is not UTF-8, the reader returns a notice in place of the text, so
 * a sheet opens either way. The core section is kept as a member because its footer, which names
 * the build's architecture, is read back through the page.
 */
#include "menubar/settings/AboutDetailView.h"
#include "menubar/settings/SettingsOpening.h"

#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSet>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTextDocument>

namespace tarnwick::settings {

namespace {

// Has no slash at the end, because the documentation and privacy rows append "/docs" and
// "/privacy" to it.
const QString kProjectSite = QStringLiteral("https://vandrel.github.io/Tarnwick");

QLabel* trailingText(const QString& text, int pixelSize) {
    QLabel* label = textLabel(text, pixelSize);
    setTextColor(label, colors::secondary());
    return label;
}

// The look every button row of the page shares: tile, title, flexible space, then the rest.
QHBoxLayout* rowLayout(QWidget* row, const QString& icon, const QColor& color, const QString& titleKey) {
    // Passing the row installs the layout on it, so the row must not have one already. Widgets
    // added to the layout become the row's children and are deleted with it.
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    layout->addWidget(new SettingsIconContainer(icon, color));
    layout->addWidget(rowTitle(i18n::localized(titleKey)));
    layout->addStretch(1);
    return layout;
}

// Puts a release link and its description into one widget, so that the section receives a single
// row. The box has no margins of its own, since the link row inside brings them.
QWidget* coreRow(AboutLink link, const QString& descriptionKey,
                 const std::function<void(const QUrl&)>& openUrl) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new AboutLinkRow(std::move(link), openUrl));
    QLabel* description = trailingText(i18n::localized(descriptionKey), 11);
    description->setWordWrap(true);
    description->setContentsMargins(40, 0, 0, 0);
    column->addWidget(description);
    return box;
}

} // namespace

// Titles are localisation keys: AboutLinkRow looks them up when it is built and also takes the key
// as its object name, so a renamed key changes both. Subtitles are shown as written, in every
// language.
QList<AboutLink> aboutLinks() {
    return {
        {"house", colors::blue(), "about.homepage", "vandrel.github.io", kProjectSite},
        {"chevron.left.forwardslash.chevron.right", colors::purple(), "about.github", "Vandrel/Tarnwick",
         "https://github.com/Vandrel/Tarnwick"},
        {"book", colors::orange(), "about.documentation", "vandrel.github.io/Tarnwick/docs",
         kProjectSite + "/docs"},
        {"exclamationmark.bubble", colors::red(), "about.report_issue", "GitHub Issues",
         "https://github.com/Vandrel/Tarnwick/issues"},
        {"paperplane.fill", colors::blue(), "about.telegram", "@tarnwick", "https://t.me/tarnwick"},
    };
}

QList<AboutLink> thirdPartyLinks() {
    return {
        {"rectangle.stack", colors::indigo(), "about.zashboard", "Zephyruso/zashboard",
         "https://github.com/Zephyruso/zashboard"},
        {"doc.plaintext", colors::orange(), "about.yaml_library", "yaml/libyaml",
         "https://github.com/yaml/libyaml"},
        {"keyboard", colors::purple(), "about.keyboard_shortcuts", "xcb / xdg-desktop-portal",
         "https://xcb.freedesktop.org"},
        {"cylinder", colors::green(), "about.database_toolkit", "SRombauts/SQLiteCpp",
         "https://github.com/SRombauts/SQLiteCpp"},
    };
}

// Starts from the architecture the app was built for, not from the processor it runs on: a 32-bit
// x86 build on a 64-bit machine gives "linux-386". Names that differ are translated and the rest
// pass through, so "x86_64" becomes "linux-amd64" while "arm64" gives "linux-arm64".
QString coreArchitectureName() {
    const QString cpu = QSysInfo::buildCpuArchitecture();
    QString name = cpu;
    if (cpu == QLatin1String("x86_64"))
        name = QStringLiteral("amd64");
    else if (cpu == QLatin1String("i386"))
        name = QStringLiteral("386");
    else if (cpu == QLatin1String("arm"))
        name = QStringLiteral("armv7");
    else if (cpu == QLatin1String("power64"))
        name = QStringLiteral("ppc64le");
    return QStringLiteral("linux-") + name;
}

namespace {

// "License file not found.", then what is missing and how to get it; logged once per file.
QString licenceMissingText(const QString& path, const QString& fileName, const char* why) {
    // Lives as long as the process and is keyed by file name alone, so opening the sheet again, or
    // a later failure of the same file for another reason, adds no log entry.
    static QSet<QString> logged;
    if (!logged.contains(fileName)) {
        logged.insert(fileName);
        log::report(log::Level::Warning, "Settings",
                    fileName.toStdString() + " " + why + " (" + path.toStdString() +
                        "): the About page cannot show it; build the Tarnwick target again or reinstall");
    }
    // Built on each call, logged or not. The reason in `why` goes only to the log; the reader sees
    // the same notice for an absent file and for one that is not UTF-8.
    return QStringLiteral("License file not found.\n\n") +
           i18n::withArguments(i18n::localized(QStringLiteral("about.license_missing")), {fileName, path});
}

} // namespace

// Wraps the one folder in a list so that both forms share the search below. An empty directory
// leaves no place to look and ends in the notice.
QString readLicenseText(const QString& resourcesDirectory, const QString& fileName) {
    return readLicenseText(QStringList{resourcesDirectory}, fileName);
}

// Tries the folders in their order and uses the first file that opens. A file that opens but does
// not decode ends in the notice; the folders after it are not tried.
QString readLicenseText(const QStringList& folders, const QString& fileName) {
    QStringList paths;
    for (const QString& folder : folders) {
        // An empty folder has to be skipped, because QDir takes an empty path as the current
        // working directory. Repeated paths are dropped so that none is tried, or listed in the
        // notice, twice.
        if (!folder.isEmpty() && !paths.contains(QDir(folder).filePath(fileName)))
            paths.append(QDir(folder).filePath(fileName));
    }
    QString path;
    QFile file;
    for (const QString& candidate : std::as_const(paths)) {
        file.setFileName(candidate);
        // A file that exists but cannot be opened is passed over like a missing one. After the
        // break the file is still open for the read below.
        if (file.open(QIODevice::ReadOnly)) {
            path = candidate;
            break;
        }
    }
    // No candidate opened. The notice lists each place tried, so folders "/a" and "/b" give
    // "/a/LICENSE.txt, /b/LICENSE.txt"; without a usable folder the bare file name takes their
    // place.
    if (path.isEmpty())
        return licenceMissingText(paths.isEmpty() ? fileName : paths.join(QStringLiteral(", ")), fileName,
                                  "is not there");
    // Licence files are small; a huge one is not a licence.
    const QByteArray bytes = file.read(8 * 1024 * 1024);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() returns a lazy result, and the conversion runs when it becomes a QString. The type
    // is therefore spelled out, and hasError() is asked only afterwards.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return licenceMissingText(path, fileName, "is not UTF-8 text");
    return text;
}

AboutLinkRow::AboutLinkRow(AboutLink link, std::function<void(const QUrl&)> openUrl, QWidget* parent)
    : ClickableRow(true, parent)
    , link_(std::move(link))
    , openUrl_(std::move(openUrl)) {
    // From here on link_ is read, because the parameter has been moved from. The object name is
    // the untranslated key, so it is the same in every language.
    setObjectName(link_.title);
    QHBoxLayout* layout = rowLayout(this, link_.icon, link_.iconColor, link_.title);
    layout->addWidget(trailingText(link_.subtitle, 13));
    layout->addWidget(trailingText(QStringLiteral("↗"), 14));
    connect(this, &ClickableRow::clicked, this, &AboutLinkRow::open);
}

void AboutLinkRow::open() {
    // Strict mode refuses malformed text instead of repairing it. The scheme is tested as well,
    // since "host/path" is a valid relative URL but names no way to open it. An empty openUrl_ is
    // tested because calling it would throw.
    const QUrl url(link_.urlString, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || !openUrl_)
        return;
    openUrl_(url);
}

LicenseSheet::LicenseSheet(const QString& titleKey, const QString& text, QSize size, QWidget* parent)
    : QDialog(parent) {
    setObjectName(titleKey);
    // Blocks the window the sheet belongs to and leaves unrelated windows usable. Modality has to
    // be set before the sheet is shown.
    setWindowModality(Qt::WindowModal);
    setFixedSize(size);
    // The sheet deletes itself once closed, also through accept() from the close button. It must
    // therefore be created with new, and a pointer to it is valid only until then.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    title_ = textLabel(i18n::localized(titleKey), 15, true);
    header->addWidget(title_);
    header->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("✕"));
    close->setObjectName(QStringLiteral("closeSheet"));
    close->setFlat(true);
    close->setFixedSize(24, 24);
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(divider());
    text_ = new QPlainTextEdit(text);
    text_->setReadOnly(true);
    // Comes after setReadOnly(), which sets the interaction flags itself; in the other order the
    // selection by keyboard would be lost.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono(QStringLiteral("monospace"));
    // If the named family is not found, the hint steers Qt to another fixed-width font, which
    // keeps a licence's columns aligned.
    mono.setStyleHint(QFont::Monospace);
    // 12 px: a licence's 78-column lines fit the sheet's 600-px width whole, inset from its edge.
    mono.setPixelSize(12);
    text_->setFont(mono);
    text_->document()->setDocumentMargin(8);
    column->addWidget(text_, 1);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

AboutDetailView::AboutDetailView(SettingsServices services, QWidget* parent)
    : SettingsPage(i18n::localized(QStringLiteral("settings.category.about")), parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("aboutPage"));

    // The app.
    auto* info = new QWidget;
    auto* infoLayout = new QHBoxLayout(info);
    infoLayout->setContentsMargins(0, 4, 0, 4);
    infoLayout->setSpacing(12);
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        auto* image = new QLabel;
        image->setPixmap(icon.pixmap(64, 64));
        infoLayout->addWidget(image);
    }
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    QLabel* name = textLabel(QStringLiteral("Tarnwick"), 22);
    QFont bold = name->font();
    bold.setWeight(QFont::Bold);
    name->setFont(bold);
    names->addWidget(name);
    // TARNWICK_VERSION has to be a string literal, since QStringLiteral builds its data at compile
    // time.
    QLabel* version = trailingText(i18n::withArguments(i18n::localized(QStringLiteral("about.version")),
                                                       {QStringLiteral(TARNWICK_VERSION)}),
                                   12);
    version->setObjectName(QStringLiteral("appVersion"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(version);
    names->addWidget(trailingText(i18n::localized(QStringLiteral("about.copyright")), 11));
    infoLayout->addLayout(names);
    infoLayout->addStretch(1);
    addSection(i18n::localized(QStringLiteral("about.app_info")))->addRow(info);

    SettingsSection* links = addSection(i18n::localized(QStringLiteral("about.links")));
    for (const AboutLink& link : aboutLinks())
        links->addRow(new AboutLinkRow(link, settingsOpener(services_)), 40);

    coreSection_ = addSection(i18n::localized(QStringLiteral("about.proxy_core.header")));
    coreSection_->addRow(coreRow({"cube.box", colors::cyan(), "about.mihomo", "MetaCubeX/mihomo",
                                  "https://github.com/MetaCubeX/mihomo/releases"},
                                 QStringLiteral("about.proxy_core.mihomo_desc"), settingsOpener(services_)),
                         40);
    coreSection_->addRow(coreRow({"cube.box.fill", colors::purple(), "about.mihomo_smart_group",
                                  "vernesong/mihomo", "https://github.com/vernesong/mihomo/releases"},
                                 QStringLiteral("about.proxy_core.smart_group_desc"),
                                 settingsOpener(services_)),
                         40);
    auto* folder = new ClickableRow(false);
    folder->setObjectName(QStringLiteral("openCoreFolder"));
    rowLayout(folder, "folder", colors::orange(), QStringLiteral("about.proxy_core.open_folder"))
        ->addWidget(trailingText(QStringLiteral("↗"), 12));
    connect(folder, &ClickableRow::clicked, this, &AboutDetailView::openCoreFolder);
    coreSection_->addRow(folder, 40);
    coreSection_->setFooter(
        i18n::localized(QStringLiteral("about.proxy_core.footer")).arg(coreArchitectureName()));

    SettingsSection* thirdParty = addSection(i18n::localized(QStringLiteral("about.third_party_libraries")));
    for (const AboutLink& link : thirdPartyLinks())
        thirdParty->addRow(new AboutLinkRow(link, settingsOpener(services_)), 40);

    SettingsSection* legal = addSection(i18n::localized(QStringLiteral("about.legal")));
    // Only builds the row; the clicks are connected below. The file name here is just the label:
    // the file that is read is named in showAppLicense() and showOpenSourceLicenses(), so a rename
    // has to be made in both places.
    auto licenceRow = [](const QString& objectName, const QString& symbol, const QColor& color,
                         const QString& titleKey, const QString& fileName) {
        auto* row = new ClickableRow(false);
        row->setObjectName(objectName);
        QHBoxLayout* layout = rowLayout(row, symbol, color, titleKey);
        layout->addWidget(trailingText(fileName, 13));
        layout->addWidget(trailingText(QStringLiteral("›"), 14));
        return row;
    };
    ClickableRow* appLicence =
        licenceRow("appLicense", "doc.text.fill", colors::blue(), "about.license", "LICENSE.txt");
    ClickableRow* openSource = licenceRow("openSourceLicenses", "doc.text", colors::gray(),
                                          "about.open_source_licenses", "THIRD_PARTY_LICENSES.txt");
    connect(appLicence, &ClickableRow::clicked, this, [this] { showAppLicense(); });
    connect(openSource, &ClickableRow::clicked, this, [this] { showOpenSourceLicenses(); });
    legal->addRow(appLicence, 40);
    legal->addRow(openSource, 40);
    legal->addRow(new AboutLinkRow({"hand.raised.fill", colors::green(), "about.privacy_policy",
                                    "vandrel.github.io/Tarnwick/privacy", kProjectSite + "/privacy"},
                                   settingsOpener(services_)),
                  40);
    finish();
}

QString AboutDetailView::footerText() const {
    return coreSection_->footerLabel() ? coreSection_->footerLabel()->text() : QString();
}

// Reads the file anew for each sheet, so a licence put in place later appears the next time it is
// opened. Licence folders, when there are any, replace the resources directory; they are not
// searched in addition to it.
LicenseSheet* AboutDetailView::showSheet(const QString& titleKey, const QString& fileName, QSize size) {
    auto* sheet = new LicenseSheet(titleKey,
                                   readLicenseText(services_.licenceFolders.isEmpty()
                                                       ? QStringList{services_.resourcesDirectory}
                                                       : services_.licenceFolders,
                                                   fileName),
                                   size, this);
    // Returns at once without waiting for the sheet to close, so the caller receives it while it
    // is open.
    sheet->open();
    return sheet;
}

LicenseSheet* AboutDetailView::showAppLicense() {
    return showSheet(QStringLiteral("about.license"), QStringLiteral("LICENSE.txt"), {600, 400});
}

LicenseSheet* AboutDetailView::showOpenSourceLicenses() {
    return showSheet(QStringLiteral("about.open_source_licenses"), QStringLiteral("THIRD_PARTY_LICENSES.txt"),
                     {600, 500});
}

// Does nothing without a configured folder. mkpath() also creates missing parent folders, and the
// plain path has to become a file URL for the opener.
void AboutDetailView::openCoreFolder() {
    if (services_.coreFolder.isEmpty())
        return;
    // A missing folder is made first; a failure still opens whatever is there.
    if (!QFileInfo::exists(services_.coreFolder))
        QDir().mkpath(services_.coreFolder);
    settingsOpener(services_)(QUrl::fromLocalFile(services_.coreFolder));
}

} // namespace tarnwick::settings

#include "moc_AboutDetailView.cpp"
