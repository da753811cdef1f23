/*
 * Adds the described input to its operator, then links an earlier one back.
 */
#include "frame/inputs.h"

namespace fx {

InputSpec::operator Input*() && {
  Input* input = op_.AddInput(label_, type_, id_, tags_);
  if (linked_) linked_->SetAttrs({InpAttachedTo(input)});
  return input;
}

}  // namespace fx
