// The rollback witness store against a real file system: what a load reports for whatever is at
// the record's name, how a swap replaces exactly the record it expected, and swaps from two
// processes at once.
#include "files/witness_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "files/file_error.hpp"
#include "files/folder_lock.hpp"
#include "lock_holder.hpp"
#include "test_support.hpp"

namespace quorvel::files {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// 32 lower-case hex digits, the form witness_load and witness_swap accept. The bad ids tested
// further down are mostly this one cut, lengthened or altered in one place.
const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kRecord = "witness-" + kId;

// Turns a FileError into its text, so that success and failure can both be checked with one
// EXPECT_EQ. An exception of another type passes through and fails the test.
std::string outcome(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const FileError& e) {
    return e.what();
  }
}

// Loads anew at each call, so the result stands for what is on disk at that moment: a digest if
// the record is present, "none" if it is missing or unreadable.
std::string expectation_of(const fs::path& folder) {
  return witness_expectation(witness_load(folder, kId));
}

// Swaps in `bytes` the way the page does: against what a load just found.
std::string swap_anew(const fs::path& folder, const Bytes& bytes) {
  // The load runs inside the action, so a load that throws ends up in the returned text as well.
  return outcome([&] { witness_swap(folder, kId, bytes, expectation_of(folder)); });
}

mode_t mode_of(const fs::path& p) {
  // lstat reports on a symbolic link itself, not on its target. The mask drops the file type bits,
  // which leaves a value that compares directly with 0700 or 0600.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(WitnessLoad, ReportsWhateverIsAtTheNameWithoutFollowingOrReadingTooMuch) {
  enum class Plant { nothing, bytes, folder, link_to_file, fifo, gigabyte };
  // `bytes` serves twice: it is what gets planted in the Plant::bytes rows and what a load must
  // return when the state is present.
  const struct {
    const char* label;
    Plant plant;
    Bytes bytes;
    const char* state;
    const char* reason;
  } cases[] = {
      {"no record", Plant::nothing, {}, "missing", ""},
      {"a record", Plant::bytes, make_blob(1, 300), "present", ""},
      {"zero octets", Plant::bytes, {}, "present", ""},
      {"exactly 64 KiB", Plant::bytes, make_blob(2, kWitnessMaxSize), "present", ""},
      {"one octet more", Plant::bytes, make_blob(3, kWitnessMaxSize + 1), "unreadable",
       "larger than 65536 octets"},
      {"a gigabyte", Plant::gigabyte, {}, "unreadable", "larger than 65536 octets"},
      {"a folder", Plant::folder, {}, "unreadable", "not a regular file"},
      {"a link to a good record elsewhere",
       Plant::link_to_file,
       {},
       "unreadable",
       "not a regular file"},
      {"a FIFO", Plant::fifo, {}, "unreadable", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each row, so nothing planted by one row is at the name in the next.
    ScratchDir dir;
    const fs::path at = dir / kRecord;
    switch (c.plant) {
      case Plant::nothing:
        break;
      case Plant::bytes:
        write_file(at, c.bytes);
        break;
      case Plant::folder:
        fs::create_directory(at);
        break;
      case Plant::link_to_file:
        // The target would load as a valid record under its own name, so the refusal can come only
        // from the link.
        write_file(dir / "elsewhere", make_blob(4, 100));
        fs::create_symlink(dir / "elsewhere", at);
        break;
      case Plant::fifo:
        // Opening a FIFO for plain reading blocks until a writer appears, and there is none here:
        // a load that did so would hang the test instead of failing it.
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
      case Plant::gigabyte:
        write_file(at, {});
        fs::resize_file(at, std::uintmax_t{1} << 30);  // sparse: costs no disk
        break;
    }
    const LoadedWitness loaded = witness_load(dir.path(), kId);
    EXPECT_EQ(witness_state_name(loaded.state), std::string(c.state));
    EXPECT_EQ(loaded.reason, c.reason);
    // An unreadable record must hand over no octets at all, not even the first 64 KiB of an
    // oversized one.
    EXPECT_EQ(loaded.bytes, loaded.state == WitnessState::kPresent ? c.bytes : Bytes{});
    // The expected digest is computed from the planted octets, not from the loaded ones. A present
    // record of zero octets still has a digest and so differs from "none".
    EXPECT_EQ(witness_expectation(loaded),
              loaded.state == WitnessState::kPresent
                  ? witness_expectation({WitnessState::kPresent, c.bytes, {}})
                  : "none");
  }
  // Keccak-256 of no octets, as every EVM tool gives it.
  EXPECT_EQ(witness_expectation({WitnessState::kPresent, {}, {}}),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(WitnessLoad, FailsOnlyForABadIdOrAFolderItCannotUse) {
  ScratchDir dir;
  // A folder that does not exist counts as a missing record, not as a failure, even when its
  // parent is absent too.
  EXPECT_EQ(witness_load(dir / "not" / "there", kId).state, WitnessState::kMissing);
  EXPECT_FALSE(fs::exists(dir / "not")) << "a load created a folder";
  write_file(dir / "file", text_bytes("not a folder"));
  EXPECT_EQ(outcome([&] { witness_load(dir / "file", kId); }),
            "could not read the witness: Not a directory (os error 20)");

  // The last three ids are 32 characters long, so a check of the length alone would let them
  // through. The one with the NUL needs its explicit length, or the string would end after 16
  // characters; its literal is split because "\012" would be read as a single octal escape.
  for (const std::string& id :
       {std::string(), kId.substr(1), kId + "0", std::string("0123456789ABCDEF0123456789abcdef"),
        std::string("../../../../../../../etc/passwd0"),
        std::string("0123456789abcdef/123456789abcdef"),
        std::string("0123456789abcdef\0"
                    "123456789abcdef",
                    32)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(outcome([&] { witness_load(dir.path(), id); }), "could not use the witness: bad id");
    // The folder "made" does not exist beforehand. That it is still absent after the loop shows
    // the id is checked before the folder is created.
    EXPECT_EQ(outcome([&] { witness_swap(dir / "made", id, make_blob(1, 10), "none"); }),
              "could not use the witness: bad id");
  }
  EXPECT_FALSE(fs::exists(dir / "made"));
}

TEST(WitnessSwap, ReplacesTheRecordItExpectsAndNoOther) {
  ScratchDir dir;
  const fs::path folder = dir / "state" / "app";  // made with its parents
  const Bytes a = make_blob(1, 200), b = make_blob(2, 300), c = make_blob(3, 400);
  const std::string changed = "could not save the witness: the witness changed since it was read";

  EXPECT_EQ(swap_anew(folder, a), "ok");
  EXPECT_EQ(witness_load(folder, kId).bytes, a);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / kRecord), 0600u);

  // Two readers of A: the first to swap wins, the second finds B and writes nothing.
  const std::string read_a = expectation_of(folder);
  // Called without outcome(): a refusal here throws and fails the test at once.
  witness_swap(folder, kId, b, read_a);
  EXPECT_EQ(outcome([&] { witness_swap(folder, kId, c, read_a); }), changed);
  // "none" matches only when there is no readable record, so it cannot be used to overwrite B.
  EXPECT_EQ(outcome([&] { witness_swap(folder, kId, c, "none"); }), changed);
  EXPECT_EQ(read_file(folder / kRecord), b);
  // A record that went away is not the one expected either.
  const std::string read_b = expectation_of(folder);
  fs::remove(folder / kRecord);
  EXPECT_EQ(outcome([&] { witness_swap(folder, kId, c, read_b); }), changed);
  EXPECT_FALSE(fs::exists(folder / kRecord));
  EXPECT_EQ(swap_anew(folder, c), "ok");

  // Records of other seeds are files of their own.
  const std::string other = "ffffffffffffffffffffffffffffffff";
  // "none" is right here although the folder already holds a record: an expectation concerns its
  // own id only.
  witness_swap(folder, other, a, "none");
  EXPECT_EQ(witness_load(folder, other).bytes, a);
  EXPECT_EQ(witness_load(folder, kId).bytes, c);
  std::vector<std::string> names;
  // Lists the folder itself, so a temporary or lock file left behind by the swaps above would show
  // up as an extra name.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kRecord, "witness-" + other}));
  EXPECT_EQ(witness_files(folder).size(), 2u);
}

TEST(WitnessSwap, RefusesBadRecordsAndExpectationsBeforeWritingAnything) {
  // The bad digests break one rule apiece: 64 characters in the wrong case, or the right case with
  // one digit too few. An empty record is refused here although a load reports one as present.
  const struct {
    const char* label;
    Bytes bytes;
    std::string expected;
    const char* result;
  } cases[] = {
      {"empty record",
       {},
       "none",
       "could not save the witness: the witness must be 1 to 65536 octets"},
      {"64 KiB + 1", make_blob(1, kWitnessMaxSize + 1), "none",
       "could not save the witness: the witness must be 1 to 65536 octets"},
      {"64 KiB", make_blob(1, kWitnessMaxSize), "none", "ok"},
      {"one octet", {7}, "none", "ok"},
      {"NONE", {7}, "NONE", "could not save the witness: bad expectation"},
      {"empty expectation", {7}, "", "could not save the witness: bad expectation"},
      {"upper-case digest",
       {7},
       std::string(64, 'A'),
       "could not save the witness: bad expectation"},
      {"63 digits", {7}, std::string(63, 'a'), "could not save the witness: bad expectation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    EXPECT_EQ(outcome([&] { witness_swap(dir / "w", kId, c.bytes, c.expected); }), c.result);
    // "w" is created by the swap itself, so its absence shows that a refused call stopped before
    // touching the disk.
    EXPECT_EQ(fs::exists(dir / "w"), std::string(c.result) == "ok");
  }
}

TEST(WitnessSwap, WhatIsInTheWayAtTheNamesIsNeverFollowedNorWrittenThrough) {
  const Bytes fresh = make_blob(9, 120);
  {
    SCOPED_TRACE("a link at the record's name is replaced itself; its target stays");
    ScratchDir dir;
    const Bytes target = make_blob(4, 100);
    write_file(dir / "target", target);
    fs::create_symlink(dir / "target", dir / kRecord);
    EXPECT_EQ(swap_anew(dir.path(), fresh), "ok");  // loaded as unreadable: expects "none"
    EXPECT_EQ(read_file(dir / "target"), target);
    // symlink_status does not follow links, so this holds only if the name is now a real file and
    // not still the link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / kRecord)));
    EXPECT_EQ(witness_load(dir.path(), kId).bytes, fresh);
  }
  {
    SCOPED_TRACE("an oversized record is replaced");
    ScratchDir dir;
    // Too large to load, so swap_anew expects "none" and the swap goes ahead.
    write_file(dir / kRecord, make_blob(5, kWitnessMaxSize + 10));
    EXPECT_EQ(swap_anew(dir.path(), fresh), "ok");
    EXPECT_EQ(read_file(dir / kRecord), fresh);
  }
  {
    SCOPED_TRACE("a folder at the record's name: the rename fails, nothing else changes");
    ScratchDir dir;
    // The folder loads as unreadable, so the expectation "none" is met and the swap gets as far as
    // the rename. The temporary file must be gone after that failure.
    fs::create_directory(dir / kRecord);
    write_file(dir / kRecord / "inside", text_bytes("x"));
    EXPECT_EQ(swap_anew(dir.path(), fresh),
              "could not save the witness: Is a directory (os error 21)");
    EXPECT_EQ(read_file(dir / kRecord / "inside"), text_bytes("x"));
    EXPECT_FALSE(fs::exists(dir / (kRecord + ".tmp")));
  }
  {
    SCOPED_TRACE("a folder or link at the temporary name stops the swap");
    ScratchDir dir;
    const Bytes old = make_blob(6, 50);
    witness_swap(dir.path(), kId, old, "none");
    // The link dangles: "target" does not exist. Opening the temporary name through it would
    // create that file, which the last check of this block rules out.
    fs::create_symlink(dir / "target", dir / (kRecord + ".tmp"));
    EXPECT_EQ(swap_anew(dir.path(), fresh),
              "could not save the witness: " + kRecord +
                  ".tmp is in the way (a symbolic link); move it aside");
    EXPECT_EQ(read_file(dir / kRecord), old);
    EXPECT_FALSE(fs::exists(dir / "target"));
  }
  {
    SCOPED_TRACE("a regular leftover of a killed swap is replaced");
    ScratchDir dir;
    write_file(dir / (kRecord + ".tmp"), text_bytes("left over"));
    EXPECT_EQ(swap_anew(dir.path(), fresh), "ok");
    EXPECT_FALSE(fs::exists(dir / (kRecord + ".tmp")));
  }
}

TEST(WitnessSwap, WaitsForTheFolderLockAndGivesUpWithoutWriting) {
  ScratchDir dir;
  const Bytes old = make_blob(1, 100);
  witness_swap(dir.path(), kId, old, "none");
  const std::string read = expectation_of(dir.path());
  {
    // The lock is held until the end of this block. The 50 ms limit keeps the refused swap short.
    quorvel::files::testing::LockHolder other(dir.path());
    EXPECT_EQ(outcome([&] {
                witness_swap(dir.path(), kId, make_blob(2, 100), read,
                             std::chrono::milliseconds(50));
              }),
              "could not save the witness: another program kept the witness folder locked");
    EXPECT_EQ(read_file(dir / kRecord), old);
    // Loads do not wait for the lock.
    EXPECT_EQ(witness_load(dir.path(), kId).bytes, old);
  }
  // The refused swap wrote nothing, so the expectation read before it still matches.
  EXPECT_EQ(outcome([&] { witness_swap(dir.path(), kId, make_blob(2, 100), read); }), "ok");
}

// Two processes that both loaded the same record swap at the same moment: exactly one wins, the
// other is told the record changed, and the record is the winner's, whole.
TEST(WitnessSwap, OfTwoProcessesSwappingTheSameRecordExactlyOneWins) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ScratchDir dir;
    // Even rounds race to create the record, both sides expecting "none"; odd rounds race to
    // replace an existing one, both expecting its digest.
    if (round % 2 == 1) witness_swap(dir.path(), kId, make_blob(100, 64), "none");
    // A starting gate: nothing is ever written to it. Both children block reading it until the
    // last write end is closed, which wakes them together.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    struct Child {
      pid_t pid;
      int result_fd;
    } children[2];
    for (int i = 0; i < 2; ++i) {
      int result[2];
      ASSERT_EQ(::pipe(result), 0);
      pid_t pid = ::fork();
      // The child must close its own copy of the gate's write end, or its read would never see the
      // end of the pipe. It leaves through _exit, so it runs neither the parent's part of the loop
      // nor any destructors.
      if (pid == 0) {
        ::close(go[1]);
        ::close(result[0]);
        // Loaded before 'r' is reported, so both children hold their expectation before the gate
        // opens.
        const std::string expected = expectation_of(dir.path());
        char c = 'r';
        ssize_t unused = ::write(result[1], &c, 1);  // loaded
        unused = ::read(go[0], &c, 1);               // returns when the parent closes its end
        (void)unused;
        // Seed and size differ by child, 1 and 3000 against 2 and 3001, so a record mixed from
        // both would match neither.
        const std::string r =
            outcome([&] { witness_swap(dir.path(), kId, make_blob(i + 1, 3000 + i), expected); });
        // 'w' for won, 'l' for lost to a changed record, 'e' for any other error, which makes the
        // round fail.
        c = r == "ok" ? 'w' : r.find("changed since it was read") != std::string::npos ? 'l' : 'e';
        unused = ::write(result[1], &c, 1);
        ::_exit(0);
      }
      ::close(result[1]);
      children[i] = {pid, result[0]};
    }
    for (const Child& child : children) {
      char c = 0;
      // Blocks until the child has loaded. If the child died first, the read returns 0, since the
      // parent has closed its copy of the write end.
      EXPECT_EQ(::read(child.result_fd, &c, 1), 1);
      EXPECT_EQ(c, 'r');
    }
    // Both have loaded the same record: let them swap at once.
    ::close(go[0]);
    ::close(go[1]);
    std::string results;
    int winner = -1;
    for (int i = 0; i < 2; ++i) {
      char c = '?';
      EXPECT_EQ(::read(children[i].result_fd, &c, 1), 1);
      ::close(children[i].result_fd);
      ::waitpid(children[i].pid, nullptr, 0);
      results.push_back(c);
      if (c == 'w') winner = i;
    }
    // Sorted because either child may win: "wl" and "lw" both become "lw".
    std::sort(results.begin(), results.end());
    // Has to stop the test on a mismatch: without a winner, `winner` stays -1 and the comparison
    // below would mean nothing.
    ASSERT_EQ(results, "lw");
    EXPECT_EQ(read_file(dir / kRecord), make_blob(winner + 1, 3000 + winner));
    EXPECT_FALSE(fs::exists(dir / (kRecord + ".tmp")));
  }
}

}  // namespace
}  // namespace quorvel::files
