// The self-signed certificate that secures a devfile component's URLs.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace zevo::kclient {

struct SelfSignedCertificate {
  std::string CertPem;  // one PEM block of type "CERTIFICATE"
  std::string KeyPem;   // one PEM block of type "RSA PRIVATE KEY" (PKCS #1)
};

// A fresh RSA 2048 key and a certificate signed by it (SHA-256), valid for
// 3650 days from now, for the single DNS name "*." + host. Its serial number
// is 128 random bits, so no two certificates share one. Fails with the step
// that failed ("unable to generate rsa key", "unable to create certificate",
// ...).
Result<SelfSignedCertificate> GenerateSelfSignedCertificate(std::string_view host);

}  // namespace zevo::kclient
