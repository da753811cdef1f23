#include "warp/meshwarp/shape_file.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <climits>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace meshwarp {

namespace {

// ---- Writing

void PutInt(std::string& out, int v) {
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// "%f" of the C locale: fixed, six decimals, exactly rounded.
void PutCoordinate(std::string& out, float v) {
  char digits[64];  // FLT_MAX has 39 digits before the point
  const double value = std::isfinite(v) ? static_cast<double>(v) : 0.0;
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6).ptr);
}

// 0, or the points up to the last complete segment (3k + 1).
int CompleteCount(const Curve& c) { return c.count() == 0 ? 0 : (c.count() - 1) / 3 * 3 + 1; }

// A curve record: id, partner and group of `header`, the points of `shape`.
void WriteCurve(std::string& out, const Curve& header, const Curve& shape) {
  PutInt(out, header.id);
  out += ' ';
  PutInt(out, header.partnerId);
  out += ' ';
  PutInt(out, std::clamp(header.group, 0, kGroupCount - 1));
  out += '\n';
  const int n = CompleteCount(shape);
  PutInt(out, n);
  out += '\n';
  for (int k = 0; k < n; ++k) {
    const CurvePoint& p = shape.points[static_cast<std::size_t>(k)];
    PutCoordinate(out, p.x);
    out += ' ';
    PutCoordinate(out, p.y);
    out += '\n';
  }
}

using CurveRefs = std::vector<const Curve*>;

// The working curves that form pairs (each names the other as its partner),
// each set in its list order. Curves alike in id and partner id are matched
// in list order.
std::pair<CurveRefs, CurveRefs> WorkingPairs(const CurveSets& working) {
  std::map<std::pair<int, int>, int> open;  // (id, partner id) -> destination curves not yet matched
  for (const Curve& d : working.dest) ++open[{d.id, d.partnerId}];
  std::map<std::pair<int, int>, int> matched;
  CurveRefs source;
  for (const Curve& s : working.source) {
    const std::pair<int, int> want{s.partnerId, s.id};
    auto it = open.find(want);
    if (it == open.end() || it->second == 0) continue;
    --it->second;
    ++matched[want];
    source.push_back(&s);
  }
  CurveRefs dest;
  for (const Curve& d : working.dest) {
    auto it = matched.find({d.id, d.partnerId});
    if (it == matched.end() || it->second == 0) continue;
    --it->second;
    dest.push_back(&d);
  }
  return {std::move(source), std::move(dest)};
}

// One set of a key as copies of exactly the written working curves of that
// set: the key's curves with their ids in the key's order (with the working
// curve's partner id and group), then the working curves the key lacks.
std::vector<std::pair<const Curve*, const Curve*>> KeySet(const CurveList& key, const CurveRefs& working) {
  std::unordered_map<int, int> wanted;
  std::unordered_map<int, const Curve*> header;
  for (const Curve* w : working) {
    ++wanted[w->id];
    header.try_emplace(w->id, w);
  }
  std::vector<std::pair<const Curve*, const Curve*>> out;
  for (const Curve& k : key) {
    auto it = wanted.find(k.id);
    if (it == wanted.end() || it->second == 0) continue;
    --it->second;
    out.emplace_back(header[k.id], &k);
  }
  for (const Curve* w : working) {
    int& left = wanted[w->id];
    if (left == 0) continue;
    --left;
    out.emplace_back(w, w);
  }
  return out;
}

// ---- Reading

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The items of a text, separated by white space, as "%d" and "%f" read them
// in the C locale.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  std::optional<int> Int() {
    int v = 0;
    if (!Parse(NextItem(), v)) return std::nullopt;
    return v;
  }
  // A finite coordinate.
  std::optional<float> Coordinate() {
    float v = 0;
    if (!Parse(NextItem(), v) || !std::isfinite(v)) return std::nullopt;
    return v;
  }

 private:
  std::string_view NextItem() {
    std::size_t begin = pos_;
    while (begin < text_.size() && IsSpace(text_[begin])) ++begin;
    std::size_t end = begin;
    while (end < text_.size() && !IsSpace(text_[end])) ++end;
    pos_ = end;
    return text_.substr(begin, end - begin);
  }

  // The whole item as a number; a leading '+' is allowed, as scanf allows it.
  template <typename T>
  static bool Parse(std::string_view item, T& v) {
    if (item.size() > 1 && item[0] == '+' && item[1] != '-') item.remove_prefix(1);
    if (item.empty()) return false;
    const char* end = item.data() + item.size();
    std::from_chars_result r{};
    if constexpr (std::is_same_v<T, int>) {
      r = std::from_chars(item.data(), end, v);
    } else {
      r = std::from_chars(item.data(), end, v, std::chars_format::general);
    }
    return r.ec == std::errc() && r.ptr == end;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// One curve record; none when an item is missing or out of range. A valid id
// and partner id raise maxId as soon as they are read.
CurvePtr ReadCurve(TextReader& in, int& maxId) {
  const std::optional<int> id = in.Int();
  const std::optional<int> partner = in.Int();
  const std::optional<int> group = in.Int();
  // The next id, max + 1, must fit.
  if (!id || !partner || !group || *id == INT_MAX || *partner == INT_MAX) return nullptr;
  maxId = std::max({maxId, *id, *partner});
  if (*group < 0 || *group >= kGroupCount) return nullptr;
  const std::optional<int> count = in.Int();
  if (!count || *count < 0 || (*count != 0 && (*count - 1) % 3 != 0)) return nullptr;

  auto c = std::make_unique<Curve>();
  c->id = *id;
  c->partnerId = *partner;
  c->group = *group;
  c->capacity = kNewCurveCapacity;
  c->points.reserve(kNewCurveCapacity);
  for (int k = 0; k < *count; ++k) {
    const std::optional<float> x = in.Coordinate();
    const std::optional<float> y = in.Coordinate();
    if (!x || !y) return nullptr;
    if (c->count() == c->capacity) {
      c->capacity *= 2;  // at most the text's length: no overflow
      c->points.reserve(static_cast<std::size_t>(c->capacity));
    }
    c->points.push_back({*x, *y, kFree});
  }
  return c;
}

bool ReadList(TextReader& in, int n, CurveList& list, int& maxId) {
  for (int k = 0; k < n; ++k) {
    CurvePtr c = ReadCurve(in, maxId);
    if (!c) return false;
    list.PushFront(std::move(c));
  }
  return true;
}

bool ReadAll(ShapeState& state, TextReader& in, int& maxId) {
  const std::optional<int> a = in.Int();
  const std::optional<int> b = in.Int();
  if (!a || !b || *a != *b || *a < 0) return false;
  const std::optional<int> keyCount = in.Int();
  if (!keyCount || *keyCount < 0) return false;
  std::bitset<kMaxKey + 1> seen;
  for (int k = 0; k < *keyCount; ++k) {
    const std::optional<int> d = in.Int();
    if (!d || *d < 1 || *d > kMaxKey || seen[static_cast<std::size_t>(*d)]) return false;
    seen[static_cast<std::size_t>(*d)] = true;
    state.keys.highest = std::max(state.keys.highest, *d);
    if (!ReadList(in, *a, state.keys[*d].source, maxId) || !ReadList(in, *b, state.keys[*d].dest, maxId)) {
      return false;
    }
  }
  return ReadList(in, *a, state.working().source, maxId) && ReadList(in, *b, state.working().dest, maxId);
}

constexpr std::size_t kRecordPiece = 1 << 16;

}  // namespace

std::string ShapeText(const ShapeState& state) {
  try {
    const auto [source, dest] = WorkingPairs(state.working());
    const int pairs = static_cast<int>(source.size());
    std::string out;
    PutInt(out, pairs);
    out += ' ';
    PutInt(out, pairs);
    out += '\n';
    // A key holds copies of the working pairs: without pairs there is none.
    const bool keys = pairs > 0;
    PutInt(out, keys ? state.keys.Count() : 0);
    out += '\n';
    for (int i = 1; keys && i <= kMaxKey; ++i) {
      if (!state.keys.Exists(i)) continue;
      PutInt(out, i);
      out += '\n';
      for (int set : {kSourceSet, kDestSet}) {
        for (const auto& [header, shape] : KeySet(state.keys[i][set], set == kSourceSet ? source : dest)) {
          WriteCurve(out, *header, *shape);
          if (out.size() > kMaxShapeTextBytes) return {};
        }
      }
    }
    for (const CurveRefs* list : {&source, &dest}) {
      for (const Curve* c : *list) {
        WriteCurve(out, *c, *c);
        if (out.size() > kMaxShapeTextBytes) return {};
      }
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

bool ReadShapes(ShapeState& state, std::string_view text) {
  int maxId = 0;
  bool whole = false;
  try {
    KillAllShapes(state);
    TextReader in(text);
    whole = text.size() <= kMaxShapeTextBytes && ReadAll(state, in, maxId);
  } catch (const std::exception&) {
    whole = false;  // out of memory: what was read stays
  }
  state.nextCurveId = std::max(state.nextCurveId, maxId + 1);
  return whole;
}

void WriteShapeRecord(CArchive& archive, ShapeState* state) {
  std::string text;
  if (state) {
    SelectPickTool(*state);
    text = ShapeText(*state);
  }
  archive.WriteWord(static_cast<std::uint32_t>(text.size()));
  archive.WriteBytes(text.data(), text.size());
}

bool ReadShapeRecord(CArchive& archive, ShapeState* state) {
  const std::uint32_t n = archive.ReadWord();
  if (archive.Failed()) return false;
  bool keep = state != nullptr && n <= kMaxShapeTextBytes;
  std::string text;
  char scratch[4096];
  for (std::size_t left = n; left > 0 && !archive.Failed();) {
    if (keep) {
      const std::size_t piece = std::min(left, kRecordPiece);
      try {
        text.resize(text.size() + piece);
        archive.ReadBytes(text.data() + text.size() - piece, piece);
        left -= piece;
        continue;
      } catch (const std::exception&) {
        keep = false;  // out of memory: the rest is passed over
        std::string().swap(text);
      }
    }
    const std::size_t piece = std::min(left, sizeof scratch);
    archive.ReadBytes(scratch, piece);
    left -= piece;
  }
  if (archive.Failed() || !keep) return false;
  return ReadShapes(*state, text);
}

}  // namespace meshwarp
