// The burner's line requests: the line test, which sends a pattern back as it came,
// and the speed try, which keeps a new UART divisor only once a line test has crossed
// the line both ways at it (protocol.h has both formats).
#pragma once

#include "request_decoding.h"

void LineTest(Request& request);
void TrySpeed(Request& request);
