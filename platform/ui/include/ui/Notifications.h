// An in-process notification centre: observers by name (and optionally by
// sender), called synchronously, in registration order, on the poster's
// thread (the main thread in every program).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ui {

using UserInfo = std::map<std::string, std::string>;

class Notifications {
 public:
  using Observer = std::function<void(const void* sender, const UserInfo& info)>;
  using Token = long;

  static Notifications& shared();

  // sender nullptr: every sender.
  Token observe(const std::string& name, const void* sender, Observer fn);
  void remove(Token token);
  void post(const std::string& name, const void* sender = nullptr, const UserInfo& info = {});

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* sender;
    Observer fn;
  };
  std::vector<Entry> entries_;
  Token next_ = 1;
};

}  // namespace ui
