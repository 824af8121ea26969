#include "menubar/controller/AlertTexts.h"

#include "common/i18n/Localization.h"

#include <QFile>
#include <QStringDecoder>

namespace tarnwick::controller {

namespace {

QString number(qint64 value) {
    return QString::number(value);
}

} // namespace

AlertContent configErrorAlert(const QString& message) {
    return {i18n::localized(QStringLiteral("config.error.title")),
            message,
            {i18n::localized(QStringLiteral("config.error.edit")),
             i18n::localized(QStringLiteral("config.error.cancel"))}};
}

AlertContent portConflictAlert(const QList<PortConflict>& conflicts) {
    QStringList lines;
    for (const PortConflict& conflict : conflicts) {
        if (conflict.processName && conflict.pid) {
            lines.append(QStringLiteral("• 端口 ") + number(conflict.port) + QStringLiteral(" 被 ") +
                         *conflict.processName + QStringLiteral(" (PID ") + number(*conflict.pid) +
                         QStringLiteral(") 占用"));
        } else {
            lines.append(QStringLiteral("• 端口 ") + number(conflict.port) + QStringLiteral(" 已被占用"));
        }
    }
    return {i18n::localized(QStringLiteral("alert.port_conflict.title")),
            lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
                i18n::localized(QStringLiteral("alert.port_conflict.hint")),
            {i18n::localized(QStringLiteral("alert.port_conflict.retry")),
             i18n::localized(QStringLiteral("alert.port_conflict.quit"))}};
}

std::optional<AlertContent> partialPortConflictAlert(const QList<LogPortConflict>& conflicts) {
    if (conflicts.isEmpty())
        return std::nullopt;
    QStringList lines;
    QStringList impacts;
    for (const LogPortConflict& conflict : conflicts) {
        lines.append(QStringLiteral("• ") + conflict.serviceType + QStringLiteral(" 端口 ") +
                     number(conflict.port) + QStringLiteral(" 被占用"));
        const QString& type = conflict.serviceType;
        if (type.contains(QStringLiteral("External Controller"))) {
            impacts.append(QStringLiteral("• 控制中心/网页面板部分功能将无法使用"));
        } else if (type.contains(QStringLiteral("Mixed")) || type.contains(QStringLiteral("HTTP")) ||
                   type.contains(QStringLiteral("SOCKS"))) {
            impacts.append(QStringLiteral("• 系统代理功能将无法使用"));
        }
    }
    QString text = lines.join(QLatin1Char('\n'));
    if (!impacts.isEmpty())
        text += QStringLiteral("\n\n影响：\n") + impacts.join(QLatin1Char('\n'));
    text += QStringLiteral("\n\n") + i18n::localized(QStringLiteral("alert.partial_port_conflict.hint"));
    return AlertContent{i18n::localized(QStringLiteral("alert.partial_port_conflict.title")),
                        text,
                        {i18n::localized(QStringLiteral("common.ok"))}};
}

AlertContent noticeAlert(const QString& title, const QString& message) {
    return {title, message, {i18n::localized(QStringLiteral("common.ok"))}};
}

AlertContent configDeletedAlert(const QString& fileName) {
    return {i18n::localized(QStringLiteral("config.deleted.title")),
            i18n::localized(QStringLiteral("config.deleted.message")).arg(fileName),
            {i18n::localized(QStringLiteral("config.deleted.switch_default")),
             i18n::localized(QStringLiteral("config.deleted.quit"))}};
}

const QList<CrashDiagnosis>& kernelCrashDiagnoses() {
    static const QList<CrashDiagnosis> diagnoses{
        {{QStringLiteral("panic:"), QStringLiteral("Smart"), QStringLiteral("index out of range")},
         QStringLiteral("内核崩溃"),
         QStringLiteral("Smart 策略组触发了内核 bug（空节点 panic）。")},
        {{QStringLiteral("level=fatal"), QStringLiteral("configuration")},
         QStringLiteral("配置错误"),
         QStringLiteral("配置文件存在语法错误，请检查后重试。")},
        {{QStringLiteral("bindAddr"), QStringLiteral("address already in use")},
         QStringLiteral("端口冲突"),
         QStringLiteral("端口已被其他程序占用，请检查端口设置或关闭冲突程序。")},
        {{QStringLiteral("tun"), QStringLiteral("operation not permitted")},
         QStringLiteral("权限不足"),
         QStringLiteral("增强模式需要 root 权限，请确保已安装特权助手。")},
    };
    return diagnoses;
}

bool logContainsAll(const QStringList& keywords, const QString& text) {
    for (const QString& keyword : keywords) {
        if (!text.contains(keyword))
            return false;
    }
    return true;
}

QString logTail(const QString& text, qsizetype count) {
    const QStringList pieces = text.split(QLatin1Char('\n'));
    return pieces.mid(qMax<qsizetype>(0, pieces.size() - count)).join(QLatin1Char('\n'));
}

std::optional<CrashDiagnosis> diagnoseCrashLog(const QString& tail) {
    for (const CrashDiagnosis& diagnosis : kernelCrashDiagnoses()) {
        if (logContainsAll(diagnosis.keywords, tail))
            return diagnosis;
    }
    return std::nullopt;
}

std::optional<QString> readCoreLog(const QString& path, qint64 maxBytes, qint64 from) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    const qint64 start = from > 0 && from <= size ? from : 0;
    bool cut = false;
    if (size - start > maxBytes) {
        // Only the end matters; a huge log is not read whole.
        if (!file.seek(size - maxBytes))
            return std::nullopt;
        cut = true;
    } else if (start > 0 && !file.seek(start)) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(maxBytes);
    if (file.error() != QFile::NoError)
        return std::nullopt;
    if (cut) {
        const qsizetype lineStart = bytes.indexOf('\n');
        bytes = lineStart < 0 ? QByteArray() : bytes.mid(lineStart + 1);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace tarnwick::controller
