// Ports for programs and servers that a test starts and that bind them later, and ports that
// nothing listens on.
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
//
// The same holds for a port that must stay closed (a connect to it refused) or that a test closes
// and listens on again later: a port released by a listener on `bind(0)` can meanwhile be taken
// by any socket, and an outgoing connection whose own port happens to be the one it connects to
// reaches itself. A port from here that the test does not listen on stays closed until the
// process ends, and one it closes stays free for it to take again.
uint16_t FreePort(int type);

}  // namespace testsupport
