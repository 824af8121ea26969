#pragma once
// The process CPU clock for benchmarks whose code starts threads or hands work to workers: Google
// Benchmark's own CPU time counts the calling thread only. Such a benchmark times each iteration
// with a `ProcessCpuIteration` and is registered with `->UseManualTime()`: its "Time" column is
// then the process CPU per iteration, its name ends in "/manual_time" and its label reads
// "process-cpu" ("CPU" stays the calling thread's alone).
//
//   for (auto _ : state) {
//       bench::ProcessCpuIteration timed(state);
//       ...
//   }
//   BENCHMARK(X)->UseManualTime();

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>

namespace tarnwick::bench {

// Every thread of this process, in seconds.
inline double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Child processes waited for so far (user and system), in seconds.
inline double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Sets the iteration's manual time to the process CPU spent while it lives; with `children`, the
// CPU of child processes ended and waited for in that time too.
class ProcessCpuIteration {
public:
    explicit ProcessCpuIteration(benchmark::State& state, bool children = false)
        : state_(state)
        , children_(children)
        , start_(now()) {}
    ProcessCpuIteration(const ProcessCpuIteration&) = delete;
    ProcessCpuIteration& operator=(const ProcessCpuIteration&) = delete;
    ~ProcessCpuIteration() {
        state_.SetIterationTime(now() - start_);
        state_.SetLabel(children_ ? "process+children-cpu" : "process-cpu");
    }

private:
    double now() const { return processCpuSeconds() + (children_ ? childrenCpuSeconds() : 0.0); }

    benchmark::State& state_;
    bool children_;
    double start_;
};

} // namespace tarnwick::bench
