// One running copy of the program per data directory (see files/instance_lock.hpp for why).
#pragma once

#include <optional>
#include <string>

#include "files/instance_lock.hpp"

namespace quorvel {

struct SingleCopy {
  std::optional<files::InstanceLock> lock;  // held for the life of the process
  std::string refusal;                      // when not empty: print it and exit non-zero
};

// Takes the lock of the data directory the commands will use. A second copy on the same folder
// gets a plain refusal; a data directory that cannot be resolved ("unknown path") needs no lock,
// since no vault command can run then either.
SingleCopy claim_data_directory();

}  // namespace quorvel
