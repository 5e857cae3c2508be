// Writing hand-out files: the signed results and seed copies the user carries away.
//
// Two ways in. In the documents mode the program picks the place itself, a folder of its own
// inside the user's documents, and must never replace or write through anything already there:
// each save creates a new regular file with exclusive creation, under the safe name or, when that
// is taken, "stem-1.ext" up to "stem-999.ext". Exclusive creation is what keeps two saves running
// at the same moment from taking the same name, and it never follows a link, opens a folder or a
// FIFO planted at the name: the kernel refuses to create over any existing entry, so such a name
// simply counts as taken. In the dialog mode the user picked the file (and confirmed replacing it)
// in the system's "Save as" dialog, so the file is created or emptied and written; but never a
// file of the program's own. The dialog shows a link, or a second name (hard link) of the vault
// file made anywhere, as an ordinary file, and emptying it would empty the vault. So the chosen
// file is opened without following a link at its name and without emptying it, its own device and
// inode are compared with those of the files to protect, and only then is it emptied and written.
// A symbolic link at the chosen name is refused, whatever it points at: writing through it would
// need a look at its target and then an open that a link swapped in between would defeat, and
// replacing the link itself would break something the user made and still not put the file where
// the link pointed. The user is told, and picks another name.
//
// Both throw FileError "could not save: <reason>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace quorvel::files {

// Creates `folder` with its parents (durably, see make_folders), then a new file in it under
// `safe_name` or its first free clash name, writes `bytes` whole and flushes them to the device.
// Returns the file's path. Throws "could not save: too many files with this name" when all 1,000
// names are taken. A file that was created but could not be written completely stays where it is.
std::filesystem::path save_new_file(const std::filesystem::path& folder, std::string_view safe_name,
                                    std::span<const std::uint8_t> bytes);

// True when `file` would sit inside `folder` or a folder below it, however either is spelled:
// each folder above `file` is compared with `folder` by device and inode, so links and bind
// mounts are seen through. False when `folder` does not exist.
bool is_within_folder(const std::filesystem::path& file, const std::filesystem::path& folder);

inline constexpr std::string_view kProtectedFileRefusal =
    "could not save: this is a vault file of Quorvel; choose another name";
inline constexpr std::string_view kLinkRefusal =
    "could not save: that name is a link to another file; choose another name";

// Creates or empties `file` and writes `bytes` whole (no flush to the device: the user chose the
// place, and may have chosen a slow one). Throws FileError kProtectedFileRefusal, with nothing
// changed, when `file` is one of `protect` (compared by device and inode, so through any link or
// second name), and kLinkRefusal when a symbolic link is at its name. Names in `protect` that do
// not exist are passed over; a link among them protects itself, not what it points at.
void write_chosen_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                       std::span<const std::filesystem::path> protect = {});

}  // namespace quorvel::files
