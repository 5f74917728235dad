// The server's table of content types by file extension: a small built-in table first (a voice
// file is audio/wav), then the system's mime.types file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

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
    // Hashed: the system's file names some 2,000 extensions, and a tree of them cost a cache miss
    // per level on every request.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> types_;
};

}  // namespace web
