// The request mapping onto the document root and its safety rules.
#include "webserver/RequestMapping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "voicefile/FileChecks.h"
#include "webserver/Text.h"

namespace web {
namespace {

// Only ASCII letters change; bytes from 0x80 up pass unchanged, so no locale takes part.
char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAsciiChar(text[i]) != LowerAsciiChar(prefix[i])) return false;
    }
    return true;
}

// 0 when the root has a cgi-bin folder, else the errno value that says why not.
int CgiFolderError(std::string_view documentRoot) {
    const std::string folder = std::string(documentRoot) + "/cgi-bin";
    struct stat st {};
    // stat follows links, so a cgi-bin that links to a folder counts; a missing one returns
    // ENOENT.
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

MappingResult MapCgi(std::string_view documentRoot) {
    if (const int error = CgiFolderError(documentRoot); error != 0) {
        char buffer[256];
        // The char*-returning strerror_r may give a static string instead of filling buffer, so
        // the returned pointer is used, not buffer.
        const char* text = ::strerror_r(error, buffer, sizeof buffer);
        return MapStatus{500, std::string("Internal Server Error: ") + text};
    }
    return MapCgiScript{};
}

// The CGI index of the folder `folderPath` ("/" or "/.../"): in the same folder below cgi-bin, the
// first by name of the executable regular files named "index" and an extension; "" for none.
std::string FindCgiIndex(std::string_view documentRoot, std::string_view folderPath) {
    if (CgiFolderError(documentRoot) != 0) return {};
    const std::string folder = std::string(documentRoot) + "/cgi-bin" + std::string(folderPath);
    std::error_code error;
    std::string best;
    // The error_code overloads never throw: a missing or unreadable folder sets error and ends the
    // loop with best still empty.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // "index." is six bytes, so at least one byte of extension is needed; names not sorting
        // before the current best are skipped, so "index.cgi" beats "index.sh".
        if (name.size() < 7 || name.compare(0, 6, "index.") != 0 || (!best.empty() && name >= best))
            continue;
        const std::string path = folder + name;
        struct stat st {};
        // The file must be regular after following links and executable for the server process.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(path.c_str(), X_OK) == 0)
            best = name;
    }
    return best.empty() ? std::string() : folder + best;
}

}  // namespace

MappingResult MapRequestPath(std::string_view documentRoot, std::string_view decodedPath) {
    // Control bytes are checked first, so "/a\r" gets 400 even though it would also fail a later
    // 403 check.
    for (char c : decodedPath) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return MapStatus{400, {}};
    }
    if (decodedPath.find('\\') != std::string_view::npos) return MapStatus{403, {}};
    if (decodedPath.empty() || decodedPath.front() != '/') return MapStatus{403, {}};
    if (decodedPath.find("..") != std::string_view::npos ||
        decodedPath.find(':') != std::string_view::npos ||
        decodedPath.find("//") != std::string_view::npos) {
        return MapStatus{403, {}};
    }
    // substr(1) skips the leading slash, so "/CGI-BIN/x" reaches MapCgi; "/cgi-bin" without its
    // slash does not match and falls through to the folder redirect.
    if (StartsWithNoCase(decodedPath.substr(1), "cgi-bin/")) return MapCgi(documentRoot);

    std::string full;
    full.reserve(documentRoot.size() + decodedPath.size());
    full.append(documentRoot).append(decodedPath);
    // Non-empty is guaranteed by the leading-slash check above.
    if (decodedPath.back() == '/') {
        if (voicefile::FileExistsShared(full + "index.html"))
            return MapServeFile{full + "index.html"};
        if (voicefile::FileExistsShared(full + "index.htm"))
            return MapServeFile{full + "index.htm"};
        if (std::string script = FindCgiIndex(documentRoot, decodedPath); !script.empty()) {
            return MapCgiScript{std::move(script)};
        }
        // Falling back to the missing index.html lets the static service answer 404.
        return MapServeFile{full + "index.html"};
    }
    if (FileExtOf(decodedPath).empty()) {
        return MapRedirect{EncodeLocationPath(std::string(decodedPath) + "/")};
    }
    return MapServeFile{std::move(full)};
}

int CheckStaticPath(std::string_view documentRoot, std::string_view fullPath) {
    // The root and its slash.
    if (fullPath.size() <= documentRoot.size() || fullPath[documentRoot.size()] != '/' ||
        !StartsWithNoCase(fullPath, documentRoot)) {
        return 403;
    }
    // Below the root, segment by segment as the file system reads them: a ".." leaves the root
    // (or climbs back into it from anywhere), and empty and "." segments do not hide cgi-bin.
    std::string_view rest = fullPath.substr(documentRoot.size() + 1);
    bool first = true;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment == "..") return 403;
        if (segment.empty() || segment == ".") continue;
        // Only the first real segment is compared: "/srv/./CGI-BIN/x" gives 403, while
        // "/srv/a/cgi-bin/x" passes.
        if (first && segment.size() == 7 && StartsWithNoCase(segment, "cgi-bin")) return 403;
        first = false;
    }
    return 0;
}

std::string EncodeLocationPath(std::string_view decodedPath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kKept = "-._~/!$&'()*+,;=:@";
    std::string out;
    for (char c : decodedPath) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (alnum || kKept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // Each byte becomes two hex digits, high nibble first: a space gives "%20", byte 0xC3
            // gives "%C3".
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

}  // namespace web
