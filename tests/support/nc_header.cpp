/*
 * Builds the parameter lines of a program header, in a fixed order, from a set of text values.
 * Several values appear more than once, in plain form and inside an assignment or alias, so one
 * input keeps those lines consistent.
 */
#include "nc_header.h"

namespace testsupport {

std::vector<std::string> ncHeaderLines(const NcHeaderValues& v, const std::string& cycleFct) {
  auto param = [](const std::string& name, const std::string& text) {
    return "10: 301 param name=\"" + name + "\" text=\"" + text + "\"";
  };
  // The planes and the distance must be whole numbers as text, since ".0000" is appended: "50"
  // gives "F:clearancePlane:=50.0000" and a plain CPLANE of "50".
  std::vector<std::string> out = {param("cycleFct", cycleFct),
                                  param("arg", "F:clearancePlane:=" + v.clearancePlane + ".0000"),
                                  param("CPLANE", v.clearancePlane),
                                  param("arg", "F:retractPlane:=" + v.retractPlane + ".0000"),
                                  param("RPLANE", v.retractPlane),
                                  param("arg", "F:clearanceDistance:=" + v.distance + ".0000"),
                                  param("CDIST", v.distance),
                                  param("T", v.tool),
                                  param("aliasDef", "FX,FX," + v.fx + ",1"),
                                  param("aliasDef", "FZ,FZ," + v.fz + ",1")};
  // Extra aliases keep the caller's order and land between the FZ and S aliases; an empty list
  // adds nothing.
  for (const std::string& a : v.aliases) out.push_back(param("aliasDef", a));
  for (const std::string& line :
       {param("aliasDef", "S,S," + v.spindle + ",1"), param("aliasUse", "S"), param("S", v.spindle),
        param("SR", v.rotation), param("tr", "S"), param("tr", "SR"), param("FX", v.fx), param("FZ", v.fz),
        param("aliasUse", "FX"), param("tr", "FX")})
    out.push_back(line);
  return out;
}

}  // namespace testsupport
