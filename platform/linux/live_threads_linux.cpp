// OpenSSL keeps an error queue and random generators for each thread that used it (directly,
// or through libcurl's TLS and the signature check), and frees them in a destructor of the
// thread's exit unless told to earlier. libcurl keeps nothing per thread of its own.
#include <openssl/crypto.h>

#include "platform/live_threads.h"

namespace zemvo::platform {

void releaseThreadLibraryState() { OPENSSL_thread_stop(); }

}  // namespace zemvo::platform
