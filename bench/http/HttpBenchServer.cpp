// Runs the HTTP voice-file server alone on a loopback port until stdin closes, for benchmarks,
// with the configuration the program itself runs (its defaults and those of its settings);
// only the per-address cap may be given, as the program's [HTTP] MaxConnectionsPerAddress.
// Usage: httpbench_server DOCUMENT_ROOT PORT LOG_FOLDER [MAX_CONNECTIONS_PER_ADDRESS]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "webserver/HttpServer.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s DOCUMENT_ROOT PORT LOG_FOLDER [MAX_PER_ADDRESS]\n",
                     argv[0]);
        return 2;
    }
    web::HttpServerConfig config;
    config.DocumentRoot = argv[1];
    config.BindAddress = "127.0.0.1";
    config.Port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    config.LogFolder = argv[3];
    if (argc == 5) config.MaxConnectionsPerPeer = static_cast<std::size_t>(std::atoi(argv[4]));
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
