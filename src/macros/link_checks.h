// The strict contact checks of the link moves: while a move runs, any contact
// of the tool checks counts as a collision and the assembly's part test is on.
// Both link families switch them on at the start of a move and back at every
// return.
#pragma once

#include <cstdint>

// Switches the checks on; returns the part check's previous value for the end.
int32_t linkStrictChecksBegin();
// Switches them off again, the part check back to its previous value.
void linkStrictChecksEnd(int32_t previousPartCheck);
