/*
 * Checks the rasterised emitter line, the random functions of a birth, the record pool and the
 * emission loop that joins them. The random tests script the generator's raw values, call one
 * function and compare both its result and the number of draws, because a changed count would
 * shift the later draws of a render. In these scripts 0, 16384 and 32767 give a signed draw of -1,
 * 0 and just under 1, and a fraction of 0, one half and just under 1. The emission tests share a
 * fixture whose settings each test adjusts before it emits.
 */
#include "shared/particles/particle_birth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "host/crt.h"
#include "host/object.h"
#include "host/testing/failing_new.h"

namespace {

using fx::ParticleRecord;
using fx::RecordPool;
using ::testing::ElementsAreArray;
using Points = std::vector<std::pair<float, float>>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Both arrays hold exactly `capacity` floats, so the function under test has no spare room behind
// its limit.
Points Line(float x0, float y0, float x1, float y1, int capacity = fx::kEmitterCapacity) {
  std::vector<float> xs(capacity), ys(capacity);
  const float in_x[] = {x0, x1}, in_y[] = {y0, y1};
  const int count = fx::EmitterLine(in_x, in_y, xs.data(), ys.data(), capacity);
  Points points;
  for (int i = 0; i < count; ++i) points.emplace_back(xs[i], ys[i]);
  return points;
}

// ---- Emitter line

TEST(EmitterLine, BresenhamPointsFromTheFirstEnd) {
  struct Case {
    float x0, y0, x1, y1;
    Points points;
  };
  // For (0,0) to (3,1) the major length is 3 and the minor 1, so the error starts at -3 and grows
  // by 2: -1 keeps y, 1 steps y and falls back by 6 to -5, and -3 keeps y again.
  const Case cases[] = {
      {5, 5, 5, 5, {{5, 5}, {5, 5}}},                      // a point is written twice
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {0, 0, 2, 1, {{0, 0}, {1, 0}, {2, 1}}},              // an error of 0 does not step
      {0, 0, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},              // a tie is x-major
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}, {0, 0}}},
      {0, 0, -2, -3, {{0, 0}, {0, -1}, {-1, -2}}},         // rounded toward zero: (-1, -2)
      {0.49f, 0, 2.5f, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},  // 2.5 rounds to 3
      {-0.6f, 0, 1, 0, {{0, 0}, {1, 0}}},                  // trunc(-0.1) = 0
      {kNaN, 3, 1, 3, {{0, 3}, {1, 3}}},                   // NaN counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
    EXPECT_THAT(Line(c.x0, c.y0, c.x1, c.y1), ElementsAreArray(c.points));
  }
}

// A lone point bypasses the rounding of end points and is written once, so a capacity of 1 is
// enough.
TEST(EmitterLine, OnePointIsCopiedUnrounded) {
  const float xs[] = {2.3f}, ys[] = {4.7f};
  float x = 0, y = 0;
  EXPECT_EQ(fx::EmitterLine(xs, ys, &x, &y, 1), 1);
  EXPECT_EQ(x, 2.3f);
  EXPECT_EQ(y, 4.7f);
}

TEST(EmitterLine, StopsAtTheCapacity) {
  // The full line would have 20001 pixels, x 0 to 20000; the first 16384 end at x 16383.
  const Points long_line = Line(0, 7, 20000, 7);
  ASSERT_EQ(long_line.size(), 16384u);
  EXPECT_EQ(long_line.front(), (std::pair<float, float>{0, 7}));
  EXPECT_EQ(long_line.back(), (std::pair<float, float>{16383, 7}));
  EXPECT_EQ(Line(0, 0, 9, 0, 4).size(), 4u);
  // A segment of length 0 writes its point twice when there is room; here the second copy must be
  // dropped.
  EXPECT_EQ(Line(4, 4, 4, 4, 1).size(), 1u);

  // Far-out sources are clamped to 2^30 and the walk ends at the capacity.
  const Points far = Line(-1e12f, 0, 1e12f, kInf);
  ASSERT_EQ(far.size(), 16384u);
  // Rounding gives trunc(-2^30 + 0.5) = -1073741823, which a float cannot hold; storing it rounds
  // back to -2^30.
  EXPECT_EQ(far.front().first, -1073741824.0f);

  // X and Y read from two halves of one buffer, so checking both at index 2 shows that Line wrote
  // each half where its accessor looks.
  fx::EmitterPoints points;
  points.Line(1, 2, 3, 2);
  ASSERT_EQ(points.Count(), 3);
  EXPECT_EQ(points.X(2), 3);
  EXPECT_EQ(points.Y(2), 2);
}

TEST(EmitterLine, PointsWithoutMemoryHaveNoRoomAndNoPoint) {
  // Must come before the points are made, since their constructor does the allocating.
  fxtest::FailNothrowAllocation(1);
  fx::EmitterPoints points;
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);  // their room is the one no-throw allocation
  EXPECT_FALSE(points.Allocated());
  // Without a buffer, Line has to set the count to 0 instead of writing through the null pointer.
  points.Line(1, 2, 3, 2);
  EXPECT_EQ(points.Count(), 0);
  EXPECT_TRUE(fx::EmitterPoints().Allocated());
}

// ---- Randomisers, against a scripted generator

TEST(Randomisers, RandomAroundMakesOneSignedDraw) {
  // With base 10 and spread 1 the results are 10 - 1, 10 + 0 and 10 + 32767/16384 - 1, about
  // 10.999939.
  const std::pair<int, float> cases[] = {{0, 9.0f}, {16384, 10.0f}, {32767, 10.999939f}};
  for (auto [draw, expected] : cases) {
    crt::testing::ScriptRand({draw});
    crt::testing::ResetRandDraws();
    EXPECT_FLOAT_EQ(fx::RandomAround(10, 1), expected) << draw;
    EXPECT_EQ(crt::testing::RandDraws(), 1u);
  }
}

TEST(Randomisers, ARandomEmitterIndexOrPointMakesOneDrawOverTheCount) {
  fx::EmitterPoints points;
  points.Line(4, 1, 6, 1);
  ASSERT_EQ(points.Count(), 3);
  // Over three points a fraction of one half gives trunc(1.5) = 1, and one just under 1 gives
  // trunc(2.99..) = 2. Each value is scripted twice, once for the index and once for the point.
  const std::pair<int, int> cases[] = {{0, 0}, {16384, 1}, {32767, 2}};
  for (auto [draw, index] : cases) {
    crt::testing::ScriptRand({draw, draw});
    crt::testing::ResetRandDraws();
    EXPECT_EQ(points.RandomIndex(), index) << draw;
    EXPECT_EQ(points.RandomPoint(), (std::pair<float, float>{4.0f + index, 1.0f})) << draw;
    EXPECT_EQ(crt::testing::RandDraws(), 2u);
  }
}

TEST(Randomisers, RandomInDiscRedrawsOutsideTheRadius) {
  struct Case {
    float radius;
    std::vector<int> script;
    float x, y;  // from (5, 7)
    unsigned draws;
  };
  const Case cases[] = {
      {2, {32767, 32767, 16384, 16384}, 5, 7, 4},  // (1.99988, 1.99988) is 2.83 away: drawn again
      {2, {32767, 16384}, 6.99988f, 7, 2},
      {-2, {32767, 32767, 16384, 16384}, 5, 7, 4},  // a negative radius acts as its magnitude
      {0, {0, 32767}, 5, 7, 2},                     // one round, the point unchanged
      {kInf, {}, 5, 7, 0},
      {kNaN, {}, 5, 7, 0},
      {1e30f, {}, 5, 7, 0},  // radius + 1 does not exceed it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    crt::testing::ScriptRand(c.script);
    crt::testing::ResetRandDraws();
    float x = 5, y = 7;
    fx::RandomInDisc(x, y, c.radius);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
    EXPECT_EQ(crt::testing::RandDraws(), c.draws);
  }
  // A point that can never fall inside gives up after 64 rounds.
  crt::testing::ResetRandDraws();
  // x stays infinite after any offset, so dx is NaN and each round is rejected: 64 rounds of two
  // draws make 128.
  float x = kInf, y = 0;
  fx::RandomInDisc(x, y, 1);
  EXPECT_EQ(x, kInf);
  EXPECT_EQ(crt::testing::RandDraws(), 128u);
}

TEST(Randomisers, JitterVelocityScalesTheLengthAndTurnsBySpread) {
  struct Case {
    float vx, vy, variance, spread, scale;
    std::vector<int> script;
    float x, y;
  };
  // The vector (3, 4) has length 5, doubled to 10 by the scale. With f = 0.5 and variance 0.5 it
  // grows by 1.25 to 12.5, giving (7.5, 10); with f = 0 it stays 10, giving (6, 8). The zero
  // vector still costs two draws.
  const Case cases[] = {
      {3, 4, 0.5f, 0, 2, {16384, 16384}, 7.5f, 10},
      {3, 4, 0.5f, 0, 2, {0, 0}, 6, 8},
      {0, 0, 1, 0, 1, {0, 32767}, 0, 0},
      {1, 0, 0, 0.5f, 1, {0, 0}, 0, -1},  // s = -1 turns by half of pi
  };
  for (const Case& c : cases) {
    crt::testing::ScriptRand(c.script);
    crt::testing::ResetRandDraws();
    float vx = c.vx, vy = c.vy;
    fx::JitterVelocity(vx, vy, c.variance, c.spread, c.scale);
    EXPECT_NEAR(vx, c.x, 1e-5);
    EXPECT_NEAR(vy, c.y, 1e-5);
    EXPECT_EQ(crt::testing::RandDraws(), 2u);
  }
}

TEST(Randomisers, VaryColourDrawsFiveAndStaysUnclamped) {
  ParticleRecord p;
  // Red gets 255 + 0.99994 * 0.1 * 255, about 280.5, and green 0 - 25.5, both outside the byte
  // range. The fifth draw is made although mono is 0.
  crt::testing::ScriptRand({32767, 0, 16384, 16384, 16384});
  crt::testing::ResetRandDraws();
  fx::VaryColour({255, 0, 0, 255, 0.1f, 0}, p);
  EXPECT_EQ(crt::testing::RandDraws(), 5u);
  EXPECT_NEAR(p.red, 280.5f, 0.01f);
  EXPECT_FLOAT_EQ(p.green, -25.5f);
  EXPECT_FLOAT_EQ(p.blue, 0);
  EXPECT_FLOAT_EQ(p.alpha, 255);

  // Now only the shared draw counts: -1 * 0.1 * 255 = -25.5 is added to all four channels alike.
  crt::testing::ScriptRand({16384, 16384, 16384, 16384, 0});
  fx::VaryColour({200, 100, 50, 255, 0, 0.1f}, p);
  EXPECT_FLOAT_EQ(p.red, 174.5f);
  EXPECT_FLOAT_EQ(p.green, 74.5f);
  EXPECT_FLOAT_EQ(p.blue, 24.5f);
  EXPECT_FLOAT_EQ(p.alpha, 229.5f);
}

TEST(Randomisers, LifespansAreRedrawnBelowOneButNotForEver) {
  crt::testing::ScriptRand({0});
  EXPECT_EQ(fx::DrawLifespan(10, 1), 9);
  crt::testing::ScriptRand({0, 32767});  // 0.5 rounds to 0, then 2.49994 to 2
  crt::testing::ResetRandDraws();
  EXPECT_EQ(fx::DrawLifespan(1, 1), 2);
  EXPECT_EQ(crt::testing::RandDraws(), 2u);

  crt::testing::ResetRandDraws();
  // No script is needed: the mean plus its spread stays below 0.5, so whatever is drawn rounds to
  // 0 until the 64 tries are used up.
  EXPECT_EQ(fx::DrawLifespan(0.3f, 0.03f), std::nullopt);
  EXPECT_EQ(crt::testing::RandDraws(), 64u);
  EXPECT_EQ(fx::DrawLifespan(kNaN, 0), std::nullopt);
  EXPECT_EQ(fx::DrawLifespan(1e20f, 0), INT_MAX);

  // Planned births are drawn once and clamped, not redrawn, so a negative mean simply plans none.
  EXPECT_EQ(fx::PlannedBirths(1, 0), 1);
  EXPECT_EQ(fx::PlannedBirths(-5, 0), 0);
  EXPECT_EQ(fx::PlannedBirths(kNaN, 0), 0);
  EXPECT_EQ(fx::PlannedBirths(1e30f, 0), RecordPool<ParticleRecord>::kMaxRecords);
}

TEST(Randomisers, MatteLetsBirthsOnlyWhereItsRedIsSet) {
  Image matte(3, 2);
  std::fill_n(matte.Bytes(), matte.ByteCount(), 0);
  matte.Pixel(1, 1)[kRed] = 1;
  matte.Pixel(0, 0)[kGreen] = 255;
  EXPECT_TRUE(fx::MatteAllows(matte, 1.9f, 1.0f));
  EXPECT_FALSE(fx::MatteAllows(matte, 0, 0));  // only the red byte counts
  EXPECT_FALSE(fx::MatteAllows(matte, 3, 1));
  // trunc(-1.5) = -1 lies above the first row, unlike -0.5 below, which truncates into the image.
  EXPECT_FALSE(fx::MatteAllows(matte, 1, -1.5f));
  EXPECT_FALSE(fx::MatteAllows(matte, kNaN, 1));
  EXPECT_FALSE(fx::MatteAllows(matte, 1, 4e9f));
  matte.Pixel(0, 0)[kRed] = 9;
  EXPECT_TRUE(fx::MatteAllows(matte, -0.5f, 0));  // trunc(-0.5) = 0, inside
}

// ---- Pool

TEST(RecordPool, GrowsByBlocksOf1024AndKeepsThemOnRestart) {
  RecordPool<ParticleRecord> pool;
  // These fill the first block exactly; the next record is the one that must open a second.
  for (int i = 0; i < 1024; ++i) pool.PushLive(pool.TakeRecord());
  EXPECT_EQ(pool.BlockCount(), 1);
  pool.PushLive(pool.TakeRecord());
  EXPECT_EQ(pool.BlockCount(), 2);
  EXPECT_EQ(pool.LiveCount(), 1025);

  pool.RecycleParticles();
  EXPECT_EQ(pool.LiveCount(), 0);
  EXPECT_EQ(pool.Live(), nullptr);
  // Two blocks hold 2048 records, so after recycling this many fit without a third block.
  for (int i = 0; i < 2048; ++i) {
    ParticleRecord* p = pool.TakeRecord();
    ASSERT_NE(p, nullptr);
    p->age = 3;
    pool.PushLive(p);
  }
  EXPECT_EQ(pool.BlockCount(), 2);

  RecordPool<ParticleRecord> small(1024);  // cannot grow past one block
  for (int i = 0; i < 1024; ++i) ASSERT_NE(small.TakeRecord(), nullptr);
  EXPECT_EQ(small.TakeRecord(), nullptr);
}

TEST(RecordPool, TakenRecordsAreClearedAndDeathsKeepTheOrder) {
  RecordPool<ParticleRecord> pool;
  for (int i = 1; i <= 5; ++i) {
    ParticleRecord* p = pool.TakeRecord();
    p->lifetime = i;
    p->x = 99;
    pool.PushLive(p);
  }
  const auto lifetimes = [&] {
    std::vector<int> order;
    for (const ParticleRecord* p = pool.Live(); p; p = p->next) order.push_back(p->lifetime);
    return order;
  };
  EXPECT_THAT(lifetimes(), ElementsAreArray({5, 4, 3, 2, 1}));  // newborns at the head
  // Sweep takes a stop test and a function returning whether a record lives on; lifetimes 4 and 2
  // die here, and the rest keep their order.
  pool.Sweep([] { return false; }, [](ParticleRecord& p) { return p.lifetime % 2 == 1; });
  EXPECT_THAT(lifetimes(), ElementsAreArray({5, 3, 1}));
  EXPECT_EQ(pool.LiveCount(), 3);

  int visited = 0;
  // The visitor returns false, so the head, lifetime 5, dies; the stop test then holds and leaves
  // 3 and 1 unvisited but still linked.
  pool.Sweep([&] { return visited == 1; }, [&](ParticleRecord&) { return ++visited, false; });
  EXPECT_THAT(lifetimes(), ElementsAreArray({3, 1}));  // the walk stopped after one

  // Dead records come back cleared.
  const ParticleRecord* reused = pool.TakeRecord();
  EXPECT_EQ(reused->lifetime, 0);
  EXPECT_EQ(reused->x, 0);
  EXPECT_EQ(reused->next, nullptr);
}

// ---- Emission of smoke and rain

struct Emission : ::testing::Test {
  Emission() {
    points.Line(0, 0, 9, 0);
    params.births_mean = 10;
    params.lifetime_mean = params.extinction_mean = 50;
    params.speed = -8;
    params.speed_spread = -0.8f;
  }
  // Polls are counted from 0 in each call, so the default of -1 never aborts. kernel_draw stands
  // for an operator that draws a word of its own for each particle.
  bool Emit(RecordPool<ParticleRecord>& pool, int abort_at_poll = -1, bool kernel_draw = true) {
    int polls = 0;
    return fx::EmitStream(
        pool, points, params, [&] { return polls++ == abort_at_poll; },
        [&](ParticleRecord& p) {
          if (kernel_draw) p.kernel = crt::rand();
        });
  }
  fx::EmitterPoints points;
  fx::BirthParams params;
};

TEST_F(Emission, DrawsInItsOrderForEachBirth) {
  params.births_mean = 1;
  params.lifetime_mean = 10;
  params.lifetime_spread = 1;
  params.extinction_mean = 20;
  params.extinction_spread = 2;
  params.colour = {255, 128, 0, 255, 0.1f, 0};
  // The values are used strictly in this order, so a draw moved or added in the emission shifts
  // all the later ones. Extinction is 20 + 2 * -1 = 18, and blue is 0 - 0.1 * 255 = -25.5.
  crt::testing::ScriptRand({16384,                       // births: 1
                            16384, 0,                    // lifetime 10, extinction 18
                            16384,                       // point 5 of 10
                            16384, 16384,                // the disc, radius 0
                            32767, 0,                    // sideways, speed
                            16384, 0,                    // jitter: no turn, no change
                            77,                          // the operator's word
                            16384, 16384, 0, 16384, 16384});  // colour
  RecordPool<ParticleRecord> pool;
  ASSERT_TRUE(Emit(pool));
  ASSERT_EQ(pool.LiveCount(), 1);
  const ParticleRecord& p = *pool.Live();
  EXPECT_EQ(p.lifetime, 10);
  EXPECT_EQ(p.extinction, 18);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.previous_x, 5);
  EXPECT_EQ(p.y, 0);
  EXPECT_NEAR(p.vx, 0.99993896 * 0.01745, 1e-7);
  EXPECT_NEAR(p.vy, -8, 1e-5);
  EXPECT_EQ(p.kernel, 77);
  EXPECT_FLOAT_EQ(p.red, 255);
  EXPECT_FLOAT_EQ(p.blue, -25.5f);
  EXPECT_EQ(p.age, 0);
}

TEST_F(Emission, CountsFifteenDrawsPerSmokeBirthAndFourteenPerRainBirth) {
  for (bool kernel_draw : {true, false}) {
    RecordPool<ParticleRecord> pool;
    crt::testing::ResetRandDraws();
    ASSERT_TRUE(Emit(pool, -1, kernel_draw));
    EXPECT_EQ(pool.LiveCount(), 10);
    // One draw plans the births. Each birth then takes two for the lifespans, one for the point,
    // two for the disc, two for the motion, two for the jitter and five for the colour, which is
    // 14, and the operator's own word makes 15.
    EXPECT_EQ(crt::testing::RandDraws(), 1u + 10u * (kernel_draw ? 15u : 14u));
  }
}

TEST_F(Emission, ABlackMatteStopsAfterTenTimesThePlannedRefusals) {
  Image matte(10, 1);
  std::fill_n(matte.Bytes(), matte.ByteCount(), 0);
  params.matte = &matte;
  RecordPool<ParticleRecord> pool;
  crt::testing::ResetRandDraws();
  ASSERT_TRUE(Emit(pool));
  EXPECT_EQ(pool.LiveCount(), 0);
  // Emission stops once refusals exceed 10 * 10, so at the 101st. The nine draws before a refusal
  // are two lifespans, the point, two for the disc, two for the motion and two for the jitter.
  EXPECT_EQ(crt::testing::RandDraws(), 1u + 101u * 9u);  // a refusal has drawn nine

  matte.Pixel(3, 0)[kRed] = 255;
  matte.Pixel(7, 0)[kRed] = 255;
  ASSERT_TRUE(Emit(pool));
  // The draws are unscripted here, so the refusals may end the step before ten births; only the
  // positions are certain.
  EXPECT_GT(pool.LiveCount(), 0);
  for (const ParticleRecord* p = pool.Live(); p; p = p->next) EXPECT_TRUE(p->x == 3 || p->x == 7) << p->x;
}

TEST_F(Emission, EndsAtAnAbortAWornOutLifespanOrAFullPool) {
  RecordPool<ParticleRecord> pool;
  // Polls 0, 1 and 2 let a birth through and poll 3 aborts; the three particles already born stay
  // in the pool.
  EXPECT_FALSE(Emit(pool, 3));
  EXPECT_EQ(pool.LiveCount(), 3);

  params.lifetime_mean = 0.2f;  // every draw rounds to 0: each birth is skipped
  RecordPool<ParticleRecord> skipped;
  crt::testing::ResetRandDraws();
  EXPECT_TRUE(Emit(skipped));
  EXPECT_EQ(skipped.LiveCount(), 0);
  // A skipped birth still counts towards the plan, or the loop would not end. Extinction is not
  // drawn once the lifetime has failed, so each birth costs 64 draws.
  EXPECT_EQ(crt::testing::RandDraws(), 1u + 10u * 64u);

  params.lifetime_mean = 50;
  params.births_mean = 2000;
  RecordPool<ParticleRecord> full(1024);
  // A full pool ends emission early but still returns true; false is kept for an abort.
  EXPECT_TRUE(Emit(full));
  EXPECT_EQ(full.LiveCount(), 1024);
}

}  // namespace
