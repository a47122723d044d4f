// The face loop and its workers.
//
// With one thread (the default) the worker runs on the calling thread and
// lights the faces one after the other with LightFace. With "-threads n"
// (n > 1) n workers take face numbers from a shared counter and compute each
// face on their own (ComputeFaceLight); a sequencer stores the results
// (StoreFaceLight) strictly in face order, whichever worker finishes first,
// so that the lighting lump gets the same blocks at the same places as with
// one thread. The sequencer also prints each face's progress line and its
// warnings as it stores the face, so the console reads exactly as with one
// worker.
//
// Fatal errors in workers are deferred: the error routine throws on a worker
// thread without printing, the worker records the face it was working on,
// the message and the warnings the face printed so far, and no worker takes
// a new face. The faces before it are all handed out already; they finish
// and are stored, and may fail in their turn. When all workers have ended,
// the error of the lowest face, the one that a single worker would have met
// first, is raised on the calling thread through FatalError, after that
// face's progress line and warnings: the banner and the message are printed
// once and the process ends with status 1 (or, in throw mode, the caller of
// RunOnWorkers gets the exception).

#include <atomic>
#include <climits>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
// Set when a worker failed: the others take no more faces.
std::atomic<bool> run_failed{false};

// The failure of a parallel run that comes first in face order.
struct Failure {
  std::mutex lock;
  bool fatal = false;
  int face = INT_MAX;
  std::string message;
  // What the face printed before it failed while being lit (a failure of
  // the store comes after the sequencer printed the face's warnings).
  std::string warnings;
  std::exception_ptr other;  // an exception that is no fatal error
};
Failure failure;

void RecordFatal(int face, const char *message, const std::string &warnings = std::string()) {
  std::lock_guard<std::mutex> guard(failure.lock);
  if (!failure.fatal || face < failure.face) {
    failure.fatal = true;
    failure.face = face;
    failure.message = message;
    failure.warnings = warnings;
  }
  run_failed = true;
}

void RecordOther(std::exception_ptr error) {
  std::lock_guard<std::mutex> guard(failure.lock);
  if (!failure.other) failure.other = error;
  run_failed = true;
}

// Stores the results of parallel workers in face order.
struct Sequencer {
  std::mutex lock;
  int next_store = 0;
  int next_line = 0;  // the next face whose progress line is due
  std::map<int, FaceLightResult> pending;
};
Sequencer sequencer;

// Prints the progress lines of the faces up to and including face, in
// order, as a single worker prints them when it takes each face. Called
// with the sequencer's lock held (or after the workers have ended).
void PrintProgressThrough(int face) {
  for (; sequencer.next_line <= face; sequencer.next_line++)
    printf("LightFace: (%i/%i)\r", sequencer.next_line, bsp.numfaces);
}

void ResetWorkers() {
  next_face = 0;
  parallel_run = false;
  run_failed = false;
  {
    std::lock_guard<std::mutex> guard(failure.lock);
    failure.fatal = false;
    failure.face = INT_MAX;
    failure.message.clear();
    failure.warnings.clear();
    failure.other = nullptr;
  }
  std::lock_guard<std::mutex> guard(sequencer.lock);
  sequencer.next_store = 0;
  sequencer.next_line = 0;
  sequencer.pending.clear();
}

LightResetHook reset_hook(&ResetWorkers);

// Hands a finished face to the sequencer and stores every result that is
// now next in face order. A fatal error of a store is recorded for the face
// being stored.
void SubmitResult(FaceLightResult &&result) {
  std::lock_guard<std::mutex> guard(sequencer.lock);
  const int face = result.face_number;
  sequencer.pending.emplace(face, std::move(result));
  for (;;) {
    auto it = sequencer.pending.find(sequencer.next_store);
    if (it == sequencer.pending.end()) break;
    PrintProgressThrough(sequencer.next_store);
    fputs(it->second.messages.c_str(), stdout);
    try {
      StoreFaceLight(it->second);
    } catch (const FatalErrorException &error) {
      RecordFatal(sequencer.next_store, error.what());
      // Nothing after a face that failed is stored.
      sequencer.pending.clear();
      sequencer.next_store = INT_MAX;
      return;
    }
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
    // Parallel workers leave the progress lines to the sequencer.
    if (!parallel) printf("LightFace: (%i/%i)\r", face, bsp.numfaces);
    if (face >= bsp.numfaces) return;
    if (!parallel) {
      LightFace(face);
      continue;
    }
    if (!info) info = std::make_unique<FaceLightInfo>();
    try {
      ComputeFaceLight(face, *info, result);
    } catch (const FatalErrorException &error) {
      // The warnings met before the error are printed with it.
      RecordFatal(face, error.what(), result.messages);
      return;
    }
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
    sequencer.next_line = next_face;
    sequencer.pending.clear();
  }
  {
    std::lock_guard<std::mutex> guard(failure.lock);
    failure.fatal = false;
    failure.face = INT_MAX;
    failure.message.clear();
    failure.warnings.clear();
    failure.other = nullptr;
  }
  run_failed = false;
  parallel_run = true;

  std::vector<std::thread> threads;
  threads.reserve(count);
  for (int n = 0; n < count; n++) {
    threads.emplace_back([worker, n] {
      SetFatalDeferredOnThisThread(true);
      try {
        worker(n);
      } catch (const FatalErrorException &error) {
        // From a worker that does not record its own face.
        RecordFatal(INT_MAX, error.what());
      } catch (...) {
        RecordOther(std::current_exception());
      }
    });
  }
  for (auto &thread : threads) thread.join();
  parallel_run = false;

  std::exception_ptr other;
  std::string message, warnings;
  bool fatal = false;
  int fatal_face = INT_MAX;
  {
    // The sequencer's lock is taken before this one (a failed store), never
    // the other way round.
    std::lock_guard<std::mutex> guard(failure.lock);
    other = failure.other;
    fatal = failure.fatal;
    fatal_face = failure.face;
    message = failure.message;
    warnings = failure.warnings;
  }
  {
    std::lock_guard<std::mutex> guard(sequencer.lock);
    sequencer.pending.clear();
    // The lines a single worker would have printed by now: up to the face
    // that failed, or the closing line with the face count itself.
    if (!other) {
      if (!fatal)
        PrintProgressThrough(bsp.numfaces);
      else if (fatal_face < bsp.numfaces)
        PrintProgressThrough(fatal_face);
    }
    if (fatal) fputs(warnings.c_str(), stdout);
  }
  if (other) std::rethrow_exception(other);
  // Printed once, here, with the banner; exits or throws by the caller's mode.
  if (fatal) FatalError("%s", message.c_str());
}
