#pragma once
// The identity sheet's random picks (hue, questions, pictures); tests give a fixed sequence.

#include <QStringList>

#include <functional>

namespace tarnwick::dashboard::identity {

class RandomSource {
public:
    // Uniform in [0, 1).
    using Unit = std::function<double()>;

    // The system's generator.
    RandomSource();
    explicit RandomSource(Unit unit);

    double unit() const;
    // Uniform in [0, bound); 0 for a bound below 1.
    int below(int bound) const;
    // Fisher-Yates with below().
    QStringList shuffled(QStringList list) const;

private:
    Unit unit_;
};

} // namespace tarnwick::dashboard::identity
