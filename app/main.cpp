// The updater's program entry.
#include "app/shell.h"

int main(int argc, char** argv) { return zemvo::runUpdater(argc, argv); }
