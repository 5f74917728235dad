// Loading and lookup of the content-type table.
#include "webserver/MimeTypes.h"

#include <fstream>
#include <sstream>

#include "webserver/Text.h"

namespace web {

// The built-in entries go in before the file on purpose: Add keeps the first type per extension,
// so a mime.types line giving wav another type cannot replace audio/wav.
void TContentTypes::Load(const std::string& mimeTypesPath) {
    Add("wav", "audio/wav");
    Add("html", "text/html");
    Add("htm", "text/html");
    Add("txt", "text/plain");
    // A missing or unreadable file fails the first getline, so the loop adds nothing.
    std::ifstream file(mimeTypesPath);
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string type, extension;
        // A blank or comment-only line is skipped; otherwise the first word is the type and every
        // later word an extension.
        if (!(words >> type)) continue;
        while (words >> extension) Add(extension, type);
    }
}

void TContentTypes::Add(std::string_view extension, std::string_view type) {
    if (extension.empty() || type.empty()) return;
    types_.emplace(LowerAscii(extension), std::string(type));
}

std::string_view TContentTypes::Lookup(std::string_view lowerExtension) const {
    const auto it = types_.find(lowerExtension);
    // Keys were lowered by Add, so a caller passing "HTML" misses and gets text/plain.
    return it == types_.end() ? std::string_view("text/plain") : std::string_view(it->second);
}

}  // namespace web
