// A document root on disk for the HTTP targets, and the lexical check that a path lies inside it.
#pragma once

#include <string>
#include <string_view>

namespace fuzz {

// A voice-file tree without a cgi-bin folder (with: a tree that has one). It holds a day folder
// with an index page and a voice file. Made once per process under the scratch folder.
const std::string& WebRoot(bool withCgiBin);

// `path` with "." and ".." segments and repeated slashes resolved as the file system would
// resolve them (no symbolic links in the tree).
std::string LexicallyNormal(std::string_view path);

// True when `path` names `root` or something inside it (after LexicallyNormal) and not inside
// its cgi-bin folder in any letter case.
bool ServableUnder(std::string_view root, std::string_view path);

}  // namespace fuzz
