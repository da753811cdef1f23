/*
 * Keeps a mutex-guarded list of entries that link themselves in when constructed and out when
 * destroyed, and creates operators through the factory in an entry's tags. The list does not own
 * its entries: a pointer from Find, FindClassId or Entries is good only while that entry lives.
 */
#include "host/registry.h"

#include <algorithm>
#include <exception>

#include "host/archive.h"
#include "host/operator.h"

RegistryList ClassRegistry;

void RegistryList::Link(Registry* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(entry);
}

void RegistryList::Unlink(Registry* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
}

// With duplicate ids, the entry linked first wins.
const Registry* RegistryList::Find(std::string_view id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Registry* entry : entries_) {
    if (entry->Id() == id) return entry;
  }
  return nullptr;
}

const Registry* RegistryList::FindClassId(std::uint32_t class_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Registry* entry : entries_) {
    // An entry without RegClassId reports 0, so a search for 0 finds the first such entry.
    if (entry->ClassId() == class_id) return entry;
  }
  return nullptr;
}

std::vector<const Registry*> RegistryList::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

Registry::Registry(RegistryList* list, const char* id, TagList tags)
    : list_(list), id_(id ? id : ""), tags_(std::move(tags)) {
  // Linked last, so that a search from another thread meets a complete entry.
  if (list_) list_->Link(this);
}

Registry::~Registry() {
  if (list_) list_->Unlink(this);
}

std::uint32_t Registry::ClassId() const {
  const Code* code = tags_.Get<Code>(RegClassId.code);
  return code ? code->value : 0;
}

std::unique_ptr<Operator> Registry::Create(CArchive* archive, TagList* tags, CPipelineDoc* document,
                                           std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = id_ + ": " + reason;
    return nullptr;
  };
  const OperatorFactory* factory = tags_.Get<OperatorFactory>(RegFactory.code);
  // A tag that holds a null function counts as no factory.
  if (!factory || !*factory) return fail("no factory");
  std::unique_ptr<Operator> op;
  try {
    op.reset((*factory)(this, archive, tags));
  } catch (const std::exception& e) {
    return fail(std::string("the operator could not be created: ") + e.what());
  } catch (...) {
    return fail("the operator could not be created");
  }
  if (!op) return fail("the operator could not be created (out of memory)");
  // The operator exists by now; returning null destroys it.
  if (archive && archive->Failed()) return fail("cannot load the operator: " + archive->Error());
  // Set after the factory has returned, so an operator cannot rely on this assignment in its
  // constructor.
  op->Document = document;
  return op;
}
