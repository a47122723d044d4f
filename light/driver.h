// The lighting tool's command line and run order.
#pragma once

int GlowenMain(int argc, char **argv);
// Lights every face with light_settings.thread_count workers.
void RunOnWorkers(void (*worker)(int));
void LightFaceWorker(int worker);
