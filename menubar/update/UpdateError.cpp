/*
 * Builds the exceptions for a failed update, each from a case for code to branch on, a broader
 * category and a message held in two versions, the shown language and English. The factories are
 * the way in, as the constructor is private: they make a phrase through phraseOf or phraseWith and
 * pass it to the constructor, which hands it to the Error base. Several factories share one case
 * and differ only in their text, so a case does not identify a message.
 */
#include "menubar/update/UpdateError.h"

#include "common/i18n/TranslatedError.h"

namespace tarnwick::update {

namespace {

// The arguments go unchanged into both versions, which suits paths and raw system messages. A
// reason that has a translation needs phraseWith, or one language would end up inside the other.
i18n::Phrase phraseOf(const char* key, const QStringList& arguments = {}) {
    return i18n::phrase(QString::fromLatin1(key), arguments);
}

// The phrase of `key` with phrases filled in, each in the same language as the text around it.
i18n::Phrase phraseWith(const char* key, const QList<i18n::Phrase>& arguments) {
    // The key is looked up twice and half of each result is kept. For a cause with shown "Zeit
    // abgelaufen" and english "timed out", the first lookup supplies the shown text and the second
    // the English one, so the two never mix.
    QStringList shown;
    QStringList english;
    for (const i18n::Phrase& argument : arguments) {
        shown.append(argument.shown);
        english.append(argument.english);
    }
    return {i18n::phrase(QString::fromLatin1(key), shown).shown,
            i18n::phrase(QString::fromLatin1(key), english).english};
}

// Lets text without a translation, such as an entry's name, stand beside translated phrases in
// phraseWith.
i18n::Phrase plain(const QString& text) {
    return {text, text};
}

} // namespace

// Has to stay non-explicit: the factories return a braced list, which would not compile with an
// explicit constructor.
UpdateError::UpdateError(Case errorCase, ErrorCategory category, const i18n::Phrase& description)
    : Error(i18n::translatedError(category, description))
    , case_(errorCase) {}

UpdateError UpdateError::unzipFailed(const QString& output) {
    return {Case::unzipFailed, ErrorCategory::BadInput, phraseOf("error.update.unzip_failed", {output})};
}

// Shares its case with unzipFailed, so code that branches on errorCase treats both alike.
UpdateError UpdateError::notAnArchive() {
    return {Case::unzipFailed, ErrorCategory::BadInput, phraseOf("error.update.not_an_archive")};
}

UpdateError UpdateError::archiveDamaged() {
    return {Case::unzipFailed, ErrorCategory::BadInput, phraseOf("error.update.archive_damaged")};
}

UpdateError UpdateError::archiveTooLarge() {
    return {Case::unzipFailed, ErrorCategory::BadInput, phraseOf("error.update.archive_too_large")};
}

UpdateError UpdateError::installFailed(const QString& description) {
    return {Case::installFailed, ErrorCategory::RequestFailed,
            phraseOf("error.update.install_failed", {description})};
}

UpdateError UpdateError::noAdministratorPrompt() {
    return {Case::installFailed, ErrorCategory::RequestFailed, phraseOf("error.update.no_admin_prompt")};
}

UpdateError UpdateError::entryFailed(const QString& entry, const i18n::Phrase& cause) {
    return {Case::installFailed, ErrorCategory::RequestFailed,
            phraseWith("error.update.entry_failed", {plain(entry), cause})};
}

UpdateError UpdateError::entryFailedAfter(const QString& entry, const i18n::Phrase& cause,
                                          const QStringList& replaced) {
    return {Case::installFailed, ErrorCategory::RequestFailed,
            phraseWith("error.update.entry_failed_after",
                       {plain(entry), cause, plain(replaced.join(QStringLiteral(", ")))})};
}

// Each item already reads "<entry>: <cause>" and a cause may contain commas, so semicolons
// separate the items here, unlike the commas in entryFailedAfter.
UpdateError UpdateError::entryNotPutBack(const QString& entry, const i18n::Phrase& cause,
                                         const QStringList& notPutBack) {
    return {Case::installFailed, ErrorCategory::RequestFailed,
            phraseWith("error.update.entry_not_put_back",
                       {plain(entry), cause, plain(notPutBack.join(QStringLiteral("; ")))})};
}

// The phrase takes the prefix first and the path second, the reverse of the parameters; the
// translated texts depend on that order.
UpdateError UpdateError::invalidAppLocation(const QString& path, const QString& installPrefix) {
    return {Case::invalidAppLocation, ErrorCategory::BadInput,
            phraseOf("error.update.invalid_location", {installPrefix, path})};
}

UpdateError UpdateError::invalidURL() {
    return {Case::invalidURL, ErrorCategory::BadInput, phraseOf("error.update.invalid_url")};
}

UpdateError UpdateError::appNotFound() {
    return {Case::appNotFound, ErrorCategory::BadInput, phraseOf("error.update.app_not_found")};
}

UpdateError UpdateError::downloadFailed(const QString& reason) {
    return {Case::downloadFailed, ErrorCategory::RequestFailed,
            phraseOf("error.update.download_failed", {reason})};
}

// For a reason that has its own translation; the QString overload puts the same words into both
// versions.
UpdateError UpdateError::downloadFailed(const i18n::Phrase& reason) {
    return {Case::downloadFailed, ErrorCategory::RequestFailed,
            phraseWith("error.update.download_failed", {reason})};
}

UpdateError UpdateError::checksumUnavailable(const QString& reason) {
    return {Case::checksumUnavailable, ErrorCategory::RequestFailed,
            phraseOf("error.update.checksum_unavailable", {reason})};
}

UpdateError UpdateError::checksumUnavailable(const i18n::Phrase& reason) {
    return {Case::checksumUnavailable, ErrorCategory::RequestFailed,
            phraseWith("error.update.checksum_unavailable", {reason})};
}

UpdateError UpdateError::checksumTooLarge() {
    return {Case::checksumUnavailable, ErrorCategory::RequestFailed,
            phraseOf("error.update.checksum_too_large")};
}

UpdateError UpdateError::checksumMismatch() {
    return {Case::checksumMismatch, ErrorCategory::BadInput, phraseOf("error.update.checksum_mismatch")};
}

UpdateError UpdateError::changedAfterUnpacking() {
    return {Case::changedAfterUnpacking, ErrorCategory::Io, phraseOf("error.update.changed_after_unpacking")};
}

// Also thrown by the downloader's and installer's coroutines when their object has gone during a
// wait, not only after the user's cancel.
UpdateError UpdateError::cancelled() {
    return {Case::cancelled, ErrorCategory::Cancelled, phraseOf("error.update.cancelled")};
}

} // namespace tarnwick::update
