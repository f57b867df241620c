// One input of the user macro file reader's fuzz target, shared by the
// libFuzzer entry point and the unit test that runs seeded mutations of the
// fixtures.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads `data` as a user macro file (the angle step chosen by the input's
// size) and checks the result: null when every property holds, else a text
// naming the one that failed.
const char* macroFileFuzzOne(const uint8_t* data, size_t size);
