// The update benchmarks' ratios to the serial glibc floor, gathered over the run and printed at
// its end beside the CPU model (bench_main.cpp), so that one look at a run says whether the
// updates are at their floor.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

constexpr double kFloorRatioGoal = 1.1;

struct FloorRatio {
    double updateNs, floorNs;
};
inline std::map<std::string, std::vector<FloorRatio>> FloorRatios;

inline void RecordFloorRatio(const char* name, double updateNs, double floorNs) {
    FloorRatios[name].push_back({updateNs, floorNs});
}

}  // namespace bench
