#pragma once
// The vision test's panel under the card: the start button, the open question with its three
// numbers, or the result with retry and close. It shows the test's state and calls back into it.

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class QHBoxLayout;

namespace tarnwick::dashboard::identity {

class VisionTest;

class VisionTestSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    VisionTestSection(VisionTest& test, double hue, QWidget* parent = nullptr);

    enum class Panel { idle, asking, completed };
    Panel panel() const;
    // The option buttons of the open question, in order.
    QList<QPushButton*> optionButtons() const;
    QPushButton* startButton() const { return start_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* closeButton() const { return close_; }
    QString questionText() const;
    QString resultText() const;
    // "checkmark.circle.fill" or "xmark.circle.fill".
    QString resultSymbol() const { return resultSymbol_; }

private:
    void render();

    VisionTest& test_;
    double hue_;
    QStackedWidget* pages_;
    QPushButton* start_;
    QLabel* question_;
    QHBoxLayout* optionRow_;
    QList<QPushButton*> options_;
    QLabel* resultIcon_;
    QLabel* result_;
    QPushButton* retry_;
    QPushButton* close_;
    QString resultSymbol_;
};

} // namespace tarnwick::dashboard::identity
