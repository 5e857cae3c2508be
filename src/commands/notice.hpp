// A message the user must read before the host answers the page. The host shows a native dialog;
// tests read the message on its behalf.
#pragma once

#include <functional>
#include <string>

namespace quorvel {

class Notice {
 public:
  virtual ~Notice() = default;
  // Shows `text` under `title`, modal to the program's window. `done` runs on the window's thread
  // once the user has closed it.
  virtual void tell(const std::string& title, const std::string& text,
                    std::function<void()> done) = 0;
};

}  // namespace quorvel
