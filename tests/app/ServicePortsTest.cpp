// The voice and HTTP port options: defaults, both spellings, and values that are no port.
#include <gtest/gtest.h>

#include "app/ServiceModules.h"

using namespace app;

namespace {

// One table row: the arguments, the UDP and HTTP ports expected back, and how many errors
// ParseServicePorts reports for them.
struct PortsCase {
    QStringList args;  // after the program name
    std::uint16_t udp;
    std::uint16_t http;
    int errors;
};

// Lets gtest name each parameterised case by its arguments rather than by the struct's raw bytes.
void PrintTo(const PortsCase& c, std::ostream* os) { *os << c.args.join(' ').toStdString(); }

class ServicePortsTest : public testing::TestWithParam<PortsCase> {};

TEST_P(ServicePortsTest, ReadsTheOptions) {
    const PortsCase& c = GetParam();
    QStringList errors;
    // The program name goes first, so the list reads as a whole command line.
    const TServicePorts p = ParseServicePorts(QStringList{"pbxrec"} + c.args, &errors);
    EXPECT_EQ(p.Udp, c.udp);
    EXPECT_EQ(p.Http, c.http);
    EXPECT_EQ(errors.size(), c.errors) << errors.join(' ').toStdString();
}

// Defaults are 5010 and 8097; 0 and 65535 are taken, --home and --pbx-port are passed over, each
// out-of-range or trailing-junk value is one error and keeps its default, and an option without a
// value keeps the default silently.
INSTANTIATE_TEST_SUITE_P(
    Table, ServicePortsTest,
    testing::Values(PortsCase{{}, 5010, 8097, 0},
                    PortsCase{{"--udp-port", "6010", "--http-port=9097"}, 6010, 9097, 0},
                    PortsCase{{"--udp-port", "0", "--http-port", "0"}, 0, 0, 0},
                    PortsCase{
                        {"--home", "/x", "--pbx-port", "7000", "--udp-port=65535"}, 65535, 8097, 0},
                    PortsCase{{"--udp-port", "65536", "--http-port", "-1"}, 5010, 8097, 2},
                    PortsCase{{"--http-port", "80x"}, 5010, 8097, 1},
                    PortsCase{{"--udp-port"}, 5010, 8097, 0}));

}  // namespace
