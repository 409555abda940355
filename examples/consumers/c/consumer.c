/* Both roads of the SDK through its C interface: calls one server API, then
 * serves one callback of the platform on 127.0.0.1 and calls one more API
 * under the callback's identity. Against the simulator
 *   zentro-sim run -- ./c_consumer
 *   zentro-sim callback --url http://127.0.0.1:PORT/callback ...
 * an API without a canned answer answers with the request envelope the
 * gateway received, so each request's marker must come back. */
#define _POSIX_C_SOURCE 200809L

#include <ZentroSpecSdk_C.h>

#include <stdio.h>
#include <string.h>

#include "../common/one_request.h"

/* Invokes sync_msg on |sdk| and checks that |marker| comes back. */
static int CallApi(SpecSDKHandle sdk, const char* marker) {
  char request[128];
  char* answer = NULL;
  int32_t rc;
  int ok;
  snprintf(request, sizeof(request), "{\"cursor\":\"%s\"}", marker);
  rc = Invoke(sdk, "sync_msg", request, &answer);
  printf("sync_msg -> %d\n%s\n", (int)rc, answer != NULL ? answer : "");
  ok = rc == 0 && answer != NULL && strstr(answer, marker) != NULL;
  SpecFreeBuffer(answer);
  return ok;
}

/* Receives one callback, answers it and calls an API as its sender. */
static int ServeCallback(void) {
  int port = 0;
  int listener = OneRequestListen(0, &port);
  OneRequest request;
  SpecCallbackSDKHandle callback;
  SpecHeaderArray* reply_headers = SpecHeaderArrayNew(0);
  char* reply_body = NULL;
  int ok = 0;
  if (listener < 0) return 0;
  printf("callback server listening on 127.0.0.1:%d\n", port);
  fflush(stdout);
  if (OneRequestRead(listener, &request) == 0) {
    callback = SpecCallbackSDK(request.method, request.headers, request.body);
    if (callback != NULL && IsOk(callback)) {
      SpecSDKHandle sdk = SpecSdk4(callback);
      printf("callback from %s: %s\n", GetCorpId(callback), GetData(callback));
      ok = sdk != NULL && CallApi(sdk, "c-consumer-callback");
      DeleteSpecSDK(sdk);
    }
    if (callback != NULL) {
      BuildResponseHeaderBody(callback, "{\"errcode\":0}", reply_headers, &reply_body);
      OneRequestReply(&request, reply_headers, reply_body != NULL ? reply_body : "");
      DeleteSpecCallbackSDK(callback);
    }
  }
  OneRequestFree(&request);
  SpecHeaderArrayFree(reply_headers);
  SpecFreeBuffer(reply_body);
  close(listener);
  return ok;
}

int main(void) {
  SpecSDKHandle sdk = SpecSdk3("consumer-corp", 1000001, "consumer-ability", "consumer-job");
  int ok = sdk != NULL && CallApi(sdk, "c-consumer");
  DeleteSpecSDK(sdk);
  ok = ok && ServeCallback();
  if (!ok) {
    fprintf(stderr, "c_consumer: unexpected result\n");
    return 1;
  }
  return 0;
}
