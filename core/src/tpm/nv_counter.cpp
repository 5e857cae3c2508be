#include "tpm/nv_counter.hpp"

#include <string.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

namespace quorvel::tpm {
namespace {

constexpr TPMA_NV kAttributes = (TPM2_NT_COUNTER << TPMA_NV_TPM2_NT_SHIFT) | TPMA_NV_AUTHWRITE |
                                TPMA_NV_AUTHREAD | TPMA_NV_NO_DA;
constexpr std::uint16_t kCounterSize = 8;
constexpr const char* kNotOurAuth = "the index does not take this seed's authorisation";

// Ends the call with this answer; thrown only inside use_counter.
struct Stop {
  CounterAnswer answer;
};

// The index's name changed under an open handle: it was first written by another caller after it
// was opened here, and the TPM refused an authorisation made for the old name. Tried again.
struct StaleName {};

[[noreturn]] void stop(CounterState state, std::string reason) {
  throw Stop{{state, 0, std::move(reason)}};
}

// The TPM's own response code without the handle, session or parameter number it names.
TSS2_RC tpm_code(TSS2_RC rc) {
  if ((rc & TSS2_RC_LAYER_MASK) != TSS2_TPM_RC_LAYER) return rc;
  return (rc & TPM2_RC_FMT1) != 0 ? rc & (TPM2_RC_FMT1 | 0x3f) : rc;
}

std::string decoded(TSS2_RC rc) {
  std::string text = Tss2_RC_Decode(rc);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool connection_failed(TSS2_RC rc) { return (rc & TSS2_RC_LAYER_MASK) == TSS2_TCTI_RC_LAYER; }

// Any failure: a lost connection means no TPM; anything else is the TPM's answer.
[[noreturn]] void fail(TSS2_RC rc) {
  if (connection_failed(rc)) stop(CounterState::kAbsent, "cannot reach the TPM: " + decoded(rc));
  stop(CounterState::kError, decoded(rc));
}

// The TCTI loader cannot say why a device would not open, so the device is looked at first: a
// missing one is no TPM, one this user may not open is no access.
void check_device(const std::string& tcti) {
  const std::size_t colon = tcti.find(':');
  if (tcti.substr(0, colon) != "device") return;
  std::string path = colon == std::string::npos ? std::string() : tcti.substr(colon + 1);
  if (path.empty()) path = "/dev/tpm0";  // the device TCTI's own default
  if (::access(path.c_str(), F_OK) != 0) stop(CounterState::kAbsent, "no TPM device at " + path);
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    stop(CounterState::kNoAccess, "this user may not open " + path);
  }
}

// The auth value as the TPM keeps it: without trailing zero octets, which the TPM drops.
TPM2B_AUTH auth_of(const AuthValue& auth) {
  TPM2B_AUTH out{};
  std::size_t size = auth.size();
  while (size > 0 && auth[size - 1] == 0) --size;
  out.size = static_cast<UINT16>(size);
  std::copy_n(auth.begin(), size, out.buffer);
  return out;
}

TPM2B_NV_PUBLIC counter_public(std::uint32_t index) {
  TPM2B_NV_PUBLIC pub{};
  pub.nvPublic.nvIndex = index;
  pub.nvPublic.nameAlg = TPM2_ALG_SHA256;
  pub.nvPublic.attributes = kAttributes;
  pub.nvPublic.dataSize = kCounterSize;
  return pub;
}

// One connection to the TPM for one call: the TCTI, the Esys context, the counter's handle and
// the HMAC session, each released (the auth value overwritten first) when the call ends.
class Connection {
 public:
  explicit Connection(const std::string& tcti) {
    TSS2_RC rc = Tss2_TctiLdr_Initialize(tcti.c_str(), &tcti_);
    if (rc != TSS2_RC_SUCCESS) {
      tcti_ = nullptr;
      stop(CounterState::kAbsent, "cannot reach the TPM: " + decoded(rc));
    }
    rc = Esys_Initialize(&esys_, tcti_, nullptr);
    if (rc != TSS2_RC_SUCCESS) {
      esys_ = nullptr;
      Tss2_TctiLdr_Finalize(&tcti_);
      fail(rc);
    }
  }

  ~Connection() {
    if (nv_ != ESYS_TR_NONE) {
      const TPM2B_AUTH none{};
      Esys_TR_SetAuth(esys_, nv_, &none);
      Esys_TR_Close(esys_, &nv_);
    }
    // Without a resource manager between (a TPM simulator) a session outlives the connection.
    if (session_ != ESYS_TR_NONE) Esys_FlushContext(esys_, session_);
    Esys_Finalize(&esys_);
    Tss2_TctiLdr_Finalize(&tcti_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool index_defined(std::uint32_t index) {
    TPMI_YES_NO more = TPM2_NO;
    TPMS_CAPABILITY_DATA* data = nullptr;
    check(Esys_GetCapability(esys_, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES,
                             index, 1, &more, &data));
    const bool defined = data->data.handles.count > 0 && data->data.handles.handle[0] == index;
    Esys_Free(data);
    return defined;
  }

  // Defines the counter; false when another caller defined something at `index` first.
  bool define(std::uint32_t index, const TPM2B_AUTH& auth) {
    const TPM2B_NV_PUBLIC pub = counter_public(index);
    const TSS2_RC rc = Esys_NV_DefineSpace(esys_, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                           ESYS_TR_NONE, &auth, &pub, &nv_);
    switch (tpm_code(rc)) {
      case TSS2_RC_SUCCESS:
        written_ = false;
        return true;
      case TPM2_RC_NV_DEFINED:
        nv_ = ESYS_TR_NONE;
        return false;
      case TPM2_RC_NV_SPACE:
        stop(CounterState::kFull, "the TPM has no room left for another counter");
      case TPM2_RC_BAD_AUTH:
      case TPM2_RC_AUTH_FAIL:
        stop(CounterState::kNoAccess, "the TPM's owner hierarchy has a password");
      case TPM2_RC_HIERARCHY:
        stop(CounterState::kNoAccess, "the TPM's owner hierarchy is disabled");
      default:
        fail(rc);
    }
  }

  // Takes the index that is there, if its public area is exactly a counter's as defined here.
  void open_existing(std::uint32_t index) {
    check(Esys_TR_FromTPMPublic(esys_, index, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &nv_));
    TPM2B_NV_PUBLIC* pub = nullptr;
    TPM2B_NAME* name = nullptr;
    check(Esys_NV_ReadPublic(esys_, nv_, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &pub, &name));
    const TPMS_NV_PUBLIC& got = pub->nvPublic;
    written_ = (got.attributes & TPMA_NV_WRITTEN) != 0;
    const TPMS_NV_PUBLIC ours = counter_public(index).nvPublic;
    const bool same = got.nameAlg == ours.nameAlg &&
                      (got.attributes & ~TPMA_NV_WRITTEN) == ours.attributes &&
                      got.dataSize == ours.dataSize && got.authPolicy.size == 0;
    Esys_Free(pub);
    Esys_Free(name);
    if (!same) stop(CounterState::kForeign, "another program's index is at that number");
  }

  // Sets the counter's auth value and starts the HMAC session that proves it.
  void authorise(const TPM2B_AUTH& auth) {
    check(Esys_TR_SetAuth(esys_, nv_, &auth));
    const TPMT_SYM_DEF none{.algorithm = TPM2_ALG_NULL, .keyBits = {}, .mode = {}};
    check(Esys_StartAuthSession(esys_, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                ESYS_TR_NONE, nullptr, TPM2_SE_HMAC, &none, TPM2_ALG_SHA256,
                                &session_));
  }

  // Both answer "foreign" when the auth value is not the index's (or throw StaleName when the
  // refusal may be the TPM's answer to a name that changed since the index was opened).
  void increment() {
    authorised(Esys_NV_Increment(esys_, nv_, nv_, session_, ESYS_TR_NONE, ESYS_TR_NONE));
  }

  // The counter's value; nullopt when it was defined but never incremented.
  std::optional<std::uint64_t> read() {
    TPM2B_MAX_NV_BUFFER* data = nullptr;
    const TSS2_RC rc =
        Esys_NV_Read(esys_, nv_, nv_, session_, ESYS_TR_NONE, ESYS_TR_NONE, kCounterSize, 0, &data);
    if (tpm_code(rc) == TPM2_RC_NV_UNINITIALIZED) return std::nullopt;
    authorised(rc);
    std::uint64_t value = 0;
    for (UINT16 i = 0; i < data->size && i < kCounterSize; ++i)
      value = value << 8 | data->buffer[i];
    const bool whole = data->size == kCounterSize;
    Esys_Free(data);
    if (!whole) stop(CounterState::kError, "the counter read back short");
    return value;
  }

 private:
  static void check(TSS2_RC rc) {
    if (rc != TSS2_RC_SUCCESS) fail(rc);
  }

  void authorised(TSS2_RC rc) const {
    const TSS2_RC code = tpm_code(rc);
    if (code == TPM2_RC_AUTH_FAIL || code == TPM2_RC_BAD_AUTH) {
      if (!written_) throw StaleName{};
      stop(CounterState::kForeign, kNotOurAuth);
    }
    check(rc);
  }

  TSS2_TCTI_CONTEXT* tcti_ = nullptr;
  ESYS_CONTEXT* esys_ = nullptr;
  ESYS_TR nv_ = ESYS_TR_NONE;
  ESYS_TR session_ = ESYS_TR_NONE;
  bool written_ = true;  // whether the index had been written when it was opened
};

// Opens the counter at `index`, defining it first for an increment; false when a read finds none.
bool open_counter(Connection& tpm, CounterOp op, std::uint32_t index, const TPM2B_AUTH& auth) {
  if (tpm.index_defined(index)) {
    tpm.open_existing(index);
  } else {
    if (op == CounterOp::kRead) return false;
    if (!tpm.define(index, auth)) tpm.open_existing(index);
  }
  tpm.authorise(auth);
  return true;
}

// The TPM increments atomically but cannot answer the value it gave: the value is read by a
// second command, after which another copy may have incremented too, and both would read the same
// value. So the counter is read before and after: when it moved by exactly one, no other increment
// came between and the value is this call's alone; otherwise (or when the counter had no value
// before) the increment is spent and another is made, after a random pause. Spent counts are
// harmless: only comparisons mean anything.
constexpr int kIncrementAttempts = 24;

void pause_before(int attempt) {
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> ms(1, 5 * std::min(attempt, 8));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms(random)));
}

CounterAnswer run(const std::string& tcti, CounterOp op, std::uint32_t index,
                  const TPM2B_AUTH& auth) {
  if (!is_counter_index(index)) stop(CounterState::kError, "not an index of the owner range");
  check_device(tcti);
  bool stale_once = false;
  for (int attempt = 1;; ++attempt) {
    try {
      Connection tpm(tcti);
      if (!open_counter(tpm, op, index, auth)) return {CounterState::kUndefined, 0, {}};
      const std::optional<std::uint64_t> before = tpm.read();
      if (op == CounterOp::kRead) {
        // A counter that was never incremented has no value yet.
        return before ? CounterAnswer{CounterState::kOk, *before, {}}
                      : CounterAnswer{CounterState::kUndefined, 0, {}};
      }
      tpm.increment();
      const std::optional<std::uint64_t> after = tpm.read();
      if (!after) stop(CounterState::kError, "the counter has no value after an increment");
      if (before && *after == *before + 1) return {CounterState::kOk, *after, {}};
    } catch (const StaleName&) {
      if (stale_once) stop(CounterState::kForeign, kNotOurAuth);
      stale_once = true;
      continue;
    }
    if (attempt == kIncrementAttempts) {
      stop(CounterState::kError, "other copies kept incrementing the counter at the same time");
    }
    pause_before(attempt);
  }
}

}  // namespace

const char* counter_state_name(CounterState state) {
  switch (state) {
    case CounterState::kOk:
      return "ok";
    case CounterState::kUndefined:
      return "undefined";
    case CounterState::kAbsent:
      return "absent";
    case CounterState::kNoAccess:
      return "no-access";
    case CounterState::kForeign:
      return "foreign";
    case CounterState::kFull:
      return "full";
    case CounterState::kError:
      break;
  }
  return "error";
}

bool is_counter_index(std::uint32_t index) { return index >= kFirstIndex && index <= kLastIndex; }

void silence_library_log() { ::setenv("TSS2_LOG", "all+none", 1); }

std::string tcti_from_environment() {
  const char* tcti = std::getenv(kTctiVariable);
  return tcti != nullptr && *tcti != '\0' ? tcti : kDefaultTcti;
}

CounterAnswer use_counter(const std::string& tcti, CounterOp op, std::uint32_t index,
                          const AuthValue& auth) {
  TPM2B_AUTH tpm_auth = auth_of(auth);
  CounterAnswer answer;
  try {
    answer = run(tcti, op, index, tpm_auth);
  } catch (const Stop& stopped) {
    answer = stopped.answer;
  }
  explicit_bzero(&tpm_auth, sizeof tpm_auth);
  return answer;
}

}  // namespace quorvel::tpm
