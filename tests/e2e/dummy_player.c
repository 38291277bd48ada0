/* The running player of the end-to-end tests: writes its process id to the file named by
 * its first argument, then waits until it is ended. Copied under the image name that the
 * installation record names. With a second argument "ignore-term" it ignores SIGTERM (a
 * player that must be ended by force). */
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 2;
#ifdef _WIN32
  unsigned long pid = GetCurrentProcessId();
#else
  unsigned long pid = (unsigned long)getpid();
  if (argc > 2 && strcmp(argv[2], "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
#endif
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.tmp", argv[1]);
  FILE* f = fopen(temp, "w");
  if (!f) return 1;
  fprintf(f, "%lu\n", pid);
  fclose(f);
  rename(temp, argv[1]);
  for (;;) {
#ifdef _WIN32
    Sleep(1000);
#else
    pause();
#endif
  }
}
