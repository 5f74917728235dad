// A running HTTP server on a free loopback port over a temporary voice-file tree.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "RawHttpClient.h"
#include "webserver/HttpServer.h"
#include "webserver/Text.h"

namespace webtest {

class HttpServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/webserverXXXXXX";
        base_ = ::mkdtemp(name);
        root_ = base_ + "/voiceFile";
        logs_ = base_ + "/logs";
        std::filesystem::create_directories(root_ + "/20240105");
        std::filesystem::create_directories(logs_);
        config_.DocumentRoot = root_;
        config_.BindAddress = "127.0.0.1";
        config_.Port = 0;
        config_.LogFolder = logs_;
        config_.MimeTypesPath = base_ + "/mime.types";  // absent: the built-in table only
        config_.ReadTimeout = std::chrono::milliseconds(2000);
        config_.IdleTimeout = std::chrono::milliseconds(1000);
        config_.SendTimeout = std::chrono::milliseconds(5000);
        config_.HostName = web::IPv4ToDotted;  // the logs name clients by address here
    }
    void TearDown() override {
        server_.reset();
        std::filesystem::remove_all(base_);
    }
    // Starts the server with the fixture's config (change config_ before).
    void StartServer(std::shared_ptr<const web::IHttpAccessPolicy> access = nullptr) {
        server_ = std::make_unique<web::HttpServer>(
            config_, [this](const std::string& text) { startupErrors_ += text; },
            std::move(access));
        ASSERT_TRUE(server_->Start()) << startupErrors_;
        port_ = server_->Port();
    }
    void WriteFile(const std::string& rel, const std::string& bytes) {
        std::ofstream(root_ + rel, std::ios::binary) << bytes;
    }
    std::string Log(const char* name) { return ReadWholeFile(logs_ + "/" + name); }
    // How often `part` occurs in `text`.
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    }
    // Bytes 0..n-1 of a recognisable pattern that no shift of itself repeats soon.
    static std::string Pattern(std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
        return s;
    }

    std::string base_, root_, logs_;
    web::HttpServerConfig config_;
    std::unique_ptr<web::HttpServer> server_;
    std::string startupErrors_;
    std::uint16_t port_ = 0;
};

}  // namespace webtest
