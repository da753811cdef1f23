// The engine's step and driver, through a small test operator: motion,
// lifetime, restart and preroll, aborts, seeding, and the same picture for
// any band count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/crt.h"
#include "host/testing/harness.h"
#include "shared/particles/particle_test_operator.h"

namespace {

using fx::ParticleRecord;
using fxtest::ParticleTestOp;

// ---- Motion

TEST(Motion, FollowsTheClosedFormWithoutWindAndSwirl) {
  fx::MotionParams m;
  m.friction = 0.1f;
  fx::AimGravity(m, 0.5f, 90);
  EXPECT_NEAR(m.gravity_cos, 0, 1e-7);
  EXPECT_FLOAT_EQ(m.gravity_sin, 1);
  fx::GradientNoise noise;
  ParticleRecord p;
  p.vx = 1;
  p.vy = -2;
  p.x = 10;
  p.y = 20;
  double y = 20, x = 10;
  for (int n = 1; n <= 40; ++n) {
    const float before_x = p.x, before_y = p.y;
    fx::MoveParticle(p, m, noise, static_cast<float>(n));
    const double keep = std::pow(0.9, n);
    const double vx = keep * 1, vy = keep * -2 + 0.5 * (1 - keep) / 0.1;
    x += vx;
    y += vy;
    ASSERT_NEAR(p.vx, vx, 1e-4) << n;
    ASSERT_NEAR(p.vy, vy, 1e-4) << n;
    ASSERT_NEAR(p.x, x, 1e-3) << n;
    ASSERT_NEAR(p.y, y, 1e-3) << n;
    EXPECT_EQ(p.previous_x, before_x);
    EXPECT_EQ(p.previous_y, before_y);
  }
}

TEST(Motion, AgesUntilTheLifetimeOrTheExtinction) {
  for (auto [lifetime, extinction, lives] : {std::tuple{5, 8, 4}, std::tuple{5, 3, 2}, std::tuple{1, 9, 0}}) {
    ParticleRecord p;
    p.lifetime = lifetime;
    p.extinction = extinction;
    int moves = 0;
    while (fx::AgeParticle(p)) ++moves;
    EXPECT_EQ(moves, lives) << lifetime << " " << extinction;
  }
}

ParticleRecord Moved(const fx::MotionParams& m, const fx::GradientNoise& noise, float x, float y, float age = 5) {
  ParticleRecord p;
  p.x = x;
  p.y = y;
  p.vx = 1;
  p.age = age;
  fx::MoveParticle(p, m, noise, 3);
  return p;
}

TEST(Motion, WindPushesThePositionInsideItsConeAboveItsThreshold) {
  fx::GradientNoise noise;
  fx::MotionParams m;
  m.wind = fx::WindBetween(0, 0, 10, 0, static_cast<float>(std::cos(60 * 0.008726646261111111)), 2);
  EXPECT_FLOAT_EQ(Moved(m, noise, 9, 0).x, 12);  // on the axis: the full strength
  EXPECT_FLOAT_EQ(Moved(m, noise, 9, 9).x, 10);  // outside the cone
  EXPECT_FLOAT_EQ(Moved(m, noise, 9, 9).vx, 1);  // the velocity is left alone
  m.wind.threshold = 1;                          // a spread of 0
  EXPECT_FLOAT_EQ(Moved(m, noise, 9, 0).x, 10);
  m.wind = fx::WindBetween(5, 5, 5, 5, 0, 2);  // no direction
  EXPECT_FLOAT_EQ(Moved(m, noise, 9, 0).x, 10);

  // 720 pixels wide and a Wind speed of 0.0001: a strength of exactly 0.0001
  // blows nothing.
  const float speed = 0.0001f;
  m.wind = fx::WindBetween(0, 0, 10, 0, 0, static_cast<float>(720 * 0.001388888888888889 * speed));
  EXPECT_EQ(Moved(m, noise, 9, 0).x, 10);
  m.wind.strength = 0.00011f;
  EXPECT_GT(Moved(m, noise, 9, 0).x, 10);
}

TEST(Motion, SwirlTurnsTheVelocityAboveItsThresholdFromTheNextStep) {
  fx::GradientNoise noise;
  noise.SeedGradients(665);
  fx::MotionParams m;
  m.swirl_amplitude = 10;
  m.swirl_density = 0.1f;
  const ParticleRecord calm = Moved(m, noise, 3599, 2880);
  EXPECT_EQ(calm.vx, 1);
  EXPECT_EQ(calm.vy, 0);

  m.swirl_density = 0.2f;
  const ParticleRecord swirled = Moved(m, noise, 3599, 2880, 1);
  EXPECT_NE(swirled.vx, 1);
  EXPECT_NE(swirled.vy, 0);
  EXPECT_EQ(swirled.x, 3600);  // the position moved by the old velocity
  // A time to maximum below 1 counts as 1; above it the amplitude ramps up.
  m.swirl_time_to_max = 0.25f;
  EXPECT_EQ(Moved(m, noise, 3599, 2880, 1).vx, swirled.vx);
  m.swirl_time_to_max = 4;
  EXPECT_NEAR(Moved(m, noise, 3599, 2880, 1).vx - 1, (swirled.vx - 1) / 4, 1e-6);
}

// ---- The operator

// NUM_PROC_ZQ for the scope of a run.
class BandCount {
 public:
  explicit BandCount(int bands) { setenv("NUM_PROC_ZQ", std::to_string(bands).c_str(), 1); }
  ~BandCount() { unsetenv("NUM_PROC_ZQ"); }
};

fxtest::ImagePtr Render(ParticleTestOp& op, int bands = 1, double time = 0) {
  BandCount count(bands);
  Request request(time);
  EXPECT_TRUE(RunRequest(op, request));
  return fxtest::ImagePtr(static_cast<Image*>(request.TakeOutput(op.OutputImage)));
}

void Press(ParticleTestOp& op, Input* button) {
  Number press(1);
  EXPECT_TRUE(ChangeInput(op, *button, &press, 0));
}

bool Same(const Image& a, const Image& b) { return fxtest::Bytes(a) == fxtest::Bytes(b); }

// One still particle a step, from the middle of a 16 x 16 black picture.
struct StillParticle : ::testing::Test {
  StillParticle() : input(fxtest::MakeImage(16, 16, fxtest::Rgba{0, 0, 0, 255})) {
    op.InputImage->Connect(input.get());
    auto& s = op.settings;
    s.left_x = s.right_x = 8;
    s.left_y = s.right_y = 8;
    s.birth.births_mean = 1;
    s.birth.lifetime_mean = s.birth.extinction_mean = 5;
    s.birth.jitter_scale = 0;  // no speed at all
    s.fade_mode = fx::kFadeDensity;
    s.log_drawn = true;
  }
  std::vector<float> DrawnAges() {
    std::vector<float> ages;
    for (const auto& d : op.drawn) ages.push_back(d.age);
    return ages;
  }
  fxtest::ImagePtr input;
  ParticleTestOp op;
};

TEST_F(StillParticle, IsDrawnOncePerStepUntilItsLifetime) {
  Render(op);
  op.settings.birth.births_mean = 0;
  for (int i = 0; i < 6; ++i) Render(op, 3);
  EXPECT_THAT(DrawnAges(), ::testing::ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(op.Pool().LiveCount(), 0);
}

TEST_F(StillParticle, DiesAtAShorterExtinctionAfterFadingToAThird) {
  op.settings.birth.extinction_mean = 3;
  Render(op);
  op.settings.birth.births_mean = 0;
  for (int i = 0; i < 4; ++i) Render(op);
  EXPECT_THAT(DrawnAges(), ::testing::ElementsAre(0, 1, 2));
  EXPECT_EQ(op.drawn.back().faded.alpha, 85);
}

TEST_F(StillParticle, RestartRecyclesBeforeThePrerollRuns) {
  op.settings.birth.births_mean = 4;
  op.settings.birth.lifetime_mean = op.settings.birth.extinction_mean = 1000;
  op.settings.plan.preroll_steps = 2;
  for (int i = 0; i < 3; ++i) Render(op);
  EXPECT_EQ(op.Pool().LiveCount(), 12);
  op.drawn.clear();
  Press(op, op.RestartButton);
  Press(op, op.PrerollButton);
  Press(op, op.PrerollButton);  // two presses count as one
  ASSERT_TRUE(Render(op));
  EXPECT_EQ(op.Pool().LiveCount(), 12);  // two preroll steps and the step
  EXPECT_EQ(op.drawn.size(), 12u);       // only the step draws
  EXPECT_EQ(op.Pool().BlockCount(), 1);
  EXPECT_FALSE(op.PrerollRaised());
}

TEST_F(StillParticle, BeforeDrawingRunsInEachDrawnStepAfterItsBirths) {
  op.settings.birth.births_mean = 4;
  op.settings.birth.lifetime_mean = op.settings.birth.extinction_mean = 1000;
  op.settings.plan.preroll_steps = 2;
  Press(op, op.PrerollButton);
  ASSERT_TRUE(Render(op));
  ASSERT_TRUE(Render(op, 3));
  // Not in the preroll; before any band drew; the step's births included.
  EXPECT_THAT(op.before_drawing, ::testing::ElementsAre(std::pair{12L, 0u}, std::pair{16L, 12u}));
}

TEST_F(StillParticle, AnAbortedPrerollKeepsOrClearsItsFlag) {
  op.settings.birth.births_mean = 0;
  op.settings.plan.preroll_steps = 5;
  for (auto policy : {fx::PrerollAbort::kKeepFlag, fx::PrerollAbort::kClearFlag}) {
    op.settings.plan.preroll_abort = policy;
    Press(op, op.PrerollButton);
    op.TestMode.abort_after_rows = 16 + 2;  // the layer's rows, then the test before the second preroll step
    EXPECT_EQ(Render(op), nullptr);
    EXPECT_EQ(op.PrerollRaised(), policy == fx::PrerollAbort::kKeepFlag);
    op.TestMode.abort_after_rows = -1;
    EXPECT_NE(Render(op), nullptr);
    EXPECT_FALSE(op.PrerollRaised());
  }
}

TEST_F(StillParticle, AnAbortDuringEmissionKeepsTheBornUndrawnAndUnmoved) {
  op.settings.birth.births_mean = 10;
  op.TestMode.abort_after_rows = 16 + 4;  // the layer's rows, the test before the step, then before each birth
  EXPECT_EQ(Render(op), nullptr);
  EXPECT_EQ(op.Pool().LiveCount(), 3);
  EXPECT_TRUE(op.drawn.empty());
  for (const ParticleRecord* p = op.Pool().Live(); p; p = p->next) EXPECT_EQ(p->age, 0);
  op.TestMode.abort_after_rows = -1;
  op.settings.birth.births_mean = 0;
  EXPECT_NE(Render(op), nullptr);
  EXPECT_EQ(op.drawn.size(), 3u);
}

TEST_F(StillParticle, AnAbortInTheLayerPassesHandsNothingOver) {
  // Row tests of a render: the layer's 16 rows, the step, the birth, the
  // drawing and the move of the one particle, then the composite's 16 rows.
  struct Case {
    long abort_after_rows;
    int live;                  // after the aborted render
    std::vector<float> drawn;  // ages, by the aborted render and the next
  };
  for (const Case& c : {Case{5, 0, {0}}, Case{16 + 4 + 3, 1, {0, 0, 1}}}) {
    SCOPED_TRACE(c.abort_after_rows);
    ParticleTestOp op;
    op.InputImage->Connect(input.get());
    op.settings = this->op.settings;
    op.TestMode.abort_after_rows = c.abort_after_rows;
    EXPECT_EQ(Render(op), nullptr);
    EXPECT_EQ(op.Pool().LiveCount(), c.live);
    op.TestMode.abort_after_rows = -1;
    EXPECT_NE(Render(op, 3), nullptr);
    std::vector<float> ages;
    for (const auto& d : op.drawn) ages.push_back(d.age);
    EXPECT_EQ(ages, c.drawn);
  }
}

TEST_F(StillParticle, SeedsTheGeneratorOnTheFirstProcessOnly) {
  op.settings.birth.births_mean = 0;  // each step draws only its birth count
  crt::srand(665);
  std::vector<int> replay;
  for (int i = 0; i < 516; ++i) replay.push_back(crt::rand());
  crt::srand(12345);
  Render(op);
  EXPECT_EQ(crt::rand(), replay[513]);  // 512 seeding draws, one birth count
  Render(op);
  EXPECT_EQ(crt::rand(), replay[515]);
}

TEST_F(StillParticle, FarAndNonFinitePositionsAreNotDrawn) {
  op.settings.kind = ParticleTestOp::kStreak;
  op.settings.motion.swirl_density = 30;
  op.settings.motion.swirl_amplitude = 1;
  op.settings.motion.wind = fx::WindBetween(0, 0, 0, 1, 0, 5);
  for (float speed : {1e30f, std::nanf(""), -3e9f}) {
    op.settings.birth.speed = speed;
    op.settings.birth.jitter_scale = 1;
    for (int i = 0; i < 3; ++i) {
      const fxtest::ImagePtr out = Render(op, 4);
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(Same(*out, *input)) << speed;  // newborns have no length, the others are out of reach
    }
  }
}

TEST_F(StillParticle, PointsWithoutParticlesLeaveTheInput) {
  op.settings.birth.births_mean = 0;
  const fxtest::ImagePtr out = Render(op);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(Same(*out, *input));
}

// A busy sky: births across the picture, wind, swirl, fade and density.
ParticleTestOp::Settings BusySky(ParticleTestOp::Kind kind) {
  ParticleTestOp::Settings s;
  s.kind = kind;
  s.left_x = 5;
  s.right_x = 35;
  s.left_y = s.right_y = 25;
  s.birth = {.births_mean = 60, .births_spread = 6, .lifetime_mean = 20, .lifetime_spread = 2,
             .extinction_mean = 15, .extinction_spread = 1.5f, .disc_radius = 3, .speed = -2, .speed_spread = -0.2f,
             .jitter_scale = 1, .colour = {255, 200, 100, 255, 0.2f, 0.1f}};
  s.motion.friction = 0.02f;
  fx::AimGravity(s.motion, 0.1f, 80);
  s.motion.wind = fx::WindBetween(0, 10, 40, 10, static_cast<float>(std::cos(80 * 0.008726646261111111)), 3);
  s.motion.swirl_density = 30;
  s.motion.swirl_amplitude = 0.8f;
  s.motion.swirl_time_to_max = 5;
  s.fade_mode = fx::kFadeColourAndDensity;
  s.intensity = 1.5f;
  s.condensation = 0.2f;
  s.kernel = {5, {0, 10, 30, 10, 0, 10, 90, 160, 90, 10, 30, 160, 257, 160, 30, 10, 90, 160, 90, 10, 0, 10, 30, 10, 0}};
  return s;
}

TEST(ParticleBands, EveryBandCountDrawsTheSamePictures) {
  constexpr int kFrames = 6;
  for (auto kind : {ParticleTestOp::kPoint, ParticleTestOp::kStreak, ParticleTestOp::kPuff}) {
    SCOPED_TRACE(kind);
    const fxtest::ImagePtr input = fxtest::MakeImage(40, 30, [](int x, int y) {
      return fxtest::Rgba{std::uint8_t(x * 6), std::uint8_t(y * 8), 90, std::uint8_t(255 - x)};
    });
    input->Aspect = kind == ParticleTestOp::kPuff ? 2.0f : 1.0f;
    std::vector<std::vector<std::uint8_t>> reference;
    for (int bands : {1, 3, 35}) {
      ParticleTestOp op;
      op.InputImage->Connect(input.get());
      op.settings = BusySky(kind);
      for (int frame = 0; frame < kFrames; ++frame) {
        const fxtest::ImagePtr out = Render(op, bands, frame);
        ASSERT_NE(out, nullptr);
        if (bands == 1) {
          reference.push_back(fxtest::Bytes(*out));
          if (frame > 0) {
            EXPECT_NE(reference.back(), fxtest::Bytes(*input)) << "nothing drawn";
          }
        } else {
          EXPECT_EQ(fxtest::Bytes(*out), reference[frame]) << bands << " bands, frame " << frame;
        }
      }
      EXPECT_GT(op.Pool().LiveCount(), 100);
    }
  }
}

}  // namespace
