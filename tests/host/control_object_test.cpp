/*
 * Drives the control through its dispatch, persistence, site and event interfaces against a
 * scripted printer, and checks statuses, request payloads, registers and notifications. Apart from
 * the last-reference, member-table and class-factory tests, each test starts from a ControlBench;
 * its default form has run InitNew, chosen Euro and opened the line, while ControlBench(false)
 * leaves those steps undone. A call travels as Variants through Invoke, is converted to the
 * declared types, and ends either as a failure status with ExcepInfo or as a method result, 0 for
 * success and values such as 2, 3, 5 or -1 for a failed command. Sinks run inside the call, so
 * what a handler does affects that same call. Replies and line state must be set up before the
 * command that meets them.
 */
#include "host/control_object.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "control_bench.h"
#include "host/dispatch.h"
#include "host/module.h"
#include "host/property_bag.h"

namespace corvane::automation::testing {
namespace {

// These are written as literal numbers, so calls through them skip name lookup. Changing an
// identifier in the interface breaks these tests, as it would break a client that stored the
// number.
constexpr DispId kOpApriCassetto = 0x60030068;
constexpr DispId kOpContante = 0x6003006c;
constexpr DispId kOpReparto = 0x60030088;
constexpr DispId kLastEERR = 0x68030037;
constexpr DispId kPortOpen = 0x600300a8;

TEST(ControlObjectTest, EveryIdentifierOfTheDefaultInterfaceGivesTheSameInterface) {
  ControlBench bench;
  Dispatch* dispatch = bench.object().get();
  // The list joins the current interface, the two base interfaces and the earlier identifiers, so
  // a client built against an older identifier must still get this same object pointer.
  std::vector<Guid> ids{kIidCorvaneControl, kIidDispatch, kIidUnknown};
  for (const Guid& g : CorvaneControlInterface().earlier_iids) ids.push_back(g);
  for (const Guid& iid : ids) {
    Ref<Unknown> got;
    ASSERT_EQ(dispatch->QueryInterface(iid, got.PutVoid()), status::kOk) << iid.ToString();
    // Equal status is not enough: the addresses are compared as void pointers because the two
    // sides have different static types, and each identifier must lead to the same interface
    // pointer, not to a separate wrapper.
    EXPECT_EQ(static_cast<void*>(got.get()), static_cast<void*>(dispatch)) << iid.ToString();
  }
  Ref<Unknown> none;
  EXPECT_EQ(dispatch->QueryInterface(kIidClassFactory, none.PutVoid()), status::kNoInterface);
  // A refused QueryInterface must leave the output reference empty, or the Ref would later release
  // something it does not own.
  EXPECT_FALSE(none);
}

TEST(ControlObjectTest, MembersAreCalledByDispatchIdentifierOrByName) {
  ControlBench bench;
  bench.Answer("10500115070312300042");  // the drawer's date-and-count reply
  EXPECT_EQ(bench.object().IdOf("OPAPRICASSETTO"), kOpApriCassetto);
  // The text "1" is converted to Integer 1 and sent as two digits after the four-digit 1050,
  // giving 105001. The later call by name with 2 gives 105002, whatever the letter case of the
  // name.
  EXPECT_EQ(bench.object().Call(kOpApriCassetto, {Variant("1")}), Variant(std::int16_t{0}));
  EXPECT_EQ(bench.LastPayload(), "105001");
  EXPECT_EQ(bench.object().Call("opapricassetto", {Variant(std::int16_t{2})}),
            Variant(std::int16_t{0}));
  EXPECT_EQ(bench.LastPayload(), "105002");
  // Parameter names resolve to their positions.
  Dispatch* d = bench.object().get();
  // The first name is the member and the rest are looked up among that member's parameters,
  // counted from 0, so Rep is 3 and codprod is 5.
  const std::string_view names[] = {"opReparto", "codprod", "Rep", "Nothing"};
  DispId ids[4];
  // One unknown name makes the whole call report kUnknownName, but the names that were found still
  // get their identifiers and only the unknown one becomes -1.
  EXPECT_EQ(d->GetIDsOfNames(names, ids), status::kUnknownName);
  EXPECT_EQ(ids[0], kOpReparto);
  EXPECT_EQ(ids[1], 5);
  EXPECT_EQ(ids[2], 3);
  EXPECT_EQ(ids[3], -1);
}

TEST(ControlObjectTest, OmittedOptionalParametersTakeTheirDefaults) {
  ControlBench bench;
  // The amount is optional. Leaving it off and passing Variant::Missing() must give the same
  // request, with nine zeros for the amount, while 5 in Euro mode is sent as 500 cents, 000000500.
  bench.object().Call("opContante", {Variant(std::int16_t{1})});
  EXPECT_EQ(bench.LastPayload(), "103601000000000");
  bench.object().Call("opContante", {Variant(std::int16_t{1}), Variant::Missing()});
  EXPECT_EQ(bench.LastPayload(), "103601000000000");
  bench.object().Call("opContante", {Variant(std::int16_t{1}), Variant(std::int32_t{5})});
  EXPECT_EQ(bench.LastPayload(), "103601000000500");

  bench.object().Call("opReparto", {Variant(1), Variant("MARGHERITA"), Variant(7), Variant(1)});
  // The first payload is kept because the next call replaces what LastPayload returns. The second
  // call spells out the defaults, 1 for parameter 4 and forty zeros for parameter 5, and must
  // produce an identical request.
  const std::string omitted = bench.LastPayload();
  bench.object().Call("opReparto", {Variant(1), Variant("MARGHERITA"), Variant(7), Variant(1),
                                    Variant(1), Variant(std::string(40, '0'))});
  EXPECT_EQ(bench.LastPayload(), omitted);
  EXPECT_EQ(omitted.size(), 85u);
  EXPECT_EQ(omitted.substr(6, 40), std::string(40, '0'));
  EXPECT_EQ(omitted.substr(73, 1), "1");
}

TEST(ControlObjectTest, NamedArgumentsFillTheirParameters) {
  ControlBench bench;
  // Named arguments carry zero-based parameter positions and need not come in order: 5 is given
  // before 4 here, and the four positional arguments fill 0 to 3.
  std::vector<NamedArg> named{{5, Variant("ABC")}, {4, Variant(2)}};
  bench.object().Invoke(kOpReparto, kInvokeMethod,
                        {Variant(1), Variant("PIZZA"), Variant(7), Variant(3)}, named);
  const std::string payload = bench.LastPayload();
  // Short text is padded on the right with spaces to the 40-character field, so "ABC" gets 37 of
  // them. That differs from an omitted code, which is sent as forty zeros.
  EXPECT_EQ(payload.substr(6, 40), "ABC" + std::string(37, ' '));
  EXPECT_EQ(payload.substr(73, 1), "2");
  EXPECT_EQ(payload.substr(83, 2), "03");
}

TEST(ControlObjectTest, ArgumentsAreConvertedToTheDeclaredTypes) {
  ControlBench bench;
  // 2.55 as a Double becomes Currency 2.55: 255 cents in Euro mode.
  bench.object().Call("opContante", {Variant(1), Variant(2.55)});
  EXPECT_EQ(bench.LastPayload(), "103601000000255");
  // 5.5 as a Double becomes the Single 5.5, sent with two implied decimals.
  bench.object().Call("opRepartoPercPlus", {Variant(1), Variant(5.5)});
  EXPECT_EQ(bench.LastPayload(), "1022010550");
  // Text arguments read as numbers.
  bench.object().Call("opContante", {Variant("1"), Variant("10")});
  EXPECT_EQ(bench.LastPayload(), "103601000001000");
  // By-reference arguments are read through.
  Variant port(std::int16_t{4});
  bench.object().Call("opApriCassetto", {Variant::Ref(&port)});
  EXPECT_EQ(bench.LastPayload(), "105004");
}

TEST(ControlObjectTest, CallsThatCannotBeMadeFailBeforeAnythingIsSent) {
  // One refused call and what it must report. The argument index counts from 0, and -1 means that
  // no single argument is to blame, as with a wrong argument count or an unknown member.
  struct Case {
    const char* name;
    DispId id;
    unsigned flags;
    std::vector<Variant> args;
    HResult status;
    int arg_error;
  };
  // The rows separate causes that look alike: text that is not a number is a type mismatch, while
  // 70000 is a number but exceeds the 16-bit Integer limit of 32767 and so overflows. With two
  // arguments given for opReparto, the first one lacking is index 2.
  const Case cases[] = {
      {"text for an Integer",
       kOpApriCassetto,
       kInvokeMethod,
       {Variant("abc")},
       status::kTypeMismatch,
       0},
      {"70000 for an Integer",
       kOpApriCassetto,
       kInvokeMethod,
       {Variant(70000)},
       status::kOverflow,
       0},
      {"amount that is not a number",
       kOpContante,
       kInvokeMethod,
       {Variant(1), Variant("x")},
       status::kTypeMismatch,
       1},
      {"too many arguments",
       kOpContante,
       kInvokeMethod,
       {Variant(1), Variant(2), Variant(3)},
       status::kBadParamCount,
       -1},
      {"required parameter missing",
       kOpReparto,
       kInvokeMethod,
       {Variant(1), Variant("A")},
       status::kParamNotOptional,
       2},
      {"required parameter given as missing",
       kOpApriCassetto,
       kInvokeMethod,
       {Variant::Missing()},
       status::kParamNotOptional,
       0},
      {"no such dispatch identifier", 0x60039999, kInvokeMethod, {}, status::kMemberNotFound, -1},
      {"writing a read-only property",
       kLastEERR,
       kInvokePropertyPut,
       {Variant(1)},
       status::kMemberNotFound,
       -1},
      {"reading a property with arguments",
       kLastEERR,
       kInvokePropertyGet,
       {Variant(1)},
       status::kBadParamCount,
       -1},
      {"EuroSettings written with text",
       0x68030038,
       kInvokePropertyPut,
       {Variant("euro")},
       status::kTypeMismatch,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bench for each row keeps the request count at zero to begin with, so the last check
    // shows that this row's call sent nothing.
    ControlBench bench;
    ExcepInfo excep;
    EXPECT_EQ(bench.Fails(c.id, c.flags, c.args, excep), c.status);
    // The status is reported twice, as the return value of Invoke and inside ExcepInfo, and the
    // two must agree for callers that read only one of them.
    EXPECT_EQ(excep.code, c.status);
    EXPECT_EQ(excep.arg_error, c.arg_error);
    EXPECT_FALSE(excep.description.empty());
    EXPECT_EQ(bench.Requests(), 0);
  }
}

TEST(ControlObjectTest, ConversionErrorsNameTheMemberAndParameter) {
  ControlBench bench;
  ExcepInfo excep;
  bench.Fails(kOpApriCassetto, kInvokeMethod, {Variant("abc")}, excep);
  // The text is built from the outside in: member, parameter, then the conversion failure with the
  // offending value and the target type. An exact comparison means that any rewording has to be
  // made here too.
  EXPECT_EQ(excep.description,
            "opApriCassetto: parameter CodOpr: Type mismatch: cannot convert String \"abc\" to "
            "Integer");
  EXPECT_EQ(excep.source, "Corvane.CorvaneControl");
}

TEST(ControlObjectTest, PropertiesAreReadAndWrittenThroughTheirAccessors) {
  ControlBench bench;
  std::vector<std::string> changed;
  // The site is attached after the bench has set EuroSettings, so the list holds only the changes
  // made by this test.
  Ref<ControlSite> site = MakeControlSite([&](std::string_view n) { changed.emplace_back(n); }, {});
  bench.Control()->SetSite(site.get());
  // The bench's own setup changed EuroSettings; saving marks the instance as saved.
  EXPECT_EQ(bench.Persist()->IsDirty(), status::kOk);
  Ref<PropertyBag> bag = MakeIniPropertyBag(std::make_shared<IniDocument>(), "C");
  // The second argument, true, tells Save to clear the unsaved mark.
  // DefaultValuesAreLeftOutOfTheSavedForm passes false and finds the instance still dirty.
  bench.Persist()->Save(bag.get(), true, nullptr);
  EXPECT_EQ(bench.Persist()->IsDirty(), status::kFalse);

  bench.object().Put("COMPort", Variant("3"));
  // The property is written here as "settings", yet the notification below carries the declared
  // spelling "Settings", so containers can compare names without caring how the caller typed them.
  bench.object().Put("settings", Variant("4800,n,8,1"));
  bench.object().Put("EuroSettings", Variant(std::int16_t{1}));
  EXPECT_EQ(bench.object().Get("COMPort"), Variant(std::int16_t{3}));
  EXPECT_EQ(bench.object().Get("Settings"), Variant("4800,n,8,1"));
  EXPECT_EQ(bench.object().Get("EuroSettings"), Variant(std::int32_t{1}));
  EXPECT_EQ(changed, (std::vector<std::string>{"COMPort", "Settings", "EuroSettings"}));
  EXPECT_EQ(bench.Persist()->IsDirty(), status::kOk);
  // A method called as a property read and a property read as a method both work.
  EXPECT_EQ(bench.object().Invoke(0x600300aa, kInvokePropertyGet, {}), Variant(true));
  EXPECT_EQ(bench.object().Call("Major"), Variant(std::int16_t{1}));
}

TEST(ControlObjectTest, VersionComesFromTheLibraryRecord) {
  ControlBench bench;
  EXPECT_EQ(bench.object().Get("Major"), Variant(std::int16_t{1}));
  EXPECT_EQ(bench.object().Get("Minor"), Variant(std::int16_t{0}));
  EXPECT_EQ(bench.object().Get("Revision"), Variant(std::int16_t{21}));
  std::int16_t major = 0, minor = 0, revision = 0;
  ASSERT_EQ(bench.Control()->GetVersion(&major, &minor, &revision), status::kOk);
  // The three parts combine as 1 * 10000 + 0 * 100 + 21 = 10021.
  EXPECT_EQ(major * 10000 + minor * 100 + revision, 10021);
}

TEST(ControlObjectTest, SizeStaysAtOneThousandByFiveHundredTwips) {
  ControlBench bench;
  Extent extent;
  ASSERT_EQ(bench.Control()->GetExtent(&extent), status::kOk);
  EXPECT_EQ(extent, (Extent{1000, 500}));
  // Larger, smaller, zero and negative requests are tried. The status of SetExtent is not checked;
  // what counts is that GetExtent keeps answering 1000 by 500.
  for (const Extent asked : {Extent{5000, 3000}, Extent{1, 1}, Extent{0, 0}, Extent{-4, 700}}) {
    bench.Control()->SetExtent(asked);
    bench.Control()->GetExtent(&extent);
    EXPECT_EQ(extent, (Extent{1000, 500}));
  }
}

TEST(ControlObjectTest, ErrorDescriptionsThroughTheInterface) {
  ControlBench bench;
  // Both parameters are taken as Variants so that numbers and numeric text go through the same
  // argument conversion before the description is looked up.
  auto text = [&](Variant level, Variant code) {
    return bench.object().Call("GetLastErrorDescription", {level, code}).GetString();
  };
  EXPECT_EQ(text(Variant(-1), Variant(12)), "DATI INESISTENTI");
  EXPECT_EQ(text(Variant("4"), Variant("30")), "Checksum errato");
  EXPECT_EQ(text(Variant(0), Variant(0)), "");
}

TEST(ControlObjectTest, RegistersReadThroughTheInterface) {
  ControlBench bench;
  // These are the register values after InitNew and before any command: -2 and forty zeros. A
  // control restored by Load starts differently, with 0 and an empty code, as
  // ARestoredControlStartsWithEmptyRegisters shows.
  EXPECT_EQ(bench.object().Get("LastEERR"), Variant(std::int16_t{-2}));
  EXPECT_EQ(bench.object().Get("LastCodProd"), Variant(std::string(40, '0')));
  EXPECT_EQ(bench.object().Get("LastUMFattura"), Variant("00"));
  EXPECT_EQ(IsoDateText(bench.object().Get("LastDate").GetDate().days), "1999-11-30T00:00:00");

  bench.Answer(SaleReply());
  EXPECT_EQ(
      bench.object().Call("opReparto", {Variant(1), Variant("MARGHERITA"), Variant(7), Variant(1)}),
      Variant(std::int16_t{0}));
  // The registers now mirror the fields of SaleReply: 000001250 and 000000700 become the two
  // currency values, 0001000 has three implied decimals and reads as 1.0, and the operation code
  // equals the reply's first four digits.
  EXPECT_EQ(bench.object().Get("LastImp"), Variant(Currency::FromUnits(1250)));
  EXPECT_EQ(bench.object().Get("LastPre"), Variant(Currency::FromUnits(700)));
  EXPECT_EQ(bench.object().Get("LastQta"), Variant(1.0f));
  EXPECT_EQ(bench.object().Get("LastOPCode"), Variant(std::int16_t{1003}));
  EXPECT_EQ(bench.object().Get("LastNumSF"), Variant(std::int32_t{0}));
}

TEST(ControlObjectTest, ARestoredControlStartsWithEmptyRegisters) {
  // The bench must skip InitNew here, because Load is the other way to initialise a control and
  // the two leave different register contents.
  ControlBench bench(false);
  FormFile form("/nonexistent/form.ini");
  // The form file does not exist, so the bag has no values to offer. Loading must still succeed
  // and fall back to the defaults for each property.
  ASSERT_EQ(bench.Persist()->Load(form.Bag("CorvaneControl1").get(), nullptr), status::kOk);
  EXPECT_EQ(bench.object().Get("LastEERR"), Variant(std::int16_t{0}));
  EXPECT_EQ(bench.object().Get("LastCodProd"), Variant(""));
  // An empty bag gives the defaults of a fresh control.
  EXPECT_EQ(bench.object().Get("Settings"), Variant("9600,n,8,1"));
  EXPECT_EQ(bench.object().Get("COMPort"), Variant(std::int16_t{1}));
  EXPECT_EQ(bench.object().Get("EuroSettings"), Variant(std::int32_t{0}));
}

TEST(ControlObjectTest, AFreshControlHasTheDefaults) {
  ControlBench bench(false);
  std::vector<std::string> changed;
  Ref<ControlSite> site = MakeControlSite([&](std::string_view n) { changed.emplace_back(n); }, {});
  bench.Control()->SetSite(site.get());
  // A value other than the default is written first so that the later check for 1 proves InitNew
  // resets the property. The list is then cleared to drop the notification of this write.
  bench.object().Put("COMPort", Variant(5));
  changed.clear();
  ASSERT_EQ(bench.Persist()->InitNew(), status::kOk);
  // Init properties writes directly: no change notifications.
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(bench.object().Get("COMPort"), Variant(std::int16_t{1}));
  EXPECT_EQ(bench.object().Get("Settings"), Variant("9600,n,8,1"));
  EXPECT_EQ(bench.object().Get("EuroSettings"), Variant(std::int32_t{0}));
  // Commands are refused while the currency mode is unset, then while the port is closed.
  EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{5}));
  bench.object().Put("EuroSettings", Variant(2));
  // The line was not opened by this bench, so with the currency mode now set the result moves from
  // 5 to 2. The mode is thus checked before the port.
  EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{2}));
}

TEST(ControlObjectTest, SavedPropertiesAreRestored) {
  ControlBench saved;
  saved.object().Put("COMPort", Variant(3));
  saved.object().Put("Settings", Variant("4800,n,8,1"));
  saved.object().Put("EuroSettings", Variant(2));
  auto doc = std::make_shared<IniDocument>();
  Ref<PropertyBag> bag = MakeIniPropertyBag(doc, "CorvaneControl1");
  ASSERT_EQ(saved.Persist()->Save(bag.get(), true, nullptr), status::kOk);
  EXPECT_EQ(saved.Persist()->IsDirty(), status::kFalse);
  const IniSection* section = doc->FindSection("CorvaneControl1");
  ASSERT_NE(section, nullptr);
  // Each property differs from its default, so three entries are written. Their order is the
  // control's own, Settings before COMPort, not the order of the writes above.
  ASSERT_EQ(section->entries.size(), 3u);
  EXPECT_EQ(section->entries[0].key, "Settings");
  EXPECT_EQ(section->entries[1].key, "COMPort");
  EXPECT_EQ(section->entries[2].key, "EuroSettings");

  ControlBench restored(false);
  std::vector<std::string> changed;
  Ref<ControlSite> site = MakeControlSite([&](std::string_view n) { changed.emplace_back(n); }, {});
  restored.Control()->SetSite(site.get());
  // The same bag is read back, which works because it shares the document that Save filled. The
  // site is attached beforehand so that it sees the setters run during the load.
  ASSERT_EQ(restored.Persist()->Load(bag.get(), nullptr), status::kOk);
  EXPECT_EQ(restored.object().Get("COMPort"), Variant(std::int16_t{3}));
  EXPECT_EQ(restored.object().Get("Settings"), Variant("4800,n,8,1"));
  EXPECT_EQ(restored.object().Get("EuroSettings"), Variant(std::int32_t{2}));
  // Each restored value went through its public setter, in order.
  EXPECT_EQ(changed, (std::vector<std::string>{"Settings", "COMPort", "EuroSettings"}));
  // Going through the setters also configures the line, which takes the restored port number and
  // settings but stays closed until it is opened explicitly.
  EXPECT_EQ(restored.line().CommPort(), 3);
  EXPECT_EQ(restored.line().Settings(), "4800,n,8,1");
  EXPECT_FALSE(restored.line().IsOpen());
}

TEST(ControlObjectTest, DefaultValuesAreLeftOutOfTheSavedForm) {
  ControlBench fresh(false);
  fresh.Persist()->InitNew();
  fresh.object().Put("EuroSettings", Variant(2));
  auto doc = std::make_shared<IniDocument>();
  Ref<PropertyBag> bag = MakeIniPropertyBag(doc, "CorvaneControl1");
  ASSERT_EQ(fresh.Persist()->Save(bag.get(), false, nullptr), status::kOk);
  // Settings and COMPort still hold their defaults and are not written, so the saved section has a
  // single entry. Load supplies the same defaults for absent keys, so nothing is lost.
  EXPECT_EQ(doc->Serialize(), "[CorvaneControl1]\nEuroSettings=2\n");
  // Not cleared: the instance still has unsaved changes as far as its container knows.
  EXPECT_EQ(fresh.Persist()->IsDirty(), status::kOk);
}

TEST(ControlObjectTest, ASavedValueOfTheWrongKindFailsTheLoadWithItsName) {
  auto doc = std::make_shared<IniDocument>(
      IniDocument::Parse("[CorvaneControl1]\nCOMPort=COM3\n", "form.ini"));
  ControlBench bench(false);
  ExcepInfo error;
  EXPECT_EQ(bench.Persist()->Load(MakeIniPropertyBag(doc, "CorvaneControl1").get(), &error),
            status::kTypeMismatch);
  EXPECT_NE(error.description.find("\"COMPort\""), std::string::npos) << error.description;
}

// --- Events ---

struct Recorder {
  // The (level, code) pairs in order of arrival, as the control raised them, since they are stored
  // before the handler can change them.
  std::vector<std::pair<int, int>> events;
  // An optional handler that runs after recording. Both arguments are references, so what it
  // assigns goes back to the control.
  std::function<void(std::int16_t&, std::int32_t&)> then;
  // The sink keeps a pointer to this Recorder, so the Recorder must stay in place and outlive any
  // event the sink can receive.
  Ref<Dispatch> Sink() {
    return MakeFPErrorSink([this](std::int16_t& level, std::int32_t& code) {
      events.emplace_back(level, code);
      if (then) then(level, code);
    });
  }
};

TEST(ControlObjectTest, FPErrorReachesConnectedSinksWithItsArguments) {
  ControlBench bench;
  Recorder first, second;
  Ref<Dispatch> s1 = first.Sink(), s2 = second.Sink();
  // A connection lasts until Disconnect or the end of its object. Locals are destroyed in reverse
  // order, so the connections end before the sinks, recorders and bench they refer to.
  EventConnection c1(bench.object().get(), kIidCorvaneControlEvents, s1.get());
  // An earlier identifier of the event interface finds the same connection point.
  EventConnection c2(bench.object().get(), CorvaneControlEventInterface().earlier_iids[0],
                     s2.get());
  bench.line().Close();
  EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{2}));
  // A closed port is a local failure: the level equals the method's result, 2, and the code is 0.
  EXPECT_EQ(first.events, (std::vector<std::pair<int, int>>{{2, 0}}));
  EXPECT_EQ(second.events, first.events);

  c2.Disconnect();
  bench.line().Open();
  bench.AnswerError(12);
  EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{-1}));
  // A printer error differs from a local failure: the level and the method's result are -1, and
  // the printer's own number, 12, travels as the code and is kept in LastEERR.
  EXPECT_EQ(first.events.back(), std::make_pair(-1, 12));
  EXPECT_EQ(second.events.size(), 1u);
  EXPECT_EQ(bench.object().Get("LastEERR"), Variant(std::int16_t{12}));
}

TEST(ControlObjectTest, WhatAHandlerLeavesInTheArgumentsIsUsed) {
  ControlBench bench;
  Recorder rec;
  Ref<Dispatch> sink = rec.Sink();
  EventConnection conn(bench.object().get(), kIidCorvaneControlEvents, sink.get());
  // A handler that clears ErrorLevel of a local failure makes the method return 0.
  rec.then = [](std::int16_t& level, std::int32_t&) { level = 0; };
  bench.line().Close();
  EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{0}));
  // A handler that changes ErrorCode of a printer error changes what LastEERR keeps.
  rec.then = [](std::int16_t&, std::int32_t& code) { code = 99; };
  bench.line().Open();
  bench.AnswerError(12);
  EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{-1}));
  EXPECT_EQ(bench.object().Get("LastEERR"), Variant(std::int16_t{99}));
}

TEST(ControlObjectTest, AHandlerMayDisconnectOrReleaseDuringTheEvent) {
  ControlBench bench;
  Recorder quitter, stayer;
  Ref<Dispatch> s1 = quitter.Sink(), s2 = stayer.Sink();
  // The connection is held by pointer so that the handler can destroy it while the event is still
  // being delivered.
  auto c1 =
      std::make_unique<EventConnection>(bench.object().get(), kIidCorvaneControlEvents, s1.get());
  EventConnection c2(bench.object().get(), kIidCorvaneControlEvents, s2.get());
  quitter.then = [&](std::int16_t&, std::int32_t&) { c1.reset(); };
  bench.line().Close();
  bench.object().Call("opApriCassetto", {Variant(1)});
  EXPECT_EQ(quitter.events.size(), 1u);
  // Removing one sink in the middle of delivery must not make the control skip the next one, so
  // the other recorder still gets this first event and then the second one alone.
  EXPECT_EQ(stayer.events.size(), 1u);
  bench.object().Call("opApriCassetto", {Variant(1)});
  EXPECT_EQ(quitter.events.size(), 1u);
  EXPECT_EQ(stayer.events.size(), 2u);
}

TEST(ControlObjectTest, AHostMayDropItsLastReferenceInsideAHandler) {
  // ControlBench would keep a reference of its own, so the object is built by hand. The clock
  // comes first because the line and the control use it and it must outlive both.
  FakeClock clock;
  auto fake = std::make_unique<FakeLine>(clock);
  Ref<Dispatch> object =
      CreateCorvaneControlObject(std::make_unique<CorvaneControl>(std::move(fake), &clock));
  AutomationObject host(object);
  // The AutomationObject holds its own reference, so after this reset the host, and not this
  // local, is what keeps the control alive.
  object.Reset();
  Recorder rec;
  Ref<Dispatch> sink = rec.Sink();
  auto conn = std::make_unique<EventConnection>(host.get(), kIidCorvaneControlEvents, sink.get());
  // A plain pointer that holds no reference, since the handler replaces the host during the call.
  // It must not be used once Invoke has returned.
  Dispatch* raw = host.get();
  rec.then = [&](std::int16_t&, std::int32_t&) {
    conn.reset();
    host = AutomationObject();  // the host's last reference goes
  };
  Variant result;
  ExcepInfo excep;
  Variant args[] = {Variant(1)};
  DispParams params{args, {}};
  // Currency mode unset: the call fails locally and raises FPError(5, 0).
  EXPECT_EQ(raw->Invoke(kOpApriCassetto, kInvokeMethod, params, &result, &excep), status::kOk);
  EXPECT_EQ(result, Variant(std::int16_t{5}));
  EXPECT_EQ(rec.events.size(), 1u);
}

TEST(ControlObjectTest, ACommandStartedFromAHandlerIsRefusedAsBusy) {
  ControlBench bench;
  Recorder rec;
  Ref<Dispatch> sink = rec.Sink();
  EventConnection conn(bench.object().get(), kIidCorvaneControlEvents, sink.get());
  HResult nested = status::kOk;
  std::string message;
  rec.then = [&](std::int16_t&, std::int32_t&) {
    ExcepInfo excep;
    // The nested call is refused with a status of the automation call, kBusy, and not with a
    // method result. The outer command is undisturbed and still returns its own 2.
    nested = bench.Fails(kOpApriCassetto, kInvokeMethod, {Variant(1)}, excep);
    message = excep.description;
  };
  bench.line().Close();
  EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{2}));
  EXPECT_EQ(nested, status::kBusy);
  EXPECT_NE(message.find("opApriCassetto"), std::string::npos);
}

TEST(ControlObjectTest, SerialLineErrorsBecomeAutomationErrors) {
  ControlBench bench;
  // The bench has already opened the line, so it is closed first; the open requested through the
  // interface then meets the scripted failure.
  bench.line().Close();
  bench.line().fail_open = true;
  ExcepInfo excep;
  EXPECT_EQ(bench.Fails(kPortOpen, kInvokeMethod, {}, excep), status::kSerialLine);
  EXPECT_NE(excep.description.find("/dev/fake"), std::string::npos) << excep.description;
  EXPECT_EQ(bench.Requests(), 0);
}

TEST(ControlObjectTest, AReplyFieldThatIsNotANumberIsAnUnknownOutcomeNotAnErrorOfTheCall) {
  // It was a type-mismatch error of the automation call (and ended a program that did not catch
  // it). A reply is the printer's word, not the caller's error: the call returns OP_ERR_CHKS,
  // as for a corrupt reply, with every register cleared.
  ControlBench bench;
  std::string reply = SaleReply();
  // The quantity starts at offset 46, after 4 + 2 + 40 characters. Seven characters replace seven,
  // so the reply keeps its length of 74 and the only thing wrong is the X inside a number.
  reply.replace(46, 7, "00X1000");  // the quantity field
  bench.Answer(reply);
  EXPECT_EQ(bench.object().Call(kOpReparto, {Variant(1), Variant("A"), Variant(7), Variant(1)}),
            Variant(std::int16_t{OP_ERR_CHKS}));
  EXPECT_EQ(bench.object().Get("LastQta"), Variant(0.0f));
  EXPECT_EQ(bench.object().Get("LastOPCode"), Variant(std::int16_t{0}));
  // The object is still usable afterwards.
  bench.Answer("10500115070312300042");
  EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{0}));
}

TEST(ControlObjectTest, TheContainerRunsItsEventsWhileACommandWaits) {
  ControlBench bench;
  int pumped = 0;
  Ref<ControlSite> site = MakeControlSite({}, [&] { ++pumped; });
  bench.Control()->SetSite(site.get());
  bench.Silent();
  // With no reply the command waits until it times out and returns 3; the turns counted below were
  // given to the container during that wait.
  EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{3}));
  EXPECT_GT(pumped, 0);
  // After Close the container is no longer called.
  bench.Control()->Close();
  // The count is taken after Close, so the equality below covers a whole further command during
  // which the site must not be called.
  const int before = pumped;
  bench.object().Call("opApriCassetto", {Variant(1)});
  EXPECT_EQ(pumped, before);
}

TEST(ControlObjectTest, AContainerWithAnEventLoopWaitsOnTheLineItself) {
  // The site offers EventLoopSite: a waiting command hands it the line's handle and the whole
  // wait, and takes no turns of ProcessEvents. On a line with nothing to watch, the same site
  // gets turns between waits of at most 10 ms.
  for (const WaitHandle handle : {WaitHandle{42}, kNoWaitHandle}) {
    ControlBench bench;
    bench.line().handle = handle;
    int pumped = 0;
    std::vector<std::pair<std::intptr_t, std::int64_t>> loop_waits;
    Ref<ControlSite> site = MakeControlSite(
        {}, [&] { ++pumped; },
        [&](std::intptr_t h, std::int64_t bound_ms) {
          loop_waits.emplace_back(h, bound_ms);
          // The callback must really wait on the line for the given time, since the command relies
          // on it for the entire wait and takes no slices of its own.
          bench.line().WaitReadable(std::chrono::milliseconds{bound_ms});  // the loop sleeps
        });
    bench.Control()->SetSite(site.get());
    bench.Silent();
    EXPECT_EQ(bench.object().Call("opApriCassetto", {Variant(1)}), Variant(std::int16_t{3}));
    if (handle != kNoWaitHandle) {
      EXPECT_EQ(pumped, 0);
      // Exactly one wait is expected, with the line's handle and the full 3000 ms limit.
      EXPECT_EQ(loop_waits, (std::vector<std::pair<std::intptr_t, std::int64_t>>{{42, 3000}}));
    } else {
      EXPECT_TRUE(loop_waits.empty());
      // Without a handle the same 3000 ms are cut into slices with one turn each; slices of 10 ms
      // would give 300 turns.
      EXPECT_EQ(pumped, 3000 / kEventTurnSlice.count());
      for (const auto bound : bench.line().wait_bounds) EXPECT_LE(bound, kEventTurnSlice);
    }
  }
}

TEST(ControlObjectTest, EveryMemberIsReachableWithTheDeclaredTypes) {
  const auto members = ControlMembers();
  ASSERT_EQ(members.size(), CorvaneControlInterface().members.size());
  for (const MemberAccess& a : members) {
    const MemberInfo& m = *a.member;
    SCOPED_TRACE(std::string(m.name));
    // Each member is served in exactly one way: a printer command, a plain call or a register. The
    // sum of the three tests is 1 only then, so both a gap and a double entry fail.
    EXPECT_EQ((a.command != nullptr) + (a.call != nullptr) + a.reg.has_value(), 1);
    EXPECT_EQ(a.put != nullptr, m.IsWritable());
    if (a.command != nullptr) {
      // The row's own parameter types are compared with the entry in command_surface_test.
      EXPECT_EQ(a.command->member, m.name);
      EXPECT_EQ(a.command->dispid, m.dispid);
    }
    // A void member must have no result type and a typed one must match its declaration. Members
    // declared as Variant are left unchecked, as their value type is not fixed.
    if (m.result.kind == TypeKind::kVoid) {
      EXPECT_FALSE(a.result_type.has_value());
    } else if (m.result.kind != TypeKind::kVariant) {
      EXPECT_EQ(a.result_type, m.result.ValueType());
    }
  }
}

TEST(ControlObjectTest, LiveObjectsAreCounted) {
  // The count belongs to the whole process, so it is compared with its starting value and not with
  // zero.
  const long before = Module::Count();
  {
    ControlBench bench;
    EXPECT_GT(Module::Count(), before);
    // A second interface holds a further reference to the control. It is declared after the bench
    // and so released first, and the count must be back to its start once both are gone.
    Ref<Unknown> extra;
    bench.object().get()->QueryInterface(kIidConnectionPointContainer, extra.PutVoid());
    EXPECT_TRUE(extra);
  }
  EXPECT_EQ(Module::Count(), before);
}

TEST(ControlObjectTest, ClassFactoryCreatesControlsAndLocksTheServer) {
  const long before = Module::Count();
  Ref<ClassFactory> factory;
  ASSERT_EQ(GetClassObject(kClsidCorvaneControl, kIidClassFactory, factory.PutVoid()), status::kOk);
  EXPECT_EQ(Module::Count(), before + 1);  // a held factory keeps the library loaded
  Ref<Dispatch> control;
  EXPECT_EQ(factory->CreateInstance(nullptr, kIidCorvaneControl, control.PutVoid()), status::kOk);
  ASSERT_TRUE(control);
  Ref<Unknown> aggregated;
  // A non-null outer object asks for aggregation, which the factory refuses even though the
  // requested interface is kIidUnknown.
  EXPECT_EQ(factory->CreateInstance(control.get(), kIidUnknown, aggregated.PutVoid()),
            status::kNoAggregation);
  factory->LockServer(true);
  // With the factory and the control both released, only the lock can account for the remaining
  // count of one.
  factory.Reset();
  control.Reset();
  EXPECT_EQ(Module::Count(), before + 1);  // the lock
  Ref<ClassFactory> again;
  GetClassObject(kClsidCorvaneControl, kIidClassFactory, again.PutVoid());
  // The lock belongs to the module and not to one factory, so a newly obtained factory can undo
  // it. Each LockServer(true) needs its matching false, or the count stays raised.
  again->LockServer(false);
  again.Reset();
  EXPECT_EQ(Module::Count(), before);
  Ref<ClassFactory> none;
  // An interface identifier is passed where a class identifier belongs, so the lookup must fail
  // even though the control knows that identifier.
  EXPECT_EQ(GetClassObject(kIidCorvaneControl, kIidClassFactory, none.PutVoid()),
            status::kClassNotAvailable);
  // No page module lies beside this test program and no creator is installed: no page class.
  EXPECT_EQ(GetClassObject(kClsidCorvaneControlPropertyPage, kIidClassFactory, none.PutVoid()),
            status::kClassNotAvailable);
}

}  // namespace
}  // namespace corvane::automation::testing
