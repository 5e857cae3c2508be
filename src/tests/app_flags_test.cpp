/*
 * Checks the JSON that app_flags() derives from environment variables: the demo switch and seed,
 * the data directory and the optional executable hash. Each case first applies a full Env, because
 * the variables belong to the whole process and values from an earlier case would otherwise leak
 * in. The file-system members depend on the machine, so their expected text is computed at run
 * time instead of being written out.
 */
#include "commands/app_flags.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "commands/data_dir.hpp"
#include "files/file_system.hpp"

namespace quorvel {
namespace {

// Sets or clears the variables the flags depend on for one case, and restores nothing: every
// case states all of them.
struct Env {
  // Cases fill these by position, so the order matters. An empty optional unsets the variable,
  // while "" sets it to an empty value; the tables below test both.
  std::optional<std::string> demo, seed, data_dir, xdg, home;
  void apply() const {
    auto put = [](const char* name, const std::optional<std::string>& value) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    };
    put("QUORVEL_DEMO", demo);
    put("QUORVEL_DEMO_SEED", seed);
    put("QUORVEL_DATA_DIR", data_dir);
    put("XDG_DATA_HOME", xdg);
    put("HOME", home);
  }
};

// 64 hex digits in mixed case; the tests expect the seed back with its case unchanged.
const std::string kMixedSeed = "00112233445566778899AaBbCcDdEeFf00112233445566778899aabbccddeeff";
// The same length, with only the first character outside the hex digits.
const std::string kBadDigitSeed =
    "g0112233445566778899AaBbCcDdEeFf00112233445566778899aabbccddeeff";

// The file-system members as this machine gives them for "/srv/q" (the nearest folder that
// exists on the way); which kinds are flagged is the file layer's own test.
std::string file_system_members() {
  const auto kind = files::file_system_of("/srv/q");
  if (!kind) return R"("data_dir_fs":null,"data_dir_shared_locks":null)";
  return R"("data_dir_fs":")" + kind->name + R"(","data_dir_shared_locks":)" +
         (kind->shared_locks ? "true" : "false");
}

TEST(AppFlags, MembersInOrder) {
  Env{"1", kMixedSeed, "/srv/q", std::nullopt, "/home/u"}.apply();
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(app_flags().dump(),
            R"({"demo":true,"demo_seed":")" + kMixedSeed +
                R"(","version":"0.1.0","platform":"linux","data_dir":"/srv/q",)" +
                file_system_members() + "}");
}

TEST(AppFlags, FingerprintComesLastWhenKnown) {
  const std::string sha(64, 'a');
  Env{std::nullopt, std::nullopt, "/srv/q", std::nullopt, "/home/u"}.apply();
  EXPECT_EQ(app_flags(sha).dump(),
            R"({"demo":false,"demo_seed":null,"version":"0.1.0","platform":"linux",)"
            R"("data_dir":"/srv/q",)" +
                file_system_members() + R"(,"executable_sha256":")" + sha + R"("})");
  // Without a hash the member is left out altogether, unlike demo_seed, which stays as null.
  EXPECT_FALSE(app_flags().contains("executable_sha256"));
}

TEST(AppFlags, DemoRunsAndDemoSeeds) {
  struct Case {
    std::optional<std::string> demo, seed;
    bool want_demo;
    bool want_seed;
  };
  // Demo mode needs exactly "1": "01", "true" and "1 " with a trailing space all leave it off. A
  // seed is reported only in demo mode and only when it is 64 hex digits; a bad one becomes null
  // without turning the demo off.
  const Case cases[] = {
      {"1", kMixedSeed, true, true},
      {"1", kMixedSeed.substr(1), true, false},  // 63 characters
      {"1", kMixedSeed + "0", true, false},      // 65 characters
      {"1", kBadDigitSeed, true, false},
      {"1", std::nullopt, true, false},
      {"1", "", true, false},
      {"0", kMixedSeed, false, false},
      {std::nullopt, kMixedSeed, false, false},
      {"true", kMixedSeed, false, false},
      {"yes", kMixedSeed, false, false},
      {"01", kMixedSeed, false, false},
      {"1 ", kMixedSeed, false, false},
      {"", kMixedSeed, false, false},
  };
  for (const Case& c : cases) {
    Env{c.demo, c.seed, "/srv/q", std::nullopt, "/home/u"}.apply();
    Json flags = app_flags();
    const std::string label = c.demo.value_or("<unset>") + " / " + c.seed.value_or("<unset>");
    EXPECT_EQ(flags["demo"], c.want_demo) << label;
    if (c.want_seed) {
      EXPECT_EQ(flags["demo_seed"], *c.seed) << label;
    } else {
      EXPECT_TRUE(flags["demo_seed"].is_null()) << label;
    }
  }
}

TEST(AppFlags, DataDirectory) {
  struct Case {
    Env env;
    const char* want;  // nullptr: "unknown path"
  };
  // The rows follow the order of precedence. QUORVEL_DATA_DIR is taken as it stands, even when
  // relative or padded with spaces. If it is unset or empty, XDG_DATA_HOME is next, with the
  // program's folder appended, but a relative value such as "rel" is passed over for HOME. With
  // HOME unset or empty too, no path is left.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, "/srv/q", "/x", "/home/u"}, "/srv/q"},
      {{std::nullopt, std::nullopt, "relative/dir", "/x", "/home/u"}, "relative/dir"},
      {{std::nullopt, std::nullopt, " spaced ", "/x", "/home/u"}, " spaced "},
      {{std::nullopt, std::nullopt, "", "/x", "/home/u"}, "/x/app.quorvel.signer"},
      {{std::nullopt, std::nullopt, std::nullopt, "/x", "/home/u"}, "/x/app.quorvel.signer"},
      {{std::nullopt, std::nullopt, std::nullopt, "", "/home/u"},
       "/home/u/.local/share/app.quorvel.signer"},
      {{std::nullopt, std::nullopt, std::nullopt, "rel", "/home/u"},
       "/home/u/.local/share/app.quorvel.signer"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, nullptr},
      {{"1", std::nullopt, std::nullopt, std::nullopt, ""}, nullptr},
  };
  for (const Case& c : cases) {
    c.env.apply();
    if (c.want != nullptr) {
      EXPECT_EQ(app_flags()["data_dir"], c.want);
    } else {
      // Caught by hand so that the error's text can be checked; ADD_FAILURE covers the case where
      // nothing is thrown.
      try {
        app_flags();
        ADD_FAILURE() << "expected unknown path";
      } catch (const CommandError& e) {
        EXPECT_EQ(e.text(), "unknown path");
      }
    }
  }
}

TEST(AppFlags, ResolvingNeverCreatesTheFolder) {
  // TempDir() ends with a separator, so the name is appended directly. The folder must not exist
  // beforehand, or the last check fails.
  const std::string dir = ::testing::TempDir() + "quorvel-flags-never-created";
  Env{std::nullopt, std::nullopt, dir, std::nullopt, "/home/u"}.apply();
  EXPECT_EQ(app_flags()["data_dir"], dir);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace quorvel
