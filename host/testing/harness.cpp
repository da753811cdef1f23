/*
 * Builds and inspects test images, and drives one plug-in operator through its life. The harness
 * loads the module, finds the class in the registry and creates the operator from that entry. The
 * setters then reach the inputs through In, Run collects the outputs, and Save, Load and Reload
 * carry the operator through a byte record. In and the constructors throw on failure, while Run
 * and Load report theirs in the result.
 */
#include "host/testing/harness.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace fxtest {

std::ostream& operator<<(std::ostream& out, Rgba p) {
  // int{} makes the channels print as numbers; a std::uint8_t would stream as a character.
  return out << "(" << int{p.r} << "," << int{p.g} << "," << int{p.b} << "," << int{p.a} << ")";
}

ImagePtr MakeImage(int width, int height, Rgba fill) {
  return MakeImage(width, height, [fill](int, int) { return fill; });
}

ImagePtr MakeImage(int width, int height, const std::function<Rgba(int x, int y)>& pixel) {
  ImagePtr image(new Image(width, height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) SetPixel(*image, x, y, pixel(x, y));
  }
  return image;
}

ImagePtr MakeImage(int width, int height, std::initializer_list<Rgba> pixels) {
  // Keeps the index below inside the list: at width 3, pixel (1, 2) is element 2 * 3 + 1 = 7.
  if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::invalid_argument("MakeImage: wrong number of pixels");
  }
  return MakeImage(width, height, [&](int x, int y) { return pixels.begin()[y * width + x]; });
}

Rgba PixelAt(const Image& image, int x, int y) {
  const std::uint8_t* p = image.Pixel(x, y);
  return Rgba{p[kRed], p[kGreen], p[kBlue], p[kAlpha]};
}

void SetPixel(Image& image, int x, int y, Rgba p) {
  std::uint8_t* q = image.Pixel(x, y);
  q[kBlue] = p.b;
  q[kGreen] = p.g;
  q[kRed] = p.r;
  q[kAlpha] = p.a;
}

std::vector<std::uint8_t> Bytes(const Image& image) {
  return std::vector<std::uint8_t>(image.Bytes(), image.Bytes() + image.ByteCount());
}

std::vector<Rgba> Pixels(const Image& image) {
  std::vector<Rgba> pixels;
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) pixels.push_back(PixelAt(image, x, y));
  }
  return pixels;
}

long PoisonBytes(const Image& image, std::uint8_t poison) {
  long count = 0;
  for (std::size_t i = 0; i < image.ByteCount(); ++i) count += image.Bytes()[i] == poison;
  return count;
}

long PoisonPixels(const Image& image, std::uint8_t poison) {
  long count = 0;
  for (std::size_t i = 0; i < image.ByteCount(); i += 4) {
    const std::uint8_t* p = image.Bytes() + i;
    count += p[0] == poison && p[1] == poison && p[2] == poison && p[3] == poison;
  }
  return count;
}

std::uint64_t ImageHash(const Image& image) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  // With the size hashed first, a 2 by 8 and a 4 by 4 picture of equal bytes feed in different
  // data.
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(image.Width >> shift));
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(image.Height >> shift));
  for (std::size_t i = 0; i < image.ByteCount(); ++i) mix(image.Bytes()[i]);
  return h;
}

ImagePtr TestPicture(int width, int height) {
  // Integer arithmetic only, so the bytes cannot depend on the compiler's
  // floating point.
  const long w = std::max(1, width), h = std::max(1, height);
  return MakeImage(width, height, [w, h](int x, int y) {
    // Both run from 0 to 255 across the picture: at width 5, x = 2 gives 510 / 4 = 127. The max
    // avoids dividing by zero when a side is one pixel.
    const long u = 255 * x / std::max(1L, w - 1), v = 255 * y / std::max(1L, h - 1);
    Rgba p{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - (u + v) / 2), 255};
    // A bright disc off centre.
    const long dx = 3 * x - w, dy = 2 * y - h, r = std::max(1L, std::min(w, h) / 2);
    if (dx * dx + dy * dy < r * r) p = Rgba{250, 235, 200, 255};
    // A dark bar with hard edges.
    if (4 * x > 2 * w && 4 * x < 3 * w && 5 * y > h && 5 * y < 4 * h) p = Rgba{20, 30, 40, 255};
    // Fine texture.
    const unsigned n = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u);
    // Unsigned products wrap by definition. The top four bits give 0 to 15, so t is -8 to 7, and
    // the clamp below stops 250 + 7 from wrapping.
    const int t = static_cast<int>((n * 2654435761u) >> 28) - 8;
    auto add = [t](std::uint8_t c) { return static_cast<std::uint8_t>(std::clamp(c + t, 0, 255)); };
    // Alpha gets no texture: in the top fifth it climbs from 128 at the left, elsewhere it is 255.
    p = Rgba{add(p.r), add(p.g), add(p.b), static_cast<std::uint8_t>(y * 5 < h ? 128 + (x * 127) / w : 255)};
    return p;
  });
}

std::string PluginPath(const std::string& module) { return std::string(FX_TEST_PLUGIN_DIR) + "/" + module + ".so"; }

// RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test.
PlugIn::PlugIn(const std::string& module) : handle_(dlopen(PluginPath(module).c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) {
    const char* reason = dlerror();
    throw std::runtime_error("cannot load " + module + ": " + (reason ? reason : "unknown error"));
  }
}

void PlugIn::Close() {
  if (handle_) dlclose(handle_);
  // Makes a second Close, or the destructor after Close, do nothing.
  handle_ = nullptr;
}

OperatorHarness::OperatorHarness(const std::string& module, const std::string& registry_id) : plugin_(module) {
  registry_ = const_cast<Registry*>(ClassRegistry.Find(registry_id));
  if (!registry_) throw std::runtime_error(module + " registers no class " + registry_id);
  std::string error;
  op_ = registry_->Create(nullptr, nullptr, &document_, &error);
  if (!op_) throw std::runtime_error(error);
}

// Members are destroyed in reverse order of declaration: op_ goes first and plugin_ last, so the
// harness keeps the module open while the operator is destroyed.
OperatorHarness::~OperatorHarness() = default;

ThreadedOperator& OperatorHarness::Threaded() {
  auto* threaded = dynamic_cast<ThreadedOperator*>(op_.get());
  if (!threaded) throw std::logic_error("the operator is not a ThreadedOperator");
  return *threaded;
}

Input& OperatorHarness::In(std::string_view label) {
  Input* input = op_->FindInput(label);
  if (!input && label.size() == 4) {
    // An id: the inputs with an empty label are known by it.
    const std::uint32_t id = static_cast<std::uint8_t>(label[0]) | static_cast<std::uint8_t>(label[1]) << 8 |
                             static_cast<std::uint8_t>(label[2]) << 16 |
                             static_cast<std::uint32_t>(static_cast<std::uint8_t>(label[3])) << 24;
    for (const auto& candidate : op_->Inputs())
      if (candidate->Id() == id) input = candidate.get();
  }
  if (!input) throw std::out_of_range("no input \"" + std::string(label) + "\"");
  return *input;
}

void OperatorHarness::ConnectFrames(std::string_view label, std::vector<Image*> frames, int first) {
  In(label).ConnectSource([frames = std::move(frames), first](double time) -> Image* {
    const double at = std::floor(time) - first;
    // Written as a negated range test so that a NaN time also gives no picture. With first = 10,
    // time 11.7 gives at = 1, the second frame.
    if (!(at >= 0 && at < static_cast<double>(frames.size()))) return nullptr;
    Image* image = frames[static_cast<std::size_t>(at)];
    if (image) image->Use();
    return image;
  });
}

void OperatorHarness::Set(std::string_view label, double value, double time) {
  auto* number = new Number(value);
  In(label).SetValueAt(number, time, 1);
  number->Recycle();
}

void OperatorHarness::SetPoint(std::string_view label, float x, float y, double time) {
  auto* point = new Point(x, y);
  In(label).SetValueAt(point, time, 1);
  point->Recycle();
}

void OperatorHarness::Change(std::string_view label, double value, double time) {
  auto* number = new Number(value);
  std::string error;
  const bool ok = ChangeInput(*op_, In(label), number, time, &error);
  // Comes before the throw, so a refused change still gives up the number.
  number->Recycle();
  if (!ok) throw std::runtime_error(error);
}

namespace {

// Sets NUM_PROC_ZQ for a scope and puts back what was there.
class ScopedBandVariable {
 public:
  explicit ScopedBandVariable(const std::optional<std::string>& value) {
    // Copied into a string, because setenv may invalidate the pointer getenv returned. An empty
    // old_ means the variable was unset, which differs from set but empty.
    if (const char* old = std::getenv("NUM_PROC_ZQ")) old_ = old;
    if (value) {
      setenv("NUM_PROC_ZQ", value->c_str(), 1);
    } else {
      unsetenv("NUM_PROC_ZQ");
    }
  }
  ~ScopedBandVariable() {
    if (old_) {
      setenv("NUM_PROC_ZQ", old_->c_str(), 1);
    } else {
      unsetenv("NUM_PROC_ZQ");
    }
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

RunResult OperatorHarness::Run(const RunOptions& options) {
  auto* threaded = dynamic_cast<ThreadedOperator*>(op_.get());
  if (threaded) {
    // Other operators have no TestMode, so sequential and the abort limits do not affect them.
    threaded->TestMode = {options.sequential, options.abort_after_chunks, options.abort_after_rows};
  }
  RunResult result;
  {
    // Declared before the request, so the variable is restored only after the request is
    // destroyed.
    ScopedBandVariable bands(options.num_proc_zq);
    Request request(options.time);
    result.ok = RunRequest(*op_, request, &result.error);
    for (const auto& output : op_->Outputs()) {
      Parameter* data = request.TakeOutput(output.get());
      if (!data) continue;
      // The first image is kept, even when ok is false; further images and other values are
      // recycled here, since nothing else would release them.
      if (data->Type() == ImageType && !result.image) {
        result.image.reset(static_cast<Image*>(data));
      } else {
        data->Recycle();
      }
    }
  }
  if (threaded) threaded->TestMode = {};
  return result;
}

std::vector<std::uint8_t> OperatorHarness::Save(std::uint32_t* result) {
  MemoryStream stream;
  {
    // The archive is destroyed before the stream's bytes are read, so that anything it still
    // buffers can get there first.
    CArchive archive(stream, CArchive::Mode::Store);
    const std::uint32_t r = op_->Save(&archive, nullptr);
    if (result) *result = r;
  }
  return stream.Bytes();
}

LoadResult OperatorHarness::Load(const std::vector<std::uint8_t>& record, std::size_t buffer_size) {
  MemoryStream stream(record);
  CArchive archive(stream, CArchive::Mode::Load, buffer_size);
  LoadResult result;
  // Must be read before Create, which expects the archive to stand just past the class id.
  const std::uint32_t class_id = archive.ReadWord();
  if (archive.Failed() || class_id != registry_->ClassId()) {
    result.error = "the record is not of class " + registry_->Id();
    return result;
  }
  result.op = registry_->Create(&archive, nullptr, &document_, &result.error);
  // The archive reads ahead, so its unread buffer counts too: 4 bytes there and 36 in the stream
  // give 40.
  result.bytes_left = archive.BufferedBytes() + stream.Remaining();
  return result;
}

void OperatorHarness::Reload(const std::vector<std::uint8_t>& record) {
  LoadResult loaded = Load(record);
  if (!loaded.op) throw std::runtime_error(loaded.error);
  // Reached only after a successful load, so a bad record leaves the old operator in place.
  // References from Op or In to the old one end here.
  op_ = std::move(loaded.op);
}

}  // namespace fxtest
