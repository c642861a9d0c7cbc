// Who may open a device, and what a user who may not can do about it: the advice a refused open
// of the serial line gives. POSIX.
#pragma once

#include <optional>
#include <string>

namespace corvane {

// A device's owner, group and permission bits, as the advice for a refused open needs them.
struct DeviceAccess {
  std::string owner;  // user name, or the number when it has none
  std::string group;  // group name, or the number when it has none
  unsigned mode = 0;  // permission bits (0660)
};

// What a user who may not open a device can do about it, from who owns it and how: join the
// group that may read and write it; or, when only the owner (or only root's group) may, give the
// device a group with access; or, when the mode allows it, look past the mode. Starts with
// "permission denied".
std::string PermissionAdvice(const DeviceAccess& access);

// The owner, group and mode of a device; nullopt when it cannot be examined.
std::optional<DeviceAccess> AccessOf(const std::string& path);

}  // namespace corvane
