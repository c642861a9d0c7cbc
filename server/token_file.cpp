/*
 * Loads the token from a file that must be regular and closed to group and others, giving each
 * refusal its own message; the checks run from file type and mode to content, so a file with the
 * wrong mode is refused before a byte of it is read.
 */
#include "server/token_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace corvane::server {

namespace {

constexpr std::size_t kMinTokenLength = 16;

std::string Octal(unsigned mode) {
  char text[8];
  // The mask drops the file type bits, so at most four octal digits remain and fit in `text`:
  // 0100640 prints as 0640.
  std::snprintf(text, sizeof text, "%04o", mode & 07777U);
  return text;
}

}  // namespace

std::string ReadTokenFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw std::runtime_error("cannot read the token file " + path);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("the token file " + path + " is not a file");
  // Any group or other bit refuses the file, execute included: 0600 and 0400 pass, 0640 and 0601
  // do not.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw std::runtime_error("the token file " + path + " may be read or changed by others (mode " +
                             Octal(st.st_mode) +
                             "): whoever reads the token may print receipts and run the fiscal "
                             "closure; make it the owner's only (chmod 600 " +
                             path + ")");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the token file " + path);
  std::string token;
  // An empty file leaves `token` empty, and the length check below refuses it.
  std::getline(in, token);
  // A file saved on Windows ends its line with CR LF: the CR is no part of the token.
  if (!token.empty() && token.back() == '\r') token.pop_back();
  if (token.size() < kMinTokenLength) {
    throw std::runtime_error("the token in " + path + " is too short (16 characters at least)");
  }
  return token;
}

}  // namespace corvane::server
