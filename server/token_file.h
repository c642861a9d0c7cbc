// The bearer token of --token-file: the file's first line.
#pragma once

#include <string>

namespace corvane::server {

// The token in `path`: its first line, without the line end (LF or CRLF). Throws
// std::runtime_error saying why when the file cannot be read, when anyone but its owner may read
// or write it (whoever reads the token may print receipts and run the fiscal closure), or when
// the token is shorter than 16 characters.
std::string ReadTokenFile(const std::string& path);

}  // namespace corvane::server
