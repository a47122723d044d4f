// The face loop and its workers.
//
// With one thread (the default) the worker runs on the calling thread and
// lights the faces one after the other with LightFace. With "-threads n"
// (n > 1) n workers take face numbers from a shared counter and compute each
// face on their own (ComputeFaceLight); a sequencer stores the results
// (StoreFaceLight) strictly in face order, whichever worker finishes first,
// so that the lighting lump gets the same blocks at the same places as with
// one thread. Only the progress lines and warnings may then come in another
// order.
//
// A fatal error in a worker: the workers run with the error routine in throw
// mode, so the message is printed where it is raised and the exception is
// caught; the other workers stop taking faces, all are joined, and then the
// process ends with status 1 (or, when the caller had the error routine in
// throw mode, the exception is thrown again to the caller of RunOnWorkers).

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/driver.h"
#include "light/lightface.h"
#include "light/settings.h"

namespace {

// Most workers started for "-threads n"; more would only add waiting.
constexpr int MAX_WORKERS = 64;

// Hands out face numbers to the workers.
std::atomic<int> next_face{0};

// Set by RunOnWorkers while several workers run.
bool parallel_run = false;
// Set when a worker raised a fatal error: the others stop taking faces.
std::atomic<bool> run_failed{false};

// Stores the results of parallel workers in face order.
struct Sequencer {
  std::mutex lock;
  int next_store = 0;
  std::map<int, FaceLightResult> pending;
};
Sequencer sequencer;

void ResetWorkers() {
  next_face = 0;
  parallel_run = false;
  run_failed = false;
  std::lock_guard<std::mutex> guard(sequencer.lock);
  sequencer.next_store = 0;
  sequencer.pending.clear();
}

LightResetHook reset_hook(&ResetWorkers);

// Hands a finished face to the sequencer and stores every result that is
// now next in face order.
void SubmitResult(FaceLightResult &&result) {
  std::lock_guard<std::mutex> guard(sequencer.lock);
  const int face = result.face_number;
  sequencer.pending.emplace(face, std::move(result));
  for (;;) {
    auto it = sequencer.pending.find(sequencer.next_store);
    if (it == sequencer.pending.end()) break;
    StoreFaceLight(it->second);
    sequencer.pending.erase(it);
    sequencer.next_store++;
  }
}

}  // namespace

void LightFaceWorker(int) {
  const bool parallel = parallel_run;
  std::unique_ptr<FaceLightInfo> info;
  FaceLightResult result;
  for (;;) {
    if (parallel && run_failed) return;
    const int face = next_face++;
    // Several workers each take one number past the last face; only the one
    // that takes the face count prints it, as a single worker does.
    if (!parallel || face <= bsp.numfaces) {
      printf("LightFace: (%i/%i)\r", face, bsp.numfaces);
    }
    if (face >= bsp.numfaces) return;
    if (!parallel) {
      LightFace(face);
      continue;
    }
    if (!info) info = std::make_unique<FaceLightInfo>();
    ComputeFaceLight(face, *info, result);
    SubmitResult(std::move(result));
  }
}

void RunOnWorkers(void (*worker)(int)) {
  int count = light_settings.thread_count;
  if (count > MAX_WORKERS) count = MAX_WORKERS;
  if (count <= 1) {
    worker(0);
    return;
  }

  {
    std::lock_guard<std::mutex> guard(sequencer.lock);
    sequencer.next_store = next_face;
    sequencer.pending.clear();
  }
  run_failed = false;
  parallel_run = true;
  const FatalMode caller_mode = GetFatalMode();
  SetFatalMode(FatalMode::Throw);

  std::mutex error_lock;
  std::exception_ptr first_error;
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (int n = 0; n < count; n++) {
    threads.emplace_back([&, n] {
      try {
        worker(n);
      } catch (...) {
        std::lock_guard<std::mutex> guard(error_lock);
        if (!first_error) first_error = std::current_exception();
        run_failed = true;
      }
    });
  }
  for (auto &thread : threads) thread.join();

  parallel_run = false;
  SetFatalMode(caller_mode);
  if (!first_error) return;
  {
    std::lock_guard<std::mutex> guard(sequencer.lock);
    sequencer.pending.clear();
  }
  bool fatal = false;
  try {
    std::rethrow_exception(first_error);
  } catch (const FatalErrorException &) {
    if (caller_mode == FatalMode::Throw) throw;
    fatal = true;
  }
  // Not reached for other exceptions: they went on to the caller above.
  if (fatal) {
    // The message was printed by the error routine in the worker.
    fflush(stdout);
    exit(1);
  }
}
