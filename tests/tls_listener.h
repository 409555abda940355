// Misbehaving TLS servers on loopback for the network-fault tests: each
// listener takes a free port, accepts connections on its own thread and
// hands each one to a behaviour of the test's choosing. A throw-away
// self-signed certificate is made once per process.
#ifndef ZENTRO_TESTS_TLS_LISTENER_H_
#define ZENTRO_TESTS_TLS_LISTENER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tls_listener {

// A server context with a fresh P-256 key and a self-signed certificate.
inline SSL_CTX* ServerContext() {
  static SSL_CTX* const ctx = [] {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(c, cert);
    SSL_CTX_use_PrivateKey(c, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return c;
  }();
  return ctx;
}

// The client's end of the connection that |server_fd| accepted, found among
// this process's descriptors (client and server share the test process),
// or -1.
inline int ClientEndOf(int server_fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof(peer);
  if (getpeername(server_fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fd == server_fd) continue;
    sockaddr_in local{};
    len = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    if (local.sin_family == AF_INET && local.sin_port == peer.sin_port &&
        local.sin_addr.s_addr == peer.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

// One accepted connection: the raw socket and, after the handshake, TLS.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int fd() const { return fd_; }

  bool Handshake() {
    ssl_ = SSL_new(ServerContext());
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }

  // Reads the request head and, when |with_body|, the body it announces.
  // Returns the head ("" on failure).
  std::string ReadRequest(bool with_body = true) {
    std::string data;
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadSome(&data)) return "";
    }
    const std::string head = data.substr(0, head_end + 4);
    if (!with_body) return head;
    size_t length = 0;
    const size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (data.size() - head.size() < length) {
      if (!ReadSome(&data)) return "";
    }
    return head;
  }

  bool Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const int n = SSL_write(ssl_, bytes.data() + done,
                              static_cast<int>(bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Waits (at most |limit|) until the peer closes; used by behaviours that
  // hold a connection open without answering.
  void WaitForPeerClose(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return;  // closed, or reset
    }
  }

  // Bytes that crossed the socket so far, TLS records included, as the
  // server's TLS object counted them.
  uint64_t BytesRead() const { return ssl_ != nullptr ? BIO_number_read(SSL_get_rbio(ssl_)) : 0; }
  uint64_t BytesWritten() const {
    return ssl_ != nullptr ? BIO_number_written(SSL_get_wbio(ssl_)) : 0;
  }

  // Ends TLS with a close notice, or not.
  void CloseNotify() { SSL_shutdown(ssl_); }

 private:
  bool ReadSome(std::string* data) {
    char buf[16384];
    const int n = SSL_read(ssl_, buf, sizeof(buf));
    if (n <= 0) return false;
    data->append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  SSL* ssl_ = nullptr;
};

// A listener on 127.0.0.1 with a port from the system. Each accepted
// connection runs |behaviour| on the listener's thread, one at a time.
class Listener {
 public:
  using Behaviour = std::function<void(Conn&)>;

  // |listen_at_all| false binds the port without listening: connections to
  // it are refused.
  bool Start(Behaviour behaviour, bool listen_at_all = true) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!listen_at_all) return true;
    if (listen(fd_, 8) != 0) return false;
    thread_ = std::thread([this, behaviour] {
      // Behaviours write to clients that may have gone: the SIGPIPE that
      // raises belongs to this thread and must not end the test program.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        Conn conn(client);
        behaviour(conn);
      }
    });
    return true;
  }

  int port() const { return port_; }

  ~Listener() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tls_listener

#endif  // ZENTRO_TESTS_TLS_LISTENER_H_
