// Facet: a kaleidoscope. The picture is tiled with a turned lattice of
// hexagons, each cut into six triangles that show a turned, scaled and
// alternately mirrored piece of the input; optionally bulged about each
// triangle's centre, greyed towards the triangle edges and faded out around
// the picture's centre. Nothing is kept from render to render.
#include <cstring>
#include <functional>
#include <memory>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "nature/facet/facet_lattice.h"
#include "shared/area_sampler/area_sampler.h"

namespace {

// Reads the panel into one read-only parameter set, builds a summed-area table of the input and
// fills the output in bands. Process drives a render from start to end, and ProcessChunk is the
// way in for a single band. Render publishes its stack-held state through Params while the bands
// run, and DrawLattice turns a band number into rows for the lattice code. The bands share that
// state and one output image, each writing its own rows.
class FacetPlugIn : public fx::FrameOperator {
 public:
  FacetPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    ArrayOffset    = PointIn ("Array offset",             "Offf", CrossHairControl).Default(0.3, 0.5);
    // Scaled by half the picture's width: 0.7 at 1920 pixels gives a circumradius of 672. The
    // value also divides the source step, so larger hexagons magnify their content.
    HexagonRadius  = Slider  ("Hexagon radius",           "HexR").From(0.05).ShownTo(10).Default(0.7).Circle(ArrayOffset);
    ArrayAngle     = Dial    ("Array rotation angle",     "ArrR").Shown(-360, 360).Default(0);
    // Limits the cell indices: at the defaults, a 1920x1080 picture with square pixels gets cells
    // -4 to 4 on both axes.
    LatticeExtent  = Slider  ("Lattice extent scale",     "LatE").From(0.1).ShownTo(10).Default(1);
    ImageCenter    = PointIn ("Image center",             "Cent", CrossHairControl).Default(0.5, 0.5);
    ImageAngle     = Dial    ("Image rotation angle",     "ImRo").Shown(-360, 360).Default(0).AngleHandle().AttachedTo(ImageCenter);
    ImageScale     = Slider  ("Image scale",              "Scal").From(0.01).ShownTo(10).Default(1);
    // A hundredth of this is the exponent on distance from the centroid over the radius: 100
    // halves the offset of a point at half the radius, and 0 skips the step.
    Distortion     = Slider  ("Distortion",               "Bulg").From(-1000).ShownTo(1000).Default(0);
    CameraPosition = PointIn ("Camera rotation position", "RotO", CrossHairControl).Default(0.7, 0.5);
    CameraAngle    = Dial    ("Camera rotation angle",    "CamR").Shown(-360, 360).Default(0).AngleHandle().AttachedTo(CameraPosition);
    // A start of 0 switches the fade off, whatever the end says; both are percentages of the
    // picture's width.
    VignetteStart  = Slider  ("Vignette start",           "VigG").From(0).ShownTo(500).Default(0);
    VignetteEnd    = Slider  ("Vignette end",             "VigE").From(0).ShownTo(500).Default(65);
    // Values up to 1 leave the colours alone, since Desaturates() wants more than 0.01 after
    // scaling by a hundredth.
    Desaturation   = Slider  ("Max. desaturation",        "Desa").From(0).ShownTo(100).Default(0);
    // In canvas pixels: at 10, greying falls to half its maximum 5 pixels from an edge.
    DesatWidth     = Slider  ("Desaturation width",       "DesW").From(1).ShownTo(100).Default(10);
    FillMode       = Combo   ("Image fill option",        "Fill", {"Duplicate edges", "Black", "Wrap"});
    ImageInput     = ImageIn ("Input");
    OutputImage    = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override { RunBand(Params, k, &FacetPlugIn::DrawLattice); }

 private:
  struct RenderParams {
    const facet::FacetParams* facet;
    const fx::SummedAreaTable* table;
    Image* output;
  };

  facet::FacetControls ReadControls(Request* request) const;
  void Render(Request* request, const facet::FacetParams& facet, const Image& input, Image& output);
  void DrawLattice(const RenderParams& p, long k);

  Input* ArrayOffset;
  Input* HexagonRadius;
  Input* ArrayAngle;
  Input* LatticeExtent;
  Input* ImageCenter;
  Input* ImageAngle;
  Input* ImageScale;
  Input* Distortion;
  Input* CameraPosition;
  Input* CameraAngle;
  Input* VignetteStart;
  Input* VignetteEnd;
  Input* Desaturation;
  Input* DesatWidth;
  Input* FillMode;
  Input* ImageInput;
  Output* OutputImage;
  // Null except while Render is in DoMultiProcess; it points at a local of Render, so no band may
  // outlive that call.
  const RenderParams* Params = nullptr;
};

// Passes the values on as read; MakeFacetParams limits them and replaces NaN. The designated
// initialisers must keep the field order of FacetControls.
facet::FacetControls FacetPlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* input) { return fx::NumberOf(request, input); };
  const auto [offset_x, offset_y] = fx::PointOf(request, ArrayOffset);
  const auto [centre_x, centre_y] = fx::PointOf(request, ImageCenter);
  const auto [camera_x, camera_y] = fx::PointOf(request, CameraPosition);
  return facet::FacetControls{
      .offset_x = offset_x,
      .offset_y = offset_y,
      .radius = number(HexagonRadius),
      .array_angle = number(ArrayAngle),
      .extent = number(LatticeExtent),
      .centre_x = centre_x,
      .centre_y = centre_y,
      .image_angle = number(ImageAngle),
      .scale = number(ImageScale),
      .distortion = number(Distortion),
      .camera_x = camera_x,
      .camera_y = camera_y,
      .camera_angle = number(CameraAngle),
      .vignette_start = number(VignetteStart),
      .vignette_end = number(VignetteEnd),
      .desaturation = number(Desaturation),
      .desaturation_width = number(DesatWidth),
      .fill = number(FillMode),
  };
}

void FacetPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  const facet::FacetParams facet =
      facet::MakeFacetParams(ReadControls(request), input->Width, input->Height, input->Aspect);
  Render(request, facet, *input, *output);
  HandOver(request, OutputImage, output);
}

void FacetPlugIn::Render(Request* request, const facet::FacetParams& facet, const Image& input, Image& output) {
  // Each output pixel averages a square of source pixels, and the table keeps that cost
  // independent of the square's size.
  const std::unique_ptr<fx::SummedAreaTable> table = fx::BuildSummedAreaTable(input.Rows, input.Width, input.Height);
  if (!table) {
    // Without the table the picture stays transparent black.
    std::memset(output.Bytes(), 0, output.ByteCount());
    return;
  }
  const RenderParams params{&facet, table.get(), &output};
  Params = &params;
  SetUpBands(input.Width, input.Height);
  DoMultiProcess(request, ThreadCount);
  Params = nullptr;
}

// Every band walks the cells near its rows and fills only its own rows.
void FacetPlugIn::DrawLattice(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  // An abort leaves the undrawn part of a started band transparent black, because DrawLatticeRows
  // clears its rows before filling.
  const std::function<bool()> aborted = [this] { return Aborted(); };
  facet::DrawLatticeRows(*p.facet, *p.table, *p.output, band.begin, band.end, aborted);
}

}  // namespace

FX_REGISTER_OPERATOR(FacetPlugIn);
