// Four-character codes and the host's type-safe tag lists.
//
// A tag list is an ordered list of (tag, value) entries. Each entry keeps the
// tag's code, its name and a typed value, so a list can be compared, looked up
// and described. The same code means different things in different lists
// (0x10000001 is RegInitHook in a registration list and InpGroupTitle in an
// input list), so entries are made by typed keys that carry both the code and
// the name: RegClassId(0x8001006F), InpLowLimit(0.0), InpGroupTitle("Colour").
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class Input;
class Operator;
class Registry;
class CArchive;
class TagList;

// The four bytes of a code, lowest byte first, are its characters:
// FourCC("Numb") == 0x626D754E.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

// "Numb" for 0x626D754E; bytes outside printable ASCII are shown as \xNN.
std::string FourCCText(std::uint32_t code);

using OperatorFactory = Operator* (*)(Registry*, CArchive*, TagList*);
using RegistryHook = void (*)(Registry*);

// A four-character code held in a tag (shown as text when described).
struct Code {
  std::uint32_t value = 0;
  friend bool operator==(Code, Code) = default;
};

using TagValue =
    std::variant<std::int64_t, Code, double, std::string, Input*, OperatorFactory, RegistryHook, Operator*>;

struct Tag {
  std::uint32_t code = 0;
  const char* name = "";
  TagValue value;

  // Equal when code and value are equal (the name follows from the key).
  friend bool operator==(const Tag& a, const Tag& b) { return a.code == b.code && a.value == b.value; }
  // "InpLowLimit=0", "InpPanelControl=SliC", "RegName=\"Trace\"".
  std::string Describe() const;
};

// A typed key: makes entries of one code, name and value type.
template <class T>
struct TagKey {
  std::uint32_t code;
  const char* name;
  Tag operator()(T value) const { return Tag{code, name, TagValue(std::move(value))}; }
};

template <>
struct TagKey<Code> {
  std::uint32_t code;
  const char* name;
  Tag operator()(std::uint32_t value) const { return Tag{code, name, Code{value}}; }
};

class TagList {
 public:
  TagList() = default;
  TagList(std::initializer_list<Tag> tags) : tags_(tags) {}

  void Add(Tag tag) { tags_.push_back(std::move(tag)); }
  void Append(const TagList& more) { tags_.insert(tags_.end(), more.tags_.begin(), more.tags_.end()); }

  const std::vector<Tag>& Entries() const { return tags_; }
  std::size_t Size() const { return tags_.size(); }
  bool Empty() const { return tags_.empty(); }
  auto begin() const { return tags_.begin(); }
  auto end() const { return tags_.end(); }
  const Tag& operator[](std::size_t i) const { return tags_[i]; }

  // The first entry with this code, or null.
  const Tag* Find(std::uint32_t code) const;
  // The first entry's value when it has type T, else null.
  template <class T>
  const T* Get(std::uint32_t code) const {
    const Tag* tag = Find(code);
    return tag ? std::get_if<T>(&tag->value) : nullptr;
  }
  bool Has(std::uint32_t code) const { return Find(code) != nullptr; }

  // One entry per line, in order.
  std::string Describe() const;

  friend bool operator==(const TagList&, const TagList&) = default;

 private:
  std::vector<Tag> tags_;
};

// Registration list (the record a plug-in passes to Registry).
inline constexpr TagKey<RegistryHook> RegInitHook{0x10000001, "RegInitHook"};
inline constexpr TagKey<RegistryHook> RegCleanupHook{0x10000002, "RegCleanupHook"};
inline constexpr TagKey<OperatorFactory> RegFactory{0x10000000, "RegFactory"};
inline constexpr TagKey<Code> RegClassId{0x10000005, "RegClassId"};
inline constexpr TagKey<std::int64_t> RegTag03{0x10000003, "RegTag03"};
inline constexpr TagKey<std::int64_t> RegTag11{0x10000011, "RegTag11"};
inline constexpr TagKey<std::string> RegCategory{0x1000000F, "RegCategory"};
inline constexpr TagKey<std::string> RegShortName{0x1000000B, "RegShortName"};
inline constexpr TagKey<std::string> RegDescription{0x1000000C, "RegDescription"};
inline constexpr TagKey<std::string> RegName{0x10000006, "RegName"};
inline constexpr TagKey<std::string> RegHelpFile{0x10000008, "RegHelpFile"};
inline constexpr TagKey<Code> RegOrderCode{0x10000007, "RegOrderCode"};

// Input lists (AddInput, AddOutput, SetAttrs). Tags 0x2xxxxxxx carry doubles.
inline constexpr TagKey<Code> InpPanelControl{0x10030006, "InpPanelControl"};
inline constexpr TagKey<Code> InpViewControl{0x10030007, "InpViewControl"};
inline constexpr TagKey<double> InpLowLimit{0x20030000, "InpLowLimit"};
inline constexpr TagKey<double> InpHighLimit{0x20030001, "InpHighLimit"};
inline constexpr TagKey<double> InpRangeLow{0x20030002, "InpRangeLow"};
inline constexpr TagKey<double> InpRangeHigh{0x20030003, "InpRangeHigh"};
inline constexpr TagKey<double> InpDefault{0x20030004, "InpDefault"};
inline constexpr TagKey<double> InpDefaultX{0x20030005, "InpDefaultX"};
inline constexpr TagKey<double> InpDefaultY{0x20030006, "InpDefaultY"};
inline constexpr TagKey<std::string> InpComboEntry{0x18000064, "InpComboEntry"};
inline constexpr TagKey<std::string> InpGroupTitle{0x10000001, "InpGroupTitle"};
inline constexpr TagKey<std::int64_t> InpGroup{0x10030009, "InpGroup"};
inline constexpr TagKey<std::int64_t> InpGroupIndex{0x1003000A, "InpGroupIndex"};
inline constexpr TagKey<std::int64_t> InpNotify{0x1003000D, "InpNotify"};
inline constexpr TagKey<std::int64_t> InpOptional{0x10030003, "InpOptional"};
inline constexpr TagKey<Input*> InpAttachedTo{0x100000C8, "InpAttachedTo"};
// The same tag on an on-screen control: the operator it belongs to.
inline constexpr TagKey<Operator*> InpAttachedToOperator{0x100000C8, "InpAttachedTo"};
inline constexpr TagKey<std::int64_t> InpRectAxis{0x1003000C, "InpRectAxis"};
inline constexpr TagKey<std::int64_t> Tag1003000B{0x1003000B, "Tag1003000B"};
inline constexpr TagKey<std::int64_t> Tag10000002{0x10000002, "Tag10000002"};
inline constexpr TagKey<std::int64_t> Tag10030001{0x10030001, "Tag10030001"};
inline constexpr TagKey<std::int64_t> Tag10000005{0x10000005, "Tag10000005"};
inline constexpr TagKey<std::int64_t> Tag10000064{0x10000064, "Tag10000064"};
inline constexpr TagKey<std::int64_t> Tag10000006{0x10000006, "Tag10000006"};
inline constexpr TagKey<std::int64_t> Tag10030005{0x10030005, "Tag10030005"};
inline constexpr TagKey<std::int64_t> Tag10030011{0x10030011, "Tag10030011"};

// Value types.
inline constexpr std::uint32_t NumberType = FourCC("Numb");
inline constexpr std::uint32_t PointType = FourCC("Poin");
inline constexpr std::uint32_t ImageType = FourCC("Imag");

// Control kinds (values of InpPanelControl and InpViewControl).
inline constexpr std::uint32_t SliderControl = FourCC("SliC");
inline constexpr std::uint32_t ColourControl = FourCC("ColC");
inline constexpr std::uint32_t ComboControl = FourCC("ComC");
inline constexpr std::uint32_t OffsetControl = FourCC("OffC");
inline constexpr std::uint32_t CheckBoxControl = FourCC("ChBC");
inline constexpr std::uint32_t ButtonControl = FourCC("BtnC");
inline constexpr std::uint32_t DialControl = FourCC("ScrC");
inline constexpr std::uint32_t RangeControl = FourCC("RngC");
inline constexpr std::uint32_t CrossHairControl = FourCC("XHrC");
inline constexpr std::uint32_t PointControl = FourCC("PntC");
inline constexpr std::uint32_t CircleControl = FourCC("CirC");
inline constexpr std::uint32_t AngleControl = FourCC("AngC");
inline constexpr std::uint32_t RectangleControl = FourCC("RecC");

// Ids of image inputs (in the order they are added) and of the output image.
inline constexpr std::uint32_t ImageInputId[3] = {0x01706EC9, 0x02706EC9, 0x03706EC9};
inline constexpr std::uint32_t OutputImageId = 0x017475CF;
