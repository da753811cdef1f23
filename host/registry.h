// Registration of operator classes: each plug-in library constructs one
// static Registry on ClassRegistry when it is loaded and destroys it when it
// is unloaded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/tags.h"

class CArchive;
class CPipelineDoc;
class Object;
class Operator;
class Registry;

class RegistryList {
 public:
  void Link(Registry* entry);
  void Unlink(Registry* entry);
  const Registry* Find(std::string_view id) const;
  const Registry* FindClassId(std::uint32_t class_id) const;
  std::vector<const Registry*> Entries() const;

  // Creates a host object by its kind ("OpCo": an OperatorControl), with one
  // reference for the caller; none for another kind or when it cannot be
  // made. The flags, archive and tags are the host's.
  Object* New(const char* kind, std::uint32_t flags, CArchive* archive, TagList* tags);

 private:
  mutable std::mutex mutex_;
  std::vector<Registry*> entries_;
};

// The list of operator classes.
extern RegistryList ClassRegistry;

class Registry {
 public:
  // Links the entry into list; the destructor unlinks it.
  Registry(RegistryList* list, const char* id, TagList tags);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::string& Id() const { return id_; }
  const TagList& Tags() const { return tags_; }
  std::uint32_t ClassId() const;  // 0 without RegClassId

  // Creates an operator through RegFactory, as the host does: archive is null
  // unless a saved flow is loaded. Every exception is caught here. On failure
  // (no factory, null result, exception, or an archive that failed while the
  // operator read it) returns null and sets *error.
  std::unique_ptr<Operator> Create(CArchive* archive, TagList* tags, CPipelineDoc* document,
                                   std::string* error = nullptr);

 private:
  RegistryList* list_;
  std::string id_;
  TagList tags_;
};
