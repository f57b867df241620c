/*
 * Turns five collision-check switches on before a link move and resets them after it.
 */
#include "macros/link_checks.h"

#include "collision/tool_asm.h"
#include "surface/tool_lift.h"

int32_t linkStrictChecksBegin() {
  surfCheckTriSetAnyContact(1);
  surfCheckSetAnyContact(1);
  toolAsmSetContactCheck(1);
  toolAsmSetAltObstacle(1);
  return toolAsmSetPartCheck(1);
}

void linkStrictChecksEnd(int32_t previousPartCheck) {
  // These four go to 0 whatever they held before, so pairs must not nest.
  toolAsmSetContactCheck(0);
  surfCheckTriSetAnyContact(0);
  surfCheckSetAnyContact(0);
  toolAsmSetAltObstacle(0);
  toolAsmSetPartCheck(previousPartCheck);
}
