#pragma once
// Hands an address to the desktop without letting Qt echo it. When nothing opens an address, Qt
// warns on standard error with the whole of it; the web dashboard's address carries the core's
// secret in its fragment, and standard error ends up in the session's journal.

#include <QUrl>

#include <functional>

namespace tarnwick::platform {

// Opens url with opener (the desktop's handler by default). While it runs, a message that holds
// the address's query or fragment is dropped; every other message goes on as before.
bool openUrlQuietly(const QUrl& url, const std::function<bool(const QUrl&)>& opener = {});

} // namespace tarnwick::platform
