// Worker pool threads.
#include "core/worker_pool.hpp"

#include <exception>

#include "core/logging.hpp"

namespace tavrin {

WorkerPool::WorkerPool(std::string name, std::shared_ptr<JobQueue> queue, int threads,
                       std::function<void(Job&)> run)
    : name_(std::move(name)), queue_(std::move(queue)), threads_(threads < 1 ? 1 : threads) {
  auto shared_run = std::make_shared<std::function<void(Job&)>>(std::move(run));
  // The channel is looked up here, on the thread that builds the pool, so a worker touches no
  // logging registry of its own.
  auto logger = log::channel(name_);
  workers_.reserve(static_cast<std::size_t>(threads_));
  for (int i = 0; i < threads_; ++i) {
    workers_.emplace_back([q = queue_, fn = shared_run, logger](std::stop_token st) {
      while (!st.stop_requested()) {
        auto job = q->take(st);
        if (!job) break;
        if (!*job) continue;
        try {
          (*fn)(**job);
        } catch (const std::exception& e) {
          logger->error("Job failed: {}", e.what());
        } catch (...) {
          logger->error("Job failed with an unknown error");
        }
      }
    });
  }
}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::request_stop() {
  for (auto& w : workers_) w.request_stop();
  queue_->wake_all();
}

void WorkerPool::stop() {
  // Every worker is told first, so they wind down together rather than one after another.
  request_stop();
  for (auto& w : workers_)
    if (w.joinable()) w.join();
}

}  // namespace tavrin
