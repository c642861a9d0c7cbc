# Run by the server's build (server/CMakeLists.txt): makes the operator's page one file and puts
# its bytes into a C++ source, so that corvane-server serves it without reading any file.
#
# PAGE_DIR/index.html is the page; each line "<!--#include NAME-->" in it is replaced by the file
# NAME, from PAGE_DIR (the style and scripts kept in the tree) or else from GENERATED_DIR (what
# the build wrote from the server's tables). The page is written to HTML_OUT, and CPP_OUT defines
# `corvane::server::kPageText` over an array of its bytes: an array, not a string literal, as
# compilers bound the length of one literal (MSVC to 16 KB) and the page is larger.
foreach(var PAGE_DIR GENERATED_DIR HTML_OUT CPP_OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_page.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${PAGE_DIR}/index.html" page)
string(REGEX MATCHALL "<!--#include [A-Za-z0-9_.-]+-->\n" markers "${page}")
if(NOT markers)
  message(FATAL_ERROR "embed_page.cmake: ${PAGE_DIR}/index.html includes nothing")
endif()
foreach(marker IN LISTS markers)
  string(REGEX REPLACE "<!--#include ([A-Za-z0-9_.-]+)-->\n" "\\1" name "${marker}")
  if(EXISTS "${PAGE_DIR}/${name}")
    file(READ "${PAGE_DIR}/${name}" part)
  elseif(EXISTS "${GENERATED_DIR}/${name}")
    file(READ "${GENERATED_DIR}/${name}" part)
  else()
    message(FATAL_ERROR "embed_page.cmake: index.html includes ${name}, which is neither in "
                        "${PAGE_DIR} nor in ${GENERATED_DIR}")
  endif()
  string(REPLACE "${marker}" "${part}" page "${page}")
endforeach()
if(page MATCHES "<!--#include")
  message(FATAL_ERROR "embed_page.cmake: an include of index.html is not alone on its line")
endif()
file(WRITE "${HTML_OUT}" "${page}")

# The bytes as character literals, twelve a line.
file(READ "${HTML_OUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REPEAT "[0-9a-f]" 24 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${CPP_OUT}"
  "// Written by cmake/embed_page.cmake from server/page/: the operator's page, ${size} bytes.\n"
  "#include <string_view>\n\n"
  "namespace corvane::server {\n\n"
  "namespace {\n\n"
  "constexpr char kBytes[] = {\n${bytes}\n};\n\n"
  "}  // namespace\n\n"
  "extern const std::string_view kPageText;\n"
  "const std::string_view kPageText(kBytes, sizeof kBytes);\n\n"
  "}  // namespace corvane::server\n")
