/*
 * Builds the modal alert for a missing proxy core and carries out what its buttons ask. A click on
 * an opening button runs answer(), which disables both of them, awaits act() and then either
 * accepts the dialog or shows the returned problem text in it. act() and openCoreFolder() are
 * static and reach the desktop through the UrlOpener handed to them, so they touch no widget.
 * show() creates the dialog on the heap and returns while it is still open.
 */
#include "menubar/dialogs/KernelSetupAlert.h"

#include "common/async/DetachedTask.h"
#include "menubar/dialogs/DialogHost.h"
#include "platform/opener/DesktopOpener.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::dialogs {

QUrl KernelSetupAlert::releasePage() {
    return QUrl(QStringLiteral("https://github.com/MetaCubeX/mihomo/releases"));
}

// Qt's name for the architecture it was built for is turned into the core's spelling: x86_64 gives
// "linux-amd64" and i386 gives "linux-386". Other names pass through unchanged, so arm64 gives
// "linux-arm64".
QString KernelSetupAlert::platformWord() {
    const QString architecture = QSysInfo::buildCpuArchitecture();
    QString word = architecture;
    if (architecture == QStringLiteral("x86_64"))
        word = QStringLiteral("amd64");
    else if (architecture == QStringLiteral("i386"))
        word = QStringLiteral("386");
    return QStringLiteral("linux-") + word;
}

QString KernelSetupAlert::informativeText() {
    return localizedText("kernel.setup.message").arg(platformWord());
}

QString KernelSetupAlert::adviceText(const QString& corePath) {
    return localizedText("kernel.setup.advice").arg(corePath);
}

// The folder is made first because a path that does not exist cannot be opened. mkpath also
// succeeds on a folder that is already there, and the opener's answer alone decides the result.
QCoro::Task<bool> KernelSetupAlert::openCoreFolder(QString coreFolder, UrlOpener openUrl) {
    QDir().mkpath(coreFolder);
    // Named, not a temporary of the co_await: the compiler destroys such temporaries twice.
    QCoro::Task<bool> opening = openUrl(QUrl::fromLocalFile(coreFolder));
    co_return co_await std::move(opening);
}

// For a download both targets are tried, the page first, and a page that fails does not hold back
// the folder, so two problems can come back, joined by a line break. openFolder skips the page.
// cancel matches neither test and ends with nullopt, the same as full success.
QCoro::Task<std::optional<QString>> KernelSetupAlert::act(Answer answer, QString coreFolder,
                                                          UrlOpener openUrl) {
    QStringList problems;
    if (answer == Answer::download) {
        QCoro::Task<bool> page = openUrl(releasePage());
        if (!co_await std::move(page))
            problems << localizedText("kernel.setup.page_not_opened").arg(releasePage().toString());
    }
    if (answer == Answer::download || answer == Answer::openFolder) {
        QCoro::Task<bool> folder = openCoreFolder(coreFolder, openUrl);
        if (!co_await std::move(folder))
            problems << localizedText("kernel.setup.folder_not_opened");
    }
    if (problems.isEmpty())
        co_return std::nullopt;
    co_return problems.join(QLatin1Char('\n'));
}

QCoro::Task<bool> KernelSetupAlert::openWithDesktop(QUrl url) {
    return platform::openWithDesktopOrLog(std::move(url));
}

KernelSetupAlert::KernelSetupAlert(const QString& coreFolder, const QString& corePath, UrlOpener openUrl,
                                   QWidget* parent)
    : QDialog(parent)
    , coreFolder_(coreFolder)
    , openUrl_(std::move(openUrl)) {
    setObjectName(QStringLiteral("kernelSetupAlert"));
    setWindowTitle(localizedText("kernel.setup.title"));
    auto* outer = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
    outer->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    outer->addLayout(column, 1);

    auto* title = new QLabel(localizedText("kernel.setup.title"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    // Plain text, so that markup characters in a path or a message show as they are. Wrapping
    // makes a long text cost height instead of width, which growToTexts() has to make up for.
    const auto addText = [this, column](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(label);
        return label;
    };
    addText(informativeText());
    addText(localizedText("kernel.setup.path"));

    auto* pathRow = new QHBoxLayout;
    path_ = new QLineEdit(corePath, this);
    path_->setObjectName(QStringLiteral("kernelSetupPath"));
    path_->setReadOnly(true);
    // At least as wide as the whole path in the field's own font plus 16 pixels, so a long path
    // widens the dialog instead of being cut off.
    path_->setMinimumWidth(path_->fontMetrics().horizontalAdvance(corePath) + 16);
    pathRow->addWidget(path_, 1);
    copy_ = new QPushButton(localizedText("kernel.setup.copy"), this);
    // QDialog makes its push buttons auto-default, and one with the focus would then take over
    // Return. Switched off here and on Cancel and the folder button, this leaves Return to the
    // download button.
    copy_->setAutoDefault(false);
    pathRow->addWidget(copy_);
    column->addLayout(pathRow);
    connect(copy_, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(path_->text());
        copy_->setText(localizedText("kernel.setup.copied"));
    });

    addText(adviceText(corePath));
    problem_ = addText(QString());
    problem_->setObjectName(QStringLiteral("kernelSetupProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    problem_->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(localizedText("common.cancel"), this);
    cancel->setAutoDefault(false);
    folder_ = new QPushButton(localizedText("kernel.setup.open_folder"), this);
    folder_->setAutoDefault(false);
    download_ = new QPushButton(localizedText("kernel.setup.download"), this);
    download_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(folder_);
    buttons->addWidget(download_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(folder_, &QPushButton::clicked, this, [this] {
        async::runDetached(answer(Answer::openFolder), QStringLiteral("UI"), QStringLiteral("Open"));
    });
    connect(download_, &QPushButton::clicked, this, [this] {
        async::runDetached(answer(Answer::download), QStringLiteral("UI"), QStringLiteral("Open"));
    });
}

QCoro::Task<void> KernelSetupAlert::answer(Answer answer) {
    // The user can close the alert while the openings run, since Cancel stays enabled, and closing
    // deletes it. After the co_await no member may be touched before this pointer has been tested.
    const QPointer<KernelSetupAlert> self(this);
    // One answer at a time: the opener may take a few seconds to say how it went.
    folder_->setEnabled(false);
    download_->setEnabled(false);
    // act() takes the folder and the opener by value, so while suspended it does not depend on
    // this dialog.
    QCoro::Task<std::optional<QString>> acting = act(answer, coreFolder_, openUrl_);
    const std::optional<QString> problem = co_await std::move(acting);
    if (!self)
        co_return;
    folder_->setEnabled(true);
    download_->setEnabled(true);
    if (problem) {
        // Closing now would leave the user with nothing: the path and the address stay here.
        problem_->setText(*problem);
        problem_->show();
        growToTexts();
        co_return;
    }
    accept();
}

void KernelSetupAlert::growToTexts() {
    // adjustSize goes by the size hints, which a word-wrapped label gives for a width of its own
    // choosing: a second paragraph was cut. The height the texts need at this width counts.
    layout()->activate();
    // heightForWidth() is the height the wrapped labels need at the present width;
    // minimumSizeHint() is the floor and also covers the -1 Qt returns when height does not depend
    // on width. With 300 needed and 260 shown the dialog grows to 300; with 240 needed it stays at
    // 260, as it never shrinks here.
    const int needed = std::max(heightForWidth(width()), minimumSizeHint().height());
    if (needed > height())
        resize(width(), needed);
}

KernelSetupAlert* KernelSetupAlert::show(const QString& coreFolder, const QString& corePath, QWidget* parent,
                                         UrlOpener openUrl) {
    auto* box = new KernelSetupAlert(coreFolder, corePath, std::move(openUrl), parent);
    // The returned pointer is good only until the user closes the alert, so a caller that keeps it
    // needs a QPointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // Shown for the start the user just made: in front, with the keyboard.
    box->raise();
    box->activateWindow();
    return box;
}

} // namespace tarnwick::dialogs

#include "moc_KernelSetupAlert.cpp"
