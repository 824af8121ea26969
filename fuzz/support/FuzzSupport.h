#pragma once
// What every fuzz target shares: a process set up so that the code under test touches no file of
// the user's, and the ways a target cuts its input into pieces.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnwick::fuzz {

// The input as bytes (copied: Qt may keep a view's data beyond the call).
QByteArray bytesOf(const std::uint8_t* data, std::size_t size);

// Cuts `input` into consecutive pieces whose sizes come from `sizes` (one byte each, 1-256; once
// they run out, the rest is one piece), so that a reader sees every way its bytes can be split.
QList<QByteArrayView> splitBy(QByteArrayView input, QByteArrayView sizes);

// An input laid out as [split count n][n split sizes][stream bytes]: the stream and its sizes.
struct SplitInput {
    QByteArray sizes;
    QByteArray stream;
};
// None for an empty input.
std::optional<SplitInput> splitInput(const std::uint8_t* data, std::size_t size);

// Feeds a stream parser the input's stream in the input's pieces until it says the stream has
// ended; `take` gets what each feed hands back.
template <typename Parser, typename Take>
void feedInPieces(Parser& parser, const SplitInput& input, Take take) {
    for (const QByteArrayView piece : splitBy(input.stream, input.sizes)) {
        take(parser.feed(piece));
        if (parser.state() == Parser::State::ended)
            break;
    }
}

// Runs `decode`; the error it throws for input it refuses (`Refusal`) is the expected outcome.
template <typename Refusal, typename Decode> void attempt(Decode&& decode) {
    try {
        decode();
    } catch (const Refusal&) {
    }
}

// Points the app's folders (data, runtime, home, config) into a private temporary folder; the
// default LLVMFuzzerInitialize calls it after making a QCoreApplication.
void redirectAppFolders();

// Aborts with a message when `condition` is false: a property the code promises, not a crash
// the sanitizers would see by themselves.
void require(bool condition, const char* what);

} // namespace tarnwick::fuzz
