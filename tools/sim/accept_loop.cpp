// Starting an httplib accept loop on a thread of its own, bounded in time.
//
// Waiting for Server::is_running() alone is not enough: the flag goes up
// before the loop makes its worker pool and stays up when making it throws,
// and it drops again at once when the loop finds no socket, so a wait on it
// may spin forever or report a server that never accepts. The loop is
// reported running once its worker pool exists (the next thing it does is
// accept), and failed when it ended or threw before that.
#include <httplib.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "sim_internal.h"

namespace zentro_sim {

namespace {

struct LoopStart {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;      // the worker pool exists: the loop accepts next
  bool ended = false;      // the loop returned or threw
  bool cancelled = false;  // the starter gave up waiting
  std::string failure;
};

}  // namespace

bool StartAcceptLoop(httplib::Server* server, std::thread* thread, std::string* error,
                     std::chrono::milliseconds limit) {
  auto state = std::make_shared<LoopStart>();
  auto make_queue = server->new_task_queue;
  server->new_task_queue = [state, make_queue]() -> httplib::TaskQueue* {
    std::unique_ptr<httplib::TaskQueue> queue(make_queue());
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->cancelled) {
      // Nobody will stop this loop: end it before it accepts anything.
      queue->shutdown();
      throw std::runtime_error("start abandoned");
    }
    state->ready = true;
    state->cv.notify_all();
    return queue.release();
  };
  try {
    *thread = std::thread([server, state] {
      std::string failure = "the accept loop ended before it accepted anything";
      try {
        server->listen_after_bind();
      } catch (const std::exception& e) {
        failure = std::string("the accept loop failed: ") + e.what();
      }
      std::lock_guard<std::mutex> lock(state->mu);
      state->ended = true;
      state->failure = failure;
      state->cv.notify_all();
    });
  } catch (const std::exception& e) {
    *error = std::string("cannot start the accept loop's thread: ") + e.what();
    return false;
  }
  bool ok = false;
  {
    std::unique_lock<std::mutex> lock(state->mu);
    state->cv.wait_for(lock, limit, [&] { return state->ready || state->ended; });
    ok = state->ready && !state->ended;
    if (!ok) {
      state->cancelled = true;
      *error = state->ended ? state->failure
                            : "the accept loop did not start within " +
                                  std::to_string(limit.count()) + " ms";
    }
  }
  if (!ok) {
    // Either it has ended, or it ends as soon as it makes its workers.
    server->stop();
    thread->join();
  }
  return ok;
}

}  // namespace zentro_sim
