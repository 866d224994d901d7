#include "pkg/kclient/certificate.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zevo::kclient {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::string& content) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kclient-cert-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    EXPECT_GE(fd, 0);
    close(fd);
    path = pattern;
    std::ofstream(path) << content;
  }
  ~TempFile() { std::filesystem::remove(path); }
};

// Runs an openssl subcommand on `file`; returns its output, empty on failure.
std::string OpenSsl(const std::string& args, const TempFile& file) {
  std::string command = "openssl " + args + " -in '" + file.path.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST(SelfSignedCertificate, OpenSslAcceptsItWithTheRightFields) {
  auto pair = GenerateSelfSignedCertificate("apps.example.com");
  ASSERT_TRUE(pair) << pair.error().What();
  EXPECT_THAT(pair->CertPem, StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_THAT(pair->KeyPem, StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));

  TempFile cert(pair->CertPem);
  std::string text = OpenSsl("x509 -noout -text", cert);
  EXPECT_THAT(text, HasSubstr("Subject: O = Zevo, CN = Zevo self-signed certificate"));
  EXPECT_THAT(text, HasSubstr("Issuer: O = Zevo, CN = Zevo self-signed certificate"));
  EXPECT_THAT(text, HasSubstr("Public-Key: (2048 bit)"));
  EXPECT_THAT(text, HasSubstr("sha256WithRSAEncryption"));
  EXPECT_THAT(
      text,
      HasSubstr("X509v3 Subject Alternative Name: \n                DNS:*.apps.example.com\n"));
  EXPECT_THAT(text, HasSubstr("Digital Signature, Key Encipherment, Certificate Sign\n"));
  EXPECT_THAT(text, HasSubstr("CA:FALSE"));
  EXPECT_THAT(text, Not(HasSubstr("Extended Key Usage")));
  EXPECT_THAT(text, Not(HasSubstr("IP Address")));

  // Valid for 3650 days: openssl checks the end lies beyond 3649 days and not beyond 3651.
  OpenSsl("x509 -noout -checkend " + std::to_string(3649L * 86400), cert);
  std::string expiring = "openssl x509 -noout -checkend " + std::to_string(3651L * 86400) +
                         " -in '" + cert.path.string() + "' >/dev/null 2>&1";
  EXPECT_NE(std::system(expiring.c_str()), 0);

  // The key is PKCS #1 and belongs to the certificate.
  TempFile key(pair->KeyPem);
  std::string cert_modulus = OpenSsl("x509 -noout -modulus", cert);
  std::string key_modulus = OpenSsl("rsa -noout -modulus", key);
  EXPECT_THAT(cert_modulus, StartsWith("Modulus="));
  EXPECT_EQ(cert_modulus, key_modulus);
}

TEST(SelfSignedCertificate, WildcardCoversOneLabelBelowTheHost) {
  auto pair = GenerateSelfSignedCertificate("apps.example.com");
  ASSERT_TRUE(pair);
  TempFile cert(pair->CertPem);
  struct Case {
    const char* host;
    bool matches;
  };
  for (const Case& c :
       {Case{"front.apps.example.com", true}, Case{"a.front.apps.example.com", false},
        Case{"apps.example.com", false}, Case{"front.other.com", false}}) {
    SCOPED_TRACE(c.host);
    std::string out = OpenSsl(std::string("x509 -noout -checkhost ") + c.host, cert);
    EXPECT_THAT(out,
                HasSubstr(c.matches ? "does match certificate" : "does NOT match certificate"));
  }
}

TEST(SelfSignedCertificate, SerialsAreRandomAndDoNotRepeat) {
  auto first = GenerateSelfSignedCertificate("a.test");
  auto second = GenerateSelfSignedCertificate("a.test");
  ASSERT_TRUE(first && second);
  TempFile one(first->CertPem), two(second->CertPem);
  std::string serial_one = OpenSsl("x509 -noout -serial", one);
  std::string serial_two = OpenSsl("x509 -noout -serial", two);
  EXPECT_THAT(serial_one, StartsWith("serial="));
  EXPECT_NE(serial_one, serial_two);
  // Far larger than a clock reading in seconds (10 hex digits).
  EXPECT_GT(serial_one.size(), std::string("serial=").size() + 20) << serial_one;
}

TEST(SelfSignedCertificate, HostWithSeparatorsStaysOneDnsName) {
  auto pair = GenerateSelfSignedCertificate("example.com,IP:127.0.0.1");
  ASSERT_TRUE(pair) << pair.error().What();
  TempFile cert(pair->CertPem);
  std::string text = OpenSsl("x509 -noout -text", cert);
  EXPECT_THAT(text, HasSubstr("DNS:*.example.com,IP:127.0.0.1"));
  EXPECT_THAT(text, Not(HasSubstr("IP Address")));
}

}  // namespace
}  // namespace zevo::kclient
