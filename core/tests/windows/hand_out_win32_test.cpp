// Hand-out files on Windows: clash names, device names made plain, the dialog mode's write and
// its refusal of the vault files, and the folder test.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/file_error.hpp"
#include "files/hand_out.hpp"
#include "files/names.hpp"

namespace quorvel::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Both ways of handing out a file are run against real folders under the system's temporary
// directory, and the results are read back. save_new_file must find a free name, while
// write_chosen_file replaces what is there unless the path is protected. The helper clears
// leftovers but does not create the folder, so a test that needs it to exist must make it; the
// process id keeps parallel runs apart.
fs::path scratch(const std::wstring& name) {
  const fs::path dir =
      fs::temp_directory_path() /
      (L"quorvel-hand-out-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name);
  fs::remove_all(dir);
  return dir;
}

// A missing file reads as empty, so an empty result does not prove that the file exists.
Bytes read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(HandOutWin32, SavesNewFilesUnderPlainNames) {
  // None of these folders exists yet, so the first save has to create the whole chain, including
  // the non-ASCII part.
  const fs::path folder = scratch(L"\u00e9t\u00e9") / "Documents" / "Quorvel";
  const Bytes bytes = {'{', '}'};
  std::vector<std::string> got;
  // The order matters: the repeated name gets "-1" only because the first copy is already there,
  // and "con.json" needs "CON.json" before it.
  for (const char* header : {"tavu-signed-1a2b3c4d-n7-k12.json", "tavu-signed-1a2b3c4d-n7-k12.json",
                             "CON.json", "con.json", "nul", "trail. . ."}) {
    const fs::path path = save_new_file(folder, file_name_from_header(header), bytes);
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(read_whole(path), bytes);
    got.push_back(path.filename().string());
  }
  // Windows matches names without regard to case: "con-.json" clashes with "CON-.json".
  EXPECT_EQ(got, (std::vector<std::string>{"tavu-signed-1a2b3c4d-n7-k12.json",
                                           "tavu-signed-1a2b3c4d-n7-k12-1.json", "CON-.json",
                                           "con--1.json", "nul-", "trail"}));
  EXPECT_TRUE(is_within_folder(folder / "CON-.json", folder));
  EXPECT_FALSE(is_within_folder(folder.parent_path() / "x", folder));
  // Two levels above "Quorvel" is the scratch folder itself.
  fs::remove_all(folder.parent_path().parent_path());
}

TEST(HandOutWin32, TheDialogModeReplacesButNeverAVaultFile) {
  const fs::path dir = scratch(L"dialog");
  fs::create_directories(dir);
  const fs::path chosen = dir / "result.json", vault = dir / "vault.tavu";
  // The old text is longer than "new", so a write that did not truncate would leave a visible
  // tail.
  std::ofstream(chosen) << "an older and longer content";
  std::ofstream(vault) << "TAVUVLT1 vault";
  write_chosen_file(chosen, Bytes{'n', 'e', 'w'});
  EXPECT_EQ(read_whole(chosen), (Bytes{'n', 'e', 'w'}));
  const std::vector<fs::path> protect = {vault};
  try {
    // The extra "." makes this path differ as text from the protected one, though both name the
    // same file.
    write_chosen_file(dir / "." / "vault.tavu", Bytes{'x'}, protect);
    ADD_FAILURE() << "a vault file was written";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), kProtectedFileRefusal);
  }
  // "TAVUVLT1 vault" is 14 octets; a refusal that came after truncation would leave fewer.
  EXPECT_EQ(read_whole(vault).size(), 14u);
  // A folder chosen as the file: the system's sentence.
  try {
    write_chosen_file(dir, Bytes{'x'});
    ADD_FAILURE() << "a folder was written";
  } catch (const FileError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("could not save: ")) << e.what();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::files
