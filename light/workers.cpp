// The face loop and its workers.
//
// By default there is one worker per processor ("-threads n" asks for n).
// One worker runs on the calling thread and lights the faces one after the
// other with LightFace. With n > 1 workers, they take face numbers from a
// shared counter and compute each face on their own (ComputeFaceLight); a
// sequencer stores the results (StoreFaceLight) strictly in face order,
// whichever worker finishes first, so that the lighting lump gets the same
// blocks at the same places as with one thread. The sequencer also prints
// each face's progress line and its warnings as it stores the face, so the
// console reads exactly as with one worker.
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
//
// The face counter, the failure and the sequencer are light_work's
// (light/state.h).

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
#include "light/state.h"

namespace {

void RecordFatal(int face, const char *message, const std::string &warnings = std::string()) {
  std::lock_guard<std::mutex> guard(light_work.failure.lock);
  if (!light_work.failure.fatal || face < light_work.failure.face) {
    light_work.failure.fatal = true;
    light_work.failure.face = face;
    light_work.failure.message = message;
    light_work.failure.warnings = warnings;
  }
  light_work.run_failed = true;
}

void RecordOther(std::exception_ptr error) {
  std::lock_guard<std::mutex> guard(light_work.failure.lock);
  if (!light_work.failure.other) light_work.failure.other = error;
  light_work.run_failed = true;
}

// Prints the progress lines of the faces up to and including face, in
// order, as a single worker prints them when it takes each face. Called
// with the sequencer's lock held (or after the workers have ended).
void PrintProgressThrough(int face) {
  for (; light_work.sequencer.next_line <= face; light_work.sequencer.next_line++)
    printf("LightFace: (%i/%i)\r", light_work.sequencer.next_line, bsp.numfaces);
}

// Hands a finished face to the sequencer and stores every result that is
// now next in face order. A fatal error of a store is recorded for the face
// being stored.
void SubmitResult(FaceLightResult &&result) {
  std::lock_guard<std::mutex> guard(light_work.sequencer.lock);
  const int face = result.face_number;
  light_work.sequencer.pending.emplace(face, std::move(result));
  for (;;) {
    auto it = light_work.sequencer.pending.find(light_work.sequencer.next_store);
    if (it == light_work.sequencer.pending.end()) break;
    PrintProgressThrough(light_work.sequencer.next_store);
    fputs(it->second.messages.c_str(), stdout);
    try {
      StoreFaceLight(it->second);
    } catch (const FatalErrorException &error) {
      RecordFatal(light_work.sequencer.next_store, error.what());
      // Nothing after a face that failed is stored.
      light_work.sequencer.pending.clear();
      light_work.sequencer.next_store = INT_MAX;
      return;
    }
    light_work.sequencer.pending.erase(it);
    light_work.sequencer.next_store++;
  }
}

}  // namespace

void LightFaceWorker(int) {
  const bool parallel = light_work.parallel_run;
  std::unique_ptr<FaceLightInfo> info;
  FaceLightResult result;
  for (;;) {
    if (parallel && light_work.run_failed) return;
    const int face = light_work.next_face++;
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

int LightWorkerCount() {
  int count = light_settings.thread_count;
  if (count < 1) {
    const unsigned cores = std::thread::hardware_concurrency();
    count = cores == 0 ? 1 : cores > (unsigned)MAX_LIGHT_WORKERS ? MAX_LIGHT_WORKERS : (int)cores;
  }
  // More workers would only add waiting.
  return count > MAX_LIGHT_WORKERS ? MAX_LIGHT_WORKERS : count;
}

void RunOnWorkers(void (*worker)(int)) {
  const int count = LightWorkerCount();
  if (count <= 1) {
    worker(0);
    return;
  }

  {
    std::lock_guard<std::mutex> guard(light_work.sequencer.lock);
    light_work.sequencer.next_store = light_work.next_face;
    light_work.sequencer.next_line = light_work.next_face;
    light_work.sequencer.pending.clear();
  }
  light_work.failure.Clear();
  light_work.run_failed = false;
  light_work.parallel_run = true;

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
  light_work.parallel_run = false;

  std::exception_ptr other;
  std::string message, warnings;
  bool fatal = false;
  int fatal_face = INT_MAX;
  {
    // The sequencer's lock is taken before this one (a failed store), never
    // the other way round.
    std::lock_guard<std::mutex> guard(light_work.failure.lock);
    other = light_work.failure.other;
    fatal = light_work.failure.fatal;
    fatal_face = light_work.failure.face;
    message = light_work.failure.message;
    warnings = light_work.failure.warnings;
  }
  {
    std::lock_guard<std::mutex> guard(light_work.sequencer.lock);
    light_work.sequencer.pending.clear();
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
