// A small writer of indented JSON, for the machine-readable output of list
// and describe.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace fxhost {

// The shortest text that reads back as the same double ("0.1", "3", "1e+300").
inline std::string NumberText(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

class JsonWriter {
 public:
  // A compact object or array stays on one line, with all it holds.
  void BeginObject(bool compact = false) { Open('{', compact); }
  void EndObject() { Close('}'); }
  void BeginArray(bool compact = false) { Open('[', compact); }
  void EndArray() { Close(']'); }

  // The key of the next value in an object.
  void Key(std::string_view key) {
    Separate();
    Quote(key);
    out_ += ": ";
    after_key_ = true;
  }

  void String(std::string_view text) {
    Separate();
    Quote(text);
  }
  // As NumberText; null when not finite.
  void Number(double value) {
    Separate();
    out_ += std::isfinite(value) ? NumberText(value) : "null";
  }
  void Integer(std::int64_t value) {
    Separate();
    out_ += std::to_string(value);
  }
  void Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
  }
  void Null() {
    Separate();
    out_ += "null";
  }

  // The document, ending in a newline.
  std::string Text() const { return out_ + "\n"; }

 private:
  void Open(char bracket, bool compact) {
    Separate();
    out_ += bracket;
    ++depth_;
    if (compact && depth_ < compact_from_) compact_from_ = depth_;
    first_ = true;
  }
  void Close(char bracket) {
    if (depth_ >= compact_from_) {
      if (depth_ == compact_from_) compact_from_ = kNotCompact;
      --depth_;
    } else {
      --depth_;
      if (!first_) NewLine();
    }
    out_ += bracket;
    first_ = false;
  }
  // Before a value or key: a comma after the previous item, then a new line
  // and the indent (a space inside a compact object); nothing after a key.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ > 0) {
      if (!first_) out_ += ',';
      if (depth_ < compact_from_) {
        NewLine();
      } else if (!first_) {
        out_ += ' ';
      }
    }
    first_ = false;
  }
  void NewLine() {
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(depth_), ' ');
  }
  void Quote(std::string_view text) {
    out_ += '"';
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += ch;
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out_ += escaped;
      } else {
        out_ += ch;
      }
    }
    out_ += '"';
  }

  static constexpr int kNotCompact = 1 << 30;

  std::string out_;
  int depth_ = 0;
  int compact_from_ = kNotCompact;  // the depth of the outermost compact object
  bool first_ = true;
  bool after_key_ = false;
};

}  // namespace fxhost
