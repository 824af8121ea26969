// The random run: a fixed seed in CI, any other from the environment (docs/devel.md).
#include "tests/menubar/app/OperationSequenceFixture.h"

namespace tarnwick::app::sequence {
namespace {

// The fixed run of CI: short gaps, so that both wire modes end well within the program's time.
constexpr Parameters kCiRun{34733, 12, 700ms};

TEST_P(OperationSequence, ARandomRunOfOperationsLeavesEveryStepInATrueState) {
    if (!bus_ || !bus_->isRunning())
        GTEST_SKIP() << "no bus of the test's own";
    const Parameters parameters = Parameters::fromEnvironment(kCiRun);
    const QList<Step> steps = makeSequence(parameters, 4, int(kNodes.size()));
    QElapsedTimer took;
    took.start();
    run(steps, QStringLiteral("seed %1, %2 steps, gaps up to %3 ms")
                   .arg(parameters.seed)
                   .arg(parameters.steps)
                   .arg(parameters.maxGap.count()));
    std::printf("Operation sequence: seed %llu, %d steps, gaps up to %lld ms, %s wire: %.1f s\n",
                static_cast<unsigned long long>(parameters.seed), parameters.steps,
                static_cast<long long>(parameters.maxGap.count()), GetParam() ? "loose" : "tidy",
                double(took.elapsed()) / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Wire, OperationSequence, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& wire) {
                             return std::string(wire.param ? "Loose" : "Tidy");
                         });

} // namespace
} // namespace tarnwick::app::sequence
