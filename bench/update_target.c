/* The program that the update benchmark delivers: started by the updater, it writes the
 * monotonic clock (shared by every process of the machine) to started.txt in its working
 * directory, in milliseconds, and ends. The benchmark appends a payload to it, so that the
 * file has the size it means to fetch, and signs it. */
#include <stdio.h>
#include <time.h>

int main(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  FILE* f = fopen("started.txt.tmp", "w");
  if (!f) return 1;
  fprintf(f, "%.3f\n", t.tv_sec * 1000.0 + t.tv_nsec / 1e6);
  if (fclose(f) != 0) return 1;
  return rename("started.txt.tmp", "started.txt") == 0 ? 0 : 1;
}
