// Decides what a request path under the document root is answered with: a refusal, a redirect
// for a folder named without its final slash, or a file (a folder's index file included).
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace web {

struct MapStatus {  // answer with this status and a generated page
    int Code = 0;
    std::string ErrorText;  // the page heading; empty = the reason text
};
struct MapRedirect {  // 302 with this Location (already percent-encoded)
    std::string Location;
};
struct MapServeFile {  // serve this file (it may not exist: the static service answers 404)
    std::string FullPath;
};
struct MapCgiScript {         // the CGI gateway answers (CgiGateway.h)
    std::string IndexScript;  // a folder's CGI index to run; empty: the path names the script
};
using MappingResult = std::variant<MapStatus, MapRedirect, MapServeFile, MapCgiScript>;

// The request mapping on the decoded request path, in this order:
//   a control byte (NUL, CR, LF, ... , DEL) in it: 400;
//   a backslash; not beginning with "/"; "..", ":" or "//" anywhere in it: 403;
//   "/cgi-bin/" in any letter case: 500 while the document root has no "cgi-bin" folder (the
//     voice-file tree has none), else MapCgiScript;
//   ending with "/": the folder's "index.html", else "index.htm", else its CGI index (when the
//     root has a cgi-bin folder: an executable file named "index" with an extension in the
//     same folder below cgi-bin, the first by name: "<root>/cgi-bin/20240105/index.sh" for
//     "/20240105/"), else the (missing) "index.html", which the static service answers with 404;
//   a last segment without extension: 302 to the path with "/" appended;
//   otherwise the file root + path.
// documentRoot is an absolute folder path without its final "/". Reads the file system only to
// probe index files and the cgi-bin folder. Safe from any thread.
MappingResult MapRequestPath(std::string_view documentRoot, std::string_view decodedPath);

// The static service's own guard, also for paths that do not come from a request: the path must
// lie under the root and outside its cgi-bin folder (both compared without letter case), with no
// ".." segment below the root ("." and empty segments are read as the file system reads them).
// 0 when it may be served, else 403.
int CheckStaticPath(std::string_view documentRoot, std::string_view fullPath);

// A decoded path as a Location value: every byte other than letters, digits and - . _ ~ / ! $ &
// ' ( ) * + , ; = : @ becomes %XX, so no header value can carry a space, CR, LF or 8-bit byte.
std::string EncodeLocationPath(std::string_view decodedPath);

}  // namespace web
