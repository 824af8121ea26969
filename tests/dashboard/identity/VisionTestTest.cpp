// The vision test's runs with a fixed random source.
#include "dashboard/identity/VisionTest.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick::dashboard::identity;

namespace {

// A repeating sequence of unit values.
RandomSource sequence(QList<double> values) {
    auto position = std::make_shared<qsizetype>(0);
    return RandomSource([values, position] { return values.at((*position)++ % values.size()); });
}

// Plays one full run of a test already started, with the first rightAnswers questions right and
// the others wrong. A failed ASSERT leaves only this helper, so the calling test goes on after it.
void answer(VisionTest& test, int rightAnswers) {
    for (int q = 0; q < VisionTest::kQuestions; ++q) {
        ASSERT_TRUE(test.isAsking());
        EXPECT_EQ(test.currentQuestion(), q);
        const QString answer = test.currentAnswer();
        // Ends up as the last option that is not the answer; with three distinct options there is
        // one in each question.
        QString wrong;
        for (const QString& option : test.options()) {
            if (option != answer)
                wrong = option;
        }
        test.selectOption(q < rightAnswers ? answer : wrong);
    }
}

} // namespace

TEST(VisionTest, EveryQuestionOffersThreeDistinctNumbersWithTheAnswer) {
    // Seven values for five questions, so the draws start at shifting places in the sequence. The
    // values include 0.0 and 0.999, the two ends of the range.
    VisionTest test(sequence({0.1, 0.93, 0.5, 0.0, 0.72, 0.31, 0.999}));
    EXPECT_FALSE(test.isTestActive());
    test.startTest();
    QStringList answers;
    for (int q = 0; q < VisionTest::kQuestions; ++q) {
        const QStringList options = test.options();
        ASSERT_EQ(options.size(), 3);
        EXPECT_EQ(QSet<QString>(options.begin(), options.end()).size(), 3);
        EXPECT_TRUE(options.contains(test.currentAnswer()));
        for (const QString& option : options)
            EXPECT_TRUE(VisionTest::allNumbers().contains(option));
        answers << test.currentAnswer();
        test.selectOption(test.currentAnswer());
    }
    EXPECT_TRUE(test.testCompleted());
    // The index stays on the last question, 4, and does not move on to 5 when the run is complete.
    EXPECT_EQ(test.currentQuestion(), 4);
    EXPECT_EQ(test.correctCount(), 5);
    EXPECT_TRUE(test.passed());
}

TEST(VisionTest, FourRightPassAndThreeFail) {
    // Four out of five is the lowest passing score, so the cases sit on both sides of that limit
    // and at both extremes.
    const struct {
        int right;
        bool passed;
    } cases[] = {{5, true}, {4, true}, {3, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.right);
        VisionTest test(sequence({0.2, 0.6, 0.4, 0.8}));
        test.startTest();
        answer(test, c.right);
        EXPECT_TRUE(test.testCompleted());
        EXPECT_FALSE(test.isAsking());
        EXPECT_EQ(test.correctCount(), c.right);
        EXPECT_EQ(test.passed(), c.passed);
        // Late clicks after the result count nothing.
        test.selectOption(test.currentAnswer());
        EXPECT_EQ(test.correctCount(), c.right);
    }
}

TEST(VisionTest, RetryAndCloseResetOnlyWhatTheyShould) {
    VisionTest test(sequence({0.3, 0.7, 0.1}));
    // The signal marks a follow-up question only. Starting sends none, and of the five answers the
    // last ends the run instead, which makes four.
    QSignalSpy drawn(&test, &VisionTest::nextQuestionDrawn);
    test.startTest();
    EXPECT_EQ(drawn.count(), 0);
    answer(test, 3);
    EXPECT_EQ(drawn.count(), 4);
    test.startTest(); // retry
    EXPECT_TRUE(test.isAsking());
    EXPECT_EQ(test.correctCount(), 0);
    EXPECT_EQ(test.currentQuestion(), 0);
    answer(test, 5);
    // Closing ends the run but leaves the score; the reset happens in startTest.
    test.close();
    EXPECT_FALSE(test.isTestActive());
    EXPECT_EQ(test.correctCount(), 5); // kept until the next start
    test.startTest();
    EXPECT_EQ(test.correctCount(), 0);
    EXPECT_EQ(test.currentQuestion(), 0);
    EXPECT_FALSE(test.testCompleted());
}

TEST(RandomSource, StaysInRangeWhateverTheSourceGives) {
    // A source may give values outside the range from 0 up to 1. Here 1.0 would scale to 9, one
    // past the end, and gives 0; -0.5 gives 0 too; 0.999999 scales to 8.99 and gives 8.
    RandomSource broken(sequence({1.0, -0.5, 0.999999}));
    EXPECT_EQ(broken.below(9), 0);
    EXPECT_EQ(broken.below(9), 0);
    EXPECT_EQ(broken.below(9), 8);
    // An empty range has no valid result, so 0 is returned; callers must not use it as an index
    // into an empty list.
    EXPECT_EQ(broken.below(0), 0);
    // Without a given source the values are truly random, so only the bounds can be checked.
    RandomSource system;
    for (int i = 0; i < 100; ++i) {
        const int n = system.below(9);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, 9);
    }
}
