// The HTTP targets' document roots and the lexical inside-the-root check.
#include "common/WebRoot.h"

#include <QDir>
#include <QFile>
#include <vector>

#include "FuzzSupport.h"

namespace fuzz {
namespace {

// Builds the tree under the scratch folder; a file that fails to open is skipped, and each file
// holds only the four bytes "RIFF".
std::string MakeRoot(const char* name, bool withCgiBin) {
    const QString root = ScratchDir() + QLatin1Char('/') + QLatin1String(name);
    QDir().mkpath(root + QStringLiteral("/20261212"));
    if (withCgiBin) QDir().mkpath(root + QStringLiteral("/cgi-bin"));
    for (const char* file :
         {"/20261212/index.html", "/20261212/01_A_801_802_20261212_10_00_00.wav", "/index.htm"}) {
        QFile f(root + QLatin1String(file));
        if (f.open(QIODevice::WriteOnly)) f.write("RIFF");
    }
    return root.toStdString();
}

// Only A to Z change, and every other byte passes through, so the later comparison ignores case
// for ASCII letters only.
std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Both function-local statics are built on the first call, whichever flag that call passes.
const std::string& WebRoot(bool withCgiBin) {
    static const std::string plain = MakeRoot("www", false);
    static const std::string cgi = MakeRoot("wwwcgi", true);
    return withCgiBin ? cgi : plain;
}

std::string LexicallyNormal(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    // The `<=` lets the segment after the last slash count too. For "/a/./b/../c//" the parts end
    // as a and c, giving "/a/c". A ".." at the top is dropped, so "../.." gives "/".
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view seg = path.substr(at, slash - at);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        at = slash + 1;
    }
    std::string out;
    for (std::string_view seg : parts) {
        out += '/';
        out += seg;
    }
    return out.empty() ? "/" : out;
}

bool ServableUnder(std::string_view root, std::string_view path) {
    const std::string normal = LowerAscii(LexicallyNormal(path));
    const std::string base = LowerAscii(LexicallyNormal(root)) + "/";
    // The trailing slashes stop "/r/www" from matching "/r/wwwcgi/x". "cgi-bin/" is 8 bytes long,
    // and the last test refuses the folder itself, so "/r/www/CGI-BIN" gives false.
    return (normal + "/").compare(0, base.size(), base) == 0 &&
           normal.compare(0, base.size() + 8, base + "cgi-bin/") != 0 && normal != base + "cgi-bin";
}

}  // namespace fuzz
