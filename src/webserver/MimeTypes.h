// The server's table of content types by file extension: a small built-in table first (a voice
// file is audio/wav), then the system's mime.types file.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace web {

class TContentTypes {
  public:
    // The built-in entries, then every "type ext ext ..." line of the file at mimeTypesPath
    // ("#" starts a comment). An extension keeps the first type it was given. A missing or
    // unreadable file adds nothing. Call before the server accepts; read-only afterwards.
    void Load(const std::string& mimeTypesPath);
    // Adds type for the extension (without dot, any case) unless the extension is known already.
    void Add(std::string_view extension, std::string_view type);
    // The type of a lower-case extension without its dot; "text/plain" when unknown or empty.
    std::string_view Lookup(std::string_view lowerExtension) const;

  private:
    std::map<std::string, std::string, std::less<>> types_;
};

}  // namespace web
