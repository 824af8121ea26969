/*
 * Matches a file's leading bytes against known signatures: ELF first, where word size, processor
 * and byte order must also fit this build, then scripts, then packed formats.
 */
#include "menubar/core/CoreFileKind.h"

#include <QFile>

#include <elf.h>

namespace tarnwick::core {

namespace {

// Taken from this build's pointer size, so a 32-bit build classes a 64-bit core as otherMachine
// even on a 64-bit system.
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

constexpr quint16 thisMachine() {
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__i386__)
    return EM_386;
#elif defined(__arm__)
    return EM_ARM;
#elif defined(__riscv)
    return EM_RISCV;
#elif defined(__powerpc64__)
    return EM_PPC64;
#elif defined(__s390x__)
    return EM_S390;
#else
    return EM_NONE;
#endif
}

// The size test must come first: first() requires that many bytes, and a short head simply does
// not match.
bool startsWith(QByteArrayView head, QByteArrayView magic) {
    return head.size() >= magic.size() && head.first(magic.size()) == magic;
}

} // namespace

CoreFileKind classifyCoreFile(QByteArrayView head) {
    // The literal is split because a hex escape swallows following hex digits, and E is one.
    if (startsWith(head, QByteArrayView("\x7f"
                                        "ELF",
                                        4))) {
        // e_ident[EI_CLASS], e_ident[EI_DATA], then e_machine at 18 in the file's byte order.
        if (head.size() < 20)
            return CoreFileKind::notAProgram;
        // Without the cast, a signed char holding 0xB7 (AArch64 is 183) would widen to -73 and
        // spoil the number put together below.
        const auto byte = [&](qsizetype i) { return static_cast<quint8>(head[i]); };
        const bool little = byte(EI_DATA) == ELFDATA2LSB;
        const quint16 machine =
            little ? quint16(byte(18) | (byte(19) << 8)) : quint16((byte(18) << 8) | byte(19));
        // Byte order is compared as well because EM_PPC64 covers both little-endian and big-endian
        // programs.
        const bool matches = byte(EI_CLASS) == kElfClass && machine == thisMachine() &&
                             little == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
        return matches ? CoreFileKind::program : CoreFileKind::otherMachine;
    }
    if (startsWith(head, "#!"))
        return CoreFileKind::program;
    static const QByteArrayView packed[] = {
        QByteArrayView("\x1f\x8b", 2), // gzip
        QByteArrayView("\xfd"
                       "7zXZ",
                       5),                     // xz
        QByteArrayView("BZh", 3),              // bzip2
        QByteArrayView("\x28\xb5\x2f\xfd", 4), // zstd
        QByteArrayView("PK\x03\x04", 4),       // zip
    };
    for (QByteArrayView magic : packed) {
        if (startsWith(head, magic))
            return CoreFileKind::compressed;
    }
    return CoreFileKind::notAProgram;
}

std::optional<CoreFileKind> coreFileProblem(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty file, or a read that fails after opening, gives an empty head and so notAProgram.
    const CoreFileKind kind = classifyCoreFile(file.read(64));
    if (kind == CoreFileKind::program)
        return std::nullopt;
    return kind;
}

} // namespace tarnwick::core
