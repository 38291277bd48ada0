// The connections the libcurl transfers share: each calling thread's slot of kept
// connections, and the one store of trusted authorities.
#include "platform/linux/transfer_connections_linux.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/curl_handles.h"
#include "platform/linux/http_transport_trust.h"
#include "platform/linux/trust_store_linux.h"

namespace zemvo::platform::curl_detail {
namespace {

using Clock = std::chrono::steady_clock;

// The trusted authorities, read once for the process. libcurl reads its bundle again for every
// TLS connection it opens (OpenSSL decodes each of its some 140 certificates anew), and ten
// connections opening together spent seconds of CPU on it, contending for OpenSSL's locks.
// Each connection's context takes this one store instead (OpenSSL's stores may be shared
// between threads); libcurl still verifies the peer's chain against it and then the host
// name. The authorities are libcurl's own folder (each read when a chain needs it) or, where
// there is none, its bundle; a test program's bundle with the folder beside it
// (trust_store_linux.h). Never freed: a transfer may still hold it when the program ends.
X509_STORE* sharedTrustStore(CURL* h) {
  static X509_STORE* const store = [h] {
    const char* bundle = nullptr;
    const char* folder = nullptr;
    curl_easy_getinfo(h, CURLINFO_CAINFO, &bundle);
    curl_easy_getinfo(h, CURLINFO_CAPATH, &folder);
    return makeTrustStore(chooseTrustSources(trustedAuthorityBundle(), bundle, folder));
  }();
  return store;
}

// Each https connection's context, as libcurl has made it: the shared store, and the record
// buffers kept for the connection's life. libcurl asks OpenSSL to free a connection's read
// buffer whenever it runs empty, so every 16 KiB record took a malloc and a free; the
// programs' threads share one heap (platform/process_heap.h), and ten connections doing that
// at once cost some 5% more CPU per GiB on its lock.
CURLcode prepareContext(CURL*, void* context, void* store) {
  auto* shared = static_cast<X509_STORE*>(store);
  if (shared == nullptr || X509_STORE_up_ref(shared) != 1) return CURLE_SSL_CACERT_BADFILE;
  auto* ctx = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_cert_store(ctx, shared);
  SSL_CTX_clear_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  return CURLE_OK;
}

}  // namespace

void useSharedTrustStore(CURL* h) {
  X509_STORE* store = sharedTrustStore(h);
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &prepareContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
}

// Kept connections (HTTP and HTTPS). libcurl may not share one connection cache between threads
// that use it at once, so every calling thread has a slot of its own: a share object holding that
// thread's idle connections, its DNS answers and its TLS sessions, used by one transfer at a
// time. A transfer takes its thread's slot for the call and gives it back at the end, so the
// thread's next range finds its connection there (libcurl reuses it when the last answer on
// it was read to its end; one abandoned, cut or cancelled part-way is closed, never kept).
// Bounded: at most kMaxSlots slots (beyond them a thread takes over the slot left idle
// longest, or keeps nothing while every slot is in use), at most
// kConnectionsPerSlot idle connections in each; a slot that no transfer has used for
// kSlotIdle (its thread gone, or resting) is closed by the next transfer that takes a slot.
// Every libcurl call on a slot, its clean-up included, runs inside a transfer, so no
// thread is in libcurl for them once the transfers have returned.
namespace {
constexpr std::size_t kMaxSlots = 32;
constexpr auto kSlotIdle = std::chrono::seconds(30);
}  // namespace

struct Slot {
  ShareHandle share;
  // The share's own locks, one per kind of data (the handover between threads is ordered
  // by the pool's mutex already; these keep libcurl's rule for a share used from several
  // threads).
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::thread::id owner;
  bool inUse = false;
  Clock::time_point lastUsed = Clock::now();
};

namespace {

void lockSlot(CURL*, curl_lock_data data, curl_lock_access, void* slot) {
  static_cast<Slot*>(slot)->locks[data].lock();
}
void unlockSlot(CURL*, curl_lock_data data, void* slot) {
  static_cast<Slot*>(slot)->locks[data].unlock();
}

class ConnectionSlots {
 public:
  // The calling thread's slot, marked in use; nullptr when none can be had (the transfer
  // then keeps no connection).
  Slot* acquire() {
    std::vector<std::unique_ptr<Slot>> closing;
    Slot* chosen = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto now = Clock::now();
      const auto self = std::this_thread::get_id();
      for (auto it = slots_.begin(); it != slots_.end();) {
        Slot* slot = it->get();
        if (!slot->inUse && slot->owner == self) {
          chosen = slot;
        } else if (!slot->inUse && now - slot->lastUsed >= kSlotIdle) {
          closing.push_back(std::move(*it));
          it = slots_.erase(it);
          continue;
        }
        ++it;
      }
      if (!chosen && slots_.size() < kMaxSlots) {
        auto slot = std::make_unique<Slot>();
        if (makeShare(*slot)) {
          chosen = slot.get();
          slots_.push_back(std::move(slot));
        }
      }
      if (!chosen) {
        // All taken: the one left idle longest changes hands (its thread, if still there,
        // opens a new connection next time).
        for (const auto& slot : slots_) {
          if (!slot->inUse && (!chosen || slot->lastUsed < chosen->lastUsed)) chosen = slot.get();
        }
      }
      if (chosen) {
        chosen->owner = self;
        chosen->inUse = true;
      }
    }
    // The idle ones close their connections here, outside the pool's lock.
    closing.clear();
    return chosen;
  }

  void release(Slot* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->inUse = false;
    slot->lastUsed = Clock::now();
  }

 private:
  static bool makeShare(Slot& slot) {
    slot.share.reset(curl_share_init());
    CURLSH* share = slot.share.get();
    if (!share) return false;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockSlot);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockSlot);
    curl_share_setopt(share, CURLSHOPT_USERDATA, &slot);
    return curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Never destroyed: a slot is only closed by a transfer (above), never by the program's end.
ConnectionSlots& connectionSlots() {
  static ConnectionSlots* slots = new ConnectionSlots;
  return *slots;
}

}  // namespace

SlotLease::SlotLease() : slot_(connectionSlots().acquire()) {}

SlotLease::~SlotLease() {
  if (slot_) connectionSlots().release(slot_);
}

CURLSH* SlotLease::share() const { return slot_ ? slot_->share.get() : nullptr; }

}  // namespace zemvo::platform::curl_detail
