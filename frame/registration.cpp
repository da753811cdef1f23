/*
 * Turns an operator's table row and factory into its twelve registration pairs. The module suite
 * compares the complete list, so a pair changed here must be changed there too.
 */
#include "frame/registration.h"

#include "host/operator.h"

namespace fx {

TagList RegistrationTags(const OperatorInfo& info, OperatorFactory factory) {
  return TagList{
      RegInitHook(&Operator::RegInit),
      RegCleanupHook(&Operator::RegCleanup),
      RegFactory(factory),
      RegClassId(info.class_id),
      RegTag03(3),
      RegTag11(168),
      RegCategory(info.package),
      RegShortName(info.short_name),
      RegDescription(info.description),
      RegName(info.name),
      RegHelpFile(std::string(info.package) + ".hlp"),
      RegOrderCode(info.order_code),
  };
}

}  // namespace fx
