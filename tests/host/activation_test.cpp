// Activation the way a host does it, against the built libCorvane.so: registration through the
// library's own export, then ProgID -> registry -> library -> class factory -> instance.
#include <gtest/gtest.h>

#include "host/client.h"
#include "host/corvane_library.h"
#include "host/loader.h"
#include "host/registry.h"
#include "support/temp_dir.h"

namespace corvane::automation::testing {
namespace {

using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::WriteAll;

// Every test gets a new fixture, so each one starts with its own registry path in a temporary
// directory, and nothing one test registers can be found by the next.
class ActivationTest : public ::testing::Test {
 protected:
  ActivationTest() : registry_(dir_.File("registry")), env_("CORVANE_REGISTRY", registry_) {}

  // Declaration order matters: members are initialised from top to bottom, registry_ is built from
  // dir_, and env_ takes its value from registry_.
  TempDir dir_;
  std::string registry_;
  ScopedEnv env_;
};

TEST_F(ActivationTest, RegisterCreateByProgIdAndUnregister) {
  ASSERT_EQ(RegisterLibrary(CORVANE_LIBRARY_FILE, false), status::kOk);
  // Reads the file at registry_ directly, which shows that the registration went to the path named
  // by CORVANE_REGISTRY.
  const auto entry = LookUpClass(registry_, "Corvane.CorvaneControl");
  ASSERT_TRUE(entry.has_value());
  // The library registered itself by its own absolute path.
  EXPECT_EQ(entry->library.front(), '/');
  EXPECT_NE(entry->library.find("libCorvane.so"), std::string::npos);

  {
    Ref<Unknown> object = CreateObject("Corvane.CorvaneControl", kIidCorvaneControl);
    ASSERT_TRUE(object);
    // The cast through void* adjusts no pointer, so it holds only because the object was requested
    // as kIidCorvaneControl; with kIidUnknown the pointer need not be a Dispatch.
    AutomationObject control(
        Ref<Dispatch>::Share(static_cast<Dispatch*>(static_cast<void*>(object.get()))));
    EXPECT_EQ(control.Get("Major"), Variant(std::int16_t{1}));
    EXPECT_EQ(control.Get("Revision"), Variant(std::int16_t{21}));
    // By class identifier as well, and typed: the typed form hands over its reference.
    Ref<Unknown> second = CreateObject(kClsidCorvaneControl.ToString(), kIidUnknown);
    EXPECT_TRUE(second);
    Ref<Dispatch> typed = CreateObjectAs<Dispatch>("Corvane.CorvaneControl", kIidCorvaneControl);
    ASSERT_TRUE(typed);
    EXPECT_EQ(AutomationObject(typed).Get("Minor"), Variant(std::int16_t{0}));
    // Asked inside the block, while the references are still held; the same question after the
    // closing brace must give kOk.
    EXPECT_EQ(CanUnloadLibrary(entry->library), status::kFalse);
  }
  // Both objects are gone: nothing keeps the library.
  EXPECT_EQ(CanUnloadLibrary(entry->library), status::kOk);

  ASSERT_EQ(RegisterLibrary(CORVANE_LIBRARY_FILE, true), status::kOk);
  try {
    CreateObject("Corvane.CorvaneControl", kIidCorvaneControl);
    FAIL() << "the ProgID still resolves";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), status::kClassNotRegistered);
  }
}

TEST_F(ActivationTest, CanUnloadNowCountsObjectsAndLocks) {
  // The factory comes straight from the library file, so this test needs no registration.
  Ref<ClassFactory> factory = GetClassFactory(CORVANE_LIBRARY_FILE, kClsidCorvaneControl);
  ASSERT_TRUE(factory);
  EXPECT_EQ(CanUnloadLibrary(CORVANE_LIBRARY_FILE), status::kFalse);  // the factory is held
  Ref<Dispatch> control;
  ASSERT_EQ(factory->CreateInstance(nullptr, kIidCorvaneControl, control.PutVoid()), status::kOk);
  ASSERT_EQ(factory->LockServer(true), status::kOk);
  factory.Reset();
  EXPECT_EQ(CanUnloadLibrary(CORVANE_LIBRARY_FILE), status::kFalse);  // object and lock
  control.Reset();
  EXPECT_EQ(CanUnloadLibrary(CORVANE_LIBRARY_FILE), status::kFalse);  // the lock
  // The lock belongs to the library, not to the factory that took it: a second factory can release
  // it. That factory counts as well, so it must be reset before the last check.
  factory = GetClassFactory(CORVANE_LIBRARY_FILE, kClsidCorvaneControl);
  factory->LockServer(false);
  factory.Reset();
  EXPECT_EQ(CanUnloadLibrary(CORVANE_LIBRARY_FILE), status::kOk);
}

TEST_F(ActivationTest, UnknownNamesAndLibrariesGiveClearErrors) {
  try {
    CreateObject("Nothing.Here", kIidUnknown);
    FAIL();
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), status::kClassNotRegistered);
    EXPECT_NE(std::string(e.what()).find("Nothing.Here"), std::string::npos);
  }
  // Both registry steps succeed here, ProgID to CLSID and CLSID to Library, so the failure comes
  // from loading the absent file and the code is kLibraryLoad, not kClassNotRegistered.
  WriteAll(registry_,
           "[ProgID Broken.Thing]\nCLSID={00000000-0000-0000-0000-0000000000AA}\n\n"
           "[CLSID {00000000-0000-0000-0000-0000000000AA}]\nLibrary=" +
               dir_.File("missing.so") + "\n");
  try {
    CreateObject("Broken.Thing", kIidUnknown);
    FAIL();
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), status::kLibraryLoad);
    EXPECT_NE(std::string(e.what()).find("missing.so"), std::string::npos);
  }
  // The library exists, but an interface identifier is passed where a class identifier belongs, so
  // no factory matches.
  EXPECT_THROW(GetClassFactory(CORVANE_LIBRARY_FILE, kIidCorvaneControl), AutomationError);
}

}  // namespace
}  // namespace corvane::automation::testing
