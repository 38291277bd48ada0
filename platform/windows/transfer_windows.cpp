// Placeholder while the WinINet side is written.
#include "platform/transfer.h"

namespace zemvo::platform {

TransferOutcome fetchRange(const TransferRequest&, const TransferSink&, const TransferCancel&) {
  TransferOutcome out;
  out.error = "not yet";
  return out;
}

}  // namespace zemvo::platform
