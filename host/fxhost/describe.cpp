// fxhost list and fxhost describe: the operators found, and one operator's
// inputs and output as it declared them.
#include <cstdio>
#include <string>
#include <variant>

#include "host/document.h"
#include "host/fxhost/commands.h"
#include "host/fxhost/json.h"
#include "host/fxhost/plugins.h"
#include "host/operator.h"
#include "host/registry.h"

namespace fxhost {
namespace {

constexpr const char* kListUsage = R"(usage: fxhost list [--json]

Lists every operator found, by order code: registry id, class id, name,
short name, package, order code and description. Plug-ins are looked for in
the directories of FXHOST_PLUGIN_PATH (colon-separated), then beside fxhost.

  --json   print one JSON array, an object per operator (see README.md)
)";

constexpr const char* kDescribeUsage = R"(usage: fxhost describe OPERATOR [--json]

Shows the inputs of an operator in panel order, as it declared them (label,
id, value type and every tag in the order given), then its output.
OPERATOR is a display name (any case), a registry id or a plug-in file.

  --json   print one JSON object (see README.md)
)";

// A class that did not register the tag gives an empty text, so the callers can print the result
// without a check.
std::string TextTag(const Registry& entry, const TagKey<std::string>& key) {
  const std::string* text = entry.Tags().Get<std::string>(key.code);
  return text ? *text : "";
}

// A missing code gives 0, which the commands print as 0x00000000.
std::uint32_t CodeTag(const Registry& entry, const TagKey<Code>& key) {
  const Code* code = entry.Tags().Get<Code>(key.code);
  return code ? code->value : 0;
}

// Writes members into an object the caller has opened and will close. DescribeCommand relies on
// this to add "inputs" and "output" to the same object.
void WriteClass(JsonWriter& json, const Registry& entry, const std::string& module) {
  json.Key("registry_id"), json.String(entry.Id());
  json.Key("class_id"), json.String(Hex(entry.ClassId()));
  json.Key("name"), json.String(TextTag(entry, RegName));
  json.Key("short_name"), json.String(TextTag(entry, RegShortName));
  json.Key("package"), json.String(TextTag(entry, RegCategory));
  json.Key("order_code"), json.String(Hex(CodeTag(entry, RegOrderCode)));
  json.Key("description"), json.String(TextTag(entry, RegDescription));
  json.Key("module"), json.String(module);
}

// A tag's value: its kind, and its text or number.
struct TagValueOf {
  // At most one of the two pointers is set. They point into the tag that was read, so this value
  // must not outlive it; the JSON writer uses them to print a number where the text form would be
  // quoted.
  const char* kind;
  std::string text;
  const double* number = nullptr;
  const std::int64_t* integer = nullptr;
};

// Tries the kinds in turn; whatever is left over is reported as a function with no text. An input
// tag gives the label of the input it points to, or an empty text when the pointer is null.
TagValueOf ValueOf(const Tag& tag) {
  if (const auto* v = std::get_if<std::int64_t>(&tag.value)) return {"int", std::to_string(*v), nullptr, v};
  if (const auto* v = std::get_if<double>(&tag.value)) return {"double", NumberText(*v), v};
  if (const auto* v = std::get_if<Code>(&tag.value)) return {"code", FourCCText(v->value)};
  if (const auto* v = std::get_if<std::string>(&tag.value)) return {"text", *v};
  if (const auto* v = std::get_if<Input*>(&tag.value)) return {"input", *v ? (*v)->Label() : ""};
  return {"function", ""};
}

// A tag without a name, null or empty, is shown by its code in hex, so it can still be told apart.
std::string TagName(const Tag& tag) { return tag.name && *tag.name ? tag.name : Hex(tag.code); }

void WriteTags(JsonWriter& json, const TagList& tags) {
  json.Key("tags");
  json.BeginArray();
  for (const Tag& tag : tags) {
    const TagValueOf value = ValueOf(tag);
    json.BeginObject(true);
    json.Key("name"), json.String(TagName(tag));
    json.Key("code"), json.String(Hex(tag.code));
    json.Key("kind"), json.String(value.kind);
    json.Key("value");
    // Numbers go out as JSON numbers; code, text, input and function values fall through to a
    // string.
    if (value.number) {
      json.Number(*value.number);
    } else if (value.integer) {
      json.Integer(*value.integer);
    } else {
      json.String(value.text);
    }
    json.EndObject();
  }
  json.EndArray();
}

// Writes null when the tag is absent, so the key is there for every input and a reader can tell
// "not declared" from a declared 0. For example, Level of Trace declares no upper limit and gets
// "high_limit": null.
template <class T>
void Optional(JsonWriter& json, const char* key, const T* value) {
  json.Key(key);
  if (!value) return json.Null();
  if constexpr (std::is_same_v<T, double>) {
    json.Number(*value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    json.Integer(*value);
  } else if constexpr (std::is_same_v<T, Code>) {
    json.String(FourCCText(value->value));
  } else {
    json.String(*value);
  }
}

// Writes the well-known tags under fixed keys and then the complete tag list, so a tag without a
// key of its own still appears under "tags".
void WriteInput(JsonWriter& json, const Input& input) {
  const TagList& tags = input.Tags();
  json.BeginObject();
  json.Key("label"), json.String(input.Label());
  json.Key("id"), json.String(FourCCText(input.Id()));
  json.Key("id_hex"), json.String(Hex(input.Id()));
  json.Key("type"), json.String(FourCCText(input.Type()));
  Optional(json, "panel_control", tags.Get<Code>(InpPanelControl.code));
  Optional(json, "view_control", tags.Get<Code>(InpViewControl.code));
  Optional(json, "low_limit", tags.Get<double>(InpLowLimit.code));
  Optional(json, "high_limit", tags.Get<double>(InpHighLimit.code));
  Optional(json, "range_low", tags.Get<double>(InpRangeLow.code));
  Optional(json, "range_high", tags.Get<double>(InpRangeHigh.code));
  Optional(json, "default", tags.Get<double>(InpDefault.code));
  Optional(json, "default_x", tags.Get<double>(InpDefaultX.code));
  Optional(json, "default_y", tags.Get<double>(InpDefaultY.code));
  json.Key("entries");
  json.BeginArray();
  // An input has one InpComboEntry tag per entry, so the list is walked rather than looked up. The
  // order of the tags is the order of the entry indices: for Trace's Colour, "RGB" is 0 and "MONO"
  // is 1.
  for (const Tag& tag : tags) {
    if (tag.code == InpComboEntry.code) json.String(ValueOf(tag).text);
  }
  json.EndArray();
  Optional(json, "group", tags.Get<std::int64_t>(InpGroup.code));
  Optional(json, "group_index", tags.Get<std::int64_t>(InpGroupIndex.code));
  Optional(json, "group_title", tags.Get<std::string>(InpGroupTitle.code));
  // For these two the presence of the tag counts, whatever its value.
  json.Key("notify"), json.Bool(tags.Has(InpNotify.code));
  json.Key("optional"), json.Bool(tags.Has(InpOptional.code));
  json.Key("attached_to");
  json.BeginArray();
  // Walked like the entries, so that several attachments are listed.
  for (const Tag& tag : tags) {
    if (tag.code == InpAttachedTo.code) json.String(ValueOf(tag).text);
  }
  json.EndArray();
  WriteTags(json, tags);
  json.EndObject();
}

void PrintTags(const TagList& tags) {
  for (const Tag& tag : tags) {
    const TagValueOf value = ValueOf(tag);
    // kind is a C string, so it is compared through std::string; == on the two pointers would
    // compare addresses. Texts and input labels are quoted, which makes empty ones and blanks
    // visible.
    const bool quoted = value.kind == std::string("text") || value.kind == std::string("input");
    std::printf("       %-16s %s%s%s%s\n", TagName(tag).c_str(), value.kind == std::string("input") ? "input " : "",
                quoted ? "\"" : "", value.text.c_str(), quoted ? "\"" : "");
  }
}

}  // namespace

// Arguments are read to the end before a plug-in is loaded, so a usage error costs no loading and
// prints no plug-in warnings.
int ListCommand(const std::vector<std::string>& args) {
  ArgReader in("list", args);
  bool json_out = false;
  while (!in.Done()) {
    // Help ends the command at once; arguments after it are not looked at.
    if (in.Flag({"-h", "--help"})) {
      std::fputs(kListUsage, stdout);
      return kExitOk;
    } else if (in.Flag({"--json"})) {
      json_out = true;
    } else {
      // Operand() itself refuses something like --bogus as an unknown option, so this message is
      // for plain words.
      in.UsageError("unexpected argument " + in.Operand());
    }
  }
  PlugIns plugins;
  std::vector<std::string> warnings;
  plugins.LoadAll(&warnings);
  // A module that cannot be loaded is a warning on standard error; the listing goes on and the
  // status stays 0.
  for (const std::string& warning : warnings) Warn(warning);
  const std::vector<Registry*> classes = plugins.Classes();
  if (json_out) {
    JsonWriter json;
    json.BeginArray();
    for (const Registry* entry : classes) {
      json.BeginObject();
      WriteClass(json, *entry, plugins.ModuleOf(entry));
      json.EndObject();
    }
    json.EndArray();
    std::fputs(json.Text().c_str(), stdout);
  } else {
    for (const Registry* entry : classes) {
      std::printf("%-16s %s  %-10s %-6s %-7s %s  %s\n", entry->Id().c_str(), Hex(entry->ClassId()).c_str(),
                  TextTag(*entry, RegName).c_str(), TextTag(*entry, RegShortName).c_str(),
                  TextTag(*entry, RegCategory).c_str(), Hex(CodeTag(*entry, RegOrderCode)).c_str(),
                  TextTag(*entry, RegDescription).c_str());
    }
  }
  return kExitOk;
}

int DescribeCommand(const std::vector<std::string>& args) {
  ArgReader in("describe", args);
  bool json_out = false;
  std::vector<std::string> operands;
  while (!in.Done()) {
    if (in.Flag({"-h", "--help"})) {
      std::fputs(kDescribeUsage, stdout);
      return kExitOk;
    } else if (in.Flag({"--json"})) {
      json_out = true;
    } else {
      // Operands are gathered and counted after the loop, so options may stand before or after the
      // name.
      operands.push_back(in.Operand());
    }
  }
  if (operands.size() != 1) in.UsageError("give one OPERATOR");
  // Declared before the document and the operator, and so destroyed after them; entry refers into
  // it as well.
  PlugIns plugins;
  Registry& entry = FindOperator(plugins, operands[0]);
  // The operator is given this document's address. Locals are destroyed in reverse order, so the
  // document has to be declared before op.
  CPipelineDoc document;
  std::string error;
  // The inputs and the output are read from a live operator, so one has to be created even though
  // nothing is rendered.
  std::unique_ptr<Operator> op = entry.Create(nullptr, nullptr, &document, &error);
  if (!op) Fail(kExitUsage, error);
  // Points into op and is null for an operator without outputs; the JSON then says null and the
  // text leaves the line out. Just the first output is shown.
  const Output* output = op->Outputs().empty() ? nullptr : op->Outputs().front().get();
  if (json_out) {
    JsonWriter json;
    json.BeginObject();
    WriteClass(json, entry, plugins.ModuleOf(&entry));
    json.Key("inputs");
    json.BeginArray();
    for (const auto& input : op->Inputs()) WriteInput(json, *input);
    json.EndArray();
    json.Key("output");
    if (output) {
      json.BeginObject();
      json.Key("label"), json.String(output->Label());
      json.Key("id"), json.String(FourCCText(output->Id()));
      json.Key("id_hex"), json.String(Hex(output->Id()));
      json.Key("type"), json.String(FourCCText(output->Type()));
      WriteTags(json, output->Tags());
      json.EndObject();
    } else {
      json.Null();
    }
    json.EndObject();
    // The JSON is printed in one go once it is complete, so a failure on the way leaves standard
    // output empty.
    std::fputs(json.Text().c_str(), stdout);
    return kExitOk;
  }
  std::printf("%s: %s\n", TextTag(entry, RegName).c_str(), TextTag(entry, RegDescription).c_str());
  std::printf("  registry id %s, class %s, package %s, short name %s, order code %s\n", entry.Id().c_str(),
              Hex(entry.ClassId()).c_str(), TextTag(entry, RegCategory).c_str(),
              TextTag(entry, RegShortName).c_str(), Hex(CodeTag(entry, RegOrderCode)).c_str());
  std::printf("  module %s\ninputs:\n", plugins.ModuleOf(&entry).c_str());
  // Inputs are numbered from 1 in the text, in the same order as the JSON array.
  int n = 0;
  for (const auto& input : op->Inputs()) {
    std::printf("  %2d. \"%s\"  %s (%s)  %s\n", ++n, input->Label().c_str(), FourCCText(input->Id()).c_str(),
                Hex(input->Id()).c_str(), FourCCText(input->Type()).c_str());
    PrintTags(input->Tags());
  }
  if (output) {
    std::printf("output: \"%s\"  %s  %s\n", output->Label().c_str(), Hex(output->Id()).c_str(),
                FourCCText(output->Type()).c_str());
    PrintTags(output->Tags());
  }
  return kExitOk;
}

}  // namespace fxhost
