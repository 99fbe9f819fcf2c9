#include "tests/support/visible_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <opencv2/core/utility.hpp>

namespace tobrel::test {
namespace {

std::atomic<long> workerStripes{0};
thread_local int threadIndex = 0;

// Workers started on demand and kept; each loop hands its stripes out one
// index at a time from a shared counter, the caller taking its share. Every
// hand-over goes through a std::mutex and condition (pthreads, which
// ThreadSanitizer intercepts): the caller's writes before a loop happen
// before every stripe, and every stripe before the loop returns.
class VisiblePool : public cv::parallel::ParallelForAPI {
 public:
  VisiblePool() : maxThreads_(std::max(1, cv::getNumberOfCPUs())), threads_(maxThreads_) {}
  ~VisiblePool() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
    const int helpers = std::min(threads_.load() - 1, tasks - 1);
    // A loop started while another runs (from another host thread) runs on
    // its caller alone, as OpenCV runs a nested one.
    std::unique_lock call(callMutex_, std::try_to_lock);
    if (helpers <= 0 || !call.owns_lock()) {
      for (int index = 0; index < tasks; ++index) body(index, index + 1, data);
      return;
    }
    const Job job{body, data, tasks};
    {
      std::lock_guard lock(mutex_);
      while (static_cast<int>(workers_.size()) < helpers) {
        workers_.emplace_back([this, index = static_cast<int>(workers_.size()) + 1] { work(index); });
      }
      job_ = job;
      next_.store(0);
      openSeats_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    runStripes(job, false);
    std::unique_lock lock(mutex_);
    openSeats_ = 0;  // every stripe is taken: a worker not yet woken stays out
    idle_.wait(lock, [this] { return running_ == 0; });
  }

  int getThreadNum() const override { return threadIndex; }
  int getNumThreads() const override { return threads_.load(); }
  int setNumThreads(int count) override { return threads_.exchange(std::clamp(count, 1, maxThreads_)); }
  const char* getName() const override { return "tobrel-visible-pool"; }

 private:
  struct Job {
    FN_parallel_for_body_cb_t body = nullptr;
    void* data = nullptr;
    int tasks = 0;
  };

  void runStripes(const Job& job, bool onWorker) {
    for (int index; (index = next_.fetch_add(1)) < job.tasks;) {
      job.body(index, index + 1, job.data);
      if (onWorker) workerStripes.fetch_add(1);
    }
  }

  void work(int index) {
    threadIndex = index;
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && openSeats_ > 0); });
      if (stopping_) return;
      seen = generation_;
      --openSeats_;
      ++running_;
      const Job job = job_;
      lock.unlock();
      runStripes(job, true);
      lock.lock();
      if (--running_ == 0) idle_.notify_all();
    }
  }

  const int maxThreads_;
  std::atomic<int> threads_;
  std::mutex callMutex_;  // one loop on the pool at a time
  std::mutex mutex_;      // everything below
  std::condition_variable wake_, idle_;
  std::vector<std::thread> workers_;
  Job job_;
  std::uint64_t generation_ = 0;
  int openSeats_ = 0;
  int running_ = 0;
  bool stopping_ = false;
  std::atomic<int> next_{0};
};

// Before main(), with no other thread yet, as OpenCV asks.
[[maybe_unused]] const bool installed = (cv::parallel::setParallelForBackend(std::make_shared<VisiblePool>()), true);

}  // namespace

long visiblePoolWorkerStripes() { return workerStripes.load(); }

}  // namespace tobrel::test
