// Ports for programs and servers that a test starts and that bind them later.
#pragma once

#include <cstdint>

namespace testsupport {

// A loopback port of `type` (SOCK_STREAM, SOCK_DGRAM) that nothing is bound to now and that stays
// this test process's until it ends; 0 when none could be had.
//
// A port the system hands out for `bind(0)` or an outgoing connection can be taken by any other
// socket between the test's pick and the program's bind (a parallel test suite opens thousands of
// connections), and a program that cannot bind its port ends. So the port is taken from below the
// system's range of such ports, where only an explicit bind takes it, and it is reserved among the
// test processes by a lock on a file named after it, held until the process ends.
uint16_t FreePort(int type);

}  // namespace testsupport
