#pragma once
// A file's bytes read in place through a read-only mapping, for large files read once: no copy
// of them is made in fresh memory, which costs more than the read itself.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace tarnwick::files {

// Another program may rewrite or shorten the file while it is mapped. A read past its new end
// then finds zeros instead of ending the process (a bus error otherwise), and `intact()` says
// the bytes can no longer be trusted: the reader drops what it made of them. Only the thread
// that opened it should read it, and only while it lives.
class MappedFile {
public:
    // None when the file cannot be opened or its size read, or is larger than `maxBytes`. A file
    // that cannot be mapped (an empty one, a special file system) is read into memory instead.
    static std::optional<MappedFile> open(const QString& path, qint64 maxBytes);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view view() const noexcept { return {data_, size_}; }
    // The bytes without a copy: valid only while this file lives.
    QByteArray bytes() const { return QByteArray::fromRawData(data_, static_cast<qsizetype>(size_)); }
    bool isMapped() const noexcept { return slot_ >= 0; }
    // False when a read of the mapping found the file shorter than it was when opened, or the
    // file's size or modification time changed since. A copy is always intact.
    bool intact() const;

private:
    MappedFile() = default;

    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mappedLength_ = 0;
    int slot_ = -1; // the guarded range of the mapping; -1 when the bytes are a copy
    int fd_ = -1;
    timespec modified_{};
    QByteArray copy_;
};

} // namespace tarnwick::files
