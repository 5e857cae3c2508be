// The vault store: the encrypted vault blob kept as files in the data directory.
//
// The store never looks inside the blob beyond its length and its first eight octets, the magic
// "TAVUVLT1": it cannot decrypt it and does not try. What it promises is narrower and harder:
// whatever happens during a save (a full disk, a read-only folder, the process killed, a failing
// device), a reader afterwards finds "vault.tavu" holding either the blob that was there before the
// save or the new one, octet for octet, never a mix and never a torn file. The page relies on this
// to burn a one-time leaf on disk before it signs with it, so vault_save returns normally only once
// the new blob is written, flushed to the storage device and renamed into place, and throws
// whenever that is not certain.
//
// Files, all in the data directory:
//
//   vault.tavu          the current blob
//   vault.tavu.bak      the blob that was current before the last save that found one: never
//                       more than one save behind the current file
//   vault.tavu.tmp      the blob of a save in progress; it exists only between the start of a save
//                       and its rename, or after a save that was killed; it is never read
//   vault.tavu.bak.tmp  the same for the backup
//
// Calling sequence. The host calls these functions from one thread, one at a time (the window's
// thread answers the vault commands in arrival order), so one fixed temporary name is enough. Two
// running copies of the program on one data directory are kept apart by the folder lock
// (folder_lock.hpp); a second writer that slips past it anyway (another program, a copy of the
// folder restored over it) is caught by the mark: every save compares the current file with what
// this process last read or wrote there, and refuses to replace anything else.
//
//   vault_load(dir, from)        -> the current blob, else the backup, else nothing; with the mark
//                                   of the current file as read
//   vault_save(dir, blob, mark)  -> returns once the blob is durable in place; throws otherwise
//   vault_wipe(dir)              -> removes the files in the order above
//
// States, as the page drives them: no files; after the first save only "vault.tavu"; after every
// later save also "vault.tavu.bak" with the blob before the latest save; after a wipe none.
//
// A save, step by step, and what a crash at each step leaves:
//
//   1. check the blob (9 to 2^25 octets, magic first)          nothing written yet
//   2. create the folder with its parents, flushing each       old vault untouched
//      parent of a folder it created
//   3. create vault.tavu.tmp afresh, write it whole, fsync     old vault untouched; .tmp ignored
//   4. read vault.tavu, comparing it with the mark, into a     old vault untouched
//      fresh vault.tavu.bak.tmp; fsync that, rename it onto    (a crash before the rename:
//      vault.tavu.bak, fsync the folder                        old backup untouched)
//   5. rename vault.tavu.tmp onto vault.tavu                   atomic: old or new, nothing between
//   6. fsync the folder, so the rename survives a power cut    new vault in place
//
// A failure in steps 2, 3, 5 or 6 throws "could not save the vault: " with the system's reason and
// removes the temporary files (temp_file.hpp: one object per file, removed on every way out but
// its rename). A temporary name held by something that is not a regular file (a folder, a
// symbolic link, a FIFO) is not ours to remove: in step 3 or 4 the save ends before anything
// changed, with "could not save the vault: vault.tavu.bak.tmp is in the way (a folder); move it
// aside". Why not treat it as a backup that could not be written? Then a folder planted at the
// backup's temporary name would quietly delete the backup at every save, and a damaged current
// file would later load as no vault at all. A failure in step 6 throws although the new blob is
// already in place: the rename is not yet durable, and an error the page retries costs less than a
// signature made with a leaf whose burn a power cut could undo. In step 4 a current file that no
// longer matches the mark ends the save ("the vault changed on disk since it was opened; open it
// again"), as does one that cannot be read. A backup that cannot be written does not end the
// save, but the old backup is removed first (and that removal made durable): it would be two
// saves behind, and the page relies on a backup that lacks at most the last save. Only when even
// that removal fails does the save fail, before anything else changed.
//
// A load reads "vault.tavu"; when it is missing or not an acceptable blob (cut short, too long,
// wrong magic) it reads the backup by the same rule, and when that fails too it returns nothing,
// as if there were no vault. A FIFO or a device at a name is no vault (store_file.hpp reads only
// regular files). A file that exists but cannot be read (no rights, a folder in its place, a
// symbolic link, which is never followed) is an error, and the backup is not tried: a vault the
// user cannot reach must not be silently replaced by an older one, whose leaves may since have
// been burned. A load that returns the backup says so, with the backup's modification time: the
// page must learn that the last save may be missing from what it got.
//
// Why not write the blob in place? A crash would leave a torn vault. Why copy the backup instead
// of renaming the current file to it? Between that rename and the next there would be no
// "vault.tavu" at all; with the copy the current name always holds a whole blob.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "keccak.hpp"

namespace quorvel::files {

inline constexpr std::string_view kVaultMagic = "TAVUVLT1";
inline constexpr std::size_t kVaultMinSize = 9;
inline constexpr std::size_t kVaultMaxSize = std::size_t{1} << 25;  // 32 MiB

inline constexpr const char* kVaultFile = "vault.tavu";
inline constexpr const char* kVaultBackupFile = "vault.tavu.bak";
inline constexpr const char* kVaultTempFile = "vault.tavu.tmp";
inline constexpr const char* kVaultBackupTempFile = "vault.tavu.bak.tmp";

// True for 9 to 2^25 octets beginning with the vault magic; the store checks nothing else.
bool is_acceptable_vault(std::span<const std::uint8_t> blob);

// What "vault.tavu" held when this process last read or wrote it: no file, or a file with that
// Keccak-256 of its whole content. A process that has read nothing yet expects no file.
struct VaultMark {
  bool present = false;
  keccak::Digest digest{};
  bool operator==(const VaultMark&) const = default;
};

enum class VaultSource { kNone, kCurrent, kBackup };

struct LoadedVault {
  std::vector<std::uint8_t> blob;  // empty when there is no vault
  VaultSource source = VaultSource::kNone;
  // Modification time of the backup file, in milliseconds since 1970, when source is kBackup.
  std::int64_t backup_time_ms = 0;
  // The current file as this load found it: the mark the next save expects.
  VaultMark current;
};

enum class LoadFrom {
  kCurrentElseBackup,  // the current blob, else the backup
  kBackup,             // the backup only
};

// The blob as described above. Throws FileError "could not read the vault: <reason>" when a file
// it reads exists but cannot be read (with kBackup, the current file is read too, for its mark).
LoadedVault vault_load(const std::filesystem::path& data_dir,
                       LoadFrom from = LoadFrom::kCurrentElseBackup);

// Replaces the vault with `blob` as described above, when the current file still matches `mark`;
// `mark` then names the new blob as soon as it is in place (even when the final flush fails, since
// it is on disk). Throws FileError "could not save the vault: not a Quorvel vault" for an
// unacceptable blob (nothing is written), "could not save the vault: the vault changed on disk
// since it was opened; open it again" when the current file is not what `mark` says, and
// "could not save the vault: <reason>" when the new blob is not durably in place.
void vault_save(const std::filesystem::path& data_dir, std::span<const std::uint8_t> blob,
                VaultMark& mark);

// The paths of the four vault files in `data_dir`, in the order above, whether they exist or not.
std::vector<std::filesystem::path> vault_files(const std::filesystem::path& data_dir);

// Deletes "vault.tavu", "vault.tavu.bak", "vault.tavu.tmp" and "vault.tavu.bak.tmp" in that order,
// passing over missing ones; the folder stays. Throws FileError "could not wipe the vault:
// <reason>" at the first file that cannot be deleted, leaving the files after it untouched.
void vault_wipe(const std::filesystem::path& data_dir);

}  // namespace quorvel::files
