#pragma once
// The five-question vision test of the identity sheet: the card shows one of nine numbers and
// the user picks it from three. Main thread; one per opened sheet.

#include "dashboard/identity/RandomSource.h"

#include <QObject>
#include <QStringList>

namespace tarnwick::dashboard::identity {

class VisionTest : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuestions = 5;

    explicit VisionTest(RandomSource random = {}, QObject* parent = nullptr);

    // "520", "517", "919", "888", "233", "555", "668", "222", "111".
    static const QStringList& allNumbers();

    // Start and retry: a new run from its first question.
    void startTest();
    // Counts a right answer; the fifth answer completes the run, the others draw the next question.
    void selectOption(const QString& option);
    // Back to the idle panel; the other values keep their content until the next start.
    void close();

    bool isTestActive() const { return active_; }
    int currentQuestion() const { return question_; }
    int correctCount() const { return correct_; }
    bool testCompleted() const { return completed_; }
    const QString& currentAnswer() const { return answer_; }
    const QStringList& options() const { return options_; }

    // A question is open: the card shows its number and ignores taps.
    bool isAsking() const { return active_ && !completed_; }
    // Four or five right answers.
    bool passed() const { return correct_ > 3; }

Q_SIGNALS:
    void changed();
    // A new question was drawn for an answer (not for the start of a run): the card fades to it.
    void nextQuestionDrawn();

private:
    void nextQuestion();

    RandomSource random_;
    bool active_ = false;
    int question_ = 0;
    int correct_ = 0;
    bool completed_ = false;
    QString answer_;
    QStringList options_;
};

} // namespace tarnwick::dashboard::identity
