// The identifiers of the fields on CorvaneControlPropertyPage's dialog, for the page and for the
// programs that drive it.
#pragma once

namespace corvane::windows::page {

inline constexpr int kFrameComm = 100;
inline constexpr int kLabelComPort = 101;
inline constexpr int kComPort = 102;  // the port number
inline constexpr int kLabelSettings = 103;
inline constexpr int kSettings = 104;  // the line settings
inline constexpr int kFrameModality = 105;
inline constexpr int kLabelModality = 106;
inline constexpr int kModality = 107;  // the currency mode: the list position is EuroSettings

}  // namespace corvane::windows::page
