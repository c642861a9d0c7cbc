// The operator's page as the server serves it: the files of server/page/ embedded byte for byte,
// and the words of the server's states written from their name tables, once each.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "server/page.h"
#include "server/states.h"

namespace corvane::server {
namespace {

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/server/page/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Page, IsOneDocumentWithEveryIncludeReplaced) {
  const std::string& page = PageHtml();
  EXPECT_TRUE(page.starts_with("<!doctype html>\n"));
  EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
  EXPECT_EQ(page.find("<!--#include"), std::string::npos);
}

// The style and the scripts arrive as they are in the tree, their accented letters and dashes
// (UTF-8) included.
TEST(Page, EmbedsTheFilesOfTheTreeByteForByte) {
  const std::string& page = PageHtml();
  for (const char* name : {"console.css", "labels.js", "console.js"}) {
    const std::string file = SourceFile(name);
    ASSERT_GT(file.size(), 100U) << name;
    EXPECT_EQ(Count(page, file), 1U) << name << " is not in the page as it is in the tree";
  }
  EXPECT_NE(page.find("il token non è stato accettato"), std::string::npos);
}

// Each row's labels, in the language's part of STATE_LABELS, and nowhere else: a hand-written
// copy in labels.js would show as a second entry.
template <typename Table>
void ExpectLabels(const Table& table, std::string_view prefix) {
  const std::string& page = PageHtml();
  const auto it = page.find("const STATE_LABELS = {\n  it: {\n");
  ASSERT_NE(it, std::string::npos);
  const auto en = page.find("\n  en: {\n", it);
  const auto end = page.find("\n};\n", en);
  ASSERT_NE(en, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  for (const auto& row : table) {
    const std::string key = "\"" + std::string(prefix) + std::string(row.name) + "\": ";
    const auto italian = page.find(key + "\"" + std::string(row.label_it) + "\",", it);
    const auto english = page.find(key + "\"" + std::string(row.label_en) + "\",", en);
    EXPECT_LT(italian, en) << key << row.label_it;
    EXPECT_LT(english, end) << key << row.label_en;
    EXPECT_EQ(Count(page, key), 2U) << key;
  }
}

TEST(Page, HasTheLabelsOfEveryJobState) {
  ExpectLabels(kJobStateNames, "js_");
}

TEST(Page, HasTheLabelsOfEveryJobKind) {
  ExpectLabels(kJobKindNames, "kind_");
}

TEST(Page, HasTheLabelsOfEveryPrinterState) {
  ExpectLabels(kPrinterStateNames, "st_");
}

TEST(Page, HasTheLabelsOfEveryOutcomeStatus) {
  ExpectLabels(kOutcomeStatusLabels, "rs_");
}

// Every status a receipt's or a non-fiscal document's outcome can have is worded on the page,
// under the name the server's JSON gives it.
TEST(Page, WordsEveryStatusOfTheReceiptLayersOutcomes) {
  const std::string& page = PageHtml();
  const auto labels = page.find("const STATE_LABELS = {\n");
  ASSERT_NE(labels, std::string::npos);
  const auto expect = [&](const auto& table) {
    for (const auto& row : table) {
      ASSERT_FALSE(row.name.empty());
      const std::string key = "\"rs_" + std::string(row.name) + "\": ";
      EXPECT_NE(page.find(key, labels), std::string::npos) << key;
    }
  };
  expect(receipts::kReceiptStatusNames);
  expect(receipts::kNonFiscalStatusNames);
}

// The job log's filter: "all", then each job state of the table, in Italian until the script
// puts in the browser's language.
TEST(Page, FiltersTheJobLogByEveryJobState) {
  const std::string& page = PageHtml();
  const auto begin = page.find("<select id=\"state\">");
  ASSERT_NE(begin, std::string::npos);
  const auto end = page.find("</select>", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string_view select = std::string_view(page).substr(begin, end - begin);
  EXPECT_EQ(Count(select, "<option "), kJobStateNames.size() + 1);
  EXPECT_NE(select.find("<option value=\"\" data-l=\"all\">tutti</option>"), std::string::npos);
  for (const auto& row : kJobStateNames) {
    std::ostringstream option;
    option << "<option value=\"" << row.name << "\" data-l=\"js_" << row.name << "\">"
           << row.label_it << "</option>\n";
    EXPECT_NE(select.find(option.str()), std::string::npos) << option.str();
  }
}

}  // namespace
}  // namespace corvane::server
