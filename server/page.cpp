#include "server/page.h"

#include <string>
#include <string_view>

namespace corvane::server {

// The page's bytes, defined in page_bytes.cpp, which the build writes from server/page/.
extern const std::string_view kPageText;

const std::string& PageHtml() {
  static const std::string html(kPageText);
  return html;
}

}  // namespace corvane::server
