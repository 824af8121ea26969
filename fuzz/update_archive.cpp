// An update archive as the updater unpacks it: the input is the downloaded file, checked against
// its own SHA-256, unpacked into a fresh folder. Whatever it holds, nothing lands outside that
// folder, nothing but plain files and folders is made, and every member recorded is there.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/update/UpdateArchive.h"
#include "menubar/update/UpdateError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    QTemporaryDir temp;
    fuzz::require(temp.isValid(), "a temporary folder");
    const QString archive = temp.filePath(QStringLiteral("update.tar.gz"));
    QFile file(archive);
    fuzz::require(file.open(QIODevice::WriteOnly) && file.write(input) == input.size(),
                  "the archive written");
    file.close();
    const QString folder = temp.filePath(QStringLiteral("unpack"));
    fuzz::require(QDir().mkpath(folder), "the unpacking folder");

    update::UnpackedMembers members;
    try {
        members = update::unpackCheckedArchive(
            archive, QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex(), folder);
    } catch (const update::UpdateError&) {
    }
    QDirIterator walk(temp.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        if (info.filePath() == archive)
            continue;
        fuzz::require(info.filePath().startsWith(folder), "nothing outside the unpacking folder");
        fuzz::require(!info.isSymLink() && (info.isFile() || info.isDir()), "plain files and folders only");
    }
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        const QFileInfo info(folder + QLatin1Char('/') + it.key());
        fuzz::require(it->folder ? info.isDir() : info.isFile(), "every member is there");
    }
    return 0;
}
