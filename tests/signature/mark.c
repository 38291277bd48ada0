/* The test program that gets signed: it prints its mark, so a test sees that a signed
   program still runs. */
#include <stdio.h>

int main(void) {
  puts("zemvo signature mark");
  return 0;
}
