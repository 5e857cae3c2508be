// The user's folders the commands use: where the vault files and the rollback witness live, and
// the documents folder that hand-out files go to. Resolved afresh for every command that needs
// them and never created here: the first save creates each folder.
//
// One file per platform: data_dir_posix.cpp (XDG base folders, GLib's user folders) and
// data_dir_win32.cpp (the known folders of Windows). Each throws CommandError("unknown path")
// when the system cannot name a folder.
#pragma once

#include <filesystem>

namespace quorvel {

// QUORVEL_DATA_DIR when set and not empty, taken unchanged (a relative path is relative to the
// working folder); otherwise the user's data folder joined with the application identifier:
//   Linux    $XDG_DATA_HOME (absolute only), else $HOME/.local/share
//   Windows  the roaming application-data folder (FOLDERID_RoamingAppData, %APPDATA%)
std::filesystem::path data_directory();

// The witness folder, outside every data folder and never moved by QUORVEL_DATA_DIR: the user's
// state folder joined with the application identifier:
//   Linux    $XDG_STATE_HOME (absolute only), else $HOME/.local/state
//   Windows  $XDG_STATE_HOME (absolute only) as on Linux, else the local application-data folder
//            (FOLDERID_LocalAppData, %LOCALAPPDATA%): local, so that a roaming profile never
//            brings an old witness back with an old vault
std::filesystem::path witness_directory();

// The user's documents folder:
//   Linux    the XDG user folder for documents (GLib), else $HOME/Documents
//   Windows  FOLDERID_Documents
std::filesystem::path documents_directory();

}  // namespace quorvel
