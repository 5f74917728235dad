// Runs the HTTP voice-file server alone on a loopback port until stdin closes, for benchmarks,
// with the configuration the program itself runs (its defaults and those of its settings);
// only the per-address cap may be given, as the program's [HTTP] MaxConnectionsPerAddress.
// Usage: httpbench_server DOCUMENT_ROOT PORT LOG_FOLDER [MAX_PER_ADDRESS] (--help says more)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "webserver/HttpServer.h"

namespace {

constexpr const char* kUsage =
    "Usage: httpbench_server DOCUMENT_ROOT PORT LOG_FOLDER [MAX_PER_ADDRESS]\n"
    "Serves DOCUMENT_ROOT on 127.0.0.1:PORT (0: a free port, printed) with the program's own\n"
    "HTTP configuration, logs in LOG_FOLDER, until standard input closes. MAX_PER_ADDRESS: the\n"
    "connections one client address may hold (default 32; 0: no cap).\n";

[[noreturn]] void ExitBadCommandLine(const std::string& fault) {
    std::fprintf(stderr, "%s\n%s", fault.c_str(), kUsage);
    std::exit(2);
}

// `text` as a whole number from 0 to `highest`; anything else ends the process with 2.
unsigned long NumberOrExit(const char* what, const char* text, unsigned long highest) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value > highest)
        ExitBadCommandLine(std::string("bad value for ") + what + ": " + text);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc != 4 && argc != 5)
        ExitBadCommandLine(argc < 4 ? "too few arguments" : "too many arguments");
    const auto port = static_cast<std::uint16_t>(NumberOrExit("PORT", argv[2], 65535));
    web::HttpServerConfig config;
    config.DocumentRoot = argv[1];
    config.BindAddress = "127.0.0.1";
    config.Port = port;
    config.LogFolder = argv[3];
    if (argc == 5)
        config.MaxConnectionsPerPeer = NumberOrExit("MAX_PER_ADDRESS", argv[4], 1u << 20);
    // The program's [Record] MinFreeDiskMB default: the logs watch the free space as they do there.
    config.LogLimits.MinFreeBytes = std::uint64_t{1024} << 20;
    web::HttpServer server(
        config, [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    if (!server.Start()) return 1;
    std::printf("listening on %u\n", server.Port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.Stop();
    return 0;
}
