// The TPM counter against a real software TPM 2.0 (swtpm), started by the suite in a temporary
// state folder. What another program, another seed, a cleared TPM or a full one do is set up
// through Esys directly, as such a program would.
#include "tpm/nv_counter.hpp"

#include <gtest/gtest.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "swtpm.hpp"

namespace quorvel::tpm {
namespace {

using testing::Swtpm;

// Octet i holds `fill + i`, so auth_of(1) begins 1, 2, 3 and auth_of(2) begins 2, 3, 4. Two
// different fills therefore disagree in every octet, which makes one a plainly wrong value for the
// other.
AuthValue auth_of(std::uint8_t fill) {
  AuthValue auth;
  for (std::size_t i = 0; i < auth.size(); ++i) auth[i] = static_cast<std::uint8_t>(fill + i);
  return auth;
}

// Runs `body` on an Esys context of its own, as another program would.
void with_esys(const std::string& tcti, const std::function<void(ESYS_CONTEXT*)>& body) {
  TSS2_TCTI_CONTEXT* t = nullptr;
  ASSERT_EQ(Tss2_TctiLdr_Initialize(tcti.c_str(), &t), TSS2_RC_SUCCESS);
  ESYS_CONTEXT* esys = nullptr;
  ASSERT_EQ(Esys_Initialize(&esys, t, nullptr), TSS2_RC_SUCCESS);
  // A fatal assertion inside `body` returns from `body` alone, so the two finalisers below still
  // run.
  body(esys);
  // The Esys context talks through the TCTI it was given and does not own it, so it is finalised
  // first and the TCTI after it.
  Esys_Finalize(&esys);
  Tss2_TctiLdr_Finalize(&t);
}

// Defines an index with an empty auth value and an empty policy, authorised by the owner
// hierarchy. It returns the TPM's code instead of asserting, because AFullTpmIsFull defines
// indices until the TPM refuses one.
TSS2_RC define_index(ESYS_CONTEXT* esys, std::uint32_t index, TPMA_NV attributes,
                     std::uint16_t size) {
  TPM2B_NV_PUBLIC pub{};
  pub.nvPublic = {index, TPM2_ALG_SHA256, attributes, {}, size};
  const TPM2B_AUTH none{};
  ESYS_TR handle = ESYS_TR_NONE;
  const TSS2_RC rc = Esys_NV_DefineSpace(esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                         ESYS_TR_NONE, &none, &pub, &handle);
  // Closing gives up only this context's record of the index; the index itself stays in the TPM.
  if (rc == TSS2_RC_SUCCESS) Esys_TR_Close(esys, &handle);
  return rc;
}

// Reads one fixed property. The count of 1 limits the answer to a single entry, which is why entry
// 0 is taken; the value is copied out before the answer is freed.
std::uint32_t tpm_property(ESYS_CONTEXT* esys, TPM2_PT property) {
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA* data = nullptr;
  EXPECT_EQ(Esys_GetCapability(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                               TPM2_CAP_TPM_PROPERTIES, property, 1, &more, &data),
            TSS2_RC_SUCCESS);
  const std::uint32_t value = data->data.tpmProperties.tpmProperty[0].value;
  Esys_Free(data);
  return value;
}

// The index type is a field inside the attributes, hence the shift. NO_DA keeps failed
// authorisations out of the dictionary-attack count. WRITTEN is absent because the TPM sets it
// itself at the first increment.
constexpr TPMA_NV kOurs = (TPM2_NT_COUNTER << TPMA_NV_TPM2_NT_SHIFT) | TPMA_NV_AUTHWRITE |
                          TPMA_NV_AUTHREAD | TPMA_NV_NO_DA;

// One software TPM serves the whole suite, so what a test leaves in it is there for the next.
// Tests therefore use index numbers of their own, and those that set an owner password or fill the
// TPM undo that before they end.
class TpmCounter : public ::testing::Test {
 protected:
  // Without swtpm the pointer stays null, and SetUp decides for each test whether that is a
  // failure or a skip.
  static void SetUpTestSuite() {
    if (!Swtpm::available()) return;
    tpm_ = new Swtpm();
  }
  static void TearDownTestSuite() {
    delete tpm_;
    tpm_ = nullptr;
  }
  // After a fatal failure or a skip here GoogleTest does not run the test body, so the bodies may
  // use tpm_ without checking it. Only the exact value "1" turns the skip into a failure.
  void SetUp() override {
    if (tpm_ != nullptr) return;
    if (const char* all = std::getenv("QUORVEL_REQUIRE_ALL"); all && std::string(all) == "1") {
      FAIL() << "swtpm is not installed";
    }
    GTEST_SKIP() << "swtpm is not installed";
  }

  // The TCTI string is asked for at each call, since replace() may bring the TPM back on other
  // ports.
  static CounterAnswer use(CounterOp op, std::uint32_t index, const AuthValue& auth) {
    return use_counter(tpm_->tcti(), op, index, auth);
  }
  static CounterAnswer inc(std::uint32_t index, const AuthValue& auth) {
    return use(CounterOp::kIncrement, index, auth);
  }
  static CounterAnswer read(std::uint32_t index, const AuthValue& auth) {
    return use(CounterOp::kRead, index, auth);
  }

  static inline Swtpm* tpm_ = nullptr;
};

// Puts state, value and reason on one line for failure messages.
std::string shown(const CounterAnswer& a) {
  return std::string(counter_state_name(a.state)) + " " + std::to_string(a.value) + " " + a.reason;
}

TEST_F(TpmCounter, AnIncrementDefinesTheCounterThenEachCountsUpByOne) {
  // The TPM drops trailing zero octets of an auth value; one that ends in zeros must still work.
  AuthValue trailing_zeros = auth_of(1);
  // Octets 0 to 19 keep the values 1 to 20; everything after them becomes zero.
  std::fill(trailing_zeros.begin() + 20, trailing_zeros.end(), 0);
  const struct {
    std::uint32_t index;
    AuthValue auth;
  } cases[] = {{kFirstIndex, auth_of(1)}, {kLastIndex, trailing_zeros}, {0x01234567, AuthValue{}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // A read must not create the index: it answers undefined, and the increment after it does the
    // defining.
    EXPECT_EQ(read(c.index, c.auth).state, CounterState::kUndefined);
    const CounterAnswer first = inc(c.index, c.auth);
    ASSERT_EQ(first.state, CounterState::kOk) << shown(first);
    EXPECT_EQ(first.reason, "");
    const CounterAnswer second = inc(c.index, c.auth);
    ASSERT_EQ(second.state, CounterState::kOk) << shown(second);
    // Only the step is checked, not the first value: a TPM starts a new counter from the highest
    // count its earlier counters reached, so it need not be 1.
    EXPECT_EQ(second.value, first.value + 1);
    const CounterAnswer after = read(c.index, c.auth);
    EXPECT_EQ(after.state, CounterState::kOk) << shown(after);
    // Equal to the last increment's answer, so reading did not move the counter.
    EXPECT_EQ(after.value, second.value);
  }
  // The public area is exactly the one described, with nothing for the owner or the platform.
  with_esys(tpm_->tcti(), [](ESYS_CONTEXT* esys) {
    ESYS_TR nv = ESYS_TR_NONE;
    ASSERT_EQ(
        Esys_TR_FromTPMPublic(esys, kFirstIndex, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &nv),
        TSS2_RC_SUCCESS);
    TPM2B_NV_PUBLIC* pub = nullptr;
    TPM2B_NAME* name = nullptr;
    ASSERT_EQ(Esys_NV_ReadPublic(esys, nv, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &pub, &name),
              TSS2_RC_SUCCESS);
    // WRITTEN is there because the increments above have run. Comparing the whole word also
    // catches a bit too many, such as OWNERREAD.
    EXPECT_EQ(pub->nvPublic.attributes, kOurs | TPMA_NV_WRITTEN);
    EXPECT_EQ(pub->nvPublic.nameAlg, TPM2_ALG_SHA256);
    // A TPM counter is a 64-bit number, hence 8 octets.
    EXPECT_EQ(pub->nvPublic.dataSize, 8);
    EXPECT_EQ(pub->nvPublic.authPolicy.size, 0);
    Esys_Free(pub);
    Esys_Free(name);
  });
}

TEST_F(TpmCounter, IncrementsRacingFromTwoThreadsNeverGiveTheSameValue) {
  const std::uint32_t index = 0x01000100;
  const AuthValue auth = auth_of(7);
  constexpr int kEach = 8;
  // Each thread appends only to the vectors at its own position, so no lock is needed; they are
  // compared after both joins.
  std::vector<std::uint64_t> values[2];
  std::vector<std::string> failures[2];
  auto run = [&](int who) {
    for (int i = 0; i < kEach; ++i) {
      const CounterAnswer a = inc(index, auth);
      if (a.state == CounterState::kOk) {
        values[who].push_back(a.value);
      } else {
        // Failures are kept as text so that the comparison with an empty list prints what went
        // wrong.
        failures[who].push_back(shown(a));
      }
    }
  };
  // Both start on an undefined index: both may try to define it.
  std::thread one(run, 0), two(run, 1);
  one.join();
  two.join();
  EXPECT_EQ(failures[0], std::vector<std::string>{});
  EXPECT_EQ(failures[1], std::vector<std::string>{});
  std::set<std::uint64_t> all(values[0].begin(), values[0].end());
  all.insert(values[1].begin(), values[1].end());
  // Two threads of 8 increments must give 16 different values; a repeated one would collapse in
  // the set and leave 15 or fewer.
  EXPECT_EQ(all.size(), 2u * kEach) << "two increments answered the same value";
  // is_sorted lets equal neighbours pass, but the set size above rules those out, so together they
  // show that each thread saw strictly rising values.
  for (const auto& mine : values) EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
  // The counter stands at the highest value handed out, so no increment went by without being
  // answered.
  EXPECT_EQ(read(index, auth).value, *all.rbegin());
}

TEST_F(TpmCounter, AnotherSeedsAuthIsForeignAndNeverLocksTheTpm) {
  const std::uint32_t index = 0x01000200;
  const CounterAnswer first = inc(index, auth_of(1));
  ASSERT_EQ(first.state, CounterState::kOk) << shown(first);
  // Far more wrong guesses than the TPM's dictionary-attack threshold.
  for (int i = 0; i < 12; ++i) {
    // Even rounds increment and odd rounds read, so each operation meets the wrong auth value six
    // times.
    const CounterAnswer wrong = i % 2 == 0 ? inc(index, auth_of(2)) : read(index, auth_of(2));
    ASSERT_EQ(wrong.state, CounterState::kForeign) << shown(wrong);
    EXPECT_EQ(wrong.reason, "the index does not take this seed's authorisation");
  }
  // The TPM's own failure count must still be 0, which is what NO_DA on the index is for.
  with_esys(tpm_->tcti(),
            [](ESYS_CONTEXT* esys) { EXPECT_EQ(tpm_property(esys, TPM2_PT_LOCKOUT_COUNTER), 0u); });
  const CounterAnswer right = inc(index, auth_of(1));
  ASSERT_EQ(right.state, CounterState::kOk) << shown(right);
  // Exactly one step above the first value, although six increments with the wrong auth value came
  // between.
  EXPECT_EQ(right.value, first.value + 1) << "a wrong auth moved the counter";
}

TEST_F(TpmCounter, AnotherProgramsIndexIsForeignAndLeftAsItWas) {
  const std::uint32_t ordinary = 0x01000300;
  const std::uint32_t owner_readable = 0x01000301;  // a counter, but the owner may read it
  with_esys(tpm_->tcti(), [&](ESYS_CONTEXT* esys) {
    // No type bits are given, which makes this an ordinary data index and not a counter.
    ASSERT_EQ(
        define_index(esys, ordinary, TPMA_NV_AUTHWRITE | TPMA_NV_AUTHREAD | TPMA_NV_OWNERREAD, 8),
        TSS2_RC_SUCCESS);
    ESYS_TR nv = ESYS_TR_NONE;
    ASSERT_EQ(Esys_TR_FromTPMPublic(esys, ordinary, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &nv),
              TSS2_RC_SUCCESS);
    const TPM2B_MAX_NV_BUFFER data{8, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The index is passed twice, as the object that authorises the write and as the one written;
    // its auth value is empty.
    ASSERT_EQ(Esys_NV_Write(esys, nv, nv, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &data, 0),
              TSS2_RC_SUCCESS);
    // Differs from kOurs by the single OWNERREAD bit, so an answer of foreign shows that the
    // attributes are compared exactly.
    ASSERT_EQ(define_index(esys, owner_readable, kOurs | TPMA_NV_OWNERREAD, 8), TSS2_RC_SUCCESS);
  });
  for (std::uint32_t index : {ordinary, owner_readable}) {
    // The auth value is right (empty, as the other program set it): only the public area differs.
    for (CounterOp op : {CounterOp::kRead, CounterOp::kIncrement}) {
      const CounterAnswer a = use(op, index, AuthValue{});
      EXPECT_EQ(a.state, CounterState::kForeign) << index << " " << shown(a);
      EXPECT_EQ(a.reason, "another program's index is at that number");
    }
  }
  with_esys(tpm_->tcti(), [&](ESYS_CONTEXT* esys) {
    ESYS_TR nv = ESYS_TR_NONE;
    // Handles belong to the Esys context that made them, so this new context looks the index up
    // again.
    ASSERT_EQ(Esys_TR_FromTPMPublic(esys, ordinary, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &nv),
              TSS2_RC_SUCCESS);
    TPM2B_MAX_NV_BUFFER* data = nullptr;
    ASSERT_EQ(Esys_NV_Read(esys, nv, nv, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, 8, 0, &data),
              TSS2_RC_SUCCESS);
    EXPECT_EQ(std::vector<std::uint8_t>(data->buffer, data->buffer + data->size),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    Esys_Free(data);
    ESYS_TR counter = ESYS_TR_NONE;
    ASSERT_EQ(Esys_TR_FromTPMPublic(esys, owner_readable, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                    &counter),
              TSS2_RC_SUCCESS);
    TPM2B_NV_PUBLIC* pub = nullptr;
    TPM2B_NAME* name = nullptr;
    ASSERT_EQ(
        Esys_NV_ReadPublic(esys, counter, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &pub, &name),
        TSS2_RC_SUCCESS);
    // This counter was defined but never incremented by the test, so a set WRITTEN bit could only
    // come from the calls above.
    EXPECT_EQ(pub->nvPublic.attributes & TPMA_NV_WRITTEN, 0u) << "the other counter was advanced";
    Esys_Free(pub);
    Esys_Free(name);
  });
}

TEST_F(TpmCounter, WithoutATpmEveryCallIsAbsent) {
  // Three ways to have no TPM: a port that refuses connections, a device path that does not exist
  // and a name that is no TCTI module.
  const std::string tctis[] = {testing::closed_port_tcti(), "device:/nonexistent/tpmrm0",
                               "no-such-tcti-module"};
  for (const std::string& tcti : tctis) {
    for (CounterOp op : {CounterOp::kRead, CounterOp::kIncrement}) {
      const CounterAnswer a = use_counter(tcti, op, kFirstIndex, auth_of(1));
      EXPECT_EQ(a.state, CounterState::kAbsent) << tcti << " " << shown(a);
      EXPECT_FALSE(a.reason.empty());
    }
  }
  // The reason names the path without the "device:" prefix.
  EXPECT_EQ(
      use_counter("device:/nonexistent/tpmrm0", CounterOp::kRead, kFirstIndex, auth_of(1)).reason,
      "no TPM device at /nonexistent/tpmrm0");
}

TEST_F(TpmCounter, ACounterIsGoneAfterTheTpmIsClearedOrReplaced) {
  const std::uint32_t index = 0x01000400;
  const AuthValue auth = auth_of(4);
  ASSERT_EQ(inc(index, auth).state, CounterState::kOk);
  with_esys(tpm_->tcti(), [](ESYS_CONTEXT* esys) {
    // TPM2_Clear removes the indices defined under the owner hierarchy. It is authorised here by
    // the lockout hierarchy, whose auth value is still empty.
    ASSERT_EQ(Esys_Clear(esys, ESYS_TR_RH_LOCKOUT, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE),
              TSS2_RC_SUCCESS);
  });
  EXPECT_EQ(read(index, auth).state, CounterState::kUndefined);
  // Defines the counter again, so that the replacement below has one to lose.
  ASSERT_EQ(inc(index, auth).state, CounterState::kOk);

  tpm_->replace();
  EXPECT_EQ(read(index, auth).state, CounterState::kUndefined);
  EXPECT_EQ(inc(index, auth).state, CounterState::kOk);
}

TEST_F(TpmCounter, AnOwnerPasswordStopsOnlyTheDefinition) {
  const std::uint32_t existing = 0x01000500;
  const CounterAnswer before = inc(existing, auth_of(5));
  ASSERT_EQ(before.state, CounterState::kOk);
  TPM2B_AUTH password{6, {'s', 'e', 'c', 'r', 'e', 't'}};
  with_esys(tpm_->tcti(), [&](ESYS_CONTEXT* esys) {
    // The old, empty owner auth authorises the change; from here on, defining an index needs the
    // password.
    ASSERT_EQ(Esys_HierarchyChangeAuth(esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                       ESYS_TR_NONE, &password),
              TSS2_RC_SUCCESS);
  });
  // This number is not defined yet, so the increment first has to define it, and that is the step
  // the owner hierarchy refuses.
  const CounterAnswer refused = inc(0x01000501, auth_of(5));
  EXPECT_EQ(refused.state, CounterState::kNoAccess) << shown(refused);
  EXPECT_EQ(refused.reason, "the TPM's owner hierarchy has a password");
  // A counter that is there needs only its own auth value.
  const CounterAnswer after = inc(existing, auth_of(5));
  EXPECT_EQ(after.state, CounterState::kOk) << shown(after);
  EXPECT_EQ(after.value, before.value + 1);
  with_esys(tpm_->tcti(), [&](ESYS_CONTEXT* esys) {
    // A new Esys context does not know the password, so it must be told before it can authorise
    // setting the empty one again. Later tests on the shared TPM need that to define their
    // counters.
    EXPECT_EQ(Esys_TR_SetAuth(esys, ESYS_TR_RH_OWNER, &password), TSS2_RC_SUCCESS);
    const TPM2B_AUTH none{};
    EXPECT_EQ(Esys_HierarchyChangeAuth(esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                       ESYS_TR_NONE, &none),
              TSS2_RC_SUCCESS);
  });
}

TEST_F(TpmCounter, AFullTpmIsFull) {
  const AuthValue auth = auth_of(9);
  // Defined while there is still room, to show later that a full TPM stops new counters but not
  // this one.
  const CounterAnswer existing = inc(0x01000600, auth);
  ASSERT_EQ(existing.state, CounterState::kOk);
  with_esys(tpm_->tcti(), [](ESYS_CONTEXT* esys) {
    // Large indices first, then counters into what they left.
    auto fill = [&](std::uint32_t base, TPMA_NV attributes, std::uint16_t size) {
      TSS2_RC rc = TSS2_RC_SUCCESS;
      // The bound ends the loop if the TPM never refuses; `rc` is then success and the assertion
      // on it fails. 4096 is 0x1000, so the ranges from 0x01300000 and 0x01310000 cannot overlap.
      for (std::uint32_t i = 0; i < 4096 && rc == TSS2_RC_SUCCESS; ++i) {
        rc = define_index(esys, base + i, attributes, size);
      }
      return rc;
    };
    ASSERT_EQ(fill(0x01300000, TPMA_NV_AUTHWRITE | TPMA_NV_AUTHREAD, 2048), TPM2_RC_NV_SPACE);
    // When 2048 octets no longer fit, an 8-octet counter still may, so the TPM counts as full only
    // once these are refused too.
    ASSERT_EQ(fill(0x01310000, kOurs, 8), TPM2_RC_NV_SPACE);
  });
  const CounterAnswer full = inc(0x01000601, auth);
  EXPECT_EQ(full.state, CounterState::kFull) << shown(full);
  EXPECT_EQ(full.reason, "the TPM has no room left for another counter");
  // The refused definition left nothing behind at that number.
  EXPECT_EQ(read(0x01000601, auth).state, CounterState::kUndefined);
  // The counter that is there still counts.
  const CounterAnswer after = inc(0x01000600, auth);
  EXPECT_EQ(after.state, CounterState::kOk) << shown(after);
  EXPECT_EQ(after.value, existing.value + 1);
  // A fresh TPM gives later tests their room back.
  tpm_->replace();
}

}  // namespace
}  // namespace quorvel::tpm
