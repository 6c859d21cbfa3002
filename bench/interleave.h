// Interleaved timing for the benchmarks that compare: every round times each
// contender once, one after the other (the starting contender rotates), so
// that a shared machine's slow spells fall on all of them alike; the figures
// are medians over the rounds with their spread (lowest and highest), and a
// ratio of two contenders is taken round by round, from the same round's
// times, before its median.
#ifndef TARVOLIN_BENCH_INTERLEAVE_H
#define TARVOLIN_BENCH_INTERLEAVE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tarvolin::bench {

struct contender {
    std::string name;
    std::function<double()> run;  // one pass over the inputs; returns a value that uses the results
};

// seconds[c][r]: contender c in round r.
struct timings {
    std::vector<std::string> names;
    std::vector<std::vector<double>> seconds;
};

inline timings interleave(const std::vector<contender>& contenders, int rounds) {
    timings t;
    const std::size_t n = contenders.size();
    t.seconds.assign(n, std::vector<double>(rounds));
    for (const contender& c : contenders) t.names.push_back(c.name);
    volatile double sink = 0.0;
    for (const contender& c : contenders) sink = sink + c.run();  // warm caches and tables, untimed
    for (int r = 0; r < rounds; r++) {
        for (std::size_t i = 0; i < n; i++) {
            const std::size_t c = (i + r) % n;
            const auto start = std::chrono::steady_clock::now();
            sink = sink + contenders[c].run();
            const auto end = std::chrono::steady_clock::now();
            t.seconds[c][r] = std::chrono::duration<double>(end - start).count();
        }
    }
    return t;
}

// Median, lowest and highest of a sample.
struct spread {
    double median, low, high;
};

inline spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return {median, v.front(), v.back()};
}

// The round-by-round ratio of contenders a and b.
inline spread ratio_of(const timings& t, std::size_t a, std::size_t b) {
    std::vector<double> q;
    for (std::size_t r = 0; r < t.seconds[a].size(); r++) q.push_back(t.seconds[a][r] / t.seconds[b][r]);
    return spread_of(q);
}

inline std::size_t index_of(const timings& t, const std::string& name) {
    return static_cast<std::size_t>(std::find(t.names.begin(), t.names.end(), name) - t.names.begin());
}

}  // namespace tarvolin::bench

#endif
