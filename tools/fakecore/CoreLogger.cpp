/*
 * Formats log events as text lines and passes them on in two ways: log writes a line to the output
 * when the threshold allows it, and emits the logged signal without looking at the threshold.
 * formatLine joins time, level and message, and formatValue quotes the message when needed.
 */
#include "tools/fakecore/CoreLogger.h"

#include "tools/fakecore/Utf8.h"

#include <chrono>

namespace tarnwick::fakecore {

namespace {

// Spaces, colons and bytes outside ASCII all ask for quotes; an empty text does not and is printed
// as nothing after "msg=".
bool needsQuoting(std::string_view text) {
    for (const char ch : text) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '-' || ch == '.' || ch == '_' || ch == '/' || ch == '@' || ch == '^' ||
                        ch == '+';
        if (!ok)
            return true;
    }
    return false;
}

// Control characters, the soft hyphen, the line and paragraph separators and the byte order mark
// count as unprintable; every other code passes.
bool isPrintable(char32_t code) {
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
        return false;
    return code != 0xAD && code != 0x2028 && code != 0x2029 && code != 0xFEFF;
}

// strconv.Quote: printable runes kept, the rest escaped.
std::string goQuote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Rune rune = decodeUtf8(text, i);
        // A byte that is not valid UTF-8 is escaped by itself, 0xFF as \xff, and decoding resumes
        // at the very next byte.
        if (!rune.valid) {
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
            ++i;
            continue;
        }
        const char32_t c = rune.code;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        default:
            if (isPrintable(c)) {
                out.append(text.substr(i, rune.length));
            } else if (c < 0x80) {
                out += "\\x";
                out += kHex[(c >> 4) & 0xF];
                out += kHex[c & 0xF];
            } else {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += kHex[(c >> shift) & 0xF];
            }
        }
        i += rune.length;
    }
    out += '"';
    return out;
}

} // namespace

std::string_view levelName(CoreLogLevel level) {
    switch (level) {
    case CoreLogLevel::Debug:
        return "debug";
    case CoreLogLevel::Info:
        return "info";
    case CoreLogLevel::Warning:
        return "warning";
    case CoreLogLevel::Error:
        return "error";
    case CoreLogLevel::Fatal:
        return "fatal";
    case CoreLogLevel::Silent:
        return "silent";
    }
    // Reached only by a value that is not one of the enumerators.
    return "info";
}

std::optional<CoreLogLevel> parseLogLevel(std::string_view text) {
    if (text == "debug")
        return CoreLogLevel::Debug;
    if (text == "info")
        return CoreLogLevel::Info;
    if (text == "warning")
        return CoreLogLevel::Warning;
    if (text == "error")
        return CoreLogLevel::Error;
    if (text == "silent")
        return CoreLogLevel::Silent;
    return std::nullopt;
}

CoreLogger::CoreLogger(std::FILE* out, QObject* parent)
    : QObject(parent)
    , out_(out) {}

std::string CoreLogger::formatValue(std::string_view message) {
    return needsQuoting(message) ? goQuote(message) : std::string(message);
}

std::string CoreLogger::formatLine(WallTime when, CoreLogLevel level, std::string_view message) {
    std::string line = "time=\"" + logTimestamp(when) + "\" level=";
    line += levelName(level);
    line += " msg=";
    line += formatValue(message);
    line += '\n';
    return line;
}

void CoreLogger::log(CoreLogLevel level, std::string_view message) {
    // Levels compare by number, so at threshold Warning (2) an Info event (1) is dropped and an
    // Error (3) is printed. Fatal passes even at Silent.
    const bool printed =
        level == CoreLogLevel::Fatal || (threshold_ != CoreLogLevel::Silent && level >= threshold_);
    if (printed && out_) {
        // Building the line first sends it in one write, and the flush shows it at once to a
        // reader on a pipe.
        const std::string line = formatLine(std::chrono::system_clock::now(), level, message);
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fflush(out_);
    }
    // Debug to Error are emitted even when nothing was printed or there is no output; Fatal goes
    // to the output alone. QByteArray copies the text, so the view need not outlive this call.
    if (level <= CoreLogLevel::Error)
        Q_EMIT logged(static_cast<int>(level),
                      QByteArray(message.data(), static_cast<qsizetype>(message.size())));
}

void CoreLogger::plain(std::string_view text) {
    if (!out_)
        return;
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

} // namespace tarnwick::fakecore

#include "moc_CoreLogger.cpp"
