// The CGI/1.1 environment of a script: request variables, their order and their precedence.
#include <gtest/gtest.h>

#include <map>

#include "webserver/CgiEnvironment.h"

namespace web {
namespace {

// Each entry is split at its first '=', so a value may itself hold '=' (QUERY_STRING "x=1&y=%20").
// An entry without '=' or a name seen twice fails the test, which is how callers check for
// duplicates.
std::map<std::string, std::string> AsMap(const std::vector<std::string>& env) {
    std::map<std::string, std::string> out;
    for (const std::string& e : env) {
        const auto eq = e.find('=');
        EXPECT_NE(eq, std::string::npos) << e;
        EXPECT_TRUE(out.emplace(e.substr(0, eq), e.substr(eq + 1)).second) << "twice: " << e;
    }
    return out;
}

class CgiEnvironmentTest : public ::testing::Test {
  protected:
    // The base request is a POST with path info /a/b, three request headers and a five-byte body.
    // Each test changes only what it checks before building the environment.
    void SetUp() override {
        data_.Method = "POST";
        data_.Path = "/cgi-bin/env.sh/a/b";
        data_.Query = "x=1&y=%20";
        data_.Version = "HTTP/1.1";
        data_.RequestHeader.Set(TRequestHeader::Host, "voice:8097");
        data_.RequestHeader.Set(TRequestHeader::UserAgent, "curl/8");
        data_.RequestHeader.Set(TRequestHeader::Cookie, "s=1");
        data_.RequestEntity.Set(TEntityHeader::ContentType, "text/plain");
        data_.RequestEntity.Body = "hello";
        // The document root here is the one PATH_TRANSLATED starts with; the last two facts are
        // left empty.
        facts_ = {"/srv/voiceFile", "client.lan", "192.0.2.7", 8097, {}, nullptr};
        // The script location is the script's file, its name in the URL and the path info after
        // it. PATH_TRANSLATED is the document root joined with the path info: "/srv/voiceFile" +
        // "/a/b".
        script_ = {"/srv/voiceFile/cgi-bin/env.sh", "/cgi-bin/env.sh", "/a/b"};
    }
    THTTPData data_;
    CgiConnectionFacts facts_;
    CgiScriptLocation script_;
};

// Comparing whole maps makes any extra or missing variable fail. Headers the request lacks still
// appear with empty values, and CONTENT_LENGTH is the body size, "hello" giving "5".
TEST_F(CgiEnvironmentTest, RequestVariables) {
    const auto env = AsMap(BuildCgiEnvironment(data_, facts_, script_, {}));
    const std::map<std::string, std::string> expected = {
        {"PATH_INFO", "/a/b"},
        {"PATH_TRANSLATED", "/srv/voiceFile/a/b"},
        {"REMOTE_HOST", "client.lan"},
        {"REMOTE_ADDR", "192.0.2.7"},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"SCRIPT_NAME", "/cgi-bin/env.sh"},
        {"REQUEST_METHOD", "POST"},
        {"HTTP_ACCEPT", ""},
        {"HTTP_ACCEPT_CHARSET", ""},
        {"HTTP_ACCEPT_ENCODING", ""},
        {"HTTP_ACCEPT_LANGUAGE", ""},
        {"HTTP_FROM", ""},
        {"HTTP_HOST", "voice:8097"},
        {"HTTP_REFERER", ""},
        {"HTTP_USER_AGENT", "curl/8"},
        {"HTTP_COOKIE", "s=1"},
        {"QUERY_STRING", "x=1&y=%20"},
        {"SERVER_SOFTWARE", "Pebbleserv/1.9"},
        {"SERVER_NAME", "KESTRIN S.R.L."},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_PORT", "8097"},
        {"CONTENT_TYPE", "text/plain"},
        {"CONTENT_LENGTH", "5"},
        {"USER_NAME", ""},
        {"USER_PASSWORD", ""},
        {"AUTH_TYPE", ""},
    };
    EXPECT_EQ(env, expected);
}

// Empty path info leaves PATH_TRANSLATED empty rather than the bare root. An empty body gives
// CONTENT_LENGTH "0", not an empty value.
TEST_F(CgiEnvironmentTest, WithoutPathInfoOrBody) {
    script_.PathInfo.clear();
    data_.RequestEntity.Body.clear();
    const auto env = AsMap(BuildCgiEnvironment(data_, facts_, script_, {}));
    EXPECT_EQ(env.at("PATH_INFO"), "");
    EXPECT_EQ(env.at("PATH_TRANSLATED"), "");
    EXPECT_EQ(env.at("CONTENT_LENGTH"), "0");
}

TEST_F(CgiEnvironmentTest, RequestVariablesOverrideInheritedOnes) {
    // Of the seven inherited entries, only PATH and HOME survive. Names the request defines are
    // replaced, and "BROKEN" (no '=') and "=nameless" (no name) are dropped. That gives 2 kept
    // plus 26 request variables.
    const std::vector<std::string> inherited = {"PATH=/usr/bin:/bin", "QUERY_STRING=forged",
                                                "AUTH_TYPE=Basic",    "USER_PASSWORD=secret",
                                                "HOME=/root",         "BROKEN",
                                                "=nameless"};
    const std::vector<std::string> env = BuildCgiEnvironment(data_, facts_, script_, inherited);
    ASSERT_EQ(env.size(), 2u + 26u);
    // Kept inherited entries come first in their own order, then the request variables in fixed
    // order from PATH_INFO to AUTH_TYPE.
    EXPECT_EQ(env[0], "PATH=/usr/bin:/bin");
    EXPECT_EQ(env[1], "HOME=/root");
    EXPECT_EQ(env[2], "PATH_INFO=/a/b");
    EXPECT_EQ(env.back(), "AUTH_TYPE=");
    const auto map = AsMap(env);  // also checks that no name appears twice
    EXPECT_EQ(map.at("QUERY_STRING"), "x=1&y=%20");
    EXPECT_EQ(map.at("USER_PASSWORD"), "");
}

TEST_F(CgiEnvironmentTest, ValueIsCutAtNul) {
    // The three-byte string keeps its embedded NUL. The variable's value ends at that NUL, as an
    // environment entry is a C string.
    data_.RequestHeader.Set(TRequestHeader::UserAgent, std::string("a\0b", 3));
    const auto env = AsMap(BuildCgiEnvironment(data_, facts_, script_, {}));
    EXPECT_EQ(env.at("HTTP_USER_AGENT"), "a");
}

}  // namespace
}  // namespace web
