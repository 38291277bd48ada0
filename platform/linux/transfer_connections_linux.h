// What the libcurl transfers of the process share: each calling thread's kept connections
// (its slot) and the one store of trusted authorities.
//
// Threads: SlotLease on any thread, one lease per transfer; the store from any thread.
// Ownership: the slots and the store live as long as the process (a transfer may still use
// one when the program ends); every libcurl call on a slot, its clean-up included, runs
// inside a transfer, so no thread is in libcurl for them once the transfers have returned.
#pragma once

#include <curl/curl.h>

namespace zemvo::platform::curl_detail {

// Idle connections a slot keeps at most (the multi handle's CURLMOPT_MAXCONNECTS).
inline constexpr long kConnectionsPerSlot = 4;

struct Slot;

// The calling thread's slot for the length of one transfer; share() is null when none could
// be had (the transfer then keeps no connection).
class SlotLease {
 public:
  SlotLease();
  ~SlotLease();
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;
  CURLSH* share() const;

 private:
  Slot* slot_;
};

// Makes the https handle h verify against the process's one store of authorities instead
// of reading a bundle of its own, and keep its connection's record buffers.
void useSharedTrustStore(CURL* h);

}  // namespace zemvo::platform::curl_detail
