/*
 * Examines a device's owner, group and mode, and words the advice for a user whose open of it was
 * refused. AccessOf fills a DeviceAccess from stat and the user and group databases.
 * PermissionAdvice works on that record alone and tries its cases from the widest permission to
 * the narrowest: everyone, then the group, then the owner.
 */
#include "engine/device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

namespace corvane {

// The owner, group and mode of a device; nullopt when it cannot be examined.
std::optional<DeviceAccess> AccessOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  DeviceAccess access;
  access.mode = st.st_mode & 07777;
  // One buffer serves both lookups, because the group's name is copied into the result before the
  // user lookup overwrites it.
  std::vector<char> buffer(16384);
  struct group group_entry {};
  struct group* group = nullptr;
  // A group without an entry makes the call return 0 with a null result, so both are tested;
  // either way the number stands in for the name.
  access.group = getgrgid_r(st.st_gid, &group_entry, buffer.data(), buffer.size(), &group) == 0 &&
                         group != nullptr && group->gr_name != nullptr
                     ? group->gr_name
                     : std::to_string(st.st_gid);
  struct passwd user_entry {};
  struct passwd* user = nullptr;
  access.owner = getpwuid_r(st.st_uid, &user_entry, buffer.data(), buffer.size(), &user) == 0 &&
                         user != nullptr && user->pw_name != nullptr
                     ? user->pw_name
                     : std::to_string(st.st_uid);
  return access;
}

std::string PermissionAdvice(const DeviceAccess& access) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", access.mode & 07777u);
  const std::string who = "owner " + access.owner + ":" + access.group + ", mode " + mode;
  // Both bits must be set: mode 0666 passes, 0664 does not.
  if ((access.mode & 06u) == 06u) {
    return "permission denied although the device's mode lets everyone read and write it (" + who +
           "): an access-control list or a security module refuses it";
  }
  // Membership of a group helps only when that group may read and write; root's group is not
  // one a user is meant to join.
  if ((access.mode & 060u) == 060u && access.group != "root" && access.group != "0") {
    return "permission denied (" + who + "): add the user to the group " + access.group +
           " (sudo usermod -aG " + access.group + " $USER) and log in again";
  }
  return "permission denied (" + who + "): only " + access.owner +
         " may open it, and joining its group does not help; give the device a group with read "
         "and write access (a udev rule such as GROUP=\"dialout\", MODE=\"0660\") and join "
         "that group, or run as " +
         access.owner;
}

}  // namespace corvane
