// Resident memory of the benchmark process, from /proc/self/status. The
// peak can be reset (Linux's clear_refs), so a benchmark reads the peak of
// the step it measures rather than of the set-up before it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vez::bench {

// A "<field>:  <n> kB" line of /proc/self/status in MB; 0 when missing.
inline double StatusMB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    double kb = 0;
    value >> kb;
    return kb / 1024.0;
  }
  return 0;
}

inline double ResidentMB() {
  return StatusMB("VmRSS");
}

// The peak since the last ResetPeakResident (or the process's start).
inline double PeakResidentMB() {
  return StatusMB("VmHWM");
}

// Sets the peak to the present resident size.
inline void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace vez::bench
