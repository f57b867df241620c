// Tool stick-out length optimiser: reports collisions it could not remove.
#pragma once

// Sends one numbered message for each collision kind that the optimiser failed
// to remove and has not yet reported (report type 0: numbers 5510 to 5513): 1
// when it sent any, 0 when none or when there is no optimiser.
int toolLenOptReportUnresolved(int reportType);
