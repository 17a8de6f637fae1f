// How every Wine-hosted benchmark times a pair: our path and its floor run
// alternately, one repetition each in turn, so that both see the same state
// of the machine; the medians of the repetitions are compared.
//
// A figure leaves the program as one line, "RESULT {json}", which
// scripts/bench gathers into its table and into build-bench/bench.json.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace dzb {

// Nanoseconds since an arbitrary origin, from the performance counter.
inline double NowNs() noexcept
{
    static const double nsPerTick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1e9 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * nsPerTick;
}

// The factor that --scale gives every loop's length (0.1 for a quick
// look), and a loop's length under it: at least one.
inline double& LoopScale() noexcept
{
    static double scale = 1.0;
    return scale;
}

inline long Loops(long n) noexcept
{
    const double scaled = static_cast<double>(n) * LoopScale();
    return scaled < 1 ? 1 : static_cast<long>(scaled);
}

inline double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One figure: medians of our path and of its floor, in `unit`, with the
// value of every repetition.
struct Figure {
    std::string name;
    std::string unit;   // "ns", "us", "ms": what one operation costs
    double ours = 0;
    double floor = 0;
    int reps = 0;
    std::string note;   // what the floor is, in a few words
    std::vector<double> oursReps;
    std::vector<double> floorReps;
};

inline std::string JsonNumbers(const std::vector<double>& values)
{
    std::string text = "[";
    char number[32];
    for (size_t i = 0; i < values.size(); ++i) {
        std::snprintf(number, sizeof number, "%s%.6g", i ? ", " : "", values[i]);
        text += number;
    }
    return text + "]";
}

inline void Emit(const Figure& f)
{
    std::printf("RESULT {\"figure\": \"%s\", \"unit\": \"%s\", \"ours\": %.6g, \"floor\": %.6g, "
                "\"ratio\": %.4g, \"reps\": %d, \"floor_is\": \"%s\", \"ours_reps\": %s, \"floor_reps\": %s}\n",
                f.name.c_str(), f.unit.c_str(), f.ours, f.floor, f.floor > 0 ? f.ours / f.floor : 0.0,
                f.reps, f.note.c_str(), JsonNumbers(f.oursReps).c_str(), JsonNumbers(f.floorReps).c_str());
    std::fflush(stdout);
}

// The figure of two series of repetitions, in `unit` (1 unit = scale ns).
inline Figure FigureOf(const std::string& name, const std::string& note, const std::vector<double>& ours,
                       const std::vector<double>& floor, const char* unit = "ns", double scale = 1.0)
{
    Figure f{name, unit, Median(ours) / scale, Median(floor) / scale, static_cast<int>(ours.size()), note, ours,
             floor};
    for (double& v : f.oursReps) v /= scale;
    for (double& v : f.floorReps) v /= scale;
    return f;
}

// A repetition: runs its loop once and returns the cost of one operation
// in nanoseconds, or a negative number when a call failed.
using Repetition = std::function<double()>;

// One warm-up of each, then `reps` alternating repetitions (the order
// swapped every other time). False if any repetition failed.
inline bool MeasurePair(const Repetition& ours, const Repetition& floor, int reps,
                        std::vector<double>* pOurs, std::vector<double>* pFloor)
{
    if (ours() < 0 || floor() < 0) return false;
    for (int r = 0; r < reps; ++r) {
        double a, b;
        if (r % 2 == 0) {
            a = ours();
            b = floor();
        } else {
            b = floor();
            a = ours();
        }
        if (a < 0 || b < 0) return false;
        pOurs->push_back(a);
        pFloor->push_back(b);
    }
    return true;
}

// Only the figures whose name holds this text are measured (all when empty).
inline std::string& FigureFilter()
{
    static std::string filter;
    return filter;
}

inline bool Wanted(const std::string& name)
{
    return name.find(FigureFilter()) != std::string::npos;
}

// Measures and emits a figure whose values are in `unit` (1 unit = scale ns).
inline bool Pair(const std::string& name, const std::string& note, int reps, const Repetition& ours,
                 const Repetition& floor, const char* unit = "ns", double scale = 1.0)
{
    if (!Wanted(name)) return true;
    std::vector<double> a, b;
    if (!MeasurePair(ours, floor, reps, &a, &b)) {
        std::fprintf(stderr, "%s: a call failed\n", name.c_str());
        return false;
    }
    Emit(FigureOf(name, note, a, b, unit, scale));
    return true;
}

// Times `iterations` runs of `op` (which returns false on failure) and
// gives the cost of one.
template <class Op>
double PerCall(long iterations, Op&& op)
{
    const double t0 = NowNs();
    for (long i = 0; i < iterations; ++i) {
        if (!op()) return -1;
    }
    return (NowNs() - t0) / static_cast<double>(iterations);
}

}  // namespace dzb
