// The console's panel as data: its tabs, the captioned frames on them and the 64 buttons, each
// with its place, look, the control member it calls with which sample values, and the name its
// trace lines carry. FormDebug builds the window from these tables and runs every button
// through one routine.
#pragma once

#include <QRgb>
#include <vector>

#include "host/type_library.h"
#include "host/variant.h"

namespace corvane::demo {

// The tabs of the panel, in order.
inline constexpr const char* kTabCaptions[] = {"COMANDE", "PROGR/READ", "X/Z", "UTIL"};
inline constexpr int kTabCount = 4;
// The tab the panel shows when the window opens.
inline constexpr int kInitialTab = 3;

struct FrameSpec {
  int tab;                       // index into kTabCaptions
  const char* caption;           // also how buttons name their frame
  int left, top, width, height;  // twips within the panel
};

// What pressing a button does beyond one plain call.
enum class Action {
  kCall,             // one call of `member` with `args`
  kProgReparto,      // two department programming calls
  kProgDataOra,      // the clock from the local date and time
  kReadDataOra,      // the call, then LastDate on success
  kReadFlag,         // the call, then LastFlag on success
  kMsgVisore,        // the display text from an input box
  kAttivazioneEuro,  // the call after a confirmation
  kConfirmedReport,  // a resetting report (fiscal closure, Z report): the call once confirmed
  kVersion,          // Major, Minor and Revision in a message box
};

struct ButtonSpec {
  const char* frame;             // caption of the frame it sits in
  const char* name;              // object name
  const char* caption;           // text on the button
  int left, top, width, height;  // twips within the frame
  bool graphical;                // graphical style: may carry a colour of its own
  QRgb colour;                   // background of a graphical button; 0 for the standard face
  Action action;
  automation::DispId member;              // the member called (kCall and the special actions)
  std::vector<automation::Variant> args;  // in parameter order; omitted optionals not listed
  const char* trace;                      // trace name: "<trace> OK" / "<trace> PROBLEMI"
};

const std::vector<FrameSpec>& Frames();
const std::vector<ButtonSpec>& Buttons();

// The sample operator description that "opProgOpr" programs.
inline constexpr const char* kSampleOperator = "CASSIERE 1";

}  // namespace corvane::demo
