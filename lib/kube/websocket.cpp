#include "lib/kube/impl.h"

namespace zevo::kube {

Status Client::Exec(const ResourcePath&, const ExecOptions&, const ExecStreams&, std::stop_token) const {
  return Fail("exec is not available yet");
}
Status Client::Attach(const ResourcePath&, const std::string&, bool, const ExecStreams&, std::stop_token) const {
  return Fail("attach is not available yet");
}
Status Client::PortForward(const ResourcePath&, const PortForwardOptions&, std::stop_token) const {
  return Fail("port forwarding is not available yet");
}

}  // namespace zevo::kube
