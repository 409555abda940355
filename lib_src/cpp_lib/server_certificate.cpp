// Verification of the gateway's certificate on the client's SSL_CTX.
#include "server_certificate.h"

#include <arpa/inet.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>

namespace Velmora {
namespace Zentro {
namespace {

// The index under which an SSL_CTX keeps the first verification error of
// its last handshake (the error number itself, not a pointer).
int FailureIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// OpenSSL decides; this only notes why it said no, for the trace line.
int NoteFailure(int ok, X509_STORE_CTX* store) {
  if (ok != 0 || FailureIndex() < 0) return ok;
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  SSL_CTX* ctx = ssl == nullptr ? nullptr : SSL_get_SSL_CTX(ssl);
  if (ctx != nullptr && SSL_CTX_get_ex_data(ctx, FailureIndex()) == nullptr) {
    const intptr_t error = X509_STORE_CTX_get_error(store);
    SSL_CTX_set_ex_data(ctx, FailureIndex(), reinterpret_cast<void*>(error));
  }
  return ok;
}

}  // namespace

bool RequireVerifiedServer(SSL_CTX* ctx, const std::string& host,
                           const std::string& ca_file, const std::string& ca_dir) {
  if (ctx == nullptr) return false;
  if (ca_file.empty() && ca_dir.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return false;
  } else if (SSL_CTX_load_verify_locations(ctx, ca_file.empty() ? nullptr : ca_file.c_str(),
                                           ca_dir.empty() ? nullptr : ca_dir.c_str()) != 1) {
    return false;
  }
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  if (IsIpLiteral(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return false;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return false;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &NoteFailure);
  return true;
}

const char* VerifyFailure(SSL_CTX* ctx) {
  if (ctx == nullptr || FailureIndex() < 0) return nullptr;
  const auto error =
      static_cast<long>(reinterpret_cast<intptr_t>(SSL_CTX_get_ex_data(ctx, FailureIndex())));
  return error == X509_V_OK ? nullptr : X509_verify_cert_error_string(error);
}

void ClearVerifyFailure(SSL_CTX* ctx) {
  if (ctx != nullptr && FailureIndex() >= 0) SSL_CTX_set_ex_data(ctx, FailureIndex(), nullptr);
}

}  // namespace Zentro
}  // namespace Velmora
