/// @file
/// Network address helpers: classify IPv4 and IPv6 addresses as private or
/// public, find the host's first private or public IPv4 interface address,
/// read the address of a named interface and resolve a host name to one IPv4
/// address. Nothing here logs and nothing keeps state between calls.
///
/// "Private" means one of these IPv4 blocks: 9.0.0.0/8, 10.0.0.0/8,
/// 100.64.0.0/10 (shared address space), 169.254.0.0/16 (link-local),
/// 172.16.0.0/12 and 192.168.0.0/16. The loopback block 127.0.0.0/8 counts as
/// private only where a function says so. For IPv6, fc00::/7 is private, and an
/// IPv4-mapped or IPv4-compatible address is judged by its IPv4 part.
#ifndef ZENTRO_UTIL_INETUTIL_H_
#define ZENTRO_UTIL_INETUTIL_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "zentro_export.h"

namespace Comm {

/// True when |ip| lies in a private block, or, with |loopback_is_private|, in
/// 127.0.0.0/8. |network_order| tells whether |ip| is in network byte order
/// (as stored in an in_addr) or in host order.
ZENTRO_EXPORT bool IsPrivateIP(uint32_t ip, bool network_order,
                               bool loopback_is_private);

/// The same for an address in network order, loopback counting as private.
ZENTRO_EXPORT bool IsPrivateIP(uint32_t ip_network_order);

/// The same as IsPrivateIPv6 of the text: 1 private, 0 not, -1 not an address.
ZENTRO_EXPORT int IsPrivateIP(const char* ip);

/// True for \::ffff:a.b.c.d (IPv4-mapped).
ZENTRO_EXPORT bool isV4MappedIPv6(const in6_addr& addr);

/// True for \::a.b.c.d (IPv4-compatible), except \:: and \::1.
ZENTRO_EXPORT bool isV4CompatIPv6(const in6_addr& addr);

/// True when |addr| is in fc00::/7, or carries an IPv4 address (mapped or
/// compatible) that is private with loopback counting.
ZENTRO_EXPORT bool IsPrivateIPv6(const in6_addr& addr);

/// Classifies the text form of an IPv6 address, or else of an IPv4 address in
/// any form inet_aton accepts (loopback counting as private): 1 private,
/// 0 not private, -1 null or not an address.
ZENTRO_EXPORT int IsPrivateIPv6(const char* ip);

/// 1 when |ip| is an IPv6 address, 0 when it is IPv4 (or, with
/// |embedded_v4_as_v4|, an IPv4-mapped or IPv4-compatible IPv6 address),
/// -1 when it is neither or null.
ZENTRO_EXPORT int isIPv6(const char* ip, bool embedded_v4_as_v4);

/// The first IPv4 interface address of the host that is private without
/// loopback; failing that, the first one that is private with loopback;
/// failing that, 127.0.0.1. In network order when |network_order|, else in
/// host order.
ZENTRO_EXPORT uint32_t GetFirstPrivateIP(bool network_order);

/// The dotted text of GetFirstPrivateIP ("127.0.0.1" if it cannot be
/// formatted).
ZENTRO_EXPORT std::string GetFirstPrivateIP();

/// The first IPv4 interface address of the host that is neither private nor
/// loopback; failing that, 127.0.0.1. Byte order as for GetFirstPrivateIP.
ZENTRO_EXPORT uint32_t GetFirstNonPrivateIP(bool network_order);

/// The dotted text of GetFirstNonPrivateIP.
ZENTRO_EXPORT std::string GetFirstNonPrivateIP();

/// The dotted IPv4 address of the interface named |ifname| (at most 15
/// characters are used), or the empty string when there is no such interface,
/// it has no IPv4 address, or |ifname| is null.
ZENTRO_EXPORT std::string GetLocalIP(const char* ifname);

/// Resolves |host| to one of its IPv4 addresses, picked at random, and stores
/// its dotted text in |ip|. A host that already is an IPv4 address text is
/// copied unchanged without a lookup. Returns 0, -2 when the name does not
/// resolve, or -1 when it resolves to no IPv4 address; |ip| is empty on
/// failure. Safe to call from several threads at once.
ZENTRO_EXPORT int iGetDnsIP(const std::string& host, std::string& ip);

}  // namespace Comm

#endif  // ZENTRO_UTIL_INETUTIL_H_
