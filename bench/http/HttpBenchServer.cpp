// Runs the HTTP voice-file server alone on a loopback port until stdin closes, for benchmarks.
// Usage: httpbench_server DOCUMENT_ROOT PORT LOG_FOLDER
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "webserver/HttpServer.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DOCUMENT_ROOT PORT LOG_FOLDER\n", argv[0]);
        return 2;
    }
    web::HttpServerConfig config;
    config.DocumentRoot = argv[1];
    config.BindAddress = "127.0.0.1";
    config.Port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    config.LogFolder = argv[3];
    config.ListenBacklog = 128;        // wrk opens all its connections at once
    config.MaxConnectionsPerPeer = 0;  // wrk's 50 connections all come from one address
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
