// Google Benchmark's main, with the CPU model in the run's context and, at the end, the update
// benchmarks' ratios to the serial glibc floor (on stderr, beside the context lines, so that
// --benchmark_format=csv or json output stays as the library writes it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "floor_summary.h"

namespace {

// "model name" of the first processor, with the vendor, family, model and stepping numbers
// (a virtual machine may name the model no closer than "AMD EPYC").
std::string CpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, name, vendor, family, model, stepping;
    auto value = [&line]() {
        const size_t colon = line.find(':');
        return colon == std::string::npos ? std::string() : line.substr(colon + 2);
    };
    while (std::getline(cpuinfo, line) && !line.empty()) {
        if (line.rfind("model name", 0) == 0) name = value();
        if (line.rfind("vendor_id", 0) == 0) vendor = value();
        if (line.rfind("cpu family", 0) == 0) family = value();
        if (line.rfind("model\t", 0) == 0) model = value();
        if (line.rfind("stepping", 0) == 0) stepping = value();
    }
    if (name.empty()) return "unknown";
    return name + " (" + vendor + " family " + family + " model " + model + " stepping " +
           stepping + ")";
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One line per update benchmark: the median over its runs of the update and of the floor.
void PrintFloorSummary(const std::string& cpu) {
    if (bench::FloorRatios.empty()) return;
    std::fprintf(stderr, "\nThe updates against the serial glibc floor, on %s:\n", cpu.c_str());
    for (const auto& [name, runs] : bench::FloorRatios) {
        std::vector<double> update, floor, ratio;
        for (const bench::FloorRatio& r : runs) {
            update.push_back(r.updateNs);
            floor.push_back(r.floorNs);
            ratio.push_back(r.updateNs / r.floorNs);
        }
        const double q = Median(ratio);
        std::fprintf(stderr,
                     "  %-22s %6.1f ns against %6.1f ns: %.2fx the floor (goal <= %.1fx: %s)\n",
                     name.c_str(), Median(update), Median(floor), q, bench::kFloorRatioGoal,
                     q <= bench::kFloorRatioGoal ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string cpu = CpuModel();
    benchmark::AddCustomContext("cpu_model", cpu);
    benchmark::RunSpecifiedBenchmarks();
    PrintFloorSummary(cpu);
    benchmark::Shutdown();
    return 0;
}
