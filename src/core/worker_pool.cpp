// Worker pool threads.
#include "core/worker_pool.hpp"

#include <exception>

#include "core/logging.hpp"

namespace tavrin {

WorkerPool::WorkerPool(std::string name, std::shared_ptr<JobQueue> queue, int threads,
                       std::function<void(Job&)> run)
    : name_(std::move(name)), queue_(std::move(queue)), threads_(threads < 1 ? 1 : threads) {
  auto shared_run = std::make_shared<std::function<void(Job&)>>(std::move(run));
  for (int i = 0; i < threads_; ++i) {
    // The thread owns shared copies of what it uses, so it may outlive the pool object.
    std::thread([q = queue_, fn = shared_run, name = name_] {
      auto logger = log::channel(name);
      for (;;) {
        auto job = q->take();
        if (!job || !*job) continue;
        try {
          (*fn)(**job);
        } catch (const std::exception& e) {
          logger->error("Job failed: {}", e.what());
        } catch (...) {
          logger->error("Job failed with an unknown error");
        }
      }
    }).detach();
  }
}

}  // namespace tavrin
