// Particle records and their pooled storage: blocks of 1024 zeroed records,
// a free list and a live list linked through each record's `next`. Births
// are pushed at the head of the live list and deaths unlinked in place, so
// the live list keeps its order: it is the drawing order, and the blends of
// the drawing primitives do not commute.
#pragma once

#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace fx {

// A particle whose position is not finite or lies beyond 2^30 pixels is
// neither drawn nor tested against a matte, so that every position that is
// turned into a pixel fits an int.
inline constexpr float kMaxPosition = 1073741824.0f;  // 2^30
inline bool WithinReach(float x, float y) { return std::fabs(x) <= kMaxPosition && std::fabs(y) <= kMaxPosition; }

// One particle of the smoke, rain and snow operators. Positions are pixels
// (column, row; row 0 at the top), velocities pixels per step, colours on a
// 0..255 scale and not clamped when stored.
struct ParticleRecord {
  float previous_x = 0, previous_y = 0;  // before the last move
  float x = 0, y = 0;
  float vx = 0, vy = 0;
  float red = 0, green = 0, blue = 0, alpha = 0;
  float age = 0;  // steps lived (whole steps in every operator, exact in a float)
  int lifetime = 0;
  int extinction = 0;  // steps over which it fades; it also dies at this age
  int kernel = 0;      // smoke, snow: index of its kernel
  float bounce_factor = 0;  // rain
  int bounce_count = 0;     // rain
  ParticleRecord* next = nullptr;
};

// The pool of one operator. Record is any struct with a `next` link as its
// last field. Blocks are never returned while the pool lives.
template <class Record>
class RecordPool {
 public:
  static constexpr int kBlockSize = 1024;
  // 16M records (about 1.2 GB of the common record): more than the largest
  // quantity and lifetime the sliders show can keep alive.
  static constexpr long kMaxRecords = 1L << 24;

  explicit RecordPool(long max_records = kMaxRecords) : max_blocks_(max_records / kBlockSize) {}
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;

  // A cleared record from the free list, adding a block when it is empty;
  // null when the pool cannot grow.
  Record* TakeRecord() {
    if (!free_ && !AddBlock()) return nullptr;
    Record* r = free_;
    free_ = r->next;
    *r = Record{};
    return r;
  }

  // Pushes a record taken from this pool at the head of the live list.
  void PushLive(Record* r) {
    r->next = live_;
    live_ = r;
    ++live_count_;
  }

  // Moves every live record onto the free list (restart).
  void RecycleParticles() {
    if (!live_) return;
    Record* tail = live_;
    while (tail->next) tail = tail->next;
    tail->next = free_;
    free_ = live_;
    live_ = nullptr;
    live_count_ = 0;
  }

  // Walks the live list from its head until stop() is true before a record.
  // A record for which lives(record) is false is unlinked and pushed on the
  // free list; the others keep their order.
  template <class Stop, class Lives>
  void Sweep(Stop&& stop, Lives&& lives) {
    Record** link = &live_;
    while (Record* r = *link) {
      if (stop()) return;
      if (lives(*r)) {
        link = &r->next;
      } else {
        *link = r->next;
        r->next = free_;
        free_ = r;
        --live_count_;
      }
    }
  }

  const Record* Live() const { return live_; }
  long LiveCount() const { return live_count_; }
  int BlockCount() const { return static_cast<int>(blocks_.size()); }
  long Capacity() const { return max_blocks_ * kBlockSize; }

 private:
  bool AddBlock() {
    if (static_cast<long>(blocks_.size()) >= max_blocks_) return false;
    std::unique_ptr<Record[]> block(new (std::nothrow) Record[kBlockSize]());
    if (!block) return false;
    try {
      blocks_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
      return false;
    }
    Record* records = blocks_.back().get();
    for (int i = 0; i + 1 < kBlockSize; ++i) records[i].next = &records[i + 1];
    records[kBlockSize - 1].next = nullptr;
    free_ = records;
    return true;
  }

  long max_blocks_;
  std::vector<std::unique_ptr<Record[]>> blocks_;
  Record* free_ = nullptr;
  Record* live_ = nullptr;
  long live_count_ = 0;
};

}  // namespace fx
