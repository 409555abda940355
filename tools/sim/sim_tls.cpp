// The gateway's TLS identity and connection bookkeeping: a certificate
// authority made fresh at every start, the server certificate it issues for
// the chosen host name, and a task queue that counts accepted connections.
#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <string>

#include "sim_internal.h"

namespace zentro_sim {
namespace {

bool RandomSerial(X509* cert) {
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof(serial)) != 1) return false;
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  const bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A certificate for |key| named CN=|common_name|, valid from an hour ago for
// a week, not yet signed.
X509* NewCertificate(EVP_PKEY* key, const std::string& common_name) {
  X509* cert = X509_new();
  if (cert == nullptr) return nullptr;
  if (!RandomSerial(cert)) {
    X509_free(cert);
    return nullptr;
  }
  X509_set_version(cert, 2);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_pubkey(cert, key);
  return cert;
}

}  // namespace

TlsIdentity::~TlsIdentity() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

std::string SubjectAltNameFor(const std::string& host) {
  // "localhost" is what tests reach on loopback, by name or by address.
  if (host == "localhost") return "DNS:localhost,IP:127.0.0.1";
  return (IsIpLiteral(host) ? "IP:" : "DNS:") + host;
}

bool TlsIdentity::Make(const std::string& host) {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  X509* ca = ca_key == nullptr ? nullptr : NewCertificate(ca_key, "zentro-sim test CA");
  bool ok = ca != nullptr;
  if (ok) {
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    ok = AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(ca, ca, NID_subject_key_identifier, "hash") &&
         X509_sign(ca, ca_key, EVP_sha256()) > 0;
  }
  if (ok) {
    key = EVP_EC_gen("P-256");
    cert = key == nullptr ? nullptr : NewCertificate(key, host);
    ok = cert != nullptr;
  }
  if (ok) {
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    ok = AddExtension(cert, ca, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert, ca, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert, ca, NID_authority_key_identifier, "keyid:always") &&
         AddExtension(cert, ca, NID_subject_alt_name, SubjectAltNameFor(host)) &&
         X509_sign(cert, ca_key, EVP_sha256()) > 0;
  }
  if (ok) {
    BIO* mem = BIO_new(BIO_s_mem());
    ok = mem != nullptr && PEM_write_bio_X509(mem, ca) == 1;
    if (ok) {
      char* data = nullptr;
      const long len = BIO_get_mem_data(mem, &data);
      ca_pem.assign(data, static_cast<size_t>(len));
    }
    BIO_free(mem);
  }
  // The CA's key is never needed again: nothing else is ever signed with it.
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  return ok;
}

namespace {

thread_local ServedConnection* current_connection = nullptr;

int64_t EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The server's thread pool, with a count of the connections handed to it
// (the server makes one task per accepted connection, right after accept,
// and serves the connection inside that task). A kept-alive connection
// holds its worker until it closes, so there are enough workers for a
// test's worth of idle connections.
constexpr size_t kWorkers = 32;

class CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::atomic<size_t>* count) : pool_(kWorkers), count_(count) {}
  void enqueue(std::function<void()> fn) override {
    const uint64_t id = count_->fetch_add(1) + 1;
    const auto accepted = ServedConnection::Clock::now();
    const int64_t accepted_ms = EpochMs();
    pool_.enqueue([fn = std::move(fn), id, accepted, accepted_ms] {
      ServedConnection connection;
      connection.id = id;
      connection.accepted = accepted;
      connection.accepted_ms = accepted_ms;
      current_connection = &connection;
      fn();
      current_connection = nullptr;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<size_t>* count_;
};

// Handshake start and end. TLS 1.3 reports its later messages (session
// tickets) as handshakes of their own: only the first counts.
void OnTlsInfo(const SSL*, int where, int) {
  ServedConnection* c = current_connection;
  if (c == nullptr) return;
  const auto now = ServedConnection::Clock::now();
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !c->handshake_started) {
    c->handshake_started = true;
    c->handshake_start = now;
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && !c->handshake_finished) {
    c->handshake_finished = true;
    c->handshake_done = now;
    c->idle_since = now;
    c->awaiting_request = true;
  }
}

// Every TLS record read or written passes its 5-byte header here: its size
// is what crossed the socket, and the first record read after the
// handshake or an answer is the next request's first byte.
void OnTlsMessage(int write_p, int, int content_type, const void* buf, size_t len, SSL*,
                  void*) {
  ServedConnection* c = current_connection;
  if (c == nullptr || content_type != SSL3_RT_HEADER || len < 5) return;
  const auto* header = static_cast<const unsigned char*>(buf);
  const uint64_t size = 5u + ((static_cast<uint64_t>(header[3]) << 8) | header[4]);
  if (write_p != 0) {
    c->bytes_out += size;
    return;
  }
  c->bytes_in += size;
  if (c->awaiting_request) {
    c->awaiting_request = false;
    c->first_byte = ServedConnection::Clock::now();
  }
}

}  // namespace

void CountConnections(httplib::Server* server, std::atomic<size_t>* count) {
  server->new_task_queue = [count] { return new CountingQueue(count); };
}

ServedConnection* CurrentConnection() { return current_connection; }

void WatchTlsTraffic(SSL_CTX* ctx) {
  SSL_CTX_set_info_callback(ctx, &OnTlsInfo);
  SSL_CTX_set_msg_callback(ctx, &OnTlsMessage);
}

void AnswerWritten() {
  ServedConnection* c = current_connection;
  if (c == nullptr) return;
  const auto now = ServedConnection::Clock::now();
  if (c->answer) {
    c->answer->bytes_out.store(c->bytes_out - c->bytes_out_mark);
    c->answer->write_us.store(
        std::chrono::duration_cast<std::chrono::microseconds>(now - c->answer_start).count());
    c->answer->done.store(true, std::memory_order_release);
    c->answer.reset();
  }
  c->bytes_in_mark = c->bytes_in;
  c->bytes_out_mark = c->bytes_out;
  c->idle_since = now;
  c->awaiting_request = true;
}

}  // namespace zentro_sim
