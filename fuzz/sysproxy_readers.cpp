// The desktop proxy settings as the system proxy readers get them from the desktop's tools:
// gsettings' printed strings, string arrays and integers, and kioslaverc's proxy address. What
// the writers make of a value reads back as that value. Each reads the whole input.
#include "fuzz/support/FuzzSupport.h"
#include "platform/sysproxy/GVariantText.h"
#include "platform/sysproxy/GnomeProxyBackend.h"
#include "platform/sysproxy/KdeProxyBackend.h"
#include "platform/sysproxy/ProxyExceptions.h"

using namespace tarnwick;
using namespace tarnwick::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));

    fuzz::require(parseGVariantString(gvariantString(text)) == text, "a written string reads back");
    if (const std::optional<QString> value = parseGVariantString(text))
        fuzz::require(parseGVariantString(gvariantString(*value)) == value, "a read string writes back");
    const QStringList lines = text.split(QLatin1Char('\n'));
    fuzz::require(parseGVariantStringArray(gvariantStringArray(lines)) == lines, "a written list reads back");
    if (const std::optional<QStringList> list = parseGVariantStringArray(text)) {
        const QStringList cleaned = cleanProxyExceptions(*list);
        fuzz::require(cleaned.size() <= list->size(), "cleaning only drops entries");
        fuzz::require(cleanProxyExceptions(cleaned) == cleaned, "cleaning twice changes nothing");
        fuzz::require(parseGVariantStringArray(gvariantStringArray(cleaned)) == cleaned,
                      "written exceptions read back");
    }

    gsettingsInteger(text);
    const CurrentSystemProxy proxy = kdeManualProxy(text);
    fuzz::require(proxy.mode == CurrentSystemProxy::Mode::manual, "a KDE address is a manual proxy");
    isProxyOnLoopbackPort(proxy, 7890);
    describeProxy(proxy);
    return 0;
}
