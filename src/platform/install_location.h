// Where the installer put the launcher, as it recorded it for the current
// user. The record is a one-line key file,
// $XDG_CONFIG_HOME/ezu-launcher/InstallLocation, standing in for the value
// "InstallLocation" under the user's key "Software\EZU Project"; the reading
// keeps that value's rules: at most 2,048 bytes, and a missing, unreadable,
// oversized or empty record is no install location at all, and so is one
// holding a control character (a line end inside a path would let a list of
// paths name two folders). Reading writes nothing and never fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ezu {

// The key file's path; none when the user's folders cannot be found.
std::optional<std::filesystem::path> install_location_file();

// Whether a path's text is free of control characters (bytes below 0x20
// and 0x7F): only such a path is taken as an install root.
bool is_plain_path_text(std::string_view text);

// The recorded install location. One line end at the end of the record is
// not part of the path; the path's bytes are otherwise taken as they stand.
std::optional<std::filesystem::path> registry_install_location();

// The recorded install location when it is a root to run on: the folder it
// leads to is this user's and nobody else may change it or a folder above
// it (mover::root_refusal). Otherwise none, with a line in the log, once
// per process, naming the folder refused and why: the start then runs on
// the default root and removes nothing.
std::optional<std::filesystem::path> recorded_install_root();

// Removes what a write of the record killed before its rename left beside
// it (".InstallLocation.<pid>-<n>.tmp"): only such names, only regular
// files, and none of a process still running. Logs what it removed.
void remove_install_location_leftovers();

} // namespace ezu
