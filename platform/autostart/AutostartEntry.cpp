/*
 * Writes, reads and removes one desktop entry file, which is itself the only record of the
 * autostart state. registerEntry builds the text with desktopEntry and replaces the file in one
 * step; status parses whatever is there now, including changes made by the desktop or the user. A
 * marker line in the file remembers that the folder was made for it, so both registerEntry and
 * unregisterEntry read the old file before they replace or remove it.
 */
#include "platform/autostart/AutostartEntry.h"

#include "common/files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnwick::platform {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;

// One argument of an Exec line: always quoted; inside the quotes ", `, $ and \ take a
// backslash, then the value's own escaping doubles every backslash, and % is doubled.
QString quoteExecArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        // A line break in the path would end the Exec line and start a new key, so control
        // characters are refused rather than escaped.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw AutostartError(ErrorCategory::BadInput,
                                 "The program path contains a control character: " + argument.toStdString());
        // Both levels of escaping are done in one pass: $ becomes two backslashes and $, and one
        // backslash becomes four.
        if (c == '"' || c == '`' || c == '$')
            quoted += QStringLiteral("\\\\") + c;
        else if (c == '\\')
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == '%')
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    return '"' + quoted + '"';
}

bool isFalse(const QString& value) {
    // Only the word itself counts, in any case and with spaces around it; a value such as "0"
    // leaves the entry enabled.
    return value.trimmed().compare("false", Qt::CaseInsensitive) == 0;
}

bool isTrue(const QString& value) {
    return value.trimmed().compare("true", Qt::CaseInsensitive) == 0;
}

} // namespace

AutostartEntry::AutostartEntry(QString folder, QString executablePath)
    : folder_(std::move(folder))
    , executablePath_(std::move(executablePath)) {}

QString AutostartEntry::defaultFolder() {
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base directory spec ignores relative values.
    if (!configHome.isEmpty() && QDir::isAbsolutePath(configHome))
        return configHome + "/autostart";
    return QDir::homePath() + "/.config/autostart";
}

QByteArray AutostartEntry::desktopEntry(const QString& executablePath, bool madeFolder) {
    if (executablePath.isEmpty())
        throw AutostartError(ErrorCategory::BadInput, "The program path is empty");
    // arg() does not scan the inserted path again, so its doubled percent signs stay as they are.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Tarnwick\n"
                                  "Exec=%1\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(quoteExecArgument(executablePath));
    if (madeFolder)
        text += QLatin1String(kMadeFolderLine) + QLatin1Char('\n');
    return text.toUtf8();
}

bool AutostartEntry::entryMadeFolder() const {
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(kMaxEntryBytes);
    for (const QByteArray& line : bytes.split('\n')) {
        // The whole line must match, apart from spaces around it.
        if (line.trimmed() == kMadeFolderLine)
            return true;
    }
    return false;
}

AutostartStatus AutostartEntry::status() const {
    const QFileInfo info(filePath());
    // exists() follows links and is false for a dangling one; the isSymLink test lets that case go
    // on to fail at open and be reported as notFound.
    if (!info.exists() && !info.isSymLink())
        return AutostartStatus::notRegistered;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return AutostartStatus::notFound;
    // One byte more than the limit is requested, so an oversized file shows itself by its length:
    // 65536 bytes pass, 65537 do not.
    const QByteArray bytes = file.read(kMaxEntryBytes + 1);
    if (bytes.size() > kMaxEntryBytes)
        return AutostartStatus::notFound;

    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const QString& rawLine : QString::fromUtf8(bytes).split('\n')) {
        const QString line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Keys count only inside the main group; a "Hidden=true" under another heading is
            // ignored.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1);
        // Either key alone turns the entry off, and the first such line decides.
        if ((key == QLatin1String("Hidden") && isTrue(value)) ||
            (key == QLatin1String("X-GNOME-Autostart-enabled") && isFalse(value)))
            return AutostartStatus::requiresApproval;
    }
    return sawMainGroup ? AutostartStatus::enabled : AutostartStatus::notFound;
}

void AutostartEntry::registerEntry() const {
    // A folder made for an earlier entry stays recorded as made.
    const bool madeFolder = !QFileInfo(folder_).exists() || entryMadeFolder();
    try {
        files::writeFileAtomically(filePath(), desktopEntry(executablePath_, madeFolder), 0644);
    } catch (const files::FileError& e) {
        throw AutostartError(ErrorCategory::Io, e.description());
    }
}

void AutostartEntry::unregisterEntry() const {
    // Read before the removal, since the marker goes with the file.
    const bool madeFolder = entryMadeFolder();
    QFile file(filePath());
    // An entry that was already gone is no error; only one that is still there after the attempt
    // is.
    if (!file.remove() && QFileInfo(filePath()).exists())
        throw AutostartError(ErrorCategory::Io, "Cannot remove " + filePath().toStdString() + ": " +
                                                    file.errorString().toStdString());
    // Only when empty: another program's entries keep it.
    if (madeFolder)
        QDir().rmdir(folder_);
}

} // namespace tarnwick::platform
