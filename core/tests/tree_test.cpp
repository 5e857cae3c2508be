// The native tree builder against trees built on @noble/hashes (tests/fixtures), for every
// Keccak form and worker count; seed text; progress; failures; wiping.
#include "tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "keccak.hpp"
#include "test_support.hpp"

namespace quorvel::tree {
namespace {

using testing::from_hex;
using testing::to_hex;

// Each fixture tree becomes a BuildRequest, is built, and has its octets compared with the
// recorded root, public seed, packed hash and sampled leaves. fill_request, build_case and
// expect_matches_case carry that path; the tests vary the Keccak level, worker count, chain id or
// point of failure around it, mostly on tree 0. The forced Keccak level and the progress count
// live outside a single build, so a test that forces a level has to clear it again.
const nlohmann::json& tree_case(std::size_t i) { return testing::tree_vectors()["trees"].at(i); }

void fill_request(const nlohmann::json& c, BuildRequest& request) {
  parse_seed_hex(c["seedHex"].get<std::string>(), request.seed);
  request.chain_id = c["chainId"].get<std::uint64_t>();
  request.account = c["account"].get<std::uint32_t>();
  request.generation = c["generation"].get<std::uint32_t>();
}

// The request is local, so wiping its seed during the build costs nothing: the next call parses
// the seed from the fixture again.
std::vector<std::uint8_t> build_case(const nlohmann::json& c, unsigned workers = 0) {
  BuildRequest request;
  fill_request(c, request);
  return build_tree(request, {.workers = workers});
}

// The wire opens with the root and the public seed, one 32-octet node each, so the packed nodes
// begin at octet 64. The span borrows from `wire` and must not outlive it.
std::span<const std::uint8_t> packed_of(const std::vector<std::uint8_t>& wire) {
  return std::span(wire).subspan(2 * kNodeSize);
}

void expect_matches_case(const std::vector<std::uint8_t>& wire, const nlohmann::json& c) {
  // The size is asserted first because the spans below would run out of range on a short buffer. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(wire.size(), kWireSize);
  const std::span<const std::uint8_t> all(wire);
  EXPECT_EQ(to_hex(all.first(32)), c["root"].get<std::string>());
  EXPECT_EQ(to_hex(all.subspan(32, 32)), c["pubSeed"].get<std::string>());
  EXPECT_EQ(to_hex(testing::sha256(packed_of(wire))), c["packedSha256"].get<std::string>());
  for (const auto& [leaf, hash] : c["leaves"].items()) {
    // Leaves come first in the packed part and their keys are decimal text: leaf "3" is read at
    // packed octets 96 to 127.
    EXPECT_EQ(to_hex(packed_of(wire).subspan(kNodeSize * std::stoul(leaf), kNodeSize)),
              hash.get<std::string>())
        << "leaf " << leaf;
  }
  // The root is also the last node of the packed tree.
  EXPECT_TRUE(std::equal(wire.begin(), wire.begin() + 32, wire.end() - 32));
}

TEST(TreeSupport, Sha256OfTheTestsIsFips) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(to_hex(testing::sha256(abc)),
            "0xba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Tree, EveryFixtureTree) {
  // Chain ids 4663 and 1, generations and accounts up to 4,294,967,295.
  for (const auto& c : testing::tree_vectors()["trees"]) {
    SCOPED_TRACE(c.dump());
    expect_matches_case(build_case(c), c);
  }
}

TEST(Tree, EveryFormAndWorkerCountGivesTheSameOctets) {
  const auto& c = tree_case(0);
  for (const keccak::Level level :
       {keccak::Level::kPortable, keccak::Level::kAvx2, keccak::Level::kAvx512}) {
    // A level that force_level refuses is skipped, so a pass covers only the levels this machine
    // accepted.
    if (!keccak::force_level(level)) continue;
    for (const unsigned workers : {1u, 2u, 4u, 16u}) {
      SCOPED_TRACE(std::string(keccak::level_name(level)) + ", workers " + std::to_string(workers));
      expect_matches_case(build_case(c, workers), c);
      EXPECT_EQ(progress(), kLeaves);
    }
    // Without this, later tests would keep running at the last level forced here.
    keccak::clear_forced_level();
  }
}

TEST(Tree, ChainIdChangesEveryLeaf) {
  const auto& main_chain = tree_case(0);
  const auto& other_chain = tree_case(1);
  // Equal seeds are a precondition: with different ones, differing leaves would say nothing about
  // the chain id.
  ASSERT_EQ(main_chain["seedHex"], other_chain["seedHex"]);
  ASSERT_EQ(other_chain["chainId"], 1);
  const auto a = build_case(main_chain);
  const auto b = build_case(other_chain);
  for (std::size_t leaf = 0; leaf < kLeaves; ++leaf) {
    // Leaf 1, for example, is octets 96 to 127 of the wire.
    EXPECT_FALSE(std::equal(a.begin() + 64 + 32 * leaf, a.begin() + 96 + 32 * leaf,
                            b.begin() + 64 + 32 * leaf))
        << "leaf " << leaf;
  }
}

TEST(Tree, SeedText) {
  const std::string digits = tree_case(0)["seedHex"];
  std::string upper = digits;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const auto expected = from_hex(digits);

  for (const std::string& text : {digits, "0x" + digits, upper, "0x" + upper}) {
    Seed seed{};
    parse_seed_hex(text, seed);
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), expected.begin())) << text;
  }

  struct Refused {
    std::string text;
    const char* error;
  };
  // An odd digit count or a non-hex character gives "bad hex"; well-formed hex of the wrong length
  // gives the size error. The prefix is accepted only with a small x.
  const Refused refused[] = {
      {"0X" + digits, "bad hex"},
      {digits.substr(1), "bad hex"},  // 63 digits
      {digits.substr(0, 62) + "zz", "bad hex"},
      {"0x" + digits.substr(1), "bad hex"},
      {digits.substr(2), "the seed must be 32 bytes"},  // 62 digits
      {digits + "00", "the seed must be 32 bytes"},     // 66 digits
      {"0x", "the seed must be 32 bytes"},
      {"", "the seed must be 32 bytes"},
  };
  for (const auto& [text, error] : refused) {
    Seed seed{};
    try {
      parse_seed_hex(text, seed);
      ADD_FAILURE() << "accepted " << text;
    } catch (const TreeError& e) {
      EXPECT_STREQ(e.what(), error) << text;
    }
    // In the "zz" case 31 good octets precede the bad pair, so a decoder that stopped there
    // without clearing would be caught.
    EXPECT_EQ(seed, Seed{}) << "decoded octets left behind for " << text;
  }
}

TEST(Tree, SeedIsWipedAfterTheBuild) {
  BuildRequest request;
  fill_request(tree_case(0), request);
  build_tree(request, {.workers = 2});
  // The caller's own seed is cleared, so a request must be filled again before it is used for
  // another build.
  EXPECT_EQ(request.seed, Seed{});
}

TEST(Tree, ProgressNeverFallsAndEndsAtAllLeaves) {
  // A portable single-worker build is slow enough to be read many times while it runs.
  ASSERT_TRUE(keccak::force_level(keccak::Level::kPortable));
  std::atomic<bool> done{false};
  std::vector<std::uint64_t> seen;
  std::thread reader([&] {
    while (!done.load()) {
      seen.push_back(progress());
      std::this_thread::yield();
    }
  });
  const auto wire = build_case(tree_case(0), 1);
  done = true;
  // `seen` has no lock; the join is what makes it readable here. It also comes before the ASSERT
  // below, whose early return would otherwise destroy a running thread and end the program.
  reader.join();
  keccak::clear_forced_level();

  expect_matches_case(wire, tree_case(0));
  ASSERT_FALSE(seen.empty());
  // The first reads may still see the previous build's count, until this build resets it.
  const auto reset =
      std::find_if(seen.begin(), seen.end(), [](std::uint64_t v) { return v < kLeaves; });
  // For reads of kLeaves, 0, 5, 9 the check starts at the 0. If no read fell below kLeaves the
  // range is empty and passes here, but the count below then fails.
  EXPECT_TRUE(std::is_sorted(reset, seen.end()));
  EXPECT_LE(*std::max_element(seen.begin(), seen.end()), kLeaves);
  EXPECT_GT(std::count_if(reset, seen.end(), [](std::uint64_t v) { return v > 0 && v < kLeaves; }),
            0)
      << "no read saw the build half done";
  EXPECT_EQ(progress(), kLeaves);
}

TEST(Tree, AFailedWorkerFailsTheBuild) {
  BuildRequest request;
  fill_request(tree_case(0), request);
  BuildOptions options{.workers = 4};
  // Only worker 2 throws; its std::runtime_error must reach the caller as a TreeError.
  options.on_worker_start = [](unsigned worker) {
    if (worker == 2) throw std::runtime_error("injected");
  };
  try {
    build_tree(request, options);
    ADD_FAILURE() << "a build with a failed worker succeeded";
  } catch (const TreeError& e) {
    EXPECT_NE(std::string(e.what()).find("tree worker panicked"), std::string::npos) << e.what();
  }
  EXPECT_LE(progress(), kLeaves);
  // The seed must be wiped on the failure path as well.
  EXPECT_EQ(request.seed, Seed{});
}

TEST(Tree, WorkerCount) {
  const unsigned n = default_workers();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, kMaxWorkers);
}

}  // namespace
}  // namespace quorvel::tree
