// A throw-away certificate authority and a server certificate for 127.0.0.1
// and localhost, made fresh each time the fake cluster starts.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace zevo::testingutil::fakecluster {

struct CertBundle {
  std::string ca_pem;    // the CA certificate clients trust
  std::string cert_pem;  // server certificate followed by nothing else
  std::string key_pem;   // server private key (PKCS#8)
};

Result<CertBundle> GenerateCertificates();

}  // namespace zevo::testingutil::fakecluster
