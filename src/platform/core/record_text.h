// Readable text of a host record: its type number and name, then the fields of
// its layout. Used for the core library's layer lines and by the host tools.
// Knows the wire format on its own, from the record layouts.
#pragma once

#include <string>

// One line without line end, e.g. `3107 rapid set=0,0,1 x=1 y=2 z=3`; doubles
// as NC number texts with `decimals` places.
std::string recordText(const unsigned char* record, int decimals);
// The name of a record type ("rapid"), or "type" for one the system never sends.
const char* recordTypeName(int type);
