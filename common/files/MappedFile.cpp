#include "common/files/MappedFile.h"

#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::files {

namespace {

// The mappings being read, for the bus error handler: a file shortened under its mapping faults
// on the pages past its new end.
struct Guarded {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> shortened{false};
};
std::array<Guarded, 16> guarded;
std::mutex guardedSlots;
struct sigaction previousBusAction {};
std::uintptr_t pageSize = 4096;

// Pages of a guarded mapping past the file's end become zeros, so the read that faulted goes on;
// any other bus error goes to the handler that was there before, or ends the process as it would
// have.
void onBusError(int signalNumber, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Guarded& slot : guarded) {
        const std::uintptr_t begin = slot.begin.load();
        const std::uintptr_t end = slot.end.load();
        if (begin == 0 || address < begin || address >= end)
            continue;
        const std::uintptr_t page = address & ~(pageSize - 1);
        slot.shortened.store(true);
        if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
            return;
        break;
    }
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
        previousBusAction.sa_sigaction(signalNumber, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signalNumber);
        return;
    }
    // The default action: the faulting access runs again and ends the process; a signal sent by
    // another process is raised again.
    ::signal(signalNumber, SIG_DFL);
    if (info->si_code <= 0)
        ::raise(signalNumber);
}

void installBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = &onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
}

int takeSlot(std::uintptr_t begin, std::uintptr_t end) {
    const std::lock_guard lock(guardedSlots);
    for (std::size_t i = 0; i < guarded.size(); ++i) {
        if (guarded[i].begin.load() == 0) {
            guarded[i].shortened.store(false);
            guarded[i].end.store(end);
            guarded[i].begin.store(begin);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void releaseSlot(int slot) {
    const std::lock_guard lock(guardedSlots);
    guarded[static_cast<std::size_t>(slot)].begin.store(0);
    guarded[static_cast<std::size_t>(slot)].end.store(0);
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

std::optional<MappedFile> MappedFile::open(const QString& path, qint64 maxBytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    MappedFile file;
    file.fd_ = fd;
    file.modified_ = st.st_mtim;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (S_ISREG(st.st_mode) && size > 0) {
        installBusHandler();
        // Read ahead in one go: the pages are the page cache's, already in memory.
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
            file.slot_ = takeSlot(begin, begin + size);
            if (file.slot_ >= 0) {
                file.data_ = static_cast<const char*>(mapped);
                file.size_ = size;
                file.mappedLength_ = size;
                return file;
            }
            ::munmap(mapped, size);
        }
    }
    // Read whole instead, as a file that is not a plain one may not say its size.
    QFile reader;
    if (!reader.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return std::nullopt;
    file.copy_ = reader.read(maxBytes + 1);
    if (reader.error() != QFileDevice::NoError || file.copy_.size() > maxBytes)
        return std::nullopt;
    file.data_ = file.copy_.constData();
    file.size_ = static_cast<std::size_t>(file.copy_.size());
    return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
    , mappedLength_(std::exchange(other.mappedLength_, 0))
    , slot_(std::exchange(other.slot_, -1))
    , fd_(std::exchange(other.fd_, -1))
    , modified_(other.modified_)
    , copy_(std::move(other.copy_)) {
    if (slot_ < 0 && !copy_.isNull())
        data_ = copy_.constData();
}

MappedFile::~MappedFile() {
    if (slot_ >= 0) {
        // Unguarded first: once unmapped, the addresses may be handed to another mapping.
        releaseSlot(slot_);
        ::munmap(const_cast<char*>(data_), mappedLength_);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

bool MappedFile::intact() const {
    if (slot_ < 0)
        return true; // a copy of its own
    if (guarded[static_cast<std::size_t>(slot_)].shortened.load())
        return false;
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return false;
    return static_cast<std::size_t>(st.st_size) == size_ && sameTime(st.st_mtim, modified_);
}

} // namespace tarnwick::files
