// The folders the commands use on Windows: the data folder (QUORVEL_DATA_DIR, else the roaming
// application-data folder), the witness folder (XDG_STATE_HOME, else the local application-data
// folder) and the documents folder; the first two checked against the folders Windows names in
// the environment it gives every process (%APPDATA%, %LOCALAPPDATA%).
#include <gtest/gtest.h>

#include "commands/command.hpp"
#include "commands/data_dir.hpp"
#include "win32_test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::get_env;
using testing::kOtherScripts;

constexpr const wchar_t* kId = L"app.quorvel.signer";

class Folders : public ::testing::Test {
 protected:
  testing::ScopedEnv env;
  testing::Scratch scratch;
};

TEST_F(Folders, TheDataFolderIsQuorvelDataDirTakenUnchanged) {
  const fs::path deep = testing::deep_below(scratch.path / kOtherScripts);
  ASSERT_GT(deep.wstring().size(), 320u);
  for (const std::wstring& dir :
       {(scratch.path / kOtherScripts).wstring(), deep.wstring(), std::wstring(L"relative\\dir"),
        std::wstring(L" spaced "), std::wstring(L"/forward/slashes")}) {
    env.set(L"QUORVEL_DATA_DIR", dir);
    EXPECT_EQ(data_directory().wstring(), dir);
  }
  EXPECT_FALSE(fs::exists(testing::Scratch::long_form(deep))) << "resolving created the folder";
}

TEST_F(Folders, WithoutQuorvelDataDirTheDataFolderRoams) {
  const auto appdata = get_env(L"APPDATA");
  ASSERT_TRUE(appdata) << "Windows sets %APPDATA% for every process";
  for (std::optional<std::wstring> unset :
       {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
    env.set(L"QUORVEL_DATA_DIR", unset);
    EXPECT_EQ(data_directory(), fs::path(*appdata) / kId);
  }
  // XDG_DATA_HOME is Linux's; Windows keeps to its own folder.
  env.set(L"XDG_DATA_HOME", scratch.path.wstring());
  EXPECT_EQ(data_directory(), fs::path(*appdata) / kId);
}

TEST_F(Folders, TheWitnessFolderIsLocalAndNeverMovedByTheDataFolder) {
  const auto local = get_env(L"LOCALAPPDATA");
  ASSERT_TRUE(local);
  env.set(L"QUORVEL_DATA_DIR", (scratch.path / L"data").wstring());
  const fs::path state = scratch.path / kOtherScripts;
  const struct {
    std::optional<std::wstring> xdg;
    fs::path want;
  } cases[] = {
      {std::nullopt, fs::path(*local) / kId},
      {L"", fs::path(*local) / kId},
      {L"relative\\state", fs::path(*local) / kId},  // ignored, as on Linux
      {state.wstring(), state / kId},
      {testing::deep_below(state).wstring(), testing::deep_below(state) / kId},
  };
  for (const auto& c : cases) {
    env.set(L"XDG_STATE_HOME", c.xdg);
    EXPECT_EQ(witness_directory(), c.want) << fs::path(c.xdg.value_or(L"<unset>")).string();
  }
  EXPECT_NE(fs::path(*local), fs::path(*get_env(L"APPDATA")));
}

TEST_F(Folders, TheDocumentsFolderIsTheUsers) {
  // Windows may move it (to OneDrive, another drive); every profile has one.
  const fs::path documents = documents_directory();
  EXPECT_TRUE(documents.is_absolute()) << documents.string();
  EXPECT_TRUE(fs::is_directory(documents)) << documents.string();
}

}  // namespace
}  // namespace quorvel
