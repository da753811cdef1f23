// Dither: breaks an image up by moving every pixel a random whole-pixel
// distance within a radius, horizontally, vertically or both. The offsets
// come from a table of 32768 values of a 15-bit generator seeded from the
// clock at every render; the work is one chunk per row.
//
// The generator is the operator's own, and the row starts are drawn from it
// on the calling thread before the rows run: the rows draw nothing, so the
// picture does not depend on the threads, and the calling thread's rand()
// sequence, on which other operators rely, is left alone.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "host/crt.h"

namespace {

constexpr int kTableSize = 32768;
constexpr int kTableMask = kTableSize - 1;

class DitherPlugIn : public fx::FrameOperator {
 public:
  DitherPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    RadiusInput    = Slider  ("Radius",    0x657A69D3u).From(0).ShownTo(1);
    DupEdgesInput  = CheckBox("DupEdges",  "DpEd");
    DirectionInput = Combo   ("Direction", "DiRe", {"Both", "Horizontal", "Vertical"});
    ImageInput     = ImageIn ("Input");
    OutputImage    = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override { RunBand(Params, k, &DitherPlugIn::DitherRow); }

 private:
  struct RenderParams {
    const Image* input;
    Image* output;
    int width;
    int height;
    int rx;  // offsets are uniform over 0..rx-1, less rx/2
    int ry;
    bool duplicate_edges;     // sources outside are clamped, else transparent black
    const int* table;         // kTableSize values 0..32767
    const int* row_starts;    // the first table entry of each row
  };

  bool Render(Request* request, const Image& input, Image& output, int radius, bool duplicate_edges, int direction);
  void DitherRow(const RenderParams& p, long y);

  Input* RadiusInput;
  Input* DupEdgesInput;
  Input* DirectionInput;
  Input* ImageInput;
  Output* OutputImage;
  const RenderParams* Params = nullptr;
};

// The radius in pixels along an axis whose pixels are `scale` wide.
int AxisRadius(int radius, float scale) { return fx::TruncToInt(static_cast<float>(radius) / scale); }

void DitherPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  const int radius = std::max(0, fx::TruncToInt(input->Width * fx::NumberOf(request, RadiusInput)));
  // Any value but 0 duplicates the edges (an animated value can be 2).
  const bool duplicate_edges = fx::TruncOf(request, DupEdgesInput) != 0;
  const bool completed =
      Render(request, *input, *output, radius, duplicate_edges, fx::TruncOf(request, DirectionInput));
  HandOver(request, OutputImage, output, completed);
}

// False when the tables could not be allocated; nothing is rendered then.
bool DitherPlugIn::Render(Request* request, const Image& input, Image& output, int radius, bool duplicate_edges,
                          int direction) {
  std::vector<int> table;
  std::vector<int> row_starts;
  try {
    table.resize(kTableSize);
    row_starts.resize(static_cast<std::size_t>(input.Height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  crt::Generator generator(static_cast<std::uint32_t>(crt::time()));
  for (int& t : table) t = generator.next();
  for (int& g : row_starts) g = generator.next();

  const RenderParams params{&input,
                            &output,
                            input.Width,
                            input.Height,
                            direction == 2 ? 0 : AxisRadius(radius, input.XScale),
                            direction == 1 ? 0 : AxisRadius(radius, input.Aspect),
                            duplicate_edges,
                            table.data(),
                            row_starts.data()};
  Params = &params;
  DoMultiProcess(request, input.Height);
  Params = nullptr;
  return true;
}

void DitherPlugIn::DitherRow(const RenderParams& p, long y) {
  if (Aborted()) return;
  // 64-bit products: T x rx overflows 32 bits once rx passes 65538.
  const std::int64_t rx = p.rx;
  const std::int64_t ry = p.ry;
  const std::int64_t last_x = p.width - 1;
  const std::int64_t last_y = p.height - 1;
  std::uint8_t* out = p.output->Rows[y];
  int g = p.row_starts[y];
  for (int x = 0; x < p.width; ++x, out += 4) {
    std::int64_t sx = x + ((p.table[g & kTableMask] * rx) >> 15) - rx / 2;
    ++g;
    std::int64_t sy = y + ((p.table[g & kTableMask] * ry) >> 15) - ry / 2;
    ++g;
    if (p.duplicate_edges) {
      sx = std::clamp<std::int64_t>(sx, 0, last_x);
      sy = std::clamp<std::int64_t>(sy, 0, last_y);
    } else if (sx < 0 || sx > last_x || sy < 0 || sy > last_y) {
      std::memset(out, 0, 4);
      continue;
    }
    std::memcpy(out, p.input->Rows[sy] + 4 * sx, 4);
  }
}

}  // namespace

FX_REGISTER_OPERATOR(DitherPlugIn);
