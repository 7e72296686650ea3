// The console layer as the driver uses it: texts and their primitives,
// output, start-up and end, the failure report, the question.
#pragma once

#include "console/ask.h"
#include "console/failure.h"
#include "console/output.h"
#include "console/program.h"
#include "console/text.h"
