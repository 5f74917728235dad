// The request mapping and the static service's path check, on a decoded request path.
//
// Input: one byte (bit 0: the document root has a cgi-bin folder; bit 1: the path is a full path
// with the document root put in front), then the path.
// Properties: a file is only ever served from inside the document root and outside its cgi-bin
// folder; a redirect's Location can carry no byte that would break a header line.
#include <variant>

#include "FuzzTarget.h"
#include "common/WebRoot.h"
#include "webserver/RequestMapping.h"

PBXREC_FUZZ_TARGET(http_path) {
    fuzz::ByteReader r(data, size);
    const uint8_t flags = r.U8();
    const std::string& root = fuzz::WebRoot(flags & 1);
    const std::string path = (flags & 2 ? root : std::string()) + r.Rest();

    const web::MappingResult m = web::MapRequestPath(root, path);
    if (const auto* file = std::get_if<web::MapServeFile>(&m)) {
        if (web::CheckStaticPath(root, file->FullPath) == 0) {
            PBXREC_FUZZ_CHECK(fuzz::ServableUnder(root, file->FullPath),
                              "a path outside the document root may be served");
        }
    } else if (const auto* redirect = std::get_if<web::MapRedirect>(&m)) {
        for (unsigned char c : redirect->Location) {
            PBXREC_FUZZ_CHECK(c > 0x20 && c < 0x7F,
                              "a Location with a blank, control or 8-bit byte");
        }
    } else if (const auto* status = std::get_if<web::MapStatus>(&m)) {
        PBXREC_FUZZ_CHECK(status->Code >= 400 && status->Code <= 599,
                          "a refusal without an error status");
    }
    // The static service's own guard holds for any path, mapped or not.
    if (web::CheckStaticPath(root, path) == 0) {
        PBXREC_FUZZ_CHECK(fuzz::ServableUnder(root, path),
                          "the static check lets a path outside the root through");
    }
}
