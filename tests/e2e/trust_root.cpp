// Windows only: makes the DER certificate named by the first argument a trusted root of the
// current user, so that the scenario's signed programs verify. Under Wine this changes only
// the test display's own prefix. Exit 0 when the certificate is (now) in the root store.
#include "tests/support/trust_test_ca_windows.h"

int main(int argc, char** argv) {
  return argc == 2 && zemvo::testing::trustTestAuthority(argv[1]) ? 0 : 1;
}
