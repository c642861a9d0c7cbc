// The control's property page under Wine: named by the control, registered, used directly on a
// hidden window with Apply called as a frame calls it, then shown in the frame a design tool opens
// (OleCreatePropertyFrame) and driven from a second thread as a user would.
#pragma once

namespace corvane::windows::test {

// Runs the checks on the registered control. When `ready_file` is given, once the frame shows
// the changed fields the test writes the frame's screen rectangle ("left top width height") and
// its title to it, and goes on when `go_file` exists (a screenshot is taken meanwhile) or after a
// minute.
void TestPropertyPage(const wchar_t* ready_file, const wchar_t* go_file);

}  // namespace corvane::windows::test
