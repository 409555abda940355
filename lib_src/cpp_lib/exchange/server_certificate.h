// Verification of the gateway's certificate, when a program asks for it.
//
// The check is made by OpenSSL during the handshake, on the client's own
// SSL_CTX: the chain must lead to a trusted certificate authority and the
// certificate must name the host the call was made to. A failed check fails
// the handshake, so the call ends like any other transport failure, before
// a byte of the request is sent.
//
// The trusted authorities are read once per (CA file, CA folder) and kept in
// a store that every connection made for them shares: parsing a system
// bundle of some 150 certificates costs far more than the handshake. A kept
// store is used only while the file and folder are the ones it was read
// from (device, inode, size and modification time), so a bundle renewed on
// disk is trusted by the next connection. A forked child reads its own
// stores: a store's lock may have been held by a thread of the parent.
#ifndef ZENTRO_SERVER_CERTIFICATE_H_
#define ZENTRO_SERVER_CERTIFICATE_H_

#include <openssl/ssl.h>

#include <string>

namespace Velmora {
namespace Zentro {

// Makes every handshake on |ctx| verify the server against |host| (a name
// or an IP address). Trusted authorities come from |ca_file| (a PEM bundle)
// and |ca_dir| (a hashed folder); when both are empty, from the system's
// store. False when a given file or folder cannot be loaded.
bool RequireVerifiedServer(SSL_CTX* ctx, const std::string& host,
                           const std::string& ca_file, const std::string& ca_dir);

// Why the last handshake on |ctx| did not verify, as OpenSSL words it, or
// null when none failed since ClearVerifyFailure.
const char* VerifyFailure(SSL_CTX* ctx);
void ClearVerifyFailure(SSL_CTX* ctx);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SERVER_CERTIFICATE_H_
