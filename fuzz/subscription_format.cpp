// A subscription's download: the format checks over its body, and the name from its
// Content-Disposition header. Input: [header][NUL][body].
#include "fuzz/support/FuzzSupport.h"
#include "menubar/profiles/subscriptions/SubscriptionFormat.h"

#include <QUrl>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    // Only the first NUL cuts, and later ones stay in the body: "ab", NUL, "cd" gives header "ab"
    // and body "cd". Without a NUL the whole input is the header and the body is empty.
    const qsizetype cut = input.indexOf('\0');
    const QString header = QString::fromUtf8(cut < 0 ? input : input.left(cut));
    const QString body = QString::fromUtf8(cut < 0 ? QByteArray() : input.mid(cut + 1));

    profiles::isNodeSubscription(body);
    profiles::isSingBoxFormat(body);
    if (const auto fileName = profiles::contentDispositionFileName(header))
        fuzz::require(!fileName->isEmpty(), "a file name is never empty");
    const QUrl url("https://sub.example.com/api/subscribe");
    // The name is required even when the header gives none, so the URL has to be enough to make
    // one.
    const auto name = profiles::extractSubscriptionName(header, url, url);
    fuzz::require(name.has_value() && !name->isEmpty(), "a response always gives a name");
    return 0;
}
