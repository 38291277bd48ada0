// The planting test's control: loads each library named on the command line with the
// ordinary search, which looks in the program's folder first. Each planted library then
// leaves its mark, which shows that the planting works where the test runs (under Wine:
// that the overrides make it prefer a library beside the program to its own).
#include <windows.h>

int main(int argc, char** argv) {
  int missing = 0;
  for (int i = 1; i < argc; ++i) {
    if (!LoadLibraryA(argv[i])) ++missing;
  }
  return missing;
}
