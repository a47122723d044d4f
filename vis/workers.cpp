// The worker pool of the visibility tool and its progress line.
//
// Items are handed out from a shared counter; each item writes only its own
// results, so the order in which workers finish never shows in the output.
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "vis/vis.h"

namespace {

struct Progress {
  const char *label = "";
  int total = 0;
  std::atomic<int> done{0};
  bool terminal = false;
  int step = 1;  // redraw every step items
  std::mutex lock;
};
Progress progress;

}  // namespace

void ProgressStart(const char *label, int total) {
  progress.label = label;
  progress.total = total;
  progress.done = 0;
  progress.terminal = StdoutIsTerminal();
  progress.step = total / 100 > 1 ? total / 100 : 1;
  if (progress.terminal) {
    printf("%s: 0/%i\r", label, total);
    fflush(stdout);
  }
}

void ProgressStep() {
  const int done = ++progress.done;
  if (!progress.terminal || done % progress.step) return;
  std::lock_guard<std::mutex> guard(progress.lock);
  printf("%s: %i/%i\r", progress.label, done, progress.total);
  fflush(stdout);
}

void ProgressEnd() { printf("%s: %i/%i\n", progress.label, progress.total, progress.total); }

void RunParallel(int threads, int begin, int end,
                 void (*work)(void *context, int index, int worker), void *context) {
  if (threads <= 1 || end - begin <= 1) {
    for (int i = begin; i < end; i++) work(context, i, 0);
    return;
  }
  std::atomic<int> next{begin};
  std::mutex failure_lock;
  std::exception_ptr failure;
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (int w = 0; w < threads; w++) {
    pool.emplace_back([&, w] {
      try {
        for (;;) {
          const int i = next++;
          if (i >= end) return;
          work(context, i, w);
        }
      } catch (...) {
        std::lock_guard<std::mutex> guard(failure_lock);
        if (!failure) failure = std::current_exception();
        next = end;
      }
    });
  }
  for (std::thread &t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}
