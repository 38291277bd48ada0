// Which program files verify: a table of signed, unsigned, changed and wrongly signed files,
// made by make_test_pki.sh (a test certificate authority; Linux programs signed with
// zemvo-release sign, Windows programs with osslsigncode). Only the publisher's intact
// signature under a trusted chain verifies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/program_file.h"
#include "platform/signature_file.h"
#include "state/settings.h"

#ifdef _WIN32
#include "platform/windows/signature_parts_windows.h"
#include "tests/support/trust_test_ca_windows.h"
#else
#include <openssl/cms.h>
#include <openssl/objects.h>
#endif

namespace zemvo {
namespace {

using platform::SignatureVerdict;
namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kProgramSuffix = ".exe";
#else
constexpr const char* kProgramSuffix = "";
#endif

std::string dataDir() {
  const char* dir = std::getenv("ZEMVO_SIGNATURE_DIR");
  return dir != nullptr ? dir : "";
}

std::string dataFile(const std::string& name) { return (fs::path(dataDir()) / name).string(); }

// The second authority, whose certificates each break one rule of the signer's policy.
std::string policyDir() {
  const char* dir = std::getenv("ZEMVO_POLICY_DIR");
  return dir != nullptr ? dir : "";
}

std::string policyProgram(const std::string& name) {
  return (fs::path(policyDir()) / (name + kProgramSuffix)).string();
}

std::string program(const std::string& name) { return dataFile(name + kProgramSuffix); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Where the signature begins and ends in a signed program's bytes.
struct SignatureSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

SignatureSpan signatureSpan(const std::string& bytes) {
  SignatureSpan span;
#ifdef _WIN32
  // The PE certificate table: data directory 4 of the PE32 optional header.
  const std::size_t pe = le32(bytes, 0x3C);
  const std::size_t directory = pe + 24 + 96 + 4 * 8;
  span.begin = le32(bytes, directory) + 8;  // after the WIN_CERTIFICATE header
  // The DER SignedData's own length: 30 82 hi lo.
  const auto hi = static_cast<unsigned char>(bytes[span.begin + 2]);
  const auto lo = static_cast<unsigned char>(bytes[span.begin + 3]);
  span.end = span.begin + 4 + (std::size_t{hi} << 8 | lo);
#else
  constexpr std::size_t kTrailer = 8 + 27;
  const std::size_t length = le32(bytes, bytes.size() - kTrailer);
  span.end = bytes.size() - kTrailer;
  span.begin = span.end - length;
#endif
  return span;
}

// The offset of the first byte of the program's code.
std::size_t codeOffset(const std::string& bytes) {
#ifdef _WIN32
  const std::size_t pe = le32(bytes, 0x3C);
  const std::size_t optionalSize =
      static_cast<unsigned char>(bytes[pe + 20]) | static_cast<unsigned char>(bytes[pe + 21]) << 8;
  const std::size_t firstSection = pe + 24 + optionalSize;
  return le32(bytes, firstSection + 20) + 64;  // PointerToRawData of .text, a little in
#else
  // e_entry's file offset is not needed: the middle of the file is code or read-only data
  // covered by the signature either way; take the first executable segment's start + 64.
  const std::size_t phoff = le32(bytes, 0x20);
  const std::size_t phentsize = static_cast<unsigned char>(bytes[0x36]);
  const std::size_t phnum = static_cast<unsigned char>(bytes[0x38]);
  for (std::size_t i = 0; i < phnum; ++i) {
    const std::size_t header = phoff + i * phentsize;
    if (le32(bytes, header) == 1 && (le32(bytes, header + 4) & 1) != 0) {  // PT_LOAD, PF_X
      return le32(bytes, header + 8) + 64;
    }
  }
  return bytes.size() / 4;
#endif
}

// A byte of the headers that the signature covers: the PE linker version (the checksum and
// the certificate table entry are outside the Authenticode hash), the ELF e_entry.
std::size_t headerOffset(const std::string& bytes) {
#ifdef _WIN32
  return le32(bytes, 0x3C) + 24 + 2;
#else
  (void)bytes;
  return 0x18;
#endif
}

std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  return bytes;
}

class SignatureTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(dataDir().empty()) << "ZEMVO_SIGNATURE_DIR is not set";
#ifdef _WIN32
    ASSERT_TRUE(testing::trustTestAuthority(dataFile("root.der")));
    ASSERT_FALSE(policyDir().empty()) << "ZEMVO_POLICY_DIR is not set";
    ASSERT_TRUE(testing::trustTestAuthority((fs::path(policyDir()) / "root.der").string()));
#endif
    fs::create_directories(dataFile("rows"));
    fs::create_directories(dataFile("rows/a directory") + kProgramSuffix);
    writeFile(row("empty"), "");
  }

  static std::string row(const std::string& name) {
    return (fs::path(dataDir()) / "rows" / (name + kProgramSuffix)).string();
  }

  static platform::SignaturePolicy policy() {
    platform::SignaturePolicy p;
    p.publisher = "Zemvo Software";
    p.trustAnchorsPem = readFile(dataFile("root.pem"));
    return p;
  }

  static platform::SignatureCheck verify(const std::string& path) {
    return platform::verifySignatureOfFile(path, policy());
  }
};

TEST_F(SignatureTable, OnlyThePublishersIntactSignatureUnderATrustedChainVerifies) {
  const std::string good = readFile(program("signed-good"));
  ASSERT_FALSE(good.empty());
  const SignatureSpan span = signatureSpan(good);
  ASSERT_LT(span.begin, span.end);
  ASSERT_LE(span.end, good.size());
  writeFile(row("code-changed"), flipped(good, codeOffset(good)));
  writeFile(row("header-changed"), flipped(good, headerOffset(good)));
  writeFile(row("signature-changed"), flipped(good, span.end - 10));
  writeFile(row("appended"), good + "appended after the signature");

  struct Row {
    const char* name;
    std::string path;
    SignatureVerdict expected;
    SignatureVerdict alsoAccepted = SignatureVerdict::verified;  // verified: no other
  };
  const std::vector<Row> rows = {
      {"signed by the publisher", program("signed-good"), SignatureVerdict::verified},
      {"unsigned", program("unsigned"), SignatureVerdict::noSignature},
      {"a byte of the code changed", row("code-changed"), SignatureVerdict::badSignature},
      {"a byte of the headers changed", row("header-changed"), SignatureVerdict::badSignature},
      {"a byte of the signature value changed", row("signature-changed"),
       SignatureVerdict::badSignature},
      // Windows: Wine's WinVerifyTrust finds no signature in it; where WinVerifyTrust passes
      // it, the check that the certificate table ends the file refuses it.
      {"bytes appended after the signature", row("appended"), SignatureVerdict::noSignature,
       SignatureVerdict::badSignature},
      {"another publisher", program("signed-other"), SignatureVerdict::otherPublisher},
      {"a self-signed certificate of the publisher's name", program("signed-self"),
       SignatureVerdict::untrustedChain},
      {"a chain to a forged root of the trusted root's name", program("signed-forged"),
       SignatureVerdict::untrustedChain},
      {"an expired certificate", program("signed-expired"), SignatureVerdict::expired},
#ifdef _WIN32
      // The signed attributes' messageDigest no longer matches the content; Wine's
      // WinVerifyTrust passes it.
      {"the publisher's signature moved onto another program", program("signed-moved"),
       SignatureVerdict::badSignature},
#else
      // Nothing verifies a certificate outside the signer's chain: none may travel.
      {"a certificate outside the chain carried too", dataFile("cli-extra"),
       SignatureVerdict::badSignature},
      // The documented format, made by the openssl command instead of zemvo-release sign.
      {"the same format made by openssl cms", dataFile("cli-sha256"), SignatureVerdict::verified},
      {"a SHA-1 digest", dataFile("cli-sha1"), SignatureVerdict::badSignature},
#endif
      {"not a code-signing certificate", program("signed-noeku"), SignatureVerdict::notCodeSigning},
      {"an empty file", row("empty"), SignatureVerdict::unreadable},
      {"a directory", row("a directory"), SignatureVerdict::unreadable},
      {"a missing file", row("missing"), SignatureVerdict::unreadable},
  };
  for (const Row& r : rows) {
    const platform::SignatureCheck check = verify(r.path);
    const SignatureVerdict got =
        check.verdict == r.alsoAccepted && r.alsoAccepted != SignatureVerdict::verified
            ? r.expected
            : check.verdict;
    EXPECT_EQ(platform::signatureVerdictName(got),
              std::string(platform::signatureVerdictName(r.expected)))
        << r.name << ": " << check.reason;
    EXPECT_EQ(check.reason.empty(), r.expected == SignatureVerdict::verified) << r.name;
    if (r.expected == SignatureVerdict::verified) {
      EXPECT_EQ(check.signer, Text("Zemvo Software"));
    }
  }
  EXPECT_EQ(verify(program("signed-other")).signer, Text("Other Software"));
}

#ifdef _WIN32
// Windows verifies a signature timestamped while its certificate was valid; Wine reads no
// RFC 3161 timestamp (it sees no countersigner) and refuses it as expired. The fixture makes
// that file only where its osslsigncode can stamp a time in the past, and otherwise leaves a
// note saying why.
TEST_F(SignatureTable, AnExpiredCertificateTimestampedInItsValidity) {
  const std::string skipped = readFile(dataFile("signed-expired-stamped.skipped"));
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  const platform::SignatureCheck check = verify(program("signed-expired-stamped"));
  EXPECT_EQ(platform::signatureVerdictName(check.verdict),
            std::string(platform::signatureVerdictName(SignatureVerdict::expired)))
      << check.reason;
  EXPECT_FALSE(check.reason.empty());
}
#endif

#ifdef _WIN32
// Puts the DER certificate at path in the user's Disallowed store.
bool distrust(const std::string& path) {
  const std::string der = readFile(path);
  return !der.empty() && CertAddEncodedCertificateToSystemStoreA(
                             "Disallowed", reinterpret_cast<const BYTE*>(der.data()),
                             static_cast<DWORD>(der.size())) != FALSE;
}
#endif

// The signer's policy, one rule broken by each file of the second authority, the same on
// both systems: the name is the subject's one common name, compared whole; the chain is for
// code signing in every certificate, with strong keys and digests, and none of it in the
// Disallowed store (Windows); the leaf is an end entity for code signing.
TEST_F(SignatureTable, TheSignersPolicyRefusesEachBrokenRule) {
  ASSERT_FALSE(policyDir().empty()) << "ZEMVO_POLICY_DIR is not set";
  platform::SignaturePolicy p;
  p.publisher = "Zemvo Software";
  p.trustAnchorsPem = readFile((fs::path(policyDir()) / "root.pem").string());
  struct Row {
    const char* name;
    const char* file;
    SignatureVerdict expected;
  };
  std::vector<Row> rows = {
      {"the policy authority's good signature", "signed-good", SignatureVerdict::verified},
      {"a common name with a zero byte after the publisher's name", "signed-nul-cn",
       SignatureVerdict::otherPublisher},
      {"no common name, the publisher as the unit", "signed-ou-only",
       SignatureVerdict::otherPublisher},
      {"no common name, the publisher as the organisation", "signed-o-only",
       SignatureVerdict::otherPublisher},
      {"two common names of the publisher", "signed-two-cn", SignatureVerdict::otherPublisher},
#ifdef _WIN32
      {"the program's digest MD5", "signed-good-md5", SignatureVerdict::badSignature},
      {"the program's digest SHA-1", "signed-good-sha1", SignatureVerdict::badSignature},
      {"a leaf in the Disallowed store", "signed-disallowed", SignatureVerdict::untrustedChain},
      {"under an intermediate in the Disallowed store", "signed-under-distrusted",
       SignatureVerdict::untrustedChain},
#endif
#ifndef _WIN32
      // Wine's WinVerifyTrust verifies no ECDSA signature (0x80096004): the Windows side's own
      // ECDSA check is tested on the SignedData itself.
      {"an EC signer key on P-256", "signed-ec-p256", SignatureVerdict::verified},
      {"an EC signer key on P-224", "signed-ec-p224", SignatureVerdict::untrustedChain},
      {"the leaf signed with RSA-PSS and SHA-256", "signed-pss-leaf", SignatureVerdict::verified},
      {"the leaf signed with RSA-PSS and SHA-1", "signed-pss-sha1-leaf",
       SignatureVerdict::untrustedChain},
#endif
      {"an RSA-512 signer key", "signed-rsa512", SignatureVerdict::untrustedChain},
      {"an RSA-1024 signer key", "signed-rsa1024", SignatureVerdict::untrustedChain},
      {"the leaf signed with MD5", "signed-md5-leaf", SignatureVerdict::untrustedChain},
      {"an intermediate signed with SHA-1", "signed-sha1-ca", SignatureVerdict::untrustedChain},
      {"under an intermediate limited to serverAuth", "signed-server-ca",
       SignatureVerdict::notCodeSigning},
      {"a leaf with CA:TRUE", "signed-ca-leaf", SignatureVerdict::notCodeSigning},
      {"a leaf without keyUsage", "signed-noku", SignatureVerdict::notCodeSigning},
  };
#ifdef _WIN32
  ASSERT_TRUE(distrust((fs::path(policyDir()) / "disallowed.der").string()));
  ASSERT_TRUE(distrust((fs::path(policyDir()) / "distrusted-ca.der").string()));
#endif
  for (const Row& r : rows) {
    const platform::SignatureCheck check =
        platform::verifySignatureOfFile(policyProgram(r.file), p);
    EXPECT_EQ(platform::signatureVerdictName(check.verdict),
              std::string(platform::signatureVerdictName(r.expected)))
        << r.name << ": " << check.reason;
  }
}

// The signer's name counts only in its exact form in code page 936: a lookalike that a
// best-fit conversion takes for the publisher's name, a mark that composes with its base, or
// a character shown as '?' makes another publisher, whatever the setting. Each row gives the
// setting that the display conversion made the name equal to.
TEST_F(SignatureTable, TheSignersNameCountsOnlyInItsExactForm) {
  ASSERT_FALSE(policyDir().empty()) << "ZEMVO_POLICY_DIR is not set";
  platform::SignaturePolicy p;
  p.trustAnchorsPem = readFile((fs::path(policyDir()) / "root.pem").string());
  const struct {
    const char* name;
    const char* file;
    Text publisher;
    SignatureVerdict expected;
  } rows[] = {
      {"a with circumflex", "signed-look-circumflex", "Zemvo Software",
       SignatureVerdict::otherPublisher},
      {"masculine ordinal for the first o", "signed-look-ordinal-o", "Zemvo Software",
       SignatureVerdict::otherPublisher},
      {"masculine ordinal for the second o", "signed-look-ordinal-o2", "Zemvo Software",
       SignatureVerdict::otherPublisher},
      {"feminine ordinal for a", "signed-look-ordinal-a", "Zemvo Software",
       SignatureVerdict::otherPublisher},
      {"thorn for t", "signed-look-thorn", "Zemvo Software", SignatureVerdict::otherPublisher},
      {"a with a combining circumflex", "signed-look-combining", "Zemvo Software",
       SignatureVerdict::otherPublisher},
      {"two snowmen after the name", "signed-lossy-snowman", "Zemvo Software??",
       SignatureVerdict::otherPublisher},
      {"an emoji after the name", "signed-lossy-emoji", "Zemvo Software??",
       SignatureVerdict::otherPublisher},
      {"the true name", "signed-good", "Zemvo Software", SignatureVerdict::verified},
      {"a Chinese name, exact in code page 936", "signed-chinese",
       "\xD4\xF3\xCE\xD6\xC8\xED\xBC\xFE",  // 泽沃软件
       SignatureVerdict::verified},
  };
  for (const auto& r : rows) {
    p.publisher = r.publisher;
    const platform::SignatureCheck check =
        platform::verifySignatureOfFile(policyProgram(r.file), p);
    EXPECT_EQ(platform::signatureVerdictName(check.verdict),
              std::string(platform::signatureVerdictName(r.expected)))
        << r.name << ": " << check.reason;
    if (r.expected == SignatureVerdict::verified) {
      EXPECT_EQ(check.signer, r.publisher) << r.name;
    }
  }
}

#ifdef _WIN32
// The chain policy on chains put together here, for what Wine's verifier never lets through
// to it: it verifies no ECDSA signature (nor, in a chain, RSA-PSS).
TEST_F(SignatureTable, TheChainPolicyJudgesEcKeysAndPssSignatures) {
  auto verdictOf = [](std::vector<std::string> names) {
    std::vector<PCCERT_CONTEXT> certificates;
    std::vector<CERT_CHAIN_ELEMENT> elements(names.size());
    std::vector<PCERT_CHAIN_ELEMENT> pointers;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string der = readFile((fs::path(policyDir()) / (names[i] + ".der")).string());
      certificates.push_back(CertCreateCertificateContext(X509_ASN_ENCODING,
                                                          reinterpret_cast<const BYTE*>(der.data()),
                                                          static_cast<DWORD>(der.size())));
      if (certificates.back() == nullptr) return std::string("no certificate ") + names[i];
      elements[i].cbSize = sizeof elements[i];
      elements[i].pCertContext = certificates.back();
      pointers.push_back(&elements[i]);
    }
    CERT_SIMPLE_CHAIN chain{};
    chain.cbSize = sizeof chain;
    chain.cElement = static_cast<DWORD>(pointers.size());
    chain.rgpElement = pointers.data();
    const platform::SignatureCheck check = platform::signature::chainPolicy(chain);
    for (PCCERT_CONTEXT certificate : certificates) CertFreeCertificateContext(certificate);
    return std::string(platform::signatureVerdictName(check.verdict));
  };
  EXPECT_EQ(verdictOf({"good", "ca", "root"}), "verified");
  EXPECT_EQ(verdictOf({"ec-p256", "ca", "root"}), "verified");
  EXPECT_EQ(verdictOf({"ec-p224", "ca", "root"}), "untrustedChain");
  EXPECT_EQ(verdictOf({"pss-leaf", "ca", "root"}), "verified");
  EXPECT_EQ(verdictOf({"pss-sha1-leaf", "ca", "root"}), "untrustedChain");
}

// Bytes appended after the signature with the security directory's size and the
// WIN_CERTIFICATE's length grown to cover them: outside the image hash, and skipped by a
// reader of the SignedData, they would ride along unverified.
TEST_F(SignatureTable, ACertificateTableGrownOverAppendedBytesIsRefused) {
  const std::string good = readFile(program("signed-good"));
  ASSERT_FALSE(good.empty());
  const std::size_t directory = le32(good, 0x3C) + 24 + 96 + 4 * 8;
  const std::size_t table = le32(good, directory);
  ASSERT_EQ(table + le32(good, directory + 4), good.size());
  auto grown = [&](const std::string& tail) {
    std::string bytes = good + tail;
    auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    put32(directory + 4, le32(good, directory + 4) + static_cast<std::uint32_t>(tail.size()));
    put32(table, le32(good, table) + static_cast<std::uint32_t>(tail.size()));
    return bytes;
  };
  const std::string path = row("grown-table");
  for (const std::string& tail : {std::string(64, 'x'), std::string(8, '\0')}) {
    writeFile(path, grown(tail));
    const platform::SignatureCheck check = verify(path);
    EXPECT_EQ(platform::signatureVerdictName(check.verdict),
              std::string(platform::signatureVerdictName(SignatureVerdict::badSignature)))
        << tail.size() << " bytes: " << check.reason;
  }
  // Only the table's size grown, past the entry's length: a second entry's room.
  std::string bytes = good + std::string(16, 'x');
  const std::uint32_t size = le32(good, directory + 4) + 16;
  for (int i = 0; i < 4; ++i) bytes[directory + 4 + i] = static_cast<char>(size >> (8 * i));
  writeFile(path, bytes);
  EXPECT_NE(verify(path).verdict, SignatureVerdict::verified);
}
#endif

#ifdef _WIN32
// The updater's own reading of the SignedData, on the good program's: the signer's signature
// over the signed attributes, their digest of the content, the content's image digest and
// the signer's certificate, each changed alone.
TEST_F(SignatureTable, TheSignedContentIsTiedToTheSignerAndTheImage) {
  auto certificate = [](const std::string& path) {
    const std::string der = readFile(path);
    return CertCreateCertificateContext(X509_ASN_ENCODING,
                                        reinterpret_cast<const BYTE*>(der.data()),
                                        static_cast<DWORD>(der.size()));
  };
  auto bytes = [](const std::string& s) {
    return platform::der::Bytes{reinterpret_cast<const unsigned char*>(s.data()), s.size()};
  };
  // The SpcIndirectData's DigestInfo { sha256, OCTET STRING (32) }, the first in the structure.
  const std::string imageDigestInfo(
      "\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
  const std::string messageDigest("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04\x31\x22\x04\x20",
                                  15);
  PCCERT_CONTEXT other = certificate(dataFile("other.der"));
  ASSERT_NE(other, nullptr);
  // RSA, and ECDSA, which Wine's WinVerifyTrust does not verify at all.
  const struct {
    const char* name;
    std::string program;
    std::string certificate;
  } signers[] = {
      {"RSA", program("signed-good"), dataFile("good.der")},
      {"EC P-256", policyProgram("signed-ec-p256"),
       (fs::path(policyDir()) / "ec-p256.der").string()},
  };
  for (const auto& signer : signers) {
    const std::string good = readFile(signer.program);
    ASSERT_FALSE(good.empty()) << signer.name;
    const SignatureSpan span = signatureSpan(good);
    const std::string signedData = good.substr(span.begin, span.end - span.begin);
    const std::size_t image = signedData.find(imageDigestInfo);
    ASSERT_NE(image, std::string::npos) << signer.name;
    const std::string imageDigest = signedData.substr(image + imageDigestInfo.size(), 32);
    const std::size_t attribute = signedData.find(messageDigest);
    ASSERT_NE(attribute, std::string::npos) << signer.name;
    PCCERT_CONTEXT publisher = certificate(signer.certificate);
    ASSERT_NE(publisher, nullptr) << signer.name;
    const struct {
      const char* name;
      std::string signedData;
      PCCERT_CONTEXT signer;
      std::string imageDigest;
      const char* fault;  // a part of the fault's text; empty: none
    } rows[] = {
        {"intact", signedData, publisher, imageDigest, ""},
        {"another image digest checked", signedData, publisher, flipped(imageDigest, 0),
         "whose image digest was checked"},
        {"the signed messageDigest changed", flipped(signedData, attribute + 20), publisher,
         imageDigest, "not the digest of the signed content"},
        {"the signature value changed", flipped(signedData, signedData.size() - 1), publisher,
         imageDigest, "does not verify"},
        {"another certificate as the signer", signedData, other, imageDigest,
         "not the certificate whose chain was checked"},
        {"a byte after the structure", signedData + '\0', publisher, imageDigest,
         "not one Authenticode SignedData"},
    };
    for (const auto& r : rows) {
      const std::string fault = platform::signature::signedContentFault(
          bytes(r.signedData), r.signer, bytes(r.imageDigest));
      if (*r.fault == '\0') {
        EXPECT_EQ(fault, "") << signer.name << ", " << r.name;
      } else {
        EXPECT_NE(fault.find(r.fault), std::string::npos)
            << signer.name << ", " << r.name << ": " << fault;
      }
    }
    CertFreeCertificateContext(publisher);
  }
  CertFreeCertificateContext(other);
}
#endif

#ifndef _WIN32
// Every position of a Linux signed program is covered: the program's bytes by the
// signature, each byte of the signature by its check and its one DER form, the trailer by
// its form.
TEST_F(SignatureTable, OneByteChangedAnywhereNeverVerifies) {
  const std::string good = readFile(program("signed-good"));
  ASSERT_FALSE(good.empty());
  std::vector<std::size_t> positions;
  const std::size_t step = good.size() / 97 + 1;
  for (std::size_t at = 0; at < good.size(); at += step) positions.push_back(at);
  const SignatureSpan span = signatureSpan(good);
  for (std::size_t at = span.begin; at < span.end; ++at) positions.push_back(at);
  for (std::size_t at = span.end; at < good.size(); ++at) positions.push_back(at);
  positions.push_back(span.begin - 1);
  const std::string path = row("changed-somewhere");
  for (const std::size_t at : positions) {
    writeFile(path, flipped(good, at));
    const platform::SignatureCheck check = verify(path);
    EXPECT_NE(check.verdict, SignatureVerdict::verified) << "byte " << at << " of " << good.size();
  }
  // Bytes OpenSSL's verification alone passes: the SignedData version and the tag of its
  // digestAlgorithms set (30 82 LL LL, the OID, A0 82 LL LL, 30 82 LL LL, 02 01 01, 31).
  const std::size_t version = span.begin + 4 + 11 + 4 + 4;
  ASSERT_EQ(good.substr(version, 4), std::string("\x02\x01\x01\x31", 4));
  // The signer's signature algorithm, rsaEncryption: its last appearance in the structure.
  const std::string rsaEncryption("\x30\x0D\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 13);
  const std::size_t signatureAlgorithm = good.rfind(rsaEncryption, span.end);
  ASSERT_GT(signatureAlgorithm, span.begin);
  const struct {
    const char* name;
    std::size_t at;
    char value;
  } rewrites[] = {
      {"the SignedData version 3", version + 2, '\x03'},
      {"the SignedData version 0", version + 2, '\x00'},
      {"the digestAlgorithms SET tag as a SEQUENCE", version + 3, '\x30'},
      // rsaEncryption named sha256WithRSAEncryption, which OpenSSL verifies alike.
      {"the signature algorithm's other name", signatureAlgorithm + 12, '\x0B'},
  };
  for (const auto& rewrite : rewrites) {
    std::string changed = good;
    changed[rewrite.at] = rewrite.value;
    writeFile(path, changed);
    const platform::SignatureCheck check = verify(path);
    EXPECT_EQ(check.verdict, SignatureVerdict::badSignature)
        << rewrite.name << ": " << check.reason;
  }
  // The trailer's length pointing outside the file, or at nothing.
  std::string longer = good;
  longer[span.end + 3] = '\x7F';
  writeFile(path, longer);
  EXPECT_EQ(verify(path).verdict, SignatureVerdict::badSignature);
  writeFile(path, good.substr(span.begin));  // the signature alone, over no bytes
  EXPECT_EQ(verify(path).verdict, SignatureVerdict::badSignature);
}

// Unsigned attributes lie outside what the signer signed: added to a good signature, they
// are refused, whatever they hold.
TEST_F(SignatureTable, UnsignedAttributesAreRefused) {
  const std::string good = readFile(program("signed-good"));
  const SignatureSpan span = signatureSpan(good);
  const auto* cursor = reinterpret_cast<const unsigned char*>(good.data() + span.begin);
  CMS_ContentInfo* cms =
      d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(span.end - span.begin));
  ASSERT_NE(cms, nullptr);
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  const std::string content(76, 'u');
  ASSERT_EQ(CMS_unsigned_add1_attr_by_NID(signer, NID_pkcs9_unstructuredName, V_ASN1_OCTET_STRING,
                                          content.data(), static_cast<int>(content.size())),
            1);
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &der);
  CMS_ContentInfo_free(cms);
  ASSERT_GT(length, 0);
  std::string bytes = good.substr(0, span.begin);
  bytes.append(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(std::uint64_t(length) >> (8 * i)));
  bytes += "~Zemvo signature appended~\n";
  const std::string path = row("unsigned-attributes");
  writeFile(path, bytes);
  const platform::SignatureCheck check = verify(path);
  EXPECT_EQ(check.verdict, SignatureVerdict::badSignature) << check.reason;
}

TEST_F(SignatureTable, ASignedElfProgramStillRuns) {
  const std::string command = "'" + program("signed-good") + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(read);
  EXPECT_STREQ(line, "zemvo signature mark\n");
  EXPECT_EQ(status, 0);
}

TEST_F(SignatureTable, WithoutTrustAnchorsNothingVerifies) {
  platform::SignaturePolicy p = policy();
  p.trustAnchorsPem.clear();
  EXPECT_EQ(platform::verifySignatureOfFile(program("signed-good"), p).verdict,
            SignatureVerdict::untrustedChain);
  p.trustAnchorsPem = "not a certificate";
  EXPECT_EQ(platform::verifySignatureOfFile(program("signed-good"), p).verdict,
            SignatureVerdict::untrustedChain);
  // An intermediate is no anchor: the chain must reach a root that is trusted.
  p.trustAnchorsPem = readFile(dataFile("intermediate.pem"));
  EXPECT_EQ(platform::verifySignatureOfFile(program("signed-good"), p).verdict,
            SignatureVerdict::untrustedChain);
  // Several anchors: any one of them will do.
  p.trustAnchorsPem = readFile(dataFile("forged-root.pem")) + readFile(dataFile("root.pem"));
  EXPECT_EQ(platform::verifySignatureOfFile(program("signed-good"), p).verdict,
            SignatureVerdict::verified);
}
#endif

TEST_F(SignatureTable, ThePublisherIsComparedExactly) {
  platform::SignaturePolicy p = policy();
  for (const char* publisher : {"zemvo software", "Zemvo Software ", "Zemvo", ""}) {
    p.publisher = publisher;
    EXPECT_EQ(platform::verifySignatureOfFile(program("signed-good"), p).verdict,
              SignatureVerdict::otherPublisher)
        << "'" << publisher << "'";
  }
  p.publisher = "Other Software";
  EXPECT_EQ(platform::verifySignatureOfFile(program("signed-other"), p).verdict,
            SignatureVerdict::verified);
}

#ifdef ZEMVO_TEST_PROGRAM_FILE
TEST_F(SignatureTable, AFileThatIsNotOpenIsUnreadable) {
  EXPECT_EQ(platform::verifyProgramSignature(platform::ProgramFile(), policy()).verdict,
            SignatureVerdict::unreadable);
}

// The updater's own path: the program file held open, verified through its handle.
TEST_F(SignatureTable, TheHeldProgramFileIsWhatIsVerified) {
  const std::string held = dataFile("rows/held.program");
  fs::copy_file(program("signed-good"), held, fs::copy_options::overwrite_existing);
  std::string windowsForm = held;
#ifndef _WIN32
  for (char& c : windowsForm) c = c == '/' ? '\\' : c;
#endif
  const platform::ProgramFile file =
      platform::ProgramFile::open(Text(std::string_view(windowsForm)));
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(platform::verifyProgramSignature(file, policy()).verdict, SignatureVerdict::verified);
#ifndef _WIN32
  // A file put in its place afterwards changes nothing: the descriptor is read, not the path.
  const std::string other = dataFile("rows/held.other");
  fs::copy_file(program("unsigned"), other, fs::copy_options::overwrite_existing);
  fs::rename(other, held);
  EXPECT_EQ(platform::verifyProgramSignature(file, policy()).verdict, SignatureVerdict::verified);
  EXPECT_EQ(verify(held).verdict, SignatureVerdict::noSignature);
#endif
  // Verified twice through the same handle: the first verification leaves it usable.
  EXPECT_EQ(platform::verifyProgramSignature(file, policy()).verdict, SignatureVerdict::verified);
}
#endif

TEST(TrustAnchorsSetting, TheOptionReadsTheFileAndAnUnreadableFileGivesNoAnchors) {
  const std::string root = dataFile("root.pem");
  const std::string option = "--trust-anchors=" + root;
  const char* withFile[] = {"zemvo-updater", option.c_str()};
  ASSERT_EQ(parseCommandLine(2, withFile).action, CommandLineAction::run);
  EXPECT_EQ(settings().trustAnchorsPem, readFile(root));
#ifdef _WIN32
  // Windows verifies against its own trust store: its help names no anchors.
  EXPECT_EQ(helpText().find("trust-anchors"), std::string::npos) << helpText();
  EXPECT_EQ(helpText().find("certificate"), std::string::npos) << helpText();
#else
  EXPECT_NE(helpText().find("--trust-anchors=FILE"), std::string::npos);
  EXPECT_NE(helpText().find("(now: 1 certificate)"), std::string::npos);
#endif

  const std::string missing = "--trust-anchors=" + dataFile("no such file.pem");
  const std::string notPem = "--trust-anchors=" + dataFile("pki.cnf");
  const std::string folder = "--trust-anchors=" + dataDir();
  for (const std::string& bad : {missing, notPem, folder}) {
    const char* args[] = {"zemvo-updater", option.c_str(), bad.c_str()};
    ASSERT_EQ(parseCommandLine(3, args).action, CommandLineAction::run);
    EXPECT_EQ(settings().trustAnchorsPem, "") << bad;
  }
#ifndef _WIN32
  EXPECT_NE(helpText().find("(now: none, nothing is started)"), std::string::npos);
#endif
}

}  // namespace
}  // namespace zemvo
