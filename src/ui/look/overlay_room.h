// The room the window's own notes take at its bottom edge, over whatever
// page is open: the update toast at the bottom centre and the status pill
// at the bottom right. A page whose last controls sit at its bottom leaves
// this room under them while the note shows, so that they can be brought
// clear of it.
#pragma once

namespace ezu {

// The update toast: its height and its gap to the window's bottom edge.
inline constexpr float kUpdateToastHeight = 42;
inline constexpr float kUpdateToastGap = 18;
// From the window's bottom edge to a little above the toast.
inline constexpr float kUpdateToastRoom = kUpdateToastHeight + kUpdateToastGap + 12;

} // namespace ezu
