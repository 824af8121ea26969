// The proxy lists the location service reads: the runtime configuration "work/config.yaml" with
// its proxy providers, and each provider's cache file (here the same bytes), within the YAML
// bounds the reader sets.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/stats/ProxyListReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tarnwick;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    // The `&&` means bytes are written only to a file that opened, and a short write fails the run
    // too. Leaving the function closes the file, so a reader opened afterwards sees all of it.
    QFile file(path);
    fuzz::require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
                  "the input is written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    static const QString work = folder.filePath(QStringLiteral("work"));
    // The folder is static and outlives the call, so a cache file left by an earlier input would
    // otherwise be read together with this one.
    QDir(work).removeRecursively();
    QDir().mkpath(work + QStringLiteral("/proxies"));
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString config = work + QStringLiteral("/config.yaml");
    write(config, bytes);

    const std::vector<stats::ProviderConfig> providers = stats::parseProxyProviders(config);
    for (const stats::ProviderConfig& provider : providers) {
        fuzz::require(!provider.url.isEmpty(), "a provider has an address");
        // The cache name comes from the URL, so providers sharing a URL write the same file again
        // with the same bytes.
        write(work + QStringLiteral("/proxies/") + stats::providerCacheFileName(provider.url), bytes);
    }
    const std::vector<stats::ProxyEntry> local = stats::parseProxyList(config);
    const std::vector<stats::ProxyEntry> all = stats::loadConfiguredProxies(work).entries;
    fuzz::require(all.size() >= local.size(), "the providers' proxies come after the local ones");
    for (const stats::ProxyEntry& entry : all) {
        fuzz::require(!entry.server.isEmpty(), "every proxy has a server");
        // The answer is dropped: any server text is allowed here, and the call only has to return.
        stats::isIPLiteral(entry.server);
    }
    return 0;
}
