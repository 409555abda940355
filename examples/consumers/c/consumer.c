/* A first C program with the SDK: one API call, then a web server (the few
 * lines of ../common/one_request.h; a real program has its own) that answers
 * one callback of the platform on http://127.0.0.1:PORT/callback and stops.
 *
 *   cc -std=c99 -o app consumer.c $(pkg-config --cflags --libs zentro-spec-sdk)
 *   zentro-sim run --secret-file secret.txt -- ./app 8080
 *   zentro-sim callback --url http://127.0.0.1:8080/callback
 *     --secret-file secret.txt --fields '{"corpid":"corp-1","data":"hello"}'
 *
 * Outside the sandbox the program runs under `zentro-sim run`, which plays the
 * platform: an API without a canned answer answers with the request it got. */
#define _POSIX_C_SOURCE 200809L

#include <stdlib.h>

#include "../common/one_request.h"

/* [readme: c-call] */
#include <ZentroSpecSdk_C.h>
#include <stdio.h>
#include <string.h>

/* One call: an identity (corporation id, agent id, ability id, job info),
 * an API name and its JSON request. */
static int CallOnce(void) {
  SpecSDKHandle sdk = SpecSdk3("corp-1", 1000001, "ability-1", "job-info");
  char* answer = NULL;
  int32_t rc = Invoke(sdk, "sync_msg", "{\"cursor\":\"\"}", &answer);
  if (rc != 0) {
    fprintf(stderr, "sync_msg failed: %d %s\n", (int)rc, SpecStatusTextC(rc));
  } else {
    printf("sync_msg answered: %s\n", answer);
    SpecFreeBuffer(answer);
  }
  DeleteSpecSDK(sdk);
  return rc == 0;
}
/* [end] */

/* [readme: c-callback] */
/* One callback: |headers| as the web server walked them (made with
 * SpecHeaderArrayNew(0) and SpecHeaderArrayAppend). Verifies and decodes it,
 * acts on it, and fills |reply_headers| with the "zt-" headers to send and
 * |*reply_body| with the body (the server sets Content-Length and -Type). */
static void OnCallback(const char* method, const SpecHeaderArray* headers,
                       const char* body, SpecHeaderArray* reply_headers,
                       char** reply_body) {
  SpecCallbackSDKHandle callback = SpecCallbackSDK(method, headers, body);
  SpecHeaderArray* all = SpecHeaderArrayNew(0);
  int32_t i;
  if (callback == NULL || all == NULL) goto done;
  if (IsOk(callback)) {
    SpecSDKHandle as_sender = SpecSdk4(callback); /* calls made for it */
    printf("callback from %s: %s\n", GetCorpId(callback), GetData(callback));
    Invoke(as_sender, "sync_msg", "{}", NULL);
    DeleteSpecSDK(as_sender);
  } else {
    printf("callback refused: %s\n", SpecStatusTextC(GetStatus(callback)));
  }
  BuildResponseHeaderBody(callback, "{\"errcode\":0}", all, reply_body);
  for (i = 0; i < SpecHeaderArrayCount(all); ++i) {
    if (strncmp(SpecHeaderArrayKey(all, i), "zt-", 3) == 0) {
      SpecHeaderArrayAppend(reply_headers, SpecHeaderArrayKey(all, i),
                            SpecHeaderArrayValue(all, i));
    }
  }
done:
  SpecHeaderArrayFree(all);
  DeleteSpecCallbackSDK(callback);
}
/* [end] */

int main(int argc, char** argv) {
  int port = argc > 1 ? atoi(argv[1]) : 8080;
  int listener;
  int ok = 0;
  OneRequest request;
  if (!CallOnce()) return 1;
  listener = OneRequestListen(port, &port);
  if (listener < 0) {
    fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  printf("callback server listening on 127.0.0.1:%d\n", port);
  fflush(stdout);
  if (OneRequestRead(listener, &request) == 0) {
    SpecHeaderArray* reply_headers = SpecHeaderArrayNew(0);
    char* reply_body = NULL;
    OnCallback(request.method, request.headers, request.body, reply_headers, &reply_body);
    OneRequestReply(&request, reply_headers, reply_body != NULL ? reply_body : "");
    ok = reply_body != NULL;
    SpecHeaderArrayFree(reply_headers);
    SpecFreeBuffer(reply_body);
  }
  OneRequestFree(&request);
  close(listener);
  return ok ? 0 : 1;
}
