/*
 * Checks three layers that rest on one another: the INI text format, reading and writing whole
 * files, and form files that keep one property bag per control instance. Values travel from an
 * IniDocument or a bag through serialised text and back, so blanks, quotes and control characters
 * must come out as they went in. A form file is parsed by the same rules as any INI text and
 * reports the same messages with its own path in front. The tests that save files do so in a
 * TempDir of their own.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "host/ini.h"
#include "host/property_bag.h"
#include "support/temp_dir.h"

namespace corvane::automation::testing {
namespace {

using corvane::testing::ReadAll;
using corvane::testing::TempDir;
using corvane::testing::WriteAll;

TEST(IniTest, AnyValueSurvivesARoundTrip) {
  // Each of these could be changed by a plain "key=value" reading: blanks at the ends are trimmed,
  // a line break ends the entry. The explicit length 5 keeps the "x" after the NUL, where a plain
  // C string would stop at three characters.
  const std::string values[] = {
      "plain",           "",
      " leading blank",  "trailing blank ",
      "\"quoted\"",      "a=b;c#d[e]",
      "back\\slash",     "two\nlines\r\n",
      "tab\there",       std::string("nul\0x", 5),
      "caffè € ünicode", "\"",
      "end\"",
  };
  IniDocument doc;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    doc.Section("S").Set("k" + std::to_string(i), values[i]);
  }
  const IniDocument back = IniDocument::Parse(doc.Serialize(), "test");
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // The section was set as "S" and the keys as "k0" to "k12"; asking for "s" and "K0" shows that
    // lookups ignore case after parsing too.
    const std::string* v = back.FindSection("s")->Find("K" + std::to_string(i));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, values[i]) << i;
  }
}

TEST(IniTest, CommentsBlanksAndCaseAreTolerated) {
  // The text opens with a UTF-8 byte order mark and mixes CRLF with LF. Blanks inside the brackets
  // and around key and value are dropped, while those within the value stay.
  const IniDocument doc = IniDocument::Parse(
      "\xEF\xBB\xBF; a comment\r\n\n# another\n[ Form ]\n  Key = value with inner blanks  \n",
      "form.ini");
  ASSERT_NE(doc.FindSection("form"), nullptr);
  EXPECT_EQ(*doc.FindSection("FORM")->Find("key"), "value with inner blanks");
}

TEST(IniTest, MalformedFilesNameTheLineOfTheFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"[A]\nk=v\nno equals sign\n",
       "form.ini:3: expected \"key=value\", a [section] or a comment"},
      {"k=v\n", "form.ini:1: an entry before the first [section]"},
      {"[A\n", "form.ini:1: a section header must end with ']'"},
      {"[A]\n[]\n", "form.ini:2: invalid section name"},
      {"[A]\nk=1\nK=2\n", "form.ini:3: key \"K\" appears twice in [A]"},
      {"[A]\n[a]\n", "form.ini:2: section [a] appears twice"},
      {"[A]\nk=bad\\q\n", "form.ini:2: unknown escape \\q"},
      {"[A]\nk=bad\\x4\n", "form.ini:2: \\x needs two hex digits"},
      {"[A]\nk=end\\\n", "form.ini:2: a value ends with a lone backslash"},
      {"[A]\n=v\n", "form.ini:2: invalid key"},
  };
  for (const Case& c : cases) {
    try {
      IniDocument::Parse(c.text, "form.ini");
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at the first one
      // accepted.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.code(), status::kMalformedFile);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The flag picks the rule for keys over that for section names: '=' would end a key early and ']'
// a section header, so each is refused only where it does harm.
TEST(IniTest, NamesThatTheFormatCannotHoldAreRefused) {
  EXPECT_TRUE(IsValidIniName("CorvaneControl1", false));
  EXPECT_TRUE(IsValidIniName("CLSID {C105A275-91E1-44C0-861C-279E55E41D82}", false));
  for (const char* bad : {"", " x", "x ", "a]b", "a\nb", ";x", "#x", "[x"}) {
    EXPECT_FALSE(IsValidIniName(bad, false)) << bad;
  }
  EXPECT_FALSE(IsValidIniName("a=b", true));
  EXPECT_TRUE(IsValidIniName("a]b", true));
}

TEST(FileTest, AtomicWritesReplaceTheWholeFileAndLeaveNoTemporaries) {
  TempDir dir;
  const std::string path = dir.File("deep/er/file.ini");
  // The first text is longer than the second, so bytes left over from it would show in the
  // comparison. The last argument creates the missing folders, and the mode of the later call is
  // the one the file ends with.
  WriteTextFileAtomically(path, "first version, longer\n", 0600, true);
  WriteTextFileAtomically(path, "second\n", 0644, true);
  EXPECT_EQ(ReadAll(path), "second\n");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("deep/er"))) {
    (void)entry;
    // A temporary file left behind by either write would raise the count above 1.
    ++files;
  }
  EXPECT_EQ(files, 1);
  EXPECT_FALSE(ReadTextFile(dir.File("missing")).has_value());
}

TEST(FileTest, WritingIntoAMissingFolderWithoutCreatingItFails) {
  TempDir dir;
  try {
    WriteTextFileAtomically(dir.File("no/such/file"), "x", 0644, false);
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), status::kFileAccess);
  }
  EXPECT_THROW(ReadTextFile(dir.path()), AutomationError);  // a folder is not a file
}

TEST(FormFileTest, InstancesKeepTheirOwnSectionsAcrossSaveAndOpen) {
  TempDir dir;
  const std::string path = dir.File("FormDebug.form");
  {
    // This form goes out of scope before the file is opened again, so what is read below can only
    // come from the disk.
    FormFile form(path);
    Ref<PropertyBag> one = form.Bag("CorvaneControl1");
    Ref<PropertyBag> two = form.Bag("CorvaneControl2");
    ASSERT_EQ(one->Write("EuroSettings", Variant(std::int32_t{2}), Variant(std::int32_t{0})),
              status::kOk);
    ASSERT_EQ(two->Write("Settings", Variant(" 4800,n,8,1"), Variant("9600,n,8,1")), status::kOk);
    // Value and default are both 1, so nothing is stored. The read further down passes 7 as its
    // default, which a stored 1 would contradict.
    ASSERT_EQ(two->Write("COMPort", Variant(std::int16_t{1}), Variant(std::int16_t{1})),
              status::kOk);
    form.Save();
  }
  FormFile form = FormFile::Open(path);
  EXPECT_TRUE(form.HasInstance("CorvaneControl1"));
  Variant v;
  form.Bag("CorvaneControl1")->Read("EuroSettings", &v, Variant(std::int32_t{0}));
  EXPECT_EQ(v.ToLong(), 2);
  form.Bag("CorvaneControl2")->Read("Settings", &v, Variant("9600,n,8,1"));
  EXPECT_EQ(v, Variant(" 4800,n,8,1"));
  // A value equal to its default was left out, so reading it gives the default back.
  form.Bag("CorvaneControl2")->Read("COMPort", &v, Variant(std::int16_t{7}));
  EXPECT_EQ(v, Variant(std::int16_t{7}));
  // Writing a default removes a value saved earlier.
  form.Bag("CorvaneControl1")->Write("EuroSettings", Variant(0), Variant(0));
  // With an empty Variant as the default, IsEmpty holds only if the saved 2 is gone; a default of
  // 0 could not be told from a stored 0.
  form.Bag("CorvaneControl1")->Read("EuroSettings", &v, Variant());
  EXPECT_TRUE(v.IsEmpty());
}

TEST(FormFileTest, AMalformedFormIsAnErrorNotACrash) {
  TempDir dir;
  const std::string path = dir.File("bad.form");
  WriteAll(path, "[CorvaneControl1]\nEuroSettings\n");
  try {
    FormFile::Open(path);
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), status::kMalformedFile);
    EXPECT_EQ(std::string(e.what()), path + ":2: expected \"key=value\", a [section] or a comment");
  }
  // Constructing a form for a path with no file is allowed, as the test above does, so it is the
  // ']' in the instance name that throws.
  EXPECT_THROW(FormFile("x").Bag("bad]name"), AutomationError);
}

}  // namespace
}  // namespace corvane::automation::testing
