/*
 * Checks how a copy of the library is entered in, found through and removed from a registry kept
 * as an INI file. CorvaneRegistration builds the sections for one library path, RegisterServer
 * puts them into the file, LookUpClass follows them from a ProgID or class identifier to the
 * library, and UnregisterServer takes out those that still match that path. Several tests compare
 * the file's whole text before and after a call, so a change to an unrelated entry shows as well.
 * Registries with the wrong permissions or contents are refused with AutomationError.
 */
#include "host/registry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/corvane_library.h"
#include "support/temp_dir.h"

namespace corvane::automation::testing {
namespace {

using corvane::testing::ReadAll;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::WriteAll;

// Two paths that differ only in folder, as two installed copies would. The tests never create
// either file, so registering works from the path alone.
const std::string kLibA = "/opt/a/lib/libCorvane.so.1";
const std::string kLibB = "/opt/b/lib/libCorvane.so.1";

TEST(RegistryTest, RegistrationNamesTheLibraryClassesInterfacesAndTypeLibrary) {
  const IniDocument doc = CorvaneRegistration(kLibA);
  const IniSection* control = doc.FindSection("CLSID " + kClsidCorvaneControl.ToString());
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(*control->Find("Library"), kLibA);
  EXPECT_EQ(*control->Find("ProgID"), "Corvane.CorvaneControl");
  EXPECT_EQ(*control->Find("PropertyPage"), kClsidCorvaneControlPropertyPage.ToString());
  EXPECT_EQ(*control->Find("ToolboxBitmap"), kLibA + ",30000");
  EXPECT_EQ(*control->Find("Control"), "1");
  const IniSection* page = doc.FindSection("CLSID " + kClsidCorvaneControlPropertyPage.ToString());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(*page->Find("Library"), kLibA);
  // A lookup by name takes two steps: the ProgID section gives the class identifier, and the CLSID
  // section of that identifier gives the library.
  EXPECT_EQ(*doc.FindSection("ProgID Corvane.CorvaneControl")->Find("CLSID"),
            kClsidCorvaneControl.ToString());
  // The page's class is registered under the ProgID the type library gives it, like the
  // control's.
  EXPECT_EQ(*page->Find("ProgID"), "Corvane.CorvaneControlPropertyPage");
  const IniSection* page_progid = doc.FindSection("ProgID Corvane.CorvaneControlPropertyPage");
  ASSERT_NE(page_progid, nullptr);
  EXPECT_EQ(*page_progid->Find("CLSID"), kClsidCorvaneControlPropertyPage.ToString());
  const IniSection* lib = doc.FindSection("TypeLib " + kLibIdCorvane.ToString());
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(*lib->Find("Version"), "1.3");
  EXPECT_EQ(*lib->Find("Path"), kLibA);
  // Current and earlier identifiers of every interface: 4 + 4 + 1.
  int interfaces = 0;
  // rfind with position 0 matches only at the start of the name, and the comparison adds 1 or 0 to
  // the count.
  for (const IniSection& s : doc.sections()) interfaces += s.name.rfind("Interface ", 0) == 0;
  EXPECT_EQ(interfaces, 9);
  // Earlier identifiers are registered under the current interface name, so a host that knows only
  // an old one still finds the interface.
  for (const Guid& earlier : CorvaneControlInterface().earlier_iids) {
    const IniSection* s = doc.FindSection("Interface " + earlier.ToString());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(*s->Find("Name"), "_CorvaneControl");
  }
  // A relative path would mean a different file in each working directory.
  EXPECT_THROW(CorvaneRegistration("relative/libCorvane.so"), AutomationError);
}

TEST(RegistryTest, RegisterThenUnregisterLeavesOnlyWhatWasThereBefore) {
  TempDir dir;
  const std::string reg = dir.File("config/corvane/registry");
  WriteTextFileAtomically(
      reg, "[ProgID Other.Thing]\nCLSID={00000000-0000-0000-0000-000000000001}\n", 0644, true);
  // The text is parsed and serialised first because registering rewrites the file in the
  // serialiser's layout; the comparison after unregistering then turns on content, not on how the
  // file was typed.
  const std::string before = IniDocument::Parse(ReadAll(reg), reg).Serialize();
  RegisterServer(reg, kLibA);
  const auto found = LookUpClass(reg, "corvane.corvanecontrol");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->clsid, kClsidCorvaneControl);
  EXPECT_EQ(found->library, kLibA);
  // The name is that of the class alone, without the "Corvane." in front that the ProgID carries.
  EXPECT_EQ(found->name, "CorvaneControl");
  EXPECT_EQ(LookUpClass(reg, kClsidCorvaneControl.ToString())->library, kLibA);
  const auto page = LookUpClass(reg, "Corvane.CorvaneControlPropertyPage");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->clsid, kClsidCorvaneControlPropertyPage);
  // Registering twice changes nothing.
  const std::string once = ReadAll(reg);
  RegisterServer(reg, kLibA);
  EXPECT_EQ(ReadAll(reg), once);

  UnregisterServer(reg, kLibA);
  EXPECT_EQ(ReadAll(reg), before);
  EXPECT_FALSE(LookUpClass(reg, "Corvane.CorvaneControl").has_value());
  EXPECT_FALSE(LookUpClass(reg, "Corvane.CorvaneControlPropertyPage").has_value());
  // Unregistering again, or from a registry that does not exist, does nothing.
  UnregisterServer(reg, kLibA);
  EXPECT_EQ(ReadAll(reg), before);
  EXPECT_NO_THROW(UnregisterServer(dir.File("none/registry"), kLibA));
}

TEST(RegistryTest, UnregisteringAnotherCopyKeepsTheRegisteredOne) {
  TempDir dir;
  const std::string reg = dir.File("registry");
  RegisterServer(reg, kLibA);
  const std::string registered = ReadAll(reg);
  // The classes are the same in both copies, so only the library path tells them apart. Going by
  // class identifier alone, removing copy B would break copy A.
  UnregisterServer(reg, kLibB);
  EXPECT_EQ(ReadAll(reg), registered);
  EXPECT_EQ(LookUpClass(reg, "Corvane.CorvaneControl")->library, kLibA);
}

TEST(RegistryTest, EditedEntriesAreNotRemoved) {
  TempDir dir;
  const std::string reg = dir.File("registry");
  RegisterServer(reg, kLibA);
  IniDocument doc = IniDocument::Parse(ReadAll(reg), reg);
  // One added key makes the section differ from what registration wrote, which is enough to keep
  // it; the untouched sections are still removed.
  doc.Section("ProgID Corvane.CorvaneControl").Set("Comment", "kept by hand");
  WriteTextFileAtomically(reg, doc.Serialize(), 0644, false);
  UnregisterServer(reg, kLibA);
  const IniDocument after = IniDocument::Parse(ReadAll(reg), reg);
  ASSERT_EQ(after.sections().size(), 1u);
  EXPECT_EQ(after.sections()[0].name, "ProgID Corvane.CorvaneControl");
}

TEST(RegistryTest, LookUpRefusesRegistriesItCannotTrust) {
  TempDir dir;
  const std::string reg = dir.File("registry");
  EXPECT_FALSE(LookUpClass(reg, "Corvane.CorvaneControl").has_value());
  EXPECT_FALSE(
      LookUpClass(reg, "Corvane.CorvaneControlPropertyPage").has_value());  // no registry yet

  // The library path is relative, which must be refused on lookup as it is on registration. The
  // mode is set to 0644 first so that the file's permissions cannot be the cause of the error.
  WriteAll(reg, "[CLSID " + kClsidCorvaneControl.ToString() + "]\nLibrary=libCorvane.so\n");
  ::chmod(reg.c_str(), 0644);
  EXPECT_THROW(LookUpClass(reg, kClsidCorvaneControl.ToString()), AutomationError);

  // Registering again replaces the relative path, so the contents are good and the 0666 mode is
  // the only reason left to refuse.
  RegisterServer(reg, kLibA);
  ::chmod(reg.c_str(), 0666);
  try {
    LookUpClass(reg, "Corvane.CorvaneControl");
    FAIL() << "a registry others may write was used";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), status::kFileAccess);
  }
  ::chmod(reg.c_str(), 0644);
  // Writing over an existing file keeps its mode, so the 0644 just restored still holds and the
  // error comes from the identifier that does not parse.
  WriteAll(reg, "[ProgID Corvane.CorvaneControl]\nCLSID=nonsense\n");
  EXPECT_THROW(LookUpClass(reg, "Corvane.CorvaneControl"), AutomationError);
  WriteAll(reg, "garbage\n");
  EXPECT_THROW(RegisterServer(reg, kLibA), AutomationError);
  EXPECT_EQ(ReadAll(reg), "garbage\n");  // a malformed registry is reported, never overwritten
}

// CORVANE_REGISTRY names the file itself, while XDG_CONFIG_HOME and HOME name folders under which
// the path is built.
TEST(RegistryTest, DefaultPathFollowsTheEnvironment) {
  {
    ScopedEnv explicit_path("CORVANE_REGISTRY", "/tmp/explicit-registry");
    EXPECT_EQ(DefaultRegistryPath(), "/tmp/explicit-registry");
  }
  ScopedEnv no_explicit("CORVANE_REGISTRY", "");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(DefaultRegistryPath(), "/xdg/corvane/registry");
  }
  // A relative XDG_CONFIG_HOME is passed over and the path falls back to .config under HOME.
  ScopedEnv relative_xdg("XDG_CONFIG_HOME", "relative");
  ScopedEnv home("HOME", "/home/cassa");
  EXPECT_EQ(DefaultRegistryPath(), "/home/cassa/.config/corvane/registry");
}

}  // namespace
}  // namespace corvane::automation::testing
