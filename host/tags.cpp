/*
 * Turns codes, tags and tag lists into readable text and looks entries up by code, where the first
 * match wins.
 */
#include "host/tags.h"

#include <cstdio>

std::string FourCCText(std::uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // Takes the lowest byte first: 0x8001006F gives "o\x00\x01\x80".
    const unsigned c = (code >> (8 * i)) & 0xFFu;
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

namespace {

// Supplies std::visit with text for each type a TagValue can hold. Pointers show only whether they
// are null, so the text does not depend on addresses.
struct ValueText {
  std::string operator()(std::int64_t v) const { return std::to_string(v); }
  std::string operator()(Code c) const { return FourCCText(c.value); }
  std::string operator()(double v) const {
    char text[32];
    // 17 significant digits are enough to read back the same double, so 0.1 appears as
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
  }
  std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
  std::string operator()(Input* p) const { return p ? "input" : "null input"; }
  std::string operator()(OperatorFactory f) const { return f ? "factory" : "null factory"; }
  std::string operator()(RegistryHook h) const { return h ? "hook" : "null hook"; }
  std::string operator()(Operator* op) const { return op ? "operator" : "null operator"; }
};

}  // namespace

std::string Tag::Describe() const { return std::string(name) + "=" + std::visit(ValueText{}, value); }

const Tag* TagList::Find(std::uint32_t code) const {
  for (const Tag& tag : tags_) {
    if (tag.code == code) return &tag;
  }
  return nullptr;
}

std::string TagList::Describe() const {
  std::string text;
  for (const Tag& tag : tags_) text += tag.Describe() + "\n";
  return text;
}
