/*
 * Drives the reactions of frame/notify.h through a small operator and compares the document's log,
 * line by line, with what each notification should cause. A test changes an input with Change,
 * which reaches React through NotifyChanged, and then reads the log, the undo steps or the inputs'
 * keys. Render runs Process, which consumes the button's flag and remembers the level for the
 * action that needs it. The log keeps the order of events, so a value set outside its undo step or
 * a missing base call fails the comparison.
 */
#include "frame/notify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "host/host.h"
#include "host/testing/failing_new.h"

namespace {

using ::testing::ElementsAre;

// An operator with every kind of reaction: a flag button, a reset with an
// undo label, a preset matrix without one, an entry of a combo that resets,
// an action of its own, and a notifying input that nothing handles.
class Notifier : public fx::FrameOperator {
 public:
  Notifier(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    Level   = Slider  ("Level",   "Leve").Default(0.5);
    Size    = Slider  ("Size",    "Size").Default(2);
    Centre  = PointIn ("Centre",  "Cent", CrossHairControl).Default(0.5, 0.5);
    Demos   = Combo   ("Demos",   "Demo", {"NO CHANGE", "Big", "Small"}).Notify().With(Tag10030001(0));
    // The label is empty, so log lines for this input have two spaces in a row, as in "SetValueAt
    // 1 @0 flag 1".
    Mode    = Combo   ("",        "Mode", {"Off", "On", "Reset mode"}).Notify().With(Tag10030001(0));
    Restart = Button  ("Restart", "Rest");
    Reset   = Button  ("Reset",   "Rset");
    Match   = Button  ("Match",   "Mtch");
    Plain   = Slider  ("Plain",   "Plai").Notify();
    Out     = ImageOut("Output");
    EndConstruction(archive);
  }

  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }
  void Process(Request* request) override {
    // Cleared as it is counted, so a later render without a new press adds nothing to restarts.
    if (RestartFlag.Raised()) {
      RestartFlag.Clear();
      ++restarts;
    }
    // Kept because MatchSize runs from a notification, where there is no request to read Level
    // from.
    last_level = fx::NumberOf(request, Level);
  }

  Input *Level, *Size, *Centre, *Demos, *Mode, *Restart, *Reset, *Match, *Plain;
  Output* Out;
  fx::ButtonFlag RestartFlag;
  int restarts = 0;
  double last_level = 0;

 private:
  // Size takes the level of the last render.
  void MatchSize(fx::ValueSetter& setter, Input*, Parameter*) { setter.Set(Size, last_level); }

  // The initializers of these static tables see only members declared above them, so the tables
  // stay below the inputs, RestartFlag and MatchSize, and kReactions comes last. The values are
  // set, and logged, in the order listed.
  static constexpr fx::Set<Notifier> kReset[] = {
      fx::Value(&Notifier::Level, 0.5),
      fx::PointValue(&Notifier::Centre, 0.5, 0.5),
      fx::Value(&Notifier::Size, 2),
      fx::Value(&Notifier::Demos, 0).Flag(0),
  };
  static constexpr fx::Set<Notifier> kModeReset[] = {
      fx::Value(&Notifier::Mode, 0),
      fx::Value(&Notifier::Level, 0.25),
  };
  static constexpr fx::PresetRow<Notifier> kDemos[] = {
      //                  "Big"  "Small"
      {&Notifier::Level, {0.9,   0.1}},
      {&Notifier::Size,  {fx::kBlank, 1}},
  };
  // React stops at the first match. Mode matches for entry 2 alone, and Plain has no row, so that
  // the path without a reaction can be tested too.
  static constexpr fx::Reaction<Notifier> kReactions[] = {
      {.input = &Notifier::Restart, .flag = &Notifier::RestartFlag},
      {.input = &Notifier::Reset, .undo_label = "Reset", .values = kReset},
      {.input = &Notifier::Demos, .presets = kDemos},
      {.input = &Notifier::Mode, .entry = 2, .undo_label = "Mode reset", .values = kModeReset},
      {.input = &Notifier::Match, .undo_label = "Match", .action = &Notifier::MatchSize},
  };
};

// Creates the operator through its registration and attaches it to a document. The order of the
// members matters: op is made from registry and document, n refers to *op, and destruction in
// reverse order ends the operator before the document it points to.
struct NotifyTest : ::testing::Test {
  Registry registry{nullptr, "NotifierPlugIn", {RegFactory(&fx::CreateOperator<Notifier>), RegClassId(0x80010002)}};
  CPipelineDoc document;
  std::unique_ptr<Operator> op = registry.Create(nullptr, nullptr, &document);
  Notifier& n = static_cast<Notifier&>(*op);

  // A user's change of a notifying input, then the log from there on.
  const std::vector<std::string>& Change(Input* input, double value, double time = 0) {
    // Each call starts with an empty log, so a result has to be compared before the next change is
    // made.
    document.ClearLog();
    auto* number = new Number(value);
    EXPECT_TRUE(ChangeInput(n, *input, number, time));
    number->Recycle();
    return document.Log();
  }
  void Render() {
    // A failed ASSERT_TRUE leaves only Render; the calling test goes on.
    Request request;
    ASSERT_TRUE(RunRequest(n, request));
  }
};

TEST_F(NotifyTest, BusyDocumentDropsEveryNotification) {
  // The value 2 used below would pick the "Small" column of Demos and the reset entry of Mode, so
  // those reactions would show in the log if the busy check came too late.
  document.DocumentBusy = 1;
  for (Input* input : {n.Restart, n.Reset, n.Demos, n.Mode, n.Match, n.Plain}) {
    SCOPED_TRACE(input->Label());
    // Only the user's own change reaches the document.
    EXPECT_THAT(Change(input, 2, 4), ElementsAre("SetValueAt " + input->Label() + " 2 @4 flag 1"));
  }
  EXPECT_TRUE(document.UndoSteps().empty());
  Render();
  // A flag raised while the document was busy would have been counted by the render just done.
  EXPECT_EQ(n.restarts, 0);
}

TEST_F(NotifyTest, ResetSetsEveryValueAtTheNotifiedTimeInOneUndoStep) {
  const long live = Parameter::LiveCount();
  EXPECT_THAT(Change(n.Reset, 1, 12.5),
              ElementsAre("SetValueAt Reset 1 @12.5 flag 1", "StartUndo Reset", "SetValueAt Level 0.5 @12.5 flag 1",
                          "SetValueAt Centre 0.5,0.5 @12.5 flag 1", "SetValueAt Size 2 @12.5 flag 1",
                          "SetValueAt Demos 0 @12.5 flag 0", "EndUndo 1", "NotifyChanged Reset @12.5"));
  ASSERT_EQ(document.UndoSteps().size(), 1u);
  EXPECT_EQ(document.UndoSteps()[0].label, "Reset");
  // The four rows of kReset. The press of Reset itself is logged before StartUndo and is not part
  // of the step.
  EXPECT_EQ(document.UndoSteps()[0].changes.size(), 4u);
  EXPECT_FALSE(document.UndoSteps()[0].open);
  // The keys are the input's own; the temporaries are gone.
  EXPECT_EQ(Parameter::LiveCount(), live);
  ASSERT_EQ(n.Centre->Keys().size(), 1u);
  EXPECT_EQ(n.Centre->Keys()[0].time, 12.5);
  EXPECT_EQ(n.Centre->PointAt(12.5), (std::pair{0.5f, 0.5f}));
}

TEST_F(NotifyTest, PresetEntriesSetTheirColumnWithoutUndoStep) {
  // 2.9 is truncated to entry 2, which reads cells[1] of each row: Level 0.1 and Size 1. Rounding
  // would give entry 3 and set nothing.
  EXPECT_THAT(Change(n.Demos, 2.9, 3),
              ElementsAre("SetValueAt Demos 2.9 @3 flag 1", "SetValueAt Level 0.1 @3 flag 1",
                          "SetValueAt Size 1 @3 flag 1", "NotifyChanged Demos @3"));
  // A blank cell leaves the input alone.
  EXPECT_THAT(Change(n.Demos, 1, 3), ElementsAre("SetValueAt Demos 1 @3 flag 1", "SetValueAt Level 0.9 @3 flag 1",
                                                 "NotifyChanged Demos @3"));
  // Entries without values: nothing set, no undo step, the base still called.
  for (double entry : {0.0, 3.0, -1.0, 1e300}) {
    SCOPED_TRACE(entry);
    // The two lines are the change itself and the base call. Entries 0 and -1 fail the lower bound
    // in React; 3 passes both bounds, but cells[2] is empty in each row.
    EXPECT_EQ(Change(n.Demos, entry).size(), 2u);
    EXPECT_EQ(document.Log().back(), "NotifyChanged Demos @0");
  }
  EXPECT_TRUE(document.UndoSteps().empty());
}

TEST_F(NotifyTest, ComboEntryResetsOnlyForItsEntry) {
  EXPECT_THAT(Change(n.Mode, 1), ElementsAre("SetValueAt  1 @0 flag 1", "NotifyChanged  @0"));
  // Setting Mode back to 0 from inside the reaction does not notify again: the log holds one
  // NotifyChanged, for the user's change.
  EXPECT_THAT(Change(n.Mode, 2), ElementsAre("SetValueAt  2 @0 flag 1", "StartUndo Mode reset",
                                             "SetValueAt  0 @0 flag 1", "SetValueAt Level 0.25 @0 flag 1",
                                             "EndUndo 1", "NotifyChanged  @0"));
}

TEST_F(NotifyTest, PressesRaiseOneFlagThatTheNextRenderConsumes) {
  for (int press = 0; press < 3; ++press) {
    EXPECT_THAT(Change(n.Restart, 1), ElementsAre("SetValueAt Restart 1 @0 flag 1", "NotifyChanged Restart @0"));
  }
  EXPECT_TRUE(n.RestartFlag.Raised());
  Render();
  EXPECT_EQ(n.restarts, 1);
  EXPECT_FALSE(n.RestartFlag.Raised());
  // No press came in between, so the count stays at 1.
  Render();
  EXPECT_EQ(n.restarts, 1);
}

TEST_F(NotifyTest, OwnActionSetsInsideItsUndoStep) {
  auto* level = new Number(0.75);
  // Set directly and not through Change, as Level has no reaction. The render that follows copies
  // 0.75 into last_level; without it MatchSize would set Size to 0.
  n.Level->SetValueAt(level, 0, 1);
  level->Recycle();
  Render();
  EXPECT_THAT(Change(n.Match, 1, 2), ElementsAre("SetValueAt Match 1 @2 flag 1", "StartUndo Match",
                                                 "SetValueAt Size 0.75 @2 flag 1", "EndUndo 1",
                                                 "NotifyChanged Match @2"));
}

TEST_F(NotifyTest, UnhandledInputReachesOnlyTheBase) {
  // With no matching row the loop in React ends without acting, and the base call after it still
  // runs.
  EXPECT_THAT(Change(n.Plain, 7, 1), ElementsAre("SetValueAt Plain 7 @1 flag 1", "NotifyChanged Plain @1"));
}

TEST_F(NotifyTest, TemporaryThatCannotBeAllocatedIsSkipped) {
  const long live = Parameter::LiveCount();
  // Change allocates its own Number with plain new, so the count starts in ValueSetter: first the
  // Number for Level, then the Point for Centre, which fails.
  fxtest::FailNothrowAllocation(2);  // the second value's temporary
  EXPECT_THAT(Change(n.Reset, 1, 5),
              ElementsAre("SetValueAt Reset 1 @5 flag 1", "StartUndo Reset", "SetValueAt Level 0.5 @5 flag 1",
                          "SetValueAt Size 2 @5 flag 1", "SetValueAt Demos 0 @5 flag 0", "EndUndo 1",
                          "NotifyChanged Reset @5"));
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  EXPECT_TRUE(n.Centre->Keys().empty());
  EXPECT_EQ(Parameter::LiveCount(), live);
}

}  // namespace
