// Holds a file open as another program (an editor, a virus scanner) may:
// readable, but with no leave to delete or replace it, while it runs a
// program, then prints that program's exit status and ends with it.
//
//   hold_open FILE PROGRAM [ARGS...]
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc < 3) {
    printf("usage: hold_open FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    printf("hold_open: cannot open %s\n", argv[1]);
    return 2;
  }
  std::string command;
  for (int i = 2; i < argc; i++) {
    if (i > 2) command += ' ';
    command += '"';
    command += argv[i];
    command += '"';
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    printf("hold_open: cannot start %s\n", argv[2]);
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(held);
  fflush(stdout);
  return (int)status;
}
