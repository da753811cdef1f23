// ThreadedOperator's chunks run on one persistent pool of worker threads,
// sized to the machine's hardware threads and created on first use. A call
// of DoMultiProcess posts one job; workers claim its chunks through an atomic
// counter, so a chunk costs one atomic increment. Several operators may post
// jobs at the same time; each waits only for its own.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <list>
#include <thread>

#include "host/operator.h"

namespace {

struct Job {
  void (*run)(ThreadedOperator*, Request*, long);
  ThreadedOperator* op;
  Request* request;
  long count;
  std::atomic<long> next{0};
  int workers = 0;  // workers inside the job; guarded by the pool's mutex
};

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Posts the job and returns when all its chunks have run. The mutex gives
  // the ordering: the caller's writes before the post happen before every
  // chunk, and every chunk happens before the return.
  void Run(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(&job);
    work_.notify_all();
    done_.wait(lock, [&] { return job.workers == 0 && job.next.load(std::memory_order_relaxed) >= job.count; });
    jobs_.remove(&job);
  }

  static WorkerPool& Instance() {
    static WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));
    return pool;
  }

 private:
  Job* OpenJob() {
    for (Job* job : jobs_) {
      if (job->next.load(std::memory_order_relaxed) < job->count) return job;
    }
    return nullptr;
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Job* job = nullptr;
      work_.wait(lock, [&] { return stop_ || (job = OpenJob()) != nullptr; });
      if (stop_) return;
      ++job->workers;
      lock.unlock();
      for (long k; (k = job->next.fetch_add(1, std::memory_order_relaxed)) < job->count;) {
        job->run(job->op, job->request, k);
      }
      lock.lock();
      if (--job->workers == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::list<Job*> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace

void ThreadedOperator::ProcessChunk(Request*, long) {}

void ThreadedOperator::StartRequest() {
  chunks_done_.store(0, std::memory_order_relaxed);
  rows_tested_.store(0, std::memory_order_relaxed);
  chunk_failed_.store(false, std::memory_order_relaxed);
}

bool ThreadedOperator::TestAbort() {
  if (TestMode.abort_after_rows >= 0 &&
      rows_tested_.fetch_add(1, std::memory_order_relaxed) >= TestMode.abort_after_rows) {
    AbortFlag.store(1, std::memory_order_relaxed);
  }
  return AbortFlag.load(std::memory_order_relaxed) != 0;
}

void ThreadedOperator::RunChunk(Request* request, long k) {
  try {
    ProcessChunk(request, k);
  } catch (...) {
    // The band is unfinished: stop the render so that nothing is handed over.
    chunk_failed_.store(true, std::memory_order_release);
    AbortFlag.store(1, std::memory_order_relaxed);
  }
  if (TestMode.abort_after_chunks >= 0 &&
      chunks_done_.fetch_add(1, std::memory_order_relaxed) + 1 >= TestMode.abort_after_chunks) {
    AbortFlag.store(1, std::memory_order_relaxed);
  }
}

void ThreadedOperator::DoMultiProcess(Request* request, long n) {
  if (n <= 0) return;
  if (TestMode.sequential) {
    for (long k = 0; k < n; ++k) RunChunk(request, k);
    return;
  }
  Job job{[](ThreadedOperator* op, Request* r, long k) { op->RunChunk(r, k); }, this, request, n};
  WorkerPool::Instance().Run(job);
}
