// The updater's program entry.
#include "app/shell.h"
#include "platform/process_heap.h"

int main(int argc, char** argv) {
  // The download runs a thread per connection.
  zemvo::platform::shareOneHeapAmongThreads();
  return zemvo::runUpdater(argc, argv);
}
