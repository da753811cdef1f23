// A typed builder of an operator's inputs, so that a constructor reads like
// the operator's panel, one line per input:
//     Level  = Slider  ("Level",      "Leve").From(0).ShownTo(1).Default(0.5);
//     Over   = CheckBox("Over image", "Over");
//     Colour = Combo   ("Colour",     "Colo", {"RGB", "MONO"});
//     Input  = ImageIn ("Input");
// Each kind starts with its fixed tags; the calls after it append tags in the
// order they are made. The input is added when the builder is assigned to
// an Input*.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "host/operator.h"
#include "host/tags.h"

namespace fx {

// An input id: four characters ("Leve") or a number (ids with bit 7 set).
struct InputId {
  constexpr InputId(const char (&text)[5]) : value(FourCC(text)) {}
  constexpr InputId(std::uint32_t code) : value(code) {}
  std::uint32_t value;
};

class [[nodiscard]] InputSpec {
 public:
  InputSpec(Operator& op, const char* label, std::uint32_t type, std::uint32_t id, TagList tags)
      : op_(op), label_(label), type_(type), id_(id), tags_(std::move(tags)) {}
  InputSpec(InputSpec&&) = default;

  // "allowed from low", "allowed low to high".
  InputSpec&& From(double low) && { return Append(InpLowLimit(low)); }
  InputSpec&& Allowed(double low, double high) && { return Append(InpLowLimit(low)).Append(InpHighLimit(high)); }
  // "shown up to high", "shown low to high".
  InputSpec&& ShownTo(double high) && { return Append(InpRangeHigh(high)); }
  InputSpec&& Shown(double low, double high) && { return Append(InpRangeLow(low)).Append(InpRangeHigh(high)); }
  InputSpec&& Default(double value) && { return Append(InpDefault(value)); }
  InputSpec&& Default(double x, double y) && { return Append(InpDefaultX(x)).Append(InpDefaultY(y)); }
  // Changes are delivered to NotifyChanged.
  InputSpec&& Notify() && { return Append(InpNotify(1)); }
  InputSpec&& View(std::uint32_t control) && { return Append(InpViewControl(control)); }
  // Links this input to an earlier one: InpAttachedTo earlier here, and the
  // earlier input gets InpAttachedTo this one right after this one is added.
  InputSpec&& AttachedTo(Input* earlier) && {
    linked_ = earlier;
    return Append(InpAttachedTo(earlier));
  }
  // A radius drawn about a centre point (linked to it).
  InputSpec&& Circle(Input* centre) && { return Append(InpViewControl(CircleControl)).AttachedTo(centre); }
  // An angle handle in the preview.
  InputSpec&& AngleHandle() && {
    return Append(InpViewControl(AngleControl)).Append(Tag10000005(3600)).Append(Tag10000064(450));
  }
  InputSpec&& Optional() && { return Append(InpOptional(0)); }
  // Any other tag, appended as given.
  InputSpec&& With(Tag tag) && { return Append(std::move(tag)); }

  // Adds the input to the operator.
  operator Input*() &&;

 private:
  InputSpec&& Append(Tag tag) {
    tags_.Add(std::move(tag));
    return std::move(*this);
  }

  Operator& op_;
  const char* label_;
  std::uint32_t type_;
  std::uint32_t id_;
  TagList tags_;
  Input* linked_ = nullptr;
};

}  // namespace fx
