// TVEZNameRegistry: names this process lists as in use while a scope runs,
// shared between threads. A name listed by two scopes stays listed until
// both have ended.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vez {

class TVEZNameRegistry {
 public:
  // Lists the name for the life of the scope.
  class TScope {
   public:
    TScope(TVEZNameRegistry& registry, std::string name)
        : FRegistry(registry), FName(std::move(name)) {
      std::lock_guard<std::mutex> lock(FRegistry.FLock);
      FRegistry.FNames.push_back(FName);
    }
    ~TScope() {
      std::lock_guard<std::mutex> lock(FRegistry.FLock);
      std::vector<std::string>& names = FRegistry.FNames;
      const auto it = std::find(names.begin(), names.end(), FName);
      if (it != names.end()) names.erase(it);
    }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TVEZNameRegistry& FRegistry;
    std::string FName;
  };

  // Whether match holds for a listed name; match runs under the registry's
  // lock, so it must not list or look up names itself.
  template <typename Match>
  bool Any(Match match) const {
    std::lock_guard<std::mutex> lock(FLock);
    return std::any_of(FNames.begin(), FNames.end(), match);
  }

  bool Contains(const std::string& name) const {
    return Any([&](const std::string& listed) { return listed == name; });
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FNames;
};

}  // namespace vez
