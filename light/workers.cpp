// The face loop and its workers.
//
// With one thread (the default) the worker runs on the calling thread and
// lights the faces one after the other with LightFace. With "-threads n"
// (n > 1) n workers take face numbers from a shared counter and compute each
// face on their own (ComputeFaceLight); a sequencer stores the results
// (StoreFaceLight) strictly in face order, whichever worker finishes first,
// so that the lighting lump gets the same blocks at the same places as with
// one thread. The console output is kept in the same order too: a worker
// prints nothing; the sequencer prints each face's progress line and the
// warnings of its lighting when it stores the face, and the last progress
// line (the face count) comes when all faces are stored.
//
// Fatal errors in workers are deferred: the error routine throws on a worker
// thread without printing, the worker records the face it was working on
// and the message, and no worker takes a new face. The faces before it are
// all handed out already; they finish and are stored, and may fail in their
// turn. When all workers have ended, the error of the lowest face, the one
// that a single worker would have met first, is raised on the calling thread
// through FatalError, after that face's progress line and warnings: the
// banner and the message are printed once and the process ends with status
// 1 (or, in throw mode, the caller of RunOnWorkers gets the exception).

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
  std::string output;        // printed before the error: what the face printed
  std::exception_ptr other;  // an exception that is no fatal error
};
Failure failure;

void RecordFatal(int face, const char *message, const std::string &output = std::string()) {
  std::lock_guard<std::mutex> guard(failure.lock);
  if (!failure.fatal || face < failure.face) {
    failure.fatal = true;
    failure.face = face;
    failure.message = message;
    failure.output = output;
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
  std::map<int, FaceLightResult> pending;
  // A worker took the number past the last face: its progress line is due
  // once every face is stored.
  bool end_taken = false;
};
Sequencer sequencer;

void ResetWorkers() {
  next_face = 0;
  parallel_run = false;
  run_failed = false;
  {
    std::lock_guard<std::mutex> guard(failure.lock);
    failure.fatal = false;
    failure.face = INT_MAX;
    failure.message.clear();
    failure.output.clear();
    failure.other = nullptr;
  }
  std::lock_guard<std::mutex> guard(sequencer.lock);
  sequencer.next_store = 0;
  sequencer.pending.clear();
  sequencer.end_taken = false;
}

LightResetHook reset_hook(&ResetWorkers);

// The progress line of face `face` (the face count for the last one).
void PrintProgress(int face) { printf("LightFace: (%i/%i)\r", face, bsp.numfaces); }

// Hands a finished face to the sequencer and stores every result that is
// now next in face order, each after its progress line and its warnings. A
// fatal error of a store is recorded for the face being stored.
void StoreReadyResults() {
  for (;;) {
    auto it = sequencer.pending.find(sequencer.next_store);
    if (it == sequencer.pending.end()) break;
    PrintProgress(sequencer.next_store);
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
  if (sequencer.end_taken && sequencer.next_store == bsp.numfaces) {
    PrintProgress(bsp.numfaces);
    sequencer.end_taken = false;
  }
}

void SubmitResult(FaceLightResult &&result) {
  std::lock_guard<std::mutex> guard(sequencer.lock);
  const int face = result.face_number;
  sequencer.pending.emplace(face, std::move(result));
  StoreReadyResults();
}

// Called by the worker that takes the number past the last face.
void SubmitEnd() {
  std::lock_guard<std::mutex> guard(sequencer.lock);
  sequencer.end_taken = true;
  StoreReadyResults();
}

}  // namespace

void LightFaceWorker(int) {
  const bool parallel = parallel_run;
  std::unique_ptr<FaceLightInfo> info;
  FaceLightResult result;
  for (;;) {
    if (parallel && run_failed) return;
    const int face = next_face++;
    if (!parallel) {
      PrintProgress(face);
      if (face >= bsp.numfaces) return;
      LightFace(face);
      continue;
    }
    // Several workers: the sequencer prints the progress lines.
    if (face >= bsp.numfaces) {
      if (face == bsp.numfaces) SubmitEnd();
      return;
    }
    if (!info) info = std::make_unique<FaceLightInfo>();
    try {
      ComputeFaceLight(face, *info, result);
    } catch (const FatalErrorException &error) {
      // A single worker would have printed the progress line and the
      // warnings met before the error.
      std::string output =
          "LightFace: (" + std::to_string(face) + "/" + std::to_string(bsp.numfaces) + ")\r";
      RecordFatal(face, error.what(), output + result.messages);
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
    sequencer.pending.clear();
    sequencer.end_taken = false;
  }
  {
    std::lock_guard<std::mutex> guard(failure.lock);
    failure.fatal = false;
    failure.face = INT_MAX;
    failure.message.clear();
    failure.output.clear();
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
  std::string message, output;
  bool fatal = false;
  {
    std::lock_guard<std::mutex> guard(sequencer.lock);
    sequencer.pending.clear();
  }
  {
    // The sequencer's lock is taken before this one (a failed store), never
    // the other way round.
    std::lock_guard<std::mutex> guard(failure.lock);
    other = failure.other;
    fatal = failure.fatal;
    message = failure.message;
    output = failure.output;
  }
  if (other) std::rethrow_exception(other);
  if (fatal) {
    fputs(output.c_str(), stdout);
    // Printed once, here, with the banner; exits or throws by the caller's mode.
    FatalError("%s", message.c_str());
  }
}
