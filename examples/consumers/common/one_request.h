/* Just enough HTTP for the native consumer programs to play the web server
 * that receives one callback of the platform: listen on 127.0.0.1, accept
 * one connection, read one request (Content-Length bodies only), send one
 * reply, close. A real program uses its own web server. Valid C99 and C++. */
#ifndef ZENTRO_CONSUMER_ONE_REQUEST_H_
#define ZENTRO_CONSUMER_ONE_REQUEST_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ZentroSpecSdk_C.h>

enum { kOneRequestMax = 1 << 20 };

typedef struct OneRequest {
  int fd;
  char method[16];
  SpecHeaderArray* headers; /* names exactly as sent */
  char* body;
} OneRequest;

/* A listening socket on 127.0.0.1:|port| (0: any free port); its port goes
 * to |*bound|. -1 on failure. */
static int OneRequestListen(int port, int* bound) {
  struct sockaddr_in addr;
  socklen_t len = sizeof(addr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons((unsigned short)port);
  if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof(addr)) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, (struct sockaddr*)&addr, &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *bound = ntohs(addr.sin_port);
  return fd;
}

/* Accepts one connection on |listener| and reads one request into |r|.
 * Returns 0, or -1 on a connection or request it cannot read. */
static int OneRequestRead(int listener, OneRequest* r) {
  char* buf = (char*)malloc(kOneRequestMax + 1);
  size_t have = 0;
  char* end = NULL;
  char* line;
  long body_len = 0;
  memset(r, 0, sizeof(*r));
  r->fd = -1;
  r->fd = accept(listener, NULL, NULL);
  if (buf == NULL || r->fd < 0) goto fail;
  while (end == NULL) { /* the head, up to the blank line */
    ssize_t n = recv(r->fd, buf + have, kOneRequestMax - have, 0);
    if (n <= 0) goto fail;
    have += (size_t)n;
    buf[have] = '\0';
    end = strstr(buf, "\r\n\r\n");
  }
  *end = '\0';
  if (sscanf(buf, "%15s", r->method) != 1) goto fail;
  r->headers = SpecHeaderArrayNew(0);
  if (r->headers == NULL) goto fail;
  for (line = strstr(buf, "\r\n"); line != NULL; ) {
    char* next = strstr(line + 2, "\r\n");
    char* colon;
    line += 2;
    if (next != NULL) *next = '\0';
    colon = strchr(line, ':');
    if (colon != NULL) {
      *colon = '\0';
      for (++colon; *colon == ' '; ++colon) {
      }
      if (SpecHeaderArrayAppend(r->headers, line, colon) != 0) goto fail;
      if (strcmp(line, "Content-Length") == 0 || strcmp(line, "content-length") == 0) {
        body_len = strtol(colon, NULL, 10);
      }
    }
    line = next;
  }
  if (body_len < 0 || (size_t)body_len > kOneRequestMax) goto fail;
  r->body = (char*)malloc((size_t)body_len + 1);
  if (r->body == NULL) goto fail;
  have -= (size_t)(end + 4 - buf);
  memcpy(r->body, end + 4, have);
  while (have < (size_t)body_len) {
    ssize_t n = recv(r->fd, r->body + have, (size_t)body_len - have, 0);
    if (n <= 0) goto fail;
    have += (size_t)n;
  }
  r->body[body_len] = '\0';
  free(buf);
  return 0;
fail:
  free(buf);
  return -1;
}

/* Sends a 200 reply with its own Content-Length and Content-Type, then
 * |headers| and |body|. */
static void OneRequestReply(OneRequest* r, const SpecHeaderArray* headers, const char* body) {
  char line[4096];
  int32_t i;
  int n = snprintf(line, sizeof(line),
                   "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                   "Content-Length: %zu\r\n", strlen(body));
  send(r->fd, line, (size_t)n, 0);
  for (i = 0; i < SpecHeaderArrayCount(headers); ++i) {
    n = snprintf(line, sizeof(line), "%s: %s\r\n", SpecHeaderArrayKey(headers, i),
                 SpecHeaderArrayValue(headers, i));
    send(r->fd, line, (size_t)n, 0);
  }
  send(r->fd, "\r\n", 2, 0);
  send(r->fd, body, strlen(body), 0);
}

static void OneRequestFree(OneRequest* r) {
  if (r->fd >= 0) close(r->fd);
  SpecHeaderArrayFree(r->headers);
  free(r->body);
}

#endif /* ZENTRO_CONSUMER_ONE_REQUEST_H_ */
