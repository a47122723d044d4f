// The lighting tool's command line and run order.
#pragma once

int GlowenMain(int argc, char **argv);
// The number of workers RunOnWorkers starts: light_settings.thread_count,
// at most MAX_LIGHT_WORKERS; for a count below 1 (the default) one per
// processor, at most MAX_LIGHT_WORKERS. One worker runs on the calling thread.
inline constexpr int MAX_LIGHT_WORKERS = 64;
int LightWorkerCount();
// Runs worker on LightWorkerCount() workers, numbered from 0.
void RunOnWorkers(void (*worker)(int));
void LightFaceWorker(int worker);
