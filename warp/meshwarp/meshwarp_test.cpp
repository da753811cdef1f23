/*
 * Runs the warp operator inside a host harness and checks its panel, its output while editing and
 * while the document renders, its key commands, its saved record and its drawing over the preview.
 * Shapes are built as plain state, turned into text, wrapped in a record and loaded, so most tests
 * enter through the same path as a stored flow. Results are read back the same way: the operator
 * is saved and the shape text in the record is parsed again. One rig holds two pictures of equal
 * size and the operator, and an editing fixture adds a view that is clicked and dragged. Loading
 * replaces the operator, so panel values are set after the shapes are loaded and the view has to
 * be shown again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame/operator_table.h"
#include "host/flow.h"
#include "host/preview.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "shared/mismatch/size_mismatch.h"
#include "warp/meshwarp/curve_pairs.h"
#include "warp/meshwarp/shape_file.h"
#include "warp/meshwarp/test_curves.h"

namespace meshwarp {
namespace {

using fxtest::ImagePtr;
using fxtest::Rgba;
using Bytes = std::vector<std::uint8_t>;

// This word leads each saved record and must equal the registered class id. Records already stored
// carry it, so a changed value would no longer match them.
constexpr std::uint32_t kClassId = 0x80010096;

// Least significant byte first, whatever the byte order of the machine running the test:
// 0x80010096 becomes 96 00 01 80.
Bytes Word(std::uint32_t w) {
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
          static_cast<std::uint8_t>(w >> 24)};
}

// A destination picture unlike the test picture.
ImagePtr OtherPicture(int w, int h) {
  // The products run past 255 and are masked to eight bits. Alpha stays between 200 and 255,
  // because the remainder by 56 is at most 55, so no pixel is fully transparent.
  return fxtest::MakeImage(w, h, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>((x * 37 + y * 11) & 255), static_cast<std::uint8_t>((x * x + 3 * y) & 255),
                static_cast<std::uint8_t>((y * y * 5 + x) & 255), static_cast<std::uint8_t>(200 + (x + y) % 56)};
  });
}

// A working pair of one straight segment each, from a to b in the source
// set and from c to d in the destination set (image fractions, y up).
void AddLinePair(ShapeState& s, Vec2 a, Vec2 b, Vec2 c, Vec2 d, int group = 0) {
  // The two inner points are the handles of a cubic segment, set at one and two thirds of the way
  // so that the curve is straight and evenly paced. From x 0.2 to 0.8 they fall at 0.4 and 0.6.
  // One segment therefore has four points, which is the count some tests compare against.
  const auto line = [group](Vec2 p, Vec2 q, int id, int partner) {
    return testing::NewCurveOf({p, {p.x + (q.x - p.x) / 3, p.y + (q.y - p.y) / 3},
                                {p.x + 2 * (q.x - p.x) / 3, p.y + 2 * (q.y - p.y) / 3}, q},
                               id, partner, group);
  };
  // Both ids are drawn before either curve is made, since each curve stores the other's id as its
  // partner.
  const int sid = s.nextCurveId++;
  const int did = s.nextCurveId++;
  s.working().source.PushBack(line(a, b, sid, did));
  s.working().dest.PushBack(line(c, d, did, sid));
}

// The frame held in place, and a line across the middle pulled into a bend.
std::string BendShapes(int group = 0) {
  // The first two pairs are the same in source and destination, so they pin the bottom and top
  // edges of the frame. The third alone differs between the sets, and it alone takes the given
  // group; the edges stay in group 0.
  ShapeState s;
  AddLinePair(s, {0, 0}, {1, 0}, {0, 0}, {1, 0});
  AddLinePair(s, {0, 1}, {1, 1}, {0, 1}, {1, 1});
  AddLinePair(s, {0.2f, 0.5f}, {0.8f, 0.5f}, {0.3f, 0.7f}, {0.7f, 0.35f}, group);
  return ShapeText(s);
}

// One pair whose source starts at x0 in the working set, saved as the keys
// given, the pair moved right by 0.1 from each key to the next.
std::string KeyedShapes(std::initializer_list<int> keys) {
  // The moves add up because the working set itself is shifted before each save. Keys 1, 3 and 7
  // hold a first x of 0.2, 0.3 and 0.4, in the source and the destination set alike. Many expected
  // values below are read off this series.
  ShapeState s;
  AddLinePair(s, {0.2f, 0.5f}, {0.6f, 0.5f}, {0.2f, 0.6f}, {0.6f, 0.6f});
  // Zero for the first key, so that it keeps the positions given above; the step of 0.1 is set
  // after the first save.
  float shift = 0;
  for (int k : keys) {
    for (int set : {kSourceSet, kDestSet}) {
      for (Curve& c : s.working()[set]) {
        for (CurvePoint& p : c.points) p.x += shift;
      }
    }
    EXPECT_TRUE(SaveKey(s, k));
    shift = 0.1f;
  }
  // The working set as the first key holds it.
  EXPECT_TRUE(GoToKey(s, *keys.begin()));
  return ShapeText(s);
}

// The operator with a test picture and another picture connected.
struct Rig {
  // The pictures and the harness are members and exist before this body runs, although they are
  // declared at the end of the struct.
  Rig() { Connect(*source, *dest); }

  void Connect(Image& s, Image& d) {
    h.Connect("S(ource)", s);
    h.Connect("D(est)", d);
  }
  CPipelineDoc& Doc() { return h.Doc(); }
  const Output* Out() { return h.Op().Outputs()[0].get(); }

  // The host's state of the operator.
  Bytes HostState() {
    // The call names the base class, so the operator's own Save with its shape text is passed over
    // and the host's part alone is written. The inner scope ends the archive before the bytes are
    // read, so whatever it writes on closing is included.
    MemoryStream stream;
    {
      CArchive archive(stream, CArchive::Mode::Store);
      h.Op().Operator::Save(&archive, nullptr);
    }
    return stream.Bytes();
  }
  // The record of this operator with the shape text in it.
  Bytes RecordWith(const std::string& text) {
    // The layout is class id, host state, length of the text, text, trailer. The length is taken
    // from the text handed in, so a shortened text still gives a record whose parts add up; the
    // test of a damaged text relies on that.
    Bytes record = Word(kClassId);
    const Bytes state = HostState();
    record.insert(record.end(), state.begin(), state.end());
    const Bytes n = Word(static_cast<std::uint32_t>(text.size()));
    record.insert(record.end(), n.begin(), n.end());
    record.insert(record.end(), text.begin(), text.end());
    const Bytes trailer = Word(FourCC("EndC"));
    record.insert(record.end(), trailer.begin(), trailer.end());
    return record;
  }
  // Replaces the operator with one loaded from a flow holding the shapes,
  // with the same images connected.
  void LoadShapes(const std::string& text) {
    // The connected pictures are looked up before the reload, because the inputs that know them go
    // away with the old operator. Panel values a test needs on the new operator are set after this
    // call.
    Image* s = h.In("S(ource)").Connected();
    Image* d = h.In("D(est)").Connected();
    h.Reload(RecordWith(text));
    Connect(*s, *d);
  }
  // The shape text that Save writes now.
  std::string SavedText() {
    const Bytes record = h.Save();
    // The length word follows the four bytes of the class id and the host state, whose size is
    // measured afresh because it may change with the panel.
    const std::size_t at = 4 + HostState().size();
    EXPECT_GE(record.size(), at + 8);
    // The bytes are joined with the lowest first. The top byte is widened before its shift, since
    // a byte of 128 or more moved up by 24 would not fit the signed int it is otherwise promoted
    // to.
    const std::size_t n = record[at] | record[at + 1] << 8 | record[at + 2] << 16 | std::size_t{record[at + 3]} << 24;
    // Four bytes of length, the text and four bytes of trailer must account for the rest of the
    // record, so stray bytes after the text are noticed too.
    EXPECT_EQ(record.size(), at + 4 + n + 4);
    return std::string(record.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       record.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
  }
  // The saved shapes read back.
  std::unique_ptr<ShapeState> Saved() {
    auto s = std::make_unique<ShapeState>();
    EXPECT_TRUE(ReadShapes(*s, SavedText()));
    return s;
  }
  // x of the first point of the working source curve, as saved.
  float WorkingX() {
    // Reads the position through a save and a parse, so a test sees what would be stored. Without
    // a source curve the result is -1, which no shape in these tests has as an x.
    auto s = Saved();
    return s->working().source.empty() ? -1.0f : s->working().source.front()->points[0].x;
  }
  // The number of working pairs and of keys, as saved.
  std::pair<int, int> PairsAndKeys() {
    auto s = Saved();
    return {s->working().source.size(), s->keys.Count()};
  }

  // Time comes first here and the band count second, the reverse of RenderBusy. The times used in
  // these tests fit key index = 1 + 2 * time, rounded: time 0 is key 1, 0.5 is key 2 and 1 is key
  // 3.
  fxtest::RunResult RunAt(double time = 0, int bands = 1) {
    fxtest::RunOptions options = fxtest::Bands(bands);
    options.time = time;
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    return result;
  }
  // A render as the document renders (busy).
  ImagePtr RenderBusy(int bands = 1, double time = 0) {
    // The busy flag is what tells a document render from a request made while editing. It is
    // lowered again so that the next plain run counts as editing.
    Doc().DocumentBusy = 1;
    fxtest::RunResult r = RunAt(time, bands);
    Doc().DocumentBusy = 0;
    // The image is a member of a local, which a return statement does not move by itself, so the
    // move is spelled out.
    return std::move(r.image);
  }
  void Press(const char* button, double time = 0) { h.Change(button, 1, time); }
  // The bend, moved all the way to the destination's shape.
  void LoadBend() {
    // The order matters: loading replaces the operator, and a value set before it would have gone
    // to the old one.
    LoadShapes(BendShapes());
    h.Set("G0 S to D Move", 1);
  }
  // "Preview" pressed, and the render that follows.
  ImagePtr RenderPreview() {
    Press("Preview");
    return RunAt().image;
  }

  // Both pictures have the same size, since a destination of another size yields the mismatch
  // picture instead of a warp. Members are destroyed in reverse order, so the harness with its
  // operator goes before the pictures connected to it.
  ImagePtr source = fxtest::TestPicture(48, 32);
  ImagePtr dest = OtherPicture(48, 32);
  fxtest::OperatorHarness h{"MeshwarpOp", "MeshwarpPlugIn"};
};

struct Meshwarp : ::testing::Test, Rig {};

// ---- Registration and panel

TEST_F(Meshwarp, RegistersItsRow) {
  const Registry& r = h.Class();
  EXPECT_EQ(r.Id(), "MeshwarpPlugIn");
  EXPECT_EQ(r.ClassId(), kClassId);
  const TagList& tags = r.Tags();
  EXPECT_EQ(*tags.Get<std::string>(RegName.code), "Meshwarp");
  EXPECT_EQ(*tags.Get<std::string>(RegShortName.code), "Mwp");
  EXPECT_EQ(*tags.Get<std::string>(RegDescription.code), "Meshwarp Free Form Warp and Morph");
  EXPECT_EQ(*tags.Get<std::string>(RegCategory.code), "Tray8");
  EXPECT_EQ(*tags.Get<std::string>(RegHelpFile.code), "Tray8.hlp");
  EXPECT_EQ(tags.Get<Code>(RegOrderCode.code)->value, 0x01010801u);
}

TEST_F(Meshwarp, DeclaresItsPanelInOrder) {
  const TagList button{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)};
  const TagList stepButton{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0),
                           Tag10000006(2)};
  const TagList check{InpPanelControl(CheckBoxControl), Tag10000002(0), InpNotify(1)};
  const TagList check2{InpPanelControl(CheckBoxControl), Tag10000002(0), InpNotify(1), Tag10000006(2)};
  // The position of an entry is the value of the control, so the order given here is what the
  // tests rely on when they set a number: 1 in "View and Move" is "Dest", and 2 in "Warp
  // Direction" is "Morph".
  const auto combo = [](std::initializer_list<const char*> entries) {
    TagList t{InpPanelControl(ComboControl)};
    for (const char* e : entries) t.Add(InpComboEntry(e));
    t.Add(InpNotify(1));
    return t;
  };
  const TagList groups = combo({"Group 0", "Group 1", "Group 2", "Group 3", "Group 4", "Group 5", "Group 6"});
  const auto slider = [](double low, double high, double def, bool notify = false) {
    TagList t{InpPanelControl(SliderControl), InpLowLimit(low), InpHighLimit(high), InpDefault(def)};
    if (notify) t.Add(InpNotify(1));
    return t;
  };
  // The title is passed for the first colour of each group of three and left out for the other
  // two, so the tag is expected once per group.
  const auto colour = [](int group, int index, double def, const char* title = nullptr) {
    TagList t{InpPanelControl(ColourControl)};
    if (title) t.Add(InpGroupTitle(title));
    t.Add(InpGroup(group));
    t.Add(InpGroupIndex(index));
    t.Add(InpLowLimit(0));
    t.Add(InpHighLimit(1));
    t.Add(InpDefault(def));
    t.Add(InpNotify(1));
    return t;
  };
  struct Row {
    std::string label;
    const char* id;
    TagList tags;
  };
  // Rows are matched to the inputs by position, so a control moved in the panel fails here even if
  // its own tags are unchanged.
  std::vector<Row> rows = {
      {"Undo", "UnDx", button},
      {"GET TOOL BAR", "GtTb", button},
      {"View and Move", "VmSd", combo({"Source", "Dest"})},
      {"Hide Other", "HdOt", check},
      {"Save Key", "SvKe", button},
      {"][<< Last Key", "LaKe", stepButton},
      {"Next Key >>][", "NxKe", stepButton},
      {"Make Source look like Destination", "CpDs", button},
      {"Make Destination look like Source", "CpSd", button},
      {"Copy Current Through", "CpCt", button},
      {"Copy All Through S", "CpAs", button},
      {"Copy All Through D", "CpAd", button},
      {"DELETE Key", "DlKe", button},
      {"What to Move", "DnMv", combo({"Nearest", "CPs Only", "Handles Only"})},
      {"Current Group", "GrNm", groups},
      {"Mask Group", "GrMk", groups},
      {"Highlight Current Group", "HlCg", check},
      {"Picked To Group", "PkGr", button},
      {"Warp Direction", "WpDr", combo({"S to D", "D to S", "Morph"})},
      {"Preview", "SkPr", button},
      {"Clear the Screen", "ClSc", check2},
      {"See Last Preview", "SlPv", check2},
      {"Render Mode", "RnMd", combo({"Image (Normal)", "Mask in Alpha", "Mask Image on Black", "Wires"})},
      {"Image Fill Option", "Fill", combo({"Duplicate Edges", "Black", "Wrap"})},
      {"Mix Map Only", "MxMo", check},
      {"Time Fair", "TmFr", check2},
      {"Draw Arrows", "DrAr", check2},
      {"Under Sample", "UnSm", slider(1, 16, 16, true)},
      {"Mask Softness", "MsSf", slider(1, 16, 16)},
  };
  // The ids are written out because they do not follow from the labels: "W0 Line Width" goes with
  // W0Fr. The rows of the table are the move, mix and width sliders, and the columns are the
  // groups.
  static const char* const kGroupIds[3][7] = {{"G0Fr", "G1Fr", "G2Fr", "G3Fr", "G4Fr", "G5Fr", "G6Fr"},
                                              {"M0Fr", "M1Fr", "M2Fr", "M3Fr", "M4Fr", "M5Fr", "M6Fr"},
                                              {"W0Fr", "W1Fr", "W2Fr", "W3Fr", "W4Fr", "W5Fr", "W6Fr"}};
  // All seven move sliders come first, then the mix sliders, then the widths, rather than three
  // sliders group by group.
  for (int g = 0; g < 7; ++g) rows.push_back({"G" + std::to_string(g) + " S to D Move", kGroupIds[0][g], slider(0, 1, 0)});
  for (int g = 0; g < 7; ++g) rows.push_back({"M" + std::to_string(g) + " S to D Mix", kGroupIds[1][g], slider(0, 1, 0)});
  for (int g = 0; g < 7; ++g) rows.push_back({"W" + std::to_string(g) + " Line Width", kGroupIds[2][g], slider(0, 1000, 0)});
  const std::vector<Row> tail = {
      {"SourceColRed", "SRed", colour(1, 0, 0.9, "Source curves")},
      {"SourceColGreen", "SGrn", colour(1, 1, 0.3)},
      {"SourceColBlue", "SBlu", colour(1, 2, 0.3)},
      {"DestColRed", "DRed", colour(2, 0, 0.3, "Destination curves")},
      {"DestColGreen", "DGre", colour(2, 1, 0.3)},
      {"DestColBlue", "DBlu", colour(2, 2, 0.9)},
      {"Kill All", "KlAl", button},
      {"Confirm Kill", "CnKl", TagList{InpPanelControl(CheckBoxControl), Tag10000002(0), InpNotify(1), Tag10030001(0)}},
      {"Overlay Symbol Size", "OvSS", slider(0.5, 1, 1)},
  };
  rows.insert(rows.end(), tail.begin(), tail.end());
  // 29 rows above, three times seven sliders and nine rows in the tail make 59. The two picture
  // inputs that follow bring the total to 61. Both counts are asserted because the loop and the
  // checks after it index by position.
  ASSERT_EQ(rows.size(), 59u);

  const auto& inputs = h.Op().Inputs();
  ASSERT_EQ(inputs.size(), 61u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].label);
    const Input& in = *inputs[i];
    EXPECT_EQ(in.Label(), rows[i].label);
    EXPECT_EQ(FourCCText(in.Id()), rows[i].id);
    EXPECT_EQ(in.Type(), NumberType);
    EXPECT_EQ(in.Tags(), rows[i].tags) << in.Tags().Describe();
  }
  EXPECT_EQ(inputs[59]->Label(), "S(ource)");
  EXPECT_EQ(inputs[59]->Id(), ImageInputId[0]);
  EXPECT_EQ(inputs[60]->Label(), "D(est)");
  EXPECT_EQ(inputs[60]->Id(), ImageInputId[1]);
  for (int i : {59, 60}) {
    EXPECT_EQ(inputs[i]->Type(), ImageType);
    EXPECT_TRUE(inputs[i]->Tags().Empty());
  }
  ASSERT_EQ(h.Op().Outputs().size(), 1u);
  EXPECT_EQ(Out()->Label(), "Output");
  EXPECT_EQ(Out()->Id(), OutputImageId);
  EXPECT_EQ(h.Op().BaseWordA, 2u);
  EXPECT_EQ(h.Op().BaseWordB, 0u);
}

// ---- While the user edits

// Process called directly, so that the abort flag is already raised.
Parameter* ProcessWithAbortRaised(Operator& op, Request& request) {
  // The output is taken out of the request, so the caller owns a reference and has to give it
  // back, either with Recycle or by wrapping the pointer in an ImagePtr.
  op.AbortFlag.store(1);
  op.Process(&request);
  op.AbortFlag.store(0);
  return request.TakeOutput(op.Outputs()[0].get());
}

// Outside a document render the viewed input is handed on as it is, without a copy. The pointer
// comparison and the unchanged image count prove that, and the raised flag shows that an abort
// does not suppress the picture.
TEST_F(Meshwarp, WhileEditingTheOutputIsTheViewedInputItselfEvenWithTheAbortFlagRaised) {
  LoadBend();
  for (auto [view, expected] : {std::pair{0, source.get()}, std::pair{1, dest.get()}}) {
    SCOPED_TRACE(view);
    h.Set("View and Move", view);
    const long images = host::testing::NewImageCount();
    Request request(0);
    Parameter* out = ProcessWithAbortRaised(h.Op(), request);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(expected->References(), 2);  // held once more for the host
    EXPECT_EQ(host::testing::NewImageCount(), images);
    // Gives back the reference taken from the request. The count must return to 1, or each request
    // would leave the input held once more.
    if (out) out->Recycle();
    EXPECT_EQ(expected->References(), 1);
  }
}

TEST_F(Meshwarp, PreviewRendersOnceThenTheKeptPreviewIsShownUntilSeeLastPreviewIsOff) {
  LoadBend();
  Doc().ClearLog();
  Press("Preview", 2);
  EXPECT_EQ(Doc().Log(), (std::vector<std::string>{"SetValueAt Preview 1 @2 flag 1", "SetValueAt See Last Preview 1 @2 flag 1",
                                                   "NotifyChanged Preview @2"}));

  // The render: four work images and the kept preview.
  const long before = host::testing::NewImageCount();
  const long live = fxtest::LiveImages();
  fxtest::RunResult rendered = RunAt();
  ASSERT_TRUE(rendered.image);
  // Five images are made and two remain alive afterwards, so the output is one of the four work
  // images and the other three have been released by the time the run returns.
  EXPECT_EQ(host::testing::NewImageCount() - before, 5);
  EXPECT_EQ(fxtest::LiveImages() - live, 2);  // the output and the kept preview
  EXPECT_NE(rendered.image.get(), source.get());
  EXPECT_EQ(fxtest::PoisonPixels(*rendered.image), 0);

  // Then the kept preview itself, a copy of that render, every time.
  const Image* kept = nullptr;
  // The first pass shows that the kept image is a copy with the same bytes and not the rendered
  // object. The second shows that the same object is handed out again, with no new image made for
  // it.
  for (int i = 0; i < 2; ++i) {
    const long images = host::testing::NewImageCount();
    fxtest::RunResult shown = RunAt();
    ASSERT_TRUE(shown.image);
    EXPECT_EQ(host::testing::NewImageCount(), images);
    EXPECT_EQ(fxtest::Bytes(*shown.image), fxtest::Bytes(*rendered.image));
    EXPECT_NE(shown.image.get(), rendered.image.get());
    if (kept) {
      EXPECT_EQ(shown.image.get(), kept);
    }
    kept = shown.image.get();
  }
  h.Change("See Last Preview", 0);
  EXPECT_EQ(RunAt().image.get(), source.get());
}

// With nothing to show, the box is set back to 0 inside the same change, between the user's value
// and the notification. Hence three log entries at first, and two once a preview has been asked
// for and the box may stay on.
TEST_F(Meshwarp, SeeLastPreviewWithoutAPreviewTurnsItselfOff) {
  Doc().ClearLog();
  h.Change("See Last Preview", 1, 3);
  EXPECT_EQ(Doc().Log(), (std::vector<std::string>{"SetValueAt See Last Preview 1 @3 flag 1",
                                                   "SetValueAt See Last Preview 0 @3 flag 1",
                                                   "NotifyChanged See Last Preview @3"}));
  EXPECT_EQ(RunAt().image.get(), source.get());
  // A preview pressed but not rendered yet counts.
  Press("Preview");
  Doc().ClearLog();
  h.Change("See Last Preview", 1);
  EXPECT_EQ(Doc().Log().size(), 2u);
}

TEST_F(Meshwarp, AnAbortedPreviewIsNotKeptAndThePreviewStaysAskedFor) {
  LoadBend();
  Press("Preview");
  // Stopping after 5 of the 32 rows leaves the render unfinished. The run still reports success
  // but has no image, so a caller has to test the image and not just the result.
  fxtest::RunOptions abort = fxtest::Bands(3);
  abort.abort_after_rows = 5;
  fxtest::RunResult aborted = h.Run(abort);
  EXPECT_TRUE(aborted.ok);
  EXPECT_EQ(aborted.image, nullptr);
  // Nothing kept: the next request renders the preview after all.
  fxtest::RunResult rendered = RunAt(0, 3);
  ASSERT_TRUE(rendered.image);
  EXPECT_NE(rendered.image.get(), source.get());
  fxtest::RunResult shown = RunAt();
  ASSERT_TRUE(shown.image);
  EXPECT_EQ(fxtest::Bytes(*shown.image), fxtest::Bytes(*rendered.image));
}

// The kept preview is 48 x 32 and the new inputs are 40 x 24, so the viewed input passes through
// until a preview is made at the new size. The width and the pointer together tell the kept
// preview from the pass-through.
TEST_F(Meshwarp, AKeptPreviewOfAnotherSizeIsNotShown) {
  LoadShapes(BendShapes());
  ASSERT_TRUE(RenderPreview());
  ImagePtr smallSource = fxtest::TestPicture(40, 24);
  ImagePtr smallDest = OtherPicture(40, 24);
  Connect(*smallSource, *smallDest);
  EXPECT_EQ(RunAt().image.get(), smallSource.get());
  // A new preview replaces it.
  Press("Preview");
  fxtest::RunResult rendered = RunAt();
  ASSERT_TRUE(rendered.image);
  EXPECT_EQ(rendered.image->Width, 40);
  fxtest::RunResult shown = RunAt();
  ASSERT_TRUE(shown.image);
  EXPECT_EQ(shown.image->Width, 40);
  EXPECT_NE(shown.image.get(), smallSource.get());
}

// Three renders of the same shapes are compared: the draft made by "Preview", the document's own
// render, and a preview with the document flag set. The document render must differ from the draft
// and leave it in place, and the flagged preview must match the document render byte for byte.
TEST_F(Meshwarp, ADocumentRenderUsesFullQualityAndLeavesTheKeptPreview) {
  LoadBend();
  const ImagePtr draft = RenderPreview();
  ASSERT_TRUE(draft);
  const ImagePtr full = RenderBusy();
  ASSERT_TRUE(full);
  EXPECT_NE(fxtest::Bytes(*full), fxtest::Bytes(*draft));
  // The kept preview is still the draft.
  EXPECT_EQ(fxtest::Bytes(*RunAt().image), fxtest::Bytes(*draft));

  // With the document's full-quality flag, a preview is drawn as the
  // document renders.
  Doc().DocumentFlags = 0x10;
  const ImagePtr preview = RenderPreview();
  ASSERT_TRUE(preview);
  EXPECT_EQ(fxtest::Bytes(*preview), fxtest::Bytes(*full));
}

// The busy render uses up the request for a preview without keeping its result. The next editing
// request therefore has nothing to draw or show, and passes the source through without making an
// image.
TEST_F(Meshwarp, ADocumentRenderAlsoEndsAPendingPreview) {
  LoadBend();
  Press("Preview");
  ASSERT_TRUE(RenderBusy());
  // Nothing was kept, and no preview is rendered now.
  const long images = host::testing::NewImageCount();
  EXPECT_EQ(RunAt().image.get(), source.get());
  EXPECT_EQ(host::testing::NewImageCount(), images);
}

// ---- Sizes, keys and time

TEST_F(Meshwarp, ADestinationOfAnotherSizeShowsTheMismatchPictureAndLeavesTheKey) {
  // Time 1 would go to key 3 and bring the first x to 0.3. The sizes are checked before the key is
  // changed, so x stays at 0.2. The picture has the source's size, and it is drawn although the
  // abort flag is up.
  LoadShapes(KeyedShapes({1, 3}));
  ImagePtr wider = OtherPicture(49, 32);
  Connect(*source, *wider);
  Request request(1);  // key index 3
  Parameter* out = ProcessWithAbortRaised(h.Op(), request);
  ASSERT_NE(out, nullptr);
  ImagePtr picture(static_cast<Image*>(out));
  ImagePtr expected = fxtest::MakeImage(48, 32);
  fx::SizeMismatchPicture(*expected);
  EXPECT_EQ(fxtest::Bytes(*picture), fxtest::Bytes(*expected));
  EXPECT_FLOAT_EQ(WorkingX(), 0.2f);  // still key 1's shapes
}

TEST_F(Meshwarp, TheRequestTimeSelectsTheKeyWithinTheTable) {
  LoadShapes(KeyedShapes({1, 2, 3}));
  // With keys 1, 2 and 3 at x 0.2, 0.3 and 0.4, time 0.74 gives 1.48 steps, rounds to 1 and lands
  // on key 2, while 0.75 gives 1.5 and rounds up to key 3. Times before the start and NaN take the
  // first key, and huge times stop at the end of the table, where the last key's shapes still
  // hold.
  const struct {
    double time;
    float x;
  } cases[] = {{0.5, 0.3f},  {0, 0.2f},   {0.74, 0.3f}, {0.75, 0.4f}, {-5, 0.2f},
               {1e300, 0.4f}, {std::numeric_limits<double>::quiet_NaN(), 0.2f}, {0.2499, 0.2f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    RunAt(c.time);
    EXPECT_NEAR(WorkingX(), c.x, 1e-6);
  }
}

TEST_F(Meshwarp, SaveKeyAfterATimeOutsideTheTableSavesTheNearestEnd) {
  LoadShapes(BendShapes());
  // Time 4999.25 is 9998.5 steps, which would round to index 10000, one past the last key, and so
  // is held at 9999. Each case deletes its key again, which also shows that deleting uses the same
  // clamped index and leaves the next case an empty table.
  for (auto [time, key] : {std::pair{-5.0, 1}, std::pair{1e300, 9999}, std::pair{4999.25, 9999}}) {
    SCOPED_TRACE(time);
    RunAt(time);
    Press("Save Key", time);
    auto s = Saved();
    EXPECT_TRUE(s->keys.Exists(key));
    Press("DELETE Key", time);
    EXPECT_EQ(Saved()->keys.Count(), 0);
  }
}

TEST_F(Meshwarp, GoingToAKeyBlendsWithThisRequestsTimeFair) {
  // Index 2 lies a quarter of the way from key 1 to key 5. Smoothed by 3t² - 2t³ that is 0.1875 -
  // 0.03125 = 0.15625 of the 0.1 between the keys. With smoothing off, index 3 is half way and
  // gives 0.25.
  LoadShapes(KeyedShapes({1, 5}));
  h.Set("Time Fair", 1);
  RunAt(0.5);  // key index 2: a quarter of the way, smoothed
  EXPECT_NEAR(WorkingX(), 0.2f + 0.15625f * 0.1f, 1e-6);
  h.Set("Time Fair", 0);
  RunAt(1.0);  // key index 3: half way
  EXPECT_NEAR(WorkingX(), 0.25f, 1e-6);
}

// The buttons go to the shapes of the neighbouring key and also move the document's time to it:
// key 3 is time 1 and key 7 is time 3. The third press has no key to go to and logs no time.
TEST_F(Meshwarp, StepKeysMoveTheDocumentsTime) {
  LoadShapes(KeyedShapes({1, 3, 7}));
  RunAt(0);
  Doc().ClearLog();
  Press("Next Key >>][");
  Press("Next Key >>][");
  Press("Next Key >>][");  // past the last key: nothing
  EXPECT_NEAR(WorkingX(), 0.4f, 1e-6);
  Press("][<< Last Key");
  EXPECT_NEAR(WorkingX(), 0.3f, 1e-6);
  std::vector<std::string> times;
  for (const std::string& line : Doc().Log()) {
    if (line.starts_with("SetCurrentTime")) times.push_back(line);
  }
  EXPECT_EQ(times, (std::vector<std::string>{"SetCurrentTime 1", "SetCurrentTime 3", "SetCurrentTime 1"}));
  // The step is the last key change: a request at the key's time does not go
  // to the key again (which, with the key deleted, would blend 1 and 7).
  Press("DELETE Key");
  // Were the key looked up again, the straight blend of keys 1 and 7 at index 3 would be 0.2 + 0.2
  // * 2 / 6, about 0.267. The value 0.3 shows that the working set was left alone.
  RunAt(1);
  EXPECT_NEAR(WorkingX(), 0.3f, 1e-6);
}

// ---- Commands

TEST_F(Meshwarp, CopyAllThroughCopiesTheWorkingSetIntoEveryKeyOfItsSet) {
  LoadShapes(KeyedShapes({1, 3}));
  // Both sets now start at x 0.25, a value that neither key holds, so a key that has been
  // overwritten can be told from one that has not. After the source copy, key 3 must still have
  // 0.3 in its destination set.
  RunAt(0.5);  // key index 2: half way between the keys
  const auto keyX = [](const ShapeState& s, int key, int set) { return s.keys[key][set].front()->points[0].x; };
  Press("Copy All Through S");
  {
    auto s = Saved();
    EXPECT_NEAR(keyX(*s, 1, kSourceSet), 0.25f, 1e-6);
    EXPECT_NEAR(keyX(*s, 3, kSourceSet), 0.25f, 1e-6);
    EXPECT_NEAR(keyX(*s, 3, kDestSet), 0.3f, 1e-6);
  }
  Press("Copy All Through D");
  EXPECT_NEAR(keyX(*Saved(), 3, kDestSet), 0.25f, 1e-6);
}

TEST_F(Meshwarp, KillAllActsOnlyWhenConfirmedAndThenUnconfirms) {
  LoadShapes(KeyedShapes({1, 3}));
  RunAt(0);
  Press("Kill All");
  EXPECT_EQ(PairsAndKeys(), (std::pair{1, 2}));

  // Not while the document renders.
  h.Change("Confirm Kill", 1);
  // Confirmation is given but the document is rendering, so the press is ignored. The confirmation
  // survives it: the press after the flag is lowered works without ticking the box again, and that
  // one clears the box.
  Doc().DocumentBusy = 1;
  Press("Kill All");
  Doc().DocumentBusy = 0;
  EXPECT_EQ(PairsAndKeys(), (std::pair{1, 2}));

  Doc().ClearLog();
  Press("Kill All", 4);
  EXPECT_EQ(PairsAndKeys(), (std::pair{0, 0}));
  EXPECT_EQ(Doc().Log(), (std::vector<std::string>{"SetValueAt Kill All 1 @4 flag 1",
                                                   "SetValueAt Confirm Kill 0 @4 flag 1", "NotifyChanged Kill All @4"}));
}

// Kill All empties the shapes and keys but not the finished picture, so the next request still
// shows the preview rendered from shapes that are gone.
TEST_F(Meshwarp, KillAllKeepsTheLastPreview) {
  LoadBend();
  const ImagePtr rendered = RenderPreview();
  ASSERT_TRUE(rendered);
  h.Change("Confirm Kill", 1);
  Press("Kill All");
  const ImagePtr shown = RunAt().image;
  ASSERT_TRUE(shown);
  EXPECT_EQ(fxtest::Bytes(*shown), fxtest::Bytes(*rendered));
}

// ---- The render

TEST_F(Meshwarp, RenderModesUseTheMaskGroupOnlyWhenMasking) {
  LoadShapes(BendShapes(3));
  h.Set("G3 S to D Move", 1);
  // The pair sits in group 3, so its move slider is the one set above. Each call sets both
  // controls itself, because the order in which the two arguments of a comparison are evaluated is
  // not fixed.
  const auto render = [&](int mode, int maskGroup) {
    h.Set("Render Mode", mode);
    h.Set("Mask Group", maskGroup);
    return fxtest::Bytes(*RenderBusy());
  };
  EXPECT_EQ(render(0, 3), render(0, 0));  // "Image (Normal)"
  EXPECT_EQ(render(3, 3), render(3, 0));  // "Wires"
  EXPECT_NE(render(3, 0), render(0, 0));
  EXPECT_NE(render(1, 3), render(0, 3));  // "Mask in Alpha" masks by group 3's outline
  EXPECT_NE(render(2, 3), render(1, 3));  // "Mask Image on Black"
}

TEST_F(Meshwarp, TheSameRenderForEveryBandCount) {
  LoadBend();
  h.Set("Under Sample", 4);
  h.Set("Warp Direction", 2);
  h.Set("M0 S to D Mix", 0.6);
  const Bytes one = fxtest::Bytes(*RenderBusy(1));
  // Bands must not show in the result. 3 and 7 do not divide the 32 rows evenly, and 32 is as many
  // bands as there are rows.
  for (int bands : {3, 7, 32}) EXPECT_EQ(fxtest::Bytes(*RenderBusy(bands)), one) << bands << " bands";
}

TEST_F(Meshwarp, ASavedFlowRendersTheSameAfterItIsLoaded) {
  LoadBend();
  h.Set("Warp Direction", 2);
  h.Set("M0 S to D Mix", 0.5);
  h.Set("Under Sample", 3);
  const ImagePtr before = RenderBusy();
  ASSERT_TRUE(before);

  MemoryStream out;
  std::string error;
  ASSERT_TRUE(SaveFlow(out, {&h.Op()}, &error)) << error;
  MemoryStream in(out.Bytes());
  // Declared before the loaded flow, so the flow and its operators are destroyed first and do not
  // outlive the document they were given.
  CPipelineDoc document;
  LoadedFlow flow = LoadFlow(in, &document, ClassRegistry);
  ASSERT_TRUE(flow.Complete()) << flow.error;
  Operator& loaded = *flow.operators[0].op;
  loaded.FindInput("S(ource)")->Connect(source.get());
  loaded.FindInput("D(est)")->Connect(dest.get());
  // The reference picture came from a busy render, so this one has to be busy as well, or the
  // loaded operator would hand back its source.
  document.DocumentBusy = 1;
  Request request(0);
  ASSERT_TRUE(RunRequest(loaded, request));
  // The picture is read but left with the request, so it is valid for as long as the request
  // lives.
  const auto* after = static_cast<const Image*>(request.OutputData(loaded.Outputs()[0].get()));
  ASSERT_TRUE(after);
  // The curves come back in the reverse order; the picture is the same.
  EXPECT_EQ(fxtest::Bytes(*after), fxtest::Bytes(*before));
}

TEST_F(Meshwarp, SaveWritesTheShapesBetweenTheHostStateAndTheTrailer) {
  LoadShapes(BendShapes());
  const Bytes record = h.Save();
  const Bytes state = HostState();
  Bytes expected = Word(kClassId);
  expected.insert(expected.end(), state.begin(), state.end());
  const Bytes n = Word(static_cast<std::uint32_t>(SavedText().size()));
  expected.insert(expected.end(), n.begin(), n.end());
  const std::string saved = SavedText();
  expected.insert(expected.end(), saved.begin(), saved.end());
  // Written as a number rather than through FourCC, as a check independent of the helper: lowest
  // byte first it reads 45 6E 64 43, the letters E, n, d, C.
  const Bytes trailer = Word(0x43646E45);
  expected.insert(expected.end(), trailer.begin(), trailer.end());
  EXPECT_EQ(record, expected);
  EXPECT_EQ(Saved()->working().source.size(), 3);

  // Of the two forced results 3 comes back as 1 and 2 as 0, which is the lowest bit of each. The
  // variable starts at 7 so that a Save that returns nothing would show.
  for (auto [forced, returned] : {std::pair{3u, 1u}, std::pair{2u, 0u}}) {
    host::testing::ForceSaveResult(forced);
    std::uint32_t r = 7;
    h.Save(&r);
    // Ends the forced result, which is set for the host as a whole and would otherwise reach later
    // saves.
    host::testing::ForceSaveResult(std::nullopt);
    EXPECT_EQ(r, returned);
  }
}

TEST_F(Meshwarp, WithoutAShapeStateTheRecordStillLoadsAndTheSourcePassesThrough) {
  // Built before the failure is armed, so that its own allocations are not counted.
  const Bytes record = RecordWith(BendShapes());
  // The factory's allocation, then the shape state's.
  fxtest::FailNothrowAllocation(2);
  fxtest::LoadResult loaded = h.Load(record);
  // A count of zero shows that the planned failure was really reached. Without this check the test
  // could pass with a shape state in place.
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  fxtest::FailNothrowAllocation(0);
  ASSERT_TRUE(loaded.op) << loaded.error;
  // The shape text is read past even though there is no state to put it in; otherwise whatever
  // follows this record in a flow would be read from the wrong place.
  EXPECT_EQ(loaded.bytes_left, 0u);

  Operator& op = *loaded.op;
  op.FindInput("S(ource)")->Connect(source.get());
  op.FindInput("D(est)")->Connect(dest.get());
  // Each control that notifies is changed to 1 in turn, so the commands and options all run once
  // without a shape state. The test's own reference to the number is released after each change.
  for (const auto& input : op.Inputs()) {
    if (input->Tags().Has(InpNotify.code)) {
      auto* one = new Number(1);
      EXPECT_TRUE(ChangeInput(op, *input, one, 0));
      one->Recycle();
    }
  }
  for (int busy : {0, 1}) {
    h.Doc().DocumentBusy = busy;
    Request request(0);
    ASSERT_TRUE(RunRequest(op, request));
    EXPECT_EQ(request.OutputData(op.Outputs()[0].get()), source.get());
  }
  // Save writes no shapes.
  MemoryStream stream;
  {
    CArchive archive(stream, CArchive::Mode::Store);
    op.Save(&archive, nullptr);
  }
  const Bytes& bytes = stream.Bytes();
  ASSERT_GE(bytes.size(), 8u);
  // An empty shape text is stored as a length of zero, followed directly by the trailer, so the
  // record keeps its usual layout.
  EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), (Bytes{0, 0, 0, 0, 'E', 'n', 'd', 'C'}));
}

TEST_F(Meshwarp, ADamagedShapeTextLoadsWhatCameBeforeAndIsNoted) {
  std::string text = BendShapes();
  // The cut is made before the record is built, so the length word matches the shortened text. The
  // damage is therefore in the text alone, and the archive can be read to its exact end.
  text.resize(text.size() - 20);
  const Bytes record = RecordWith(text);
  MemoryStream stream(record);
  CArchive archive(stream, CArchive::Mode::Load);
  // The class id is consumed first because Create is handed an archive that stands just behind it,
  // at the host state.
  ASSERT_EQ(archive.ReadWord(), kClassId);
  std::string error;
  std::unique_ptr<Operator> op = const_cast<Registry&>(h.Class()).Create(&archive, nullptr, &h.Doc(), &error);
  ASSERT_TRUE(op) << error;
  // Bytes may wait in the archive's buffer or in the stream, so both are added; zero means the
  // whole record was used up.
  EXPECT_EQ(archive.BufferedBytes() + stream.Remaining(), 0u);
  EXPECT_EQ(archive.Notes().size(), 1u);
  // A whole text is not noted.
  MemoryStream good(RecordWith(BendShapes()));
  CArchive whole(good, CArchive::Mode::Load);
  whole.ReadWord();
  ASSERT_TRUE(const_cast<Registry&>(h.Class()).Create(&whole, nullptr, &h.Doc(), &error));
  EXPECT_TRUE(whole.Notes().empty());
}

TEST(MeshwarpPinned, HashesOfTheTestPicture) {
  ShapeState bend;
  AddLinePair(bend, {0, 0}, {1, 0}, {0, 0}, {1, 0});
  AddLinePair(bend, {0.2f, 0.5f}, {0.8f, 0.5f}, {0.3f, 0.7f}, {0.7f, 0.35f});
  struct Case {
    bool shapes;
    std::uint64_t hash;
  };
  const ImagePtr picture = fxtest::TestPicture(96, 64);
  // The hashes stand for the exact pixels, with and without shapes, and must come out the same on
  // one band and on seven. A deliberate change to the rendering needs new values here; a change
  // meant to keep the picture must leave them.
  for (const Case& c : {Case{false, 1712618707218821814u}, Case{true, 5040369136904979564u}}) {
    for (int bands : {1, 7}) {
      // A new rig for each run, so that no shapes, panel values or kept preview carry over from
      // the one before.
      Rig m;
      m.Connect(*picture, *picture);
      if (c.shapes) {
        m.LoadShapes(ShapeText(bend));
        m.h.Set("G0 S to D Move", 1);
      }
      const ImagePtr out = m.RenderBusy(bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << "shapes " << c.shapes << ", " << bands << " bands";
    }
  }
}

// ---- Editing in the preview

// The operator shown in a preview of 720 x 576 view pixels (symbol scale
// 720), the tool bar brought home; positions in image fractions with y up.
struct Editing : ::testing::Test, Rig {
  Editing() { Show(); }
  void Show() {
    // The view is placed and given its picture before the operator is shown. The redraws on both
    // sides of the button leave the bar drawn at its home position, which ChooseTool takes for
    // granted when it computes where to click.
    view.Place(source->Width, source->Height, 0, 0, 720, 576);
    fxtest::RunResult shown = RunAt();
    view.SetPicture(shown.image.get());
    view.Show(h.Op());
    view.Redraw();
    Press("GET TOOL BAR");
    view.Redraw();
  }
  // Shape positions count y upwards and the view counts it downwards, so y is turned over here and
  // in each release and move. Tests can then use the same numbers for clicks and for saved points.
  std::uint32_t Down(Vec2 p) { return view.Press(p.x, 1 - p.y); }
  void Up(Vec2 p) { view.Release(p.x, 1 - p.y); }
  void Click(Vec2 p) {
    Down(p);
    Up(p);
  }
  void Drag(Vec2 from, Vec2 to) {
    Down(from);
    // The pointer passes through the midpoint first, so a drag consists of two moves and the
    // second starts from a state the first has changed.
    view.Move((from.x + to.x) / 2, 1 - (from.y + to.y) / 2);
    view.Move(to.x, 1 - to.y);
    Up(to);
  }
  void ChooseTool(int tool) {
    // Tool numbers in the order of their buttons, 48 pixels apart with the first centred at 30.
    // Tool 10 is at index 8, so the click goes to x = 30 + 8 * 48 = 414 of 720. A number not in
    // the list, such as 5, would give a position beyond the last button.
    const int bar[] = {1, 2, 3, 4, 0, 6, 7, 9, 10, 11, 12};
    const int k = static_cast<int>(std::find(std::begin(bar), std::end(bar), tool) - std::begin(bar));
    Click({(30.0f + 48.0f * static_cast<float>(k)) / 720, 1 - 30.0f / 576});
  }
  void DrawCurve(std::initializer_list<Vec2> anchors) {
    // Each click adds an anchor. Choosing tool 2 afterwards ends the drawing, so the curve is
    // complete when this returns.
    ChooseTool(10);
    for (Vec2 a : anchors) Click(a);
    ChooseTool(2);
  }
  // The saved curve of the set whose first anchor lies at p.
  static const Curve* At(const ShapeState& s, int set, Vec2 p) {
    // Compares the first point with a small tolerance, because clicked positions go through view
    // pixels and floats. The result points into the given state and lives no longer than it; null
    // means that no curve starts there.
    for (const Curve& c : s.working()[set]) {
      if (c.count() > 0 && std::fabs(c.points[0].x - p.x) < 1e-5f && std::fabs(c.points[0].y - p.y) < 1e-5f) return &c;
    }
    return nullptr;
  }

  // A member of the fixture itself, so it is destroyed before the rig and its operator, which its
  // control is attached to.
  PreviewView view{720, 576};
};

TEST_F(Editing, EachViewGetsOneControlAttachedToTheOperator) {
  const long made = host::testing::ObjectCreations();
  view.Show(h.Op());
  PreviewView other(64, 48);
  other.Show(h.Op());
  // Showing the operator again in the first view makes nothing new, and the second view makes one
  // control of its own, so one creation is expected in all.
  EXPECT_EQ(host::testing::ObjectCreations() - made, 1);
  ASSERT_EQ(view.Controls().size(), 1u);
  ASSERT_EQ(other.Controls().size(), 1u);
  EXPECT_EQ(view.Controls()[0]->AttachedOperator, &h.Op());
  EXPECT_EQ(view.Controls()[0]->Document, &Doc());
  EXPECT_NE(view.Controls()[0], other.Controls()[0]);
}

TEST_F(Editing, ACurveDrawnInThePreviewIsSavedWithItsPartnerAndWarps) {
  DrawCurve({{0.2f, 0.5f}, {0.5f, 0.5f}, {0.8f, 0.5f}});
  // Pull the source's middle anchor up.
  Drag({0.5f, 0.5f}, {0.5f, 0.7f});
  auto saved = Saved();
  ASSERT_EQ(saved->working().source.size(), 1);
  ASSERT_EQ(saved->working().dest.size(), 1);
  const Curve& s = *saved->working().source.front();
  const Curve& d = *saved->working().dest.front();
  // Three anchors and two handles for each of the two segments make 7 points, so index 3 is the
  // middle anchor. The first handle lies a third of the way from 0.2 to 0.5, at 0.3. The drag must
  // have moved the source curve and left its partner at y 0.5.
  ASSERT_EQ(s.count(), 7);
  EXPECT_EQ(s.partnerId, d.id);
  EXPECT_NEAR(s.points[3].y, 0.7f, 1e-5);
  EXPECT_NEAR(d.points[3].y, 0.5f, 1e-5);
  EXPECT_NEAR(d.points[1].x, 0.3f, 1e-5);

  h.Set("G0 S to D Move", 1);
  const Bytes one = fxtest::Bytes(*RenderBusy(1));
  EXPECT_NE(one, fxtest::Bytes(*source));
  for (int bands : {3, 7}) EXPECT_EQ(fxtest::Bytes(*RenderBusy(bands)), one) << bands << " bands";
}

TEST_F(Editing, TheNewCurveToolThenToolOneThenPickPairsNothing) {
  for (bool withShapes : {false, true}) {
    SCOPED_TRACE(withShapes);
    if (withShapes) {
      LoadShapes(BendShapes());
      Show();
    }
    // The drawing tool is chosen and left without a click. No empty curve or half of a pair may
    // remain, so the counts stay at 0, or at the three pairs that were loaded.
    ChooseTool(10);
    ChooseTool(1);
    ChooseTool(2);
    auto s = std::make_unique<ShapeState>();
    EXPECT_TRUE(ReadShapes(*s, SavedText()));
    EXPECT_EQ(s->working().source.size(), withShapes ? 3 : 0);
    EXPECT_EQ(s->working().dest.size(), withShapes ? 3 : 0);
  }
}

TEST_F(Editing, ACurveBeingDrawnIsFinishedBeforeAnotherKeysShapesReplaceIt) {
  LoadShapes(KeyedShapes({1, 3}));
  Show();
  ChooseTool(10);
  Click({0.3f, 0.2f});
  Click({0.7f, 0.2f});  // still drawing
  // Going to key 3 replaces the working set, so the open curve is finished first and put into the
  // keys as well. Otherwise the line just drawn would be lost with the old working set.
  RunAt(1);             // key index 3
  auto s = Saved();
  EXPECT_EQ(s->working().source.size(), 2);
  EXPECT_EQ(s->working().dest.size(), 2);
  EXPECT_EQ(s->keys.Count(), 2);
  EXPECT_EQ(s->keys[3].source.size(), 2);
  EXPECT_NE(At(*s, kSourceSet, {0.3f, 0.2f}), nullptr);
  EXPECT_NE(At(*s, kDestSet, {0.3f, 0.2f}), nullptr);
}

TEST_F(Editing, AViewChangeLeavesNoCurveForTheAddPointTool) {
  LoadShapes(BendShapes());
  Show();
  Click({0.2f, 0.5f});  // picks the middle source curve
  h.Change("View and Move", 1);
  ChooseTool(1);
  Click({0.9f, 0.6f});
  auto s = Saved();
  ASSERT_NE(At(*s, kSourceSet, {0.2f, 0.5f}), nullptr);
  // Four points are one segment. Had the click added an anchor to the curve picked in the other
  // view, one of the two counts would be 7.
  EXPECT_EQ(At(*s, kSourceSet, {0.2f, 0.5f})->count(), 4);
  EXPECT_EQ(At(*s, kDestSet, {0.3f, 0.7f})->count(), 4);
}

TEST_F(Editing, CommandsActOnTheCurvePickedInThePreview) {
  LoadShapes(BendShapes());
  Show();
  Click({0.2f, 0.5f});  // the middle source curve
  // The destination partner started at (0.3, 0.7). It must now start and end where the source
  // does, and no curve may remain at the old start.
  Press("Make Destination look like Source");
  auto s = Saved();
  const Curve* d = At(*s, kDestSet, {0.2f, 0.5f});
  ASSERT_NE(d, nullptr);
  EXPECT_NEAR(d->points[3].x, 0.8f, 1e-5);
  EXPECT_EQ(At(*s, kDestSet, {0.3f, 0.7f}), nullptr);

  h.Change("Current Group", 4);
  Click({0.2f, 0.5f});
  Press("Picked To Group");
  // Assigning the new state frees the old one, so the curve pointer obtained above is no longer
  // valid from here on.
  s = Saved();
  EXPECT_EQ(At(*s, kSourceSet, {0.2f, 0.5f})->group, 4);
  EXPECT_EQ(At(*s, kDestSet, {0.2f, 0.5f})->group, 4);
  EXPECT_EQ(At(*s, kSourceSet, {0, 0})->group, 0);

  // Copy Current Through: an edit of the current curve goes into the keys.
  Press("Save Key");
  Drag({0.8f, 0.5f}, {0.8f, 0.6f});
  Press("Copy Current Through");
  s = Saved();
  ASSERT_TRUE(s->keys.Exists(1));
  const Curve* keyed = At(*s, kSourceSet, {0.2f, 0.5f});
  ASSERT_NE(keyed, nullptr);
  // Curves are matched between the working set and a key by id, as the edit has changed positions.
  // The key was saved before the drag, so a y of 0.6 in it can come only from the copy, while the
  // partner keeps 0.5.
  const Curve* inKey = FindCurveById(s->keys[1].source, keyed->id);
  ASSERT_NE(inKey, nullptr);
  EXPECT_NEAR(inKey->points[3].y, 0.6f, 1e-5);
  EXPECT_NEAR(FindCurveById(s->keys[1].dest, keyed->partnerId)->points[3].y, 0.5f, 1e-5);

  // "Undo" takes back the last drag.
  Drag({0.8f, 0.6f}, {0.9f, 0.9f});
  Press("Undo");
  // The temporary state lasts to the end of the full expression, which is long enough to read the
  // point from it. The value 0.6 is that of the earlier drag, so one step was undone and not two.
  EXPECT_NEAR(At(*Saved(), kSourceSet, {0.2f, 0.5f})->points[3].y, 0.6f, 1e-5);
}

TEST_F(Editing, GetToolBarBringsTheDraggedBarHome) {
  // Takes the first polygon of a fresh redraw as the first button; older calls are cleared so that
  // they cannot be mistaken for it. If nothing is drawn the result is (-1, -1), which matches none
  // of the expected positions.
  const auto firstButton = [this] {
    view.Dc().ClearCalls();
    view.Redraw();
    for (const DrawContext::Call& call : view.Dc().Calls()) {
      if (call.kind == DrawContext::Call::Kind::kPolygon) return call.points[0];
    }
    return CPoint{-1, -1};
  };
  // The first button's lower-left corner, 30 pixels right of and below the
  // view's corner, less half a button.
  EXPECT_EQ(firstButton().x, 6);
  EXPECT_EQ(firstButton().y, 49);
  // Pressed at x = 30 - 26 = 4, left of the first button's edge at 6, so the press takes hold of
  // the bar and not of a tool.
  Drag({(30.0f - 26.0f) / 720, 1 - 30.0f / 576}, {0.5f, 0.5f});
  EXPECT_EQ(firstButton().x, 360);
  Press("GET TOOL BAR");
  EXPECT_EQ(firstButton().x, 6);
}

TEST_F(Editing, TheDrawingOverThePreviewIsPinned) {
  const ImagePtr picture = fxtest::TestPicture(96, 64);
  Connect(*picture, *picture);
  Show();
  struct Case {
    bool shapes;
    std::uint64_t hash;
  };
  // The cases share one fixture and their order matters: the bare tool bar is hashed first, then
  // the shapes are loaded. The drag before the second hash brings the drawing of a picked and
  // edited curve into it.
  for (const Case& c : {Case{false, 7487897566987869110u}, Case{true, 9450286291611960403u}}) {
    if (c.shapes) {
      LoadShapes(BendShapes());
      h.Set("Draw Arrows", 1);
      Show();
      Drag({0.8f, 0.5f}, {0.8f, 0.55f});
    }
    view.Redraw();
    EXPECT_EQ(fxtest::ImageHash(view.Bitmap()), c.hash) << "shapes " << c.shapes;
  }
}

TEST_F(Editing, WithoutAShapeStateThePreviewGetsAControlThatDoesNothing) {
  // A record without keys, whose loading makes no other allocation first.
  const Bytes record = Rig().RecordWith(BendShapes());
  fxtest::FailNothrowAllocation(2);  // the factory's, then the shape state's
  fxtest::LoadResult loaded = h.Load(record);
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  fxtest::FailNothrowAllocation(0);
  ASSERT_TRUE(loaded.op);
  PreviewView other(720, 576);
  other.Show(*loaded.op);
  ASSERT_EQ(other.Controls().size(), 1u);
  other.Dc().ClearCalls();
  other.Redraw();
  EXPECT_EQ(other.Press(0.2f, 0.5f), 0u);
  other.Release(0.2f, 0.5f);
  // The control exists but draws nothing on a redraw and nothing on a click, and the press above
  // returns 0. The earlier calls were cleared, so an empty list covers both.
  EXPECT_TRUE(other.Dc().Calls().empty());
}

}  // namespace
}  // namespace meshwarp
