/*
 * Turns messages into lines in the log file and on an optional stream. A message is escaped first,
 * outside the lock; then, under the mutex, the damper decides which lines come out, and each is
 * formatted and written. The file is opened anew for each line, so after a rotation the next open
 * simply creates a fresh one.
 */
#include "helper/HelperLog.h"

#include "common/helperproto/HelperPaths.h"
#include "helper/FileUtil.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::helper {

std::optional<LogLevel> logLevelFromRawValue(std::string_view text) {
    if (text == "DEBUG")
        return LogLevel::Debug;
    if (text == "INFO")
        return LogLevel::Info;
    if (text == "WARN")
        return LogLevel::Warning;
    if (text == "ERROR")
        return LogLevel::Error;
    return std::nullopt;
}

std::string escapeControlCharacters(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The unsigned copy matters: as a signed char, a UTF-8 byte from 0x80 up would be negative
        // and pass the test below 0x20. A newline, 0x0A, becomes "\x0a".
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

HelperLog::HelperLog(std::string logDir, std::FILE* stream)
    : logDir_(std::move(logDir))
    , logPath_(logDir_ + "/" + std::string(helperproto::kLogFileName))
    , oldLogPath_(logDir_ + "/" + std::string(helperproto::kOldLogFileName))
    , stream_(stream) {}

void HelperLog::rotateIfNeeded() {
    struct stat st {};
    if (::lstat(logPath_.c_str(), &st) != 0)
        return;
    // Checked before the write, so a file of exactly 5242880 bytes still takes one more line and
    // is rotated at the one after.
    if (static_cast<std::uintmax_t>(st.st_size) <= kRotateAboveBytes)
        return;
    ::unlink(oldLogPath_.c_str());
    ::rename(logPath_.c_str(), oldLogPath_.c_str());
}

void HelperLog::log(std::string_view message, LogLevel level) {
    const auto now = std::chrono::system_clock::now();
    const std::string escaped = escapeControlCharacters(message);
    std::lock_guard lock(mutex_);
    for (const tarnwick::log::RepeatDamper::Line& entry : damper_.admit(level, kCategory, escaped, now))
        write(tarnwick::log::formatLine(now, entry.level, entry.category, entry.message));
}

void HelperLog::write(const std::string& line) {
    makeDirectories(logDir_, 0755);
    rotateIfNeeded();
    // The file first: whoever sees a line on standard output finds it in the file too.
    const int fd = ::open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // When the open fails, for instance because O_NOFOLLOW meets a symbolic link, the line still
    // reaches the stream.
    if (fd >= 0) {
        writeAll(fd, line);
        ::close(fd);
    }
    if (stream_) {
        std::fwrite(line.data(), 1, line.size(), stream_);
        std::fflush(stream_);
    }
}

} // namespace tarnwick::helper
