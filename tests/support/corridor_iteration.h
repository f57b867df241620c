// The corridor fairing's start curve and interior-point iteration written
// again from their statement, with plain loops and a dense solve, to check the
// fillet code step by step (shares no code with src/).
#pragma once

#include <string>
#include <vector>

namespace corridorref {

// Straight pieces by interval splitting over the corridor, y holding the
// midpoints (or the caller's split values) on entry: 1, 0 for too many
// pieces, -1 for a stack overflow, -3 for an inverted corridor.
int splitLines(const std::vector<double>& x, const std::vector<double>& lower, const std::vector<double>& upper,
               std::vector<double>* y);

// The iteration on the corridor (lower, upper), fixed values in out[n - 1]
// and, with keepStart, out[0]. Returns 1 or 0 as the fairing does and writes
// out on success. `stop` names what ended the iterations: "clamp", "slack",
// "interval", "solve", "small step dy", "dual", "step", "not finite" or
// "limit" (100 iterations); `iterations` counts the completed ones.
int iterate(const std::vector<double>& x, const std::vector<double>& lower, const std::vector<double>& upper,
            std::vector<double>* out, bool keepStart, std::string* stop, int* iterations);

}  // namespace corridorref
