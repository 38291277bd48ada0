/* The "new player" of the end-to-end tests: the program a release delivers. Started by the
 * updater, it appends one line to new-player-started.txt in its working directory (the
 * updater's run directory) naming the program file it runs from and its first argument,
 * then ends. Its bytes carry a build mark, so a test tells two releases apart. */
#include <stdio.h>

#ifndef NEW_PLAYER_MARK
#define NEW_PLAYER_MARK "release"
#endif

/* Two MiB of data in the file, so that a download of it takes a moment on a slowed server. */
static const char kPayload[2 << 20] = {1};

int main(int argc, char** argv) {
  FILE* f = fopen("new-player-started.txt", "a");
  if (!f) return 1;
  fprintf(f, "%s %s %s %d\n", NEW_PLAYER_MARK, argc > 0 ? argv[0] : "-", argc > 1 ? argv[1] : "-",
          kPayload[argc % 2]);
  fclose(f);
  return 0;
}
