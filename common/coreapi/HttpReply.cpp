#include "common/coreapi/HttpReply.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/ReplyBuffer.h"
#include "common/coreapi/Utf8.h"
#include "common/text/BlankTrim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

namespace tarnwick::api {

namespace {

constexpr std::string_view kHeaderEnd("\r\n\r\n");
constexpr std::string_view kLineEnd("\r\n");

// Where `needle` starts in `bytes` at or after `from`, or -1. QByteArrayView::indexOf takes a
// general search of hundreds of instructions even for a byte or two, and every reply's head is
// searched a dozen times: 20,000 location look-ups at a first start.
qsizetype find(QByteArrayView bytes, std::string_view needle, qsizetype from = 0) {
    const std::size_t at = std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size()))
                               .find(needle, static_cast<std::size_t>(from));
    return at == std::string_view::npos ? -1 : static_cast<qsizetype>(at);
}

bool isHeaderName(QByteArrayView name, QByteArrayView lowerCase) {
    return name.size() == lowerCase.size() && name.compare(lowerCase, Qt::CaseInsensitive) == 0;
}
// Room kept after a body whose size is known: the last chunk's marker, and the padding a JSON
// parser reads past the end, so that the body is parsed where it lies.
constexpr qsizetype kSpareAfterBody = 64;
// A body of unknown size grows a quarter at a time up to this, then eightfold.
constexpr qsizetype kGrowInStepsUpTo = 1024 * 1024;
constexpr qsizetype kLargeGrowth = 8;

// A whole status code: optional sign, then decimal digits only, within 64 bits.
std::optional<qint64> parseStatusCode(QByteArrayView field) {
    bool negative = false;
    if (!field.isEmpty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field = field.sliced(1);
    }
    if (field.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<quint64>(c - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative)
        return value == quint64(std::numeric_limits<qint64>::max()) + 1 ? std::numeric_limits<qint64>::min()
                                                                        : -static_cast<qint64>(value);
    return static_cast<qint64>(value);
}

// The status of a reply: its first line split at single spaces must have three fields or more.
std::optional<qint64> statusOf(QByteArrayView reply) {
    const qsizetype lineEnd = find(reply, kLineEnd);
    const QByteArrayView line = lineEnd < 0 ? reply : reply.first(lineEnd);
    // Three fields or more: two spaces at least; the code is what lies between the first two.
    const qsizetype first = find(line, " ");
    const qsizetype second = first < 0 ? -1 : find(line, " ", first + 1);
    if (second < 0)
        return std::nullopt;
    return parseStatusCode(line.sliced(first + 1, second - first - 1));
}

} // namespace

QString coreMessageIn(QByteArrayView body) {
    if (!isValidUtf8(body))
        return {};
    QString text;
    const QByteArrayView trimmed = text::trimSpacesAndTabs(body);
    if (trimmed.startsWith('{')) {
        const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray());
        text = document.object().value(QLatin1String("message")).toString();
    } else if (!trimmed.startsWith('<')) {
        text = QString::fromUtf8(body); // "404 page not found", a parse error's text
    }
    // One line of plain words: control and format characters (direction overrides among them)
    // would let a core's text lay itself out as something else.
    QString shown;
    shown.reserve(std::min<qsizetype>(text.size(), kMaxCoreMessageLength + 1));
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                            category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        shown += hidden ? QChar(u' ') : c;
        if (shown.size() > kMaxCoreMessageLength * 2)
            break;
    }
    shown = shown.simplified();
    if (shown.size() > kMaxCoreMessageLength) {
        shown.truncate(kMaxCoreMessageLength - 1);
        if (shown.back().isHighSurrogate())
            shown.chop(1);
        shown += QChar(0x2026);
    }
    return shown;
}

ReplyClass replyClassFor(const QString& path) {
    if (path == QLatin1String("/proxies") || path == QLatin1String("/connections") ||
        path == QLatin1String("/group") || path.startsWith(QLatin1String("/providers")))
        return ReplyClass::largeReply;
    if (path == QLatin1String("/traffic") || path == QLatin1String("/memory"))
        return ReplyClass::sampleStream;
    return ReplyClass::ordinary;
}

qsizetype replyCap(ReplyClass replyClass) {
    switch (replyClass) {
    case ReplyClass::largeReply:
        return 64 * 1024 * 1024; // ten thousand connections are 7-9 MB of JSON
    case ReplyClass::sampleStream:
        return 8 * 1024;
    case ReplyClass::ordinary:
        break;
    }
    return 4 * 1024 * 1024;
}

ReplyHead parseReplyHead(QByteArrayView head) {
    ReplyHead parsed;
    parsed.status = statusOf(head);
    qsizetype pos = find(head, kLineEnd);
    while (pos >= 0 && pos + 2 < head.size()) {
        const qsizetype start = pos + 2;
        const qsizetype end = find(head, kLineEnd, start);
        const QByteArrayView line = head.sliced(start, (end < 0 ? head.size() : end) - start);
        pos = end;
        const qsizetype colon = find(line, ":");
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = text::trimSpacesAndTabs(line.sliced(colon + 1));
        if (isHeaderName(name, "transfer-encoding")) {
            // The last coding says how the body ends.
            const qsizetype comma = value.lastIndexOf(',');
            parsed.chunked = text::trimSpacesAndTabs(comma < 0 ? value : value.sliced(comma + 1))
                                 .compare("chunked", Qt::CaseInsensitive) == 0;
        } else if (isHeaderName(name, "connection")) {
            QByteArrayView rest = value;
            while (!rest.isEmpty()) {
                const qsizetype comma = rest.indexOf(',');
                const QByteArrayView option = comma < 0 ? rest : rest.first(comma);
                if (text::trimSpacesAndTabs(option).compare("close", Qt::CaseInsensitive) == 0)
                    parsed.closesConnection = true;
                rest = comma < 0 ? QByteArrayView() : rest.sliced(comma + 1);
            }
        } else if (isHeaderName(name, "content-length")) {
            const std::optional<qint64> length = parseStatusCode(value);
            if (!length || *length < 0 || value.front() == '+' ||
                (parsed.contentLength && *parsed.contentLength != *length)) {
                parsed.badContentLength = true;
            } else {
                parsed.contentLength = length;
            }
        }
    }
    if (parsed.badContentLength)
        parsed.contentLength.reset();
    return parsed;
}

ReplyReader::ReplyReader(ReplyClass replyClass)
    : class_(replyClass)
    , cap_(replyCap(replyClass))
    , scanner_(replyClass == ReplyClass::sampleStream) {}

ReplyReader::ReplyReader(ReplyClass replyClass, qsizetype cap, qsizetype decodedLimit)
    : class_(replyClass)
    , cap_(cap)
    , decodedLimit_(decodedLimit)
    , scanner_(replyClass == ReplyClass::sampleStream) {}

void ReplyReader::reuseBuffer(QByteArray buffer) {
    Q_ASSERT(bytes_.isEmpty());
    buffer.resize(0);
    bytes_ = std::move(buffer);
}

bool ReplyReader::append(QByteArrayView chunk) {
    const qsizetype oldSize = bytes_.size();
    bytes_.append(chunk);
    return afterAppend(oldSize);
}

char* ReplyReader::receiveRoom(qsizetype size) {
    Q_ASSERT(roomFrom_ < 0 && size > 0);
    roomFrom_ = bytes_.size();
    if (growsWithoutKnownSize())
        roomForMoreChunks(roomFrom_ + size);
    // Grown as appending would grow it; within the room a reply's size reserved, not at all. The
    // new bytes are not cleared.
    bytes_.resize(roomFrom_ + size);
    return bytes_.data() + roomFrom_;
}

qsizetype ReplyReader::nextRoomSize() {
    // Not capacity(): that counts from the allocation's start, which may lie before the data.
    const qsizetype spare = bytes_.isDetached() ? bytes_.data_ptr().freeSpaceAtEnd() : 0;
    const qsizetype beforeCap = cap_ - bytes_.size();
    return std::max(kReceiveRoomBytes, std::min({spare, beforeCap, kLargeReceiveRoomBytes}));
}

bool ReplyReader::received(qsizetype n) {
    Q_ASSERT(roomFrom_ >= 0);
    const qsizetype oldSize = std::exchange(roomFrom_, -1);
    bytes_.truncate(oldSize + std::max<qsizetype>(n, 0));
    if (n <= 0)
        return false;
    return afterAppend(oldSize);
}

bool ReplyReader::afterAppend(qsizetype oldSize) {
    if (!bodyStart_) {
        const qsizetype headerEnd = static_cast<qsizetype>(kHeaderEnd.size());
        const qsizetype from = std::max<qsizetype>(0, oldSize - (headerEnd - 1));
        const qsizetype end = find(QByteArrayView(bytes_).sliced(from), kHeaderEnd);
        if (end < 0)
            return bytes_.size() >= cap_;
        bodyStart_ = from + end + headerEnd;
        readHeaders(QByteArrayView(bytes_).first(*bodyStart_));
    }
    return afterHeaders();
}

void ReplyReader::peerClosed() {
    if (bodyStart_ && framing_ == Framing::untilClose && !malformed_ && bytes_.size() < cap_)
        complete_ = true;
}

void ReplyReader::readHeaders(QByteArrayView head) {
    const ReplyHead parsed = parseReplyHead(head);
    chunked_ = parsed.chunked;
    closes_ = parsed.closesConnection;
    if (parsed.badContentLength)
        malformed_ = true;
    if (!parsed.status) {
        malformed_ = true; // no reply to wait for
        return;
    }
    const qint64 status = *parsed.status;
    if ((status >= 100 && status < 200) || status == 204 || status == 304) {
        framing_ = Framing::noBody;
    } else if (chunked_) {
        framing_ = Framing::chunked;
    } else if (parsed.contentLength) {
        framing_ = Framing::contentLength;
        contentLength_ = *parsed.contentLength;
        reserveFor(contentLength_);
    }
}

void ReplyReader::reserveFor(qsizetype bodyBytes) {
    // Grown once to the size the reply announces, rather than step by step (each step a copy).
    if (bodyBytes > cap_ - *bodyStart_)
        return;
    const qsizetype wanted = *bodyStart_ + bodyBytes + kSpareAfterBody;
    if (bytes_.size() + bytes_.data_ptr().freeSpaceAtEnd() >= wanted)
        return;
    // With room beyond it: the last receive asks for a whole room, and a reply polled every
    // second is a few bytes longer each time (its counters gain digits). Within the bound of a
    // kept buffer, so that the next reply finds it.
    moveToBufferOf(
        std::max(wanted, std::min(wanted + std::max(wanted / 4, kReceiveRoomBytes), keptReplyBufferLimit())));
}

bool ReplyReader::growsWithoutKnownSize() const {
    // A body in many chunks says its size nowhere; one whose first chunk is still arriving is
    // usually all in that chunk (reserveFor).
    return bodyStart_ && framing_ == Framing::chunked && scanner_.wholeChunks() > 0;
}

void ReplyReader::roomForMoreChunks(qsizetype end) {
    if (end > cap_ + kLargeReceiveRoomBytes)
        return; // a chunk the cap stops: the reply is cut there
    const qsizetype wanted = end + kSpareAfterBody;
    if (bytes_.size() + bytes_.data_ptr().freeSpaceAtEnd() >= wanted || wanted <= kGrowInStepsUpTo)
        return;
    // Grown a quarter at a time, a large body in small chunks leaves each step's buffer behind,
    // written through, where the allocator keeps it resident: tens of megabytes more than the same
    // body in one chunk. Past the first megabyte it grows eightfold, within the cap: pages become
    // resident only as the body fills them, two steps reach the cap, and a body that fills a
    // quarter of the buffer it ends in leaves it to the thread for the next reply.
    moveToBufferOf(std::max(wanted, std::min(wanted * kLargeGrowth, cap_ + kSpareAfterBody)));
}

void ReplyReader::moveToBufferOf(qsizetype room) {
    // A new buffer takes the bytes so far: growing the old one would copy all of it, megabytes of
    // the reply before, into fresh memory.
    QByteArray grown;
    grown.reserve(room);
    grown.append(bytes_.constData(), bytes_.size());
    bytes_ = std::move(grown);
}

bool ReplyReader::afterHeaders() {
    if (class_ == ReplyClass::sampleStream) {
        // The samples are lines of chunk data; two of them are enough.
        scanner_.scan(QByteArrayView(bytes_).sliced(*bodyStart_));
        return malformed_ || scanner_.lineFeeds() >= 2 || bytes_.size() >= cap_;
    }
    if (checkBody())
        return true;
    return malformed_ || bytes_.size() >= cap_;
}

bool ReplyReader::checkBody() {
    if (malformed_)
        return false;
    const QByteArrayView body = QByteArrayView(bytes_).sliced(*bodyStart_);
    switch (framing_) {
    case Framing::noBody:
        complete_ = true;
        break;
    case Framing::contentLength:
        if (contentLength_ > cap_ - *bodyStart_)
            malformed_ = true;
        else
            complete_ = body.size() >= contentLength_;
        break;
    case Framing::chunked:
        switch (scanner_.scan(body)) {
        case ChunkedBodyScanner::State::complete:
            complete_ = true;
            break;
        case ChunkedBodyScanner::State::malformed:
            malformed_ = true;
            break;
        case ChunkedBodyScanner::State::inProgress:
            if (const std::optional<qsizetype> end = scanner_.currentChunkEnd()) {
                // A chunk larger than all before it (the core's rest of a body) has its size
                // reserved; a small one among many gives no size to go by.
                if (growsWithoutKnownSize() && *end - scanner_.consumed() <= scanner_.consumed())
                    roomForMoreChunks(*bodyStart_ + *end);
                reserveFor(*end);
            }
            break;
        }
        break;
    case Framing::untilClose:
        break;
    }
    return complete_;
}

bool ReplyReader::leavesConnectionOpen() const {
    if (!complete_ || malformed_ || closes_ || class_ == ReplyClass::sampleStream)
        return false;
    const qsizetype body = bytes_.size() - *bodyStart_;
    switch (framing_) {
    case Framing::noBody:
        return body == 0;
    case Framing::contentLength:
        return body == contentLength_;
    case Framing::chunked:
        return scanner_.consumed() == body;
    case Framing::untilClose:
        break;
    }
    return false;
}

bool ReplyReader::overCap() const {
    if (class_ == ReplyClass::sampleStream || complete_)
        return false;
    if (malformed_ && bodyStart_ && framing_ == Framing::contentLength && contentLength_ > cap_ - *bodyStart_)
        return true;
    return bytes_.size() >= cap_;
}

QString ReplyReader::incompleteReason() const {
    if (!bodyStart_)
        return QStringLiteral("the header block did not end");
    if (malformed_) {
        if (framing_ == Framing::contentLength && contentLength_ > cap_ - *bodyStart_)
            return QStringLiteral("Content-Length %1 is above the reply limit of %2 bytes")
                .arg(contentLength_)
                .arg(cap_);
        return QStringLiteral("the body framing is malformed");
    }
    if (bytes_.size() >= cap_)
        return QStringLiteral("the reply is larger than %1 bytes").arg(cap_);
    return QStringLiteral("the reply ended after %1 bytes, before its body was complete").arg(bytes_.size());
}

namespace {

// Error bodies longer than this are not read for a message.
constexpr qsizetype kMaxErrorBodyBytes = 64 * 1024;

QString coreMessageOf(const ReplyReader& reader) {
    if (!reader.bodyStart())
        return {};
    QByteArrayView body = QByteArrayView(reader.bytes()).sliced(*reader.bodyStart());
    QByteArray decoded;
    if (reader.isChunked()) {
        decoded = decodeChunked(body.first(std::min(body.size(), kMaxErrorBodyBytes)), kMaxErrorBodyBytes);
        body = decoded;
    } else if (reader.framing() == ReplyReader::Framing::contentLength) {
        body = body.first(std::min<qsizetype>(body.size(), reader.contentLength()));
    }
    if (body.size() > kMaxErrorBodyBytes)
        return {};
    return coreMessageIn(body);
}

ClashAPIError notText() {
    return ClashAPIError::invalidResponse(QStringLiteral("the reply is not valid UTF-8"));
}

// The whole body, once its framing is gone.
QByteArray checkedText(QByteArray body) {
    if (!isValidUtf8(body))
        throw notText();
    return body;
}

// A sample stream stops wherever its bytes end: an unfinished last line may end inside a
// character, so it goes when its lines before are whole text.
QByteArray checkedSamples(QByteArray body) {
    if (isValidUtf8(body))
        return body;
    const qsizetype lastLine = body.lastIndexOf('\n');
    if (lastLine < 0 || !isValidUtf8(QByteArrayView(body).first(lastLine + 1)))
        throw notText();
    body.truncate(lastLine + 1);
    return body;
}

// Where the body of a finished reply is and how it is framed, after every check.
struct BodyPlan {
    enum class Form { empty, plain, chunked, streamSamples, maybeChunked };
    Form form = Form::empty;
    qsizetype start = 0;
    qsizetype length = 0;
};

BodyPlan planBody(const ReplyReader& reader) {
    const QByteArray& reply = reader.bytes();
    // Before the text check: a reply cut at the cap may end inside a character.
    if (reader.overCap())
        throw ClashAPIError::replyTooLarge(reader.cap(), reader.incompleteReason());
    // The head alone: a chunked body is text only once its size lines are gone, and a chunk
    // boundary may fall inside a character.
    if (!isValidUtf8(reader.bodyStart() ? QByteArrayView(reply).first(*reader.bodyStart())
                                        : QByteArrayView(reply)))
        throw notText();
    const std::optional<qint64> status = statusOf(reply);
    if (!status) {
        throw ClashAPIError::invalidResponse(reply.isEmpty()
                                                 ? QStringLiteral("nothing was received")
                                                 : QStringLiteral("the status line is malformed"));
    }
    if (*status < 200 || *status > 299)
        throw ClashAPIError::httpError(*status, {}, coreMessageOf(reader));
    if (!reader.bodyStart())
        throw ClashAPIError::invalidResponse(reader.incompleteReason());

    const qsizetype start = *reader.bodyStart();
    const qsizetype length = reply.size() - start;
    if (reader.replyClass() == ReplyClass::sampleStream)
        return {BodyPlan::Form::streamSamples, start, length};
    if (!reader.bodyComplete())
        throw ClashAPIError::invalidResponse(reader.incompleteReason());
    switch (reader.framing()) {
    case ReplyReader::Framing::noBody:
        return {};
    case ReplyReader::Framing::contentLength:
        return {BodyPlan::Form::plain, start, reader.contentLength()};
    case ReplyReader::Framing::chunked:
        return {BodyPlan::Form::chunked, start, length}; // its framing was checked
    case ReplyReader::Framing::untilClose:
        break;
    }
    return {BodyPlan::Form::maybeChunked, start, length};
}

// A decoded body above the client's limit was cut short by the decoder: not a reply to use.
void checkDecodedSize(qsizetype size, qsizetype limit) {
    if (size > limit)
        throw ClashAPIError::replyTooLarge(
            limit, QStringLiteral("the decoded body is larger than %1 bytes").arg(limit));
}

// Bodies that may or may not be chunked keep their raw bytes when nothing decodes.
QByteArray decodedOrRaw(QByteArrayView body, bool chunked, qsizetype limit) {
    if (chunked || looksChunked(body)) {
        QByteArray decoded = decodeChunked(body, limit);
        checkDecodedSize(decoded.size(), limit);
        if (!decoded.isEmpty())
            return decoded;
    }
    return body.toByteArray();
}

} // namespace

QByteArray finishReply(const ReplyReader& reader) {
    const BodyPlan plan = planBody(reader);
    const QByteArrayView body = QByteArrayView(reader.bytes()).sliced(plan.start, plan.length);
    switch (plan.form) {
    case BodyPlan::Form::empty:
        return {};
    case BodyPlan::Form::plain:
        return checkedText(body.toByteArray());
    case BodyPlan::Form::chunked: {
        QByteArray decoded = decodeChunked(body, reader.decodedLimit()); // empty means an empty body
        checkDecodedSize(decoded.size(), reader.decodedLimit());
        return checkedText(std::move(decoded));
    }
    case BodyPlan::Form::streamSamples:
        return checkedSamples(decodedOrRaw(body, reader.isChunked(), reader.decodedLimit()));
    case BodyPlan::Form::maybeChunked:
        break;
    }
    return checkedText(decodedOrRaw(body, false, reader.decodedLimit()));
}

QByteArray finishReply(ReplyReader&& reader) {
    const BodyPlan plan = planBody(reader);
    switch (plan.form) {
    case BodyPlan::Form::empty:
        keepReplyBuffer(reader.takeBytes());
        return {};
    case BodyPlan::Form::plain: {
        QByteArray bytes = reader.takeBytes();
        bytes.remove(0, plan.start); // drops the head without moving the body
        bytes.truncate(plan.length);
        return checkedText(std::move(bytes));
    }
    case BodyPlan::Form::chunked: {
        const qsizetype limit = reader.decodedLimit();
        QByteArray bytes = reader.takeBytes();
        decodeChunkedInPlace(bytes, plan.start, limit);
        checkDecodedSize(bytes.size(), limit);
        return checkedText(std::move(bytes));
    }
    case BodyPlan::Form::streamSamples:
    case BodyPlan::Form::maybeChunked:
        break;
    }
    QByteArray body = finishReply(static_cast<const ReplyReader&>(reader));
    // The body is a new array: the buffer it came in, megabytes after a large reply, goes back to
    // the thread, or the next large reply is received into fresh pages.
    keepReplyBuffer(reader.takeBytes());
    return body;
}

} // namespace tarnwick::api
