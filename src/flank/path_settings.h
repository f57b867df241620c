// PathSettings: the run settings that the set-up derives from the cycle
// settings and passes by pointer to the flank computation, the link and macro
// code and the collision checks.
#pragma once

#include <cstdint>

struct PathSettings {
  // Test whole paths against the tool holder (the fixed-axis strategy reads
  // it); 0 at load and never set by the set-up.
  int16_t holderCheck;
};
