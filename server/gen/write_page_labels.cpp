// Writes the operator's page's words for the server's states from their name tables
// (server/states.h), so that the page and the server cannot disagree on a name or a label:
//   state_labels.js         STATE_LABELS, the "js_" (job state), "kind_" (job kind), "st_"
//                           (printer state) and "rs_" (a document job's outcome status) words
//                           in Italian and English;
//   job_state_options.html  the <option> of each job state in the job log's filter.
// The page's embedding step (cmake/embed_page.cmake) splices both into server/page/index.html.
//
//   corvane_write_page_labels OUTPUT_DIR
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "server/states.h"

namespace {

using corvane::server::kJobKindNames;
using corvane::server::kJobStateNames;
using corvane::server::kOutcomeStatusLabels;
using corvane::server::kPrinterStateNames;

// A JavaScript string literal of `text`: quotes, backslashes and control characters escaped, and
// "<" as \u003c so that no label can close the page's <script> element.
std::string JsString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || c == '<') {
      std::array<char, 8> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\u%04x", static_cast<unsigned>(byte));
      out += escaped.data();
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// `text` as HTML text or attribute value.
std::string HtmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One table's entries of one language: `    "js_done": "eseguito",` a line.
template <typename Table>
void WriteEntries(std::ostream& out, std::string_view prefix, const Table& table, bool italian) {
  for (const auto& row : table) {
    out << "    " << JsString(std::string(prefix) + std::string(row.name)) << ": "
        << JsString(italian ? row.label_it : row.label_en) << ",\n";
  }
}

void WriteLabels(std::ostream& out) {
  out << "\"use strict\";\n"
         "// The words of the server's job states, job kinds and printer states, and of a "
         "document\n"
         "// job's outcome status, written from their tables (server/states.h) when the server "
         "was\n"
         "// built.\n"
         "/* exported STATE_LABELS */\n"
         "const STATE_LABELS = {\n";
  for (const bool italian : {true, false}) {
    out << (italian ? "  it: {\n" : "  en: {\n");
    WriteEntries(out, "js_", kJobStateNames, italian);
    WriteEntries(out, "kind_", kJobKindNames, italian);
    WriteEntries(out, "st_", kPrinterStateNames, italian);
    WriteEntries(out, "rs_", kOutcomeStatusLabels, italian);
    out << (italian ? "  },\n" : "  }\n");
  }
  out << "};\n";
}

// The filter's options in the order of the table, each labelled in Italian until the page's
// script puts the browser's language in (data-l).
void WriteOptions(std::ostream& out) {
  for (const auto& row : kJobStateNames) {
    const std::string name = HtmlText(row.name);
    out << "<option value=\"" << name << "\" data-l=\"js_" << name << "\">"
        << HtmlText(row.label_it) << "</option>\n";
  }
}

bool WriteFile(const std::string& path, void (*write)(std::ostream&)) {
  std::ofstream out(path, std::ios::binary);
  write(out);
  out.flush();
  if (!out) std::cerr << "corvane_write_page_labels: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvane_write_page_labels OUTPUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = WriteFile(dir + "/state_labels.js", WriteLabels) &&
                  WriteFile(dir + "/job_state_options.html", WriteOptions);
  return ok ? 0 : 1;
}
