// The plug-in modules that fxhost loads and the operator classes they
// register. Closing a module (when the PlugIns are destroyed) unregisters
// its classes, so every operator made from them must be gone by then.
#pragma once

#include <string>
#include <vector>

class Registry;

namespace fxhost {

class PlugIns {
 public:
  PlugIns() = default;
  ~PlugIns();
  PlugIns(const PlugIns&) = delete;
  PlugIns& operator=(const PlugIns&) = delete;

  // The directories searched, in order: those of FXHOST_PLUGIN_PATH
  // (colon-separated), then the executable's own.
  static std::vector<std::string> SearchPath();

  // Loads every "*.so" of the search path, in name order per directory. A
  // module that cannot be loaded, registers no class, or registers a class
  // an earlier module registered is closed and reported in *warnings.
  void LoadAll(std::vector<std::string>* warnings);
  // Loads one module file; false, with the reason in *error, when it cannot
  // be loaded or registers no class. A file that is no 64-bit shared object,
  // or whose loadable segments run past its end (a module cut short), is
  // refused before it is mapped.
  bool Load(const std::string& path, std::string* error);

  // The loaded classes, by order code.
  std::vector<Registry*> Classes() const;
  // A class by its display name (any case) or registry id; null when none.
  Registry* Find(const std::string& name) const;
  // The file of the module that registered the class.
  std::string ModuleOf(const Registry* entry) const;

 private:
  struct Module {
    void* handle;
    std::string path;
    std::vector<Registry*> classes;
  };
  std::vector<Module> modules_;
};

}  // namespace fxhost
