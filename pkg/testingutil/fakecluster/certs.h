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

// Which server certificate the bundle holds: one the CA signed for
// 127.0.0.1 and localhost; one the CA signed for another host name only; or
// a self-signed one for 127.0.0.1 that no authority vouches for.
enum class ServerCertificate { kSignedByCa, kWrongHost, kSelfSigned };

Result<CertBundle> GenerateCertificates(ServerCertificate kind = ServerCertificate::kSignedByCa);

}  // namespace zevo::testingutil::fakecluster
