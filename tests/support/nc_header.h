// The decoded lines that the NC output's technology header sends on channel
// 10, from the values a test works out by hand from its settings.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct NcHeaderValues {
  std::string clearancePlane;  // as the records print them: "60", "120"
  std::string retractPlane;
  std::string distance;        // the safety distance
  std::string tool;            // the tool number
  std::string fx, fz;          // base and plunge feed
  std::vector<std::string> aliases;  // further feed alias texts "name,FX,value,1", in header order
  std::string spindle;
  std::string rotation;        // "clockwise", "counterClockwise", "none"
};

// The header's lines, from "cycleFct" to the feed in force; `cycleFct` is the
// technology name of the output's cycle.
std::vector<std::string> ncHeaderLines(const NcHeaderValues& v, const std::string& cycleFct = "kbCycle");

}  // namespace testsupport
