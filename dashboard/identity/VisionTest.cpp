/*
 * Runs the quiz as a small state machine: startTest resets the counters and draws a question,
 * selectOption scores it and either draws the next or completes the run, and close leaves it.
 */
#include "dashboard/identity/VisionTest.h"

namespace tarnwick::dashboard::identity {

VisionTest::VisionTest(RandomSource random, QObject* parent)
    : QObject(parent)
    , random_(std::move(random)) {}

const QStringList& VisionTest::allNumbers() {
    static const QStringList numbers{QStringLiteral("520"), QStringLiteral("517"), QStringLiteral("919"),
                                     QStringLiteral("888"), QStringLiteral("233"), QStringLiteral("555"),
                                     QStringLiteral("668"), QStringLiteral("222"), QStringLiteral("111")};
    return numbers;
}

void VisionTest::startTest() {
    active_ = true;
    question_ = 0;
    correct_ = 0;
    completed_ = false;
    nextQuestion();
    Q_EMIT changed();
}

void VisionTest::selectOption(const QString& option) {
    if (!isAsking())
        return; // a late click after the run ended
    if (option == answer_)
        ++correct_;
    // question_ counts from 0, so the fifth answer arrives at 4 and the index stays there after
    // completion.
    if (question_ >= kQuestions - 1) {
        completed_ = true;
    } else {
        ++question_;
        nextQuestion();
        Q_EMIT nextQuestionDrawn();
    }
    Q_EMIT changed();
}

void VisionTest::close() {
    active_ = false;
    Q_EMIT changed();
}

// The answer is taken out before the distractors are shuffled, so the three options are distinct.
// The second shuffle keeps the answer from always standing first.
void VisionTest::nextQuestion() {
    const QStringList& numbers = allNumbers();
    answer_ = numbers.isEmpty() ? QStringLiteral("520") : numbers.at(random_.below(int(numbers.size())));
    QStringList distractors = numbers;
    distractors.removeAll(answer_);
    distractors = random_.shuffled(distractors);
    QStringList options{answer_};
    options += distractors.mid(0, 2);
    options_ = random_.shuffled(options);
}

} // namespace tarnwick::dashboard::identity

#include "moc_VisionTest.cpp"
