// The update archive's listing, checked before anything is unpacked: tar's names and its verbose
// listing. Input: [names][NUL][verbose listing].
#include "fuzz/support/FuzzSupport.h"
#include "menubar/update/UpdateArchive.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    const qsizetype cut = input.indexOf('\0');
    const QByteArray names = cut < 0 ? input : input.left(cut);
    const QByteArray verbose = cut < 0 ? input : input.mid(cut + 1);
    if (!update::refusedListing(names, verbose).isEmpty())
        return 0;
    // Accepted: no name may leave the folder it is unpacked into.
    for (const QString& name : QString::fromUtf8(names).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        fuzz::require(!name.startsWith(QLatin1Char('/')), "no absolute name");
        fuzz::require(!name.split(QLatin1Char('/')).contains(QStringLiteral("..")),
                      "no name leaves the folder");
    }
    return 0;
}
