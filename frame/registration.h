// Registration of a plug-in's operator class with the host, and its factory.
//
// One line per plug-in, after the class:
//     FX_REGISTER_OPERATOR(TracePlugIn);
// It builds the class's registration record from the table and links it into
// ClassRegistry when the library is loaded; unloading the library unlinks it.
#pragma once

#include <new>

#include "frame/operator_table.h"
#include "host/registry.h"
#include "host/tags.h"

namespace fx {

// The twelve registration pairs, in order.
TagList RegistrationTags(const OperatorInfo& info, OperatorFactory factory);

// The factory: null when the object cannot be allocated; when the
// constructor throws, the memory is freed and the exception passes on (the
// host catches it).
template <class Op>
Operator* CreateOperator(Registry* registry, CArchive* archive, TagList* tags) {
  return new (std::nothrow) Op(registry, archive, tags);
}

class OperatorRegistration {
 public:
  OperatorRegistration(const OperatorInfo& info, OperatorFactory factory)
      : entry_(&ClassRegistry, info.registry_id, RegistrationTags(info, factory)) {}

 private:
  Registry entry_;
};

}  // namespace fx

#define FX_REGISTER_OPERATOR(Class) \
  static const ::fx::OperatorRegistration RegistryEntry{::fx::OperatorInfoFor(#Class), &::fx::CreateOperator<Class>}
