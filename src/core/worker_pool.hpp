// N threads that take jobs from one queue and run them; a throwing job ends only itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.hpp"
#include "core/job.hpp"

namespace tavrin {

using JobQueue = BlockingQueue<JobPtr>;

class WorkerPool {
 public:
  // run is called on a worker thread for each job. An exception escaping it is logged on the
  // named channel and the worker takes the next job.
  WorkerPool(std::string name, std::shared_ptr<JobQueue> queue, int threads,
             std::function<void(Job&)> run);
  // Stops the pool: see stop().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Tells every worker to take no further job, lets each finish the job it is running and
  // joins them all. Jobs still queued stay on the queue, unrun. Safe to call more than once.
  void stop();
  // The first half of stop(): tells the workers, waits for none.
  void request_stop();

  int size() const { return threads_; }
  const std::shared_ptr<JobQueue>& queue() const { return queue_; }

 private:
  std::string name_;
  std::shared_ptr<JobQueue> queue_;
  int threads_;
  std::vector<std::jthread> workers_;
};

}  // namespace tavrin
